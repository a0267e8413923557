/*
 * Keeps fixed-size units in a chain of equally large heap blocks that together act as one indexed
 * array. A push fills the newest block and puts a new one in front once that is full, so older
 * blocks stay full, and a pop frees a block as soon as it is empty. Lookup, popping and copying
 * start at TopBlock and follow PreviousBlock. InitStack has to run before the other calls.
 */
#include "kovalt_max7/rt/kovalt_stack_allocator.h"

#include "kovalt_max7/rt/kovalt_memory.h"

#include <cstring>

namespace kovalt {

namespace {

// A block record and its unit array in one heap block.
constexpr int64_t BlockRecordSize =
    (sizeof(kovalt_stack_block) + GroupAlignment - 1) & ~(GroupAlignment - 1);

int64_t UnitBytes(const kovalt_stack_allocator* Stack, int64_t Count) {
    return Count * Stack->UnitSize;
}

kovalt_stack_block* NewBlock(kovalt_stack_allocator* Stack) {
    auto* Block = static_cast<kovalt_stack_block*>(
        KOVALT_ALLOCATE(BlockRecordSize + UnitBytes(Stack, Stack->UnitsPerBlock)));
    if (!Block) {
        return nullptr;
    }
    Block->UsedUnitCount = 0;
    Block->Units = reinterpret_cast<uint8_t*>(Block) + BlockRecordSize;
    // The block begins where the stack ends: with 4 units per block and 4 in use, it holds indices
    // 4 to 7. The caller makes it TopBlock.
    Block->FirstIndex = Stack->UnitCount;
    Block->PreviousBlock = Stack->TopBlock;
    return Block;
}

} // namespace

void InitStack(kovalt_stack_allocator* Stack, int32_t UnitSize, int32_t UnitsPerBlock) {
    Stack->UnitSize = UnitSize;
    // With 0 units per block, the equality test in StackNewUnit would not see a block as full
    // after its first unit.
    Stack->UnitsPerBlock = UnitsPerBlock > 0 ? UnitsPerBlock : 1;
    Stack->UnitCount = 0;
    Stack->TopBlock = nullptr;
}

bool StackNewUnit(kovalt_stack_allocator* Stack, int32_t* Index) {
    if (!Stack->TopBlock || Stack->TopBlock->UsedUnitCount == Stack->UnitsPerBlock) {
        kovalt_stack_block* Block = NewBlock(Stack);
        if (!Block) {
            if (Index) {
                *Index = -1;
            }
            return false;
        }
        Stack->TopBlock = Block;
    }
    ++Stack->TopBlock->UsedUnitCount;
    if (Index) {
        *Index = Stack->UnitCount;
    }
    ++Stack->UnitCount;
    return true;
}

void* StackUnit(kovalt_stack_allocator* Stack, int32_t Index) {
    kovalt_stack_block* Block = Stack->TopBlock;
    // With blocks starting at 8, 4 and 0, index 5 passes the first and is unit 1 of the second; a
    // negative index runs off the chain and gives null.
    while (Block && Index < Block->FirstIndex) {
        Block = Block->PreviousBlock;
    }
    if (!Block) {
        return nullptr;
    }
    return Block->Units + UnitBytes(Stack, Index - Block->FirstIndex);
}

void StackPopUnits(kovalt_stack_allocator* Stack, int32_t Count) {
    // Popping 5 from blocks holding 4, 4 and 2 units frees the newest, then leaves 1 unit in the
    // middle one. A Count above UnitCount empties the stack.
    while (Stack->TopBlock && Count >= Stack->TopBlock->UsedUnitCount) {
        kovalt_stack_block* Block = Stack->TopBlock;
        Stack->UnitCount -= Block->UsedUnitCount;
        Count -= Block->UsedUnitCount;
        Stack->TopBlock = Block->PreviousBlock;
        KOVALT_DEALLOCATE(Block);
    }
    if (Stack->TopBlock && Count > 0) {
        Stack->UnitCount -= Count;
        Stack->TopBlock->UsedUnitCount -= Count;
    }
}

void StackFreeAll(kovalt_stack_allocator* Stack) {
    StackPopUnits(Stack, Stack->UnitCount);
}

void StackCopyOut(const kovalt_stack_allocator* Stack, void* Destination) {
    uint8_t* End = static_cast<uint8_t*>(Destination) + UnitBytes(Stack, Stack->UnitCount);
    // Blocks come newest first, so Destination is filled from its end backwards to keep index
    // order.
    for (const kovalt_stack_block* Block = Stack->TopBlock; Block; Block = Block->PreviousBlock) {
        int64_t Bytes = UnitBytes(Stack, Block->UsedUnitCount);
        End -= Bytes;
        std::memcpy(End, Block->Units, static_cast<size_t>(Bytes));
    }
}

int32_t StackUnitCount(const kovalt_stack_allocator* Stack) {
    return Stack->UnitCount;
}

} // namespace kovalt
