#pragma once
// Stack allocators: growable arrays of fixed-size units addressed by index.
//
// Units live in blocks of UnitsPerBlock units that never move, so a unit's address stays valid
// until it is popped. The stack record itself needs no freeing, only its blocks (StackFreeAll).

#include <cstdint>

namespace kovalt {

struct kovalt_stack_block {
    int32_t UsedUnitCount;             // units used in this block
    uint8_t* Units;                    // UnitsPerBlock x UnitSize bytes
    int32_t FirstIndex;                // stack index of this block's first unit
    kovalt_stack_block* PreviousBlock; // next older block, or null
};

struct kovalt_stack_allocator {
    int32_t UnitSize;             // bytes per unit
    int32_t UnitsPerBlock;        // units held by one block
    int32_t UnitCount;            // units in use; the index of the next unit
    kovalt_stack_block* TopBlock; // newest block, or null
};

// An empty stack (no block yet).
void InitStack(kovalt_stack_allocator* Stack, int32_t UnitSize, int32_t UnitsPerBlock);

// True and the new unit's index; false and -1 when a block was needed and could not be made.
bool StackNewUnit(kovalt_stack_allocator* Stack, int32_t* Index);

// Address of unit Index (0 <= Index < UnitCount).
void* StackUnit(kovalt_stack_allocator* Stack, int32_t Index);

// Removes the newest Count units, freeing blocks that become empty.
void StackPopUnits(kovalt_stack_allocator* Stack, int32_t Count);

// Removes every unit and frees every block.
void StackFreeAll(kovalt_stack_allocator* Stack);

// Copies every unit, in index order, into Destination (UnitCount x UnitSize bytes).
void StackCopyOut(const kovalt_stack_allocator* Stack, void* Destination);

int32_t StackUnitCount(const kovalt_stack_allocator* Stack);

} // namespace kovalt
