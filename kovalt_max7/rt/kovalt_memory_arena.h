#pragma once
// Memory arenas: many small allocations released together.
//
// An arena is one word, the head of a chain of blocks; each block is one tracked heap block that
// begins with the link to the next older block, followed by the payload. Payloads are aligned
// to pointer width (8 bytes).

#include <cstdint>

namespace kovalt {

struct kovalt_memory_arena_block {
    kovalt_memory_arena_block* Older; // next older block, null at the end of the chain
};

struct kovalt_memory_arena {
    kovalt_memory_arena_block* Newest; // newest block, null when empty
};

// A new empty arena, or null.
kovalt_memory_arena* NewArena();

// Payload address of a new block of Size bytes, or null (the arena is left unchanged).
void* ArenaAllocate(kovalt_memory_arena* Arena, int64_t Size);

// New block holding a copy of Size bytes of Source, or null.
void* ArenaCopy(kovalt_memory_arena* Arena, int64_t Size, const void* Source);

// New block holding a copy of the zero-terminated String (terminator included), or null.
// A null String gives null.
char* ArenaCopyString(kovalt_memory_arena* Arena, const char* String);

// Frees every block; the arena stays usable and empty.
void ClearArena(kovalt_memory_arena* Arena);

// Frees every block and the arena itself; null is ignored.
void FreeArena(kovalt_memory_arena* Arena);

} // namespace kovalt

#define KOVALT_ARENA_PUSH(Arena, Type)                                                             \
    static_cast<Type*>(::kovalt::ArenaAllocate((Arena), sizeof(Type)))
#define KOVALT_ARENA_PUSH_ARRAY(Arena, Count, Type)                                                \
    static_cast<Type*>(::kovalt::ArenaAllocate((Arena), static_cast<int64_t>(Count) * sizeof(Type)))
