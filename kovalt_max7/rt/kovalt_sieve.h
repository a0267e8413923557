#pragma once
// A sieve: a set of growable lists (groups) filled in any order and read out group by group.
// Each group is a stack allocator of 1024 units per block.

#include "kovalt_max7/rt/kovalt_stack_allocator.h"

#include <cstdint>

namespace kovalt {

constexpr int32_t SieveUnitsPerBlock = 1024;

struct kovalt_sieve {
    int32_t GroupCount;
    kovalt_stack_allocator* Groups; // GroupCount stacks, in the same block as the sieve
};

// A sieve of GroupCount empty groups of UnitSize-byte units, or null.
kovalt_sieve* NewSieve(int32_t GroupCount, int32_t UnitSize);

// Empties every group and frees their blocks.
void ClearSieve(kovalt_sieve* Sieve);

// Clears and frees the sieve; null is ignored.
void FreeSieve(kovalt_sieve* Sieve);

// Address of a new unit at the end of Group, or null when no block could be allocated.
void* SieveAddUnit(kovalt_sieve* Sieve, int32_t Group);

int32_t SieveGroupUnitCount(const kovalt_sieve* Sieve, int32_t Group);

// Copies Group's units, in order of addition, into a contiguous array at Destination.
void SieveCopyGroup(const kovalt_sieve* Sieve, int32_t Group, void* Destination);

} // namespace kovalt
