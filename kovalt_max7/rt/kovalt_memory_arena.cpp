/*
 * Hands out heap blocks that are freed together: each allocation puts a new block at the head of
 * the arena's chain, so the chain runs from newest to oldest. Clearing walks the chain and empties
 * the head, after which the arena can be filled again.
 */
#include "kovalt_max7/rt/kovalt_memory_arena.h"

#include "kovalt_max7/rt/kovalt_memory.h"

#include <cstring>

namespace kovalt {

namespace {

// The payload follows the link word of its block.
constexpr int64_t LinkSize = sizeof(kovalt_memory_arena_block);

void FreeChain(kovalt_memory_arena_block* Block) {
    while (Block) {
        // The link lives inside the block, so it is read before the block is freed.
        kovalt_memory_arena_block* Older = Block->Older;
        KOVALT_DEALLOCATE(Block);
        Block = Older;
    }
}

} // namespace

kovalt_memory_arena* NewArena() {
    auto* Arena = KOVALT_ALLOCATE_TYPE(kovalt_memory_arena);
    if (Arena) {
        Arena->Newest = nullptr;
    }
    return Arena;
}

void* ArenaAllocate(kovalt_memory_arena* Arena, int64_t Size) {
    // Checked before the sum, since LinkSize + Size could overflow; a Size of 0 passes and still
    // gets its own block.
    if (Size < 0 || Size > INT64_MAX - LinkSize) {
        return nullptr;
    }
    auto* Block = static_cast<kovalt_memory_arena_block*>(KOVALT_ALLOCATE(LinkSize + Size));
    if (!Block) {
        return nullptr;
    }
    Block->Older = Arena->Newest;
    Arena->Newest = Block;
    return reinterpret_cast<char*>(Block) + LinkSize;
}

void* ArenaCopy(kovalt_memory_arena* Arena, int64_t Size, const void* Source) {
    void* Copy = ArenaAllocate(Arena, Size);
    if (Copy && Size > 0) {
        std::memcpy(Copy, Source, static_cast<size_t>(Size));
    }
    return Copy;
}

char* ArenaCopyString(kovalt_memory_arena* Arena, const char* String) {
    if (!String) {
        return nullptr;
    }
    return static_cast<char*>(
        ArenaCopy(Arena, static_cast<int64_t>(std::strlen(String)) + 1, String));
}

void ClearArena(kovalt_memory_arena* Arena) {
    FreeChain(Arena->Newest);
    Arena->Newest = nullptr;
}

void FreeArena(kovalt_memory_arena* Arena) {
    if (!Arena) {
        return;
    }
    ClearArena(Arena);
    KOVALT_DEALLOCATE(Arena);
}

} // namespace kovalt
