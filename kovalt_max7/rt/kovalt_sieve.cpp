/*
 * Keeps a fixed number of stack allocators side by side, all with the same unit size, and forwards
 * each call to the stack of the given group. Group is not range-checked, so callers must keep it
 * within 0 to GroupCount - 1.
 */
#include "kovalt_max7/rt/kovalt_sieve.h"

#include "kovalt_max7/rt/kovalt_memory.h"

namespace kovalt {

kovalt_sieve* NewSieve(int32_t GroupCount, int32_t UnitSize) {
    if (GroupCount < 0) {
        return nullptr;
    }
    kovalt_sieve* Sieve = nullptr;
    int64_t SieveOffset = GroupAddPiece(&Sieve, sizeof(kovalt_sieve));
    KOVALT_GROUP_ADD_MEMBER_ARRAY(SieveOffset, kovalt_sieve, GroupCount, Groups, GroupCount,
                                  sizeof(kovalt_stack_allocator));
    // One allocation holds the sieve and its stack array; the units get blocks of their own later.
    if (!KOVALT_GROUP_ALLOCATE()) {
        return nullptr;
    }
    for (int32_t Group = 0; Group < GroupCount; ++Group) {
        InitStack(&Sieve->Groups[Group], UnitSize, SieveUnitsPerBlock);
    }
    return Sieve;
}

void ClearSieve(kovalt_sieve* Sieve) {
    for (int32_t Group = 0; Group < Sieve->GroupCount; ++Group) {
        StackFreeAll(&Sieve->Groups[Group]);
    }
}

void FreeSieve(kovalt_sieve* Sieve) {
    if (!Sieve) {
        return;
    }
    // The stacks must release their blocks before the memory holding the stacks goes.
    ClearSieve(Sieve);
    KOVALT_DEALLOCATE(Sieve);
}

void* SieveAddUnit(kovalt_sieve* Sieve, int32_t Group) {
    int32_t Index = -1;
    if (!StackNewUnit(&Sieve->Groups[Group], &Index)) {
        return nullptr;
    }
    return StackUnit(&Sieve->Groups[Group], Index);
}

int32_t SieveGroupUnitCount(const kovalt_sieve* Sieve, int32_t Group) {
    return StackUnitCount(&Sieve->Groups[Group]);
}

void SieveCopyGroup(const kovalt_sieve* Sieve, int32_t Group, void* Destination) {
    // Destination needs room for SieveGroupUnitCount units.
    StackCopyOut(&Sieve->Groups[Group], Destination);
}

} // namespace kovalt
