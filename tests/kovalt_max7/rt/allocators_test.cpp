// Memory arenas, stack allocators and the sieve built on them.
#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "kovalt_max7/rt/kovalt_sieve.h"
#include "kovalt_max7/rt/kovalt_stack_allocator.h"
#include "rt_test_support.h"

#include <cstring>
#include <numeric>
#include <vector>

using namespace kovalt;

namespace {

// Checks three allocators by writing known values and reading them back, with live allocation
// counts to show when memory is taken and released. An arena makes one allocation per request and
// frees them together. A stack adds fixed-size blocks as it grows and finds units by index across
// them, and a sieve collects units into numbered groups that are later copied out in the order
// they were added. Each structure must be freed before its test ends.
class AllocatorsTest : public kovalt_test::leak_checked_test {};

TEST_F(AllocatorsTest, ArenaBlocksAreReleasedTogether) {
    kovalt_memory_arena* Arena = NewArena();
    ASSERT_NE(Arena, nullptr);
    // Taken after NewArena, so the arena's own memory isn't in the count and ClearArena can be
    // expected to return exactly to it.
    int64_t LiveBefore = LiveAllocationCount();
    std::vector<int*> Values;
    for (int Index = 0; Index < 100; ++Index) {
        int* Value = KOVALT_ARENA_PUSH(Arena, int);
        ASSERT_NE(Value, nullptr);
        // Even a 4-byte int is aligned for a pointer, so callers can place pointer-sized data in
        // an arena block.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Value) % alignof(void*), 0u);
        *Value = Index;
        Values.push_back(Value);
    }
    // Read back only after all 100 pushes, to show that later ones neither move nor overwrite
    // earlier blocks.
    for (int Index = 0; Index < 100; ++Index) {
        EXPECT_EQ(*Values[Index], Index);
    }
    const double Source[3] = {1.5, 2.5, 3.5};
    auto* Copy = static_cast<double*>(ArenaCopy(Arena, sizeof(Source), Source));
    EXPECT_EQ(std::memcmp(Copy, Source, sizeof(Source)), 0);
    char* Text = ArenaCopyString(Arena, "Bip01 Pelvis");
    EXPECT_STREQ(Text, "Bip01 Pelvis");
    EXPECT_EQ(ArenaCopyString(Arena, nullptr), nullptr);
    EXPECT_NE(ArenaAllocate(Arena, 0), nullptr);
    // 100 ints, the copied array, the string and the zero-size request make 103. Copying a null
    // string allocates nothing.
    EXPECT_EQ(LiveAllocationCount(), LiveBefore + 103);

    // Every pointer handed out so far is dead after this, but the arena itself stays valid.
    ClearArena(Arena);
    EXPECT_EQ(LiveAllocationCount(), LiveBefore);
    EXPECT_EQ(Arena->Newest, nullptr);
    EXPECT_NE(KOVALT_ARENA_PUSH_ARRAY(Arena, 10, float), nullptr); // usable after clearing
    FreeArena(Arena);
    FreeArena(nullptr);
}

// Pushes Count units holding their own index.
void PushIndexedUnits(kovalt_stack_allocator* Stack, int32_t Count) {
    for (int32_t Unit = 0; Unit < Count; ++Unit) {
        // A value no unit can have, so a call that fails to write the index is caught by the next
        // check.
        int32_t Index = -2;
        ASSERT_TRUE(StackNewUnit(Stack, &Index));
        // The unit's value is its index in the whole stack, so numbering continues over calls:
        // after four units the next call writes 4, not 0.
        ASSERT_EQ(Index, StackUnitCount(Stack) - 1);
        *static_cast<int32_t*>(StackUnit(Stack, Index)) = Index;
    }
}

TEST_F(AllocatorsTest, StackGrowsAcrossBlockBoundaries) {
    kovalt_stack_allocator Stack;
    InitStack(&Stack, sizeof(int32_t), 4);
    EXPECT_EQ(Stack.TopBlock, nullptr);
    PushIndexedUnits(&Stack, 4);
    kovalt_stack_block* First = Stack.TopBlock;
    // The fourth unit fills the block without opening another; the second block appears only with
    // the fifth.
    EXPECT_EQ(First->UsedUnitCount, 4);

    PushIndexedUnits(&Stack, 1);
    ASSERT_NE(Stack.TopBlock, First);
    EXPECT_EQ(Stack.TopBlock->FirstIndex, 4);
    EXPECT_EQ(Stack.TopBlock->PreviousBlock, First);
    // Units on both sides of the boundary, found from the top block.
    EXPECT_EQ(*static_cast<int32_t*>(StackUnit(&Stack, 3)), 3);
    EXPECT_EQ(*static_cast<int32_t*>(StackUnit(&Stack, 4)), 4);
    EXPECT_EQ(*static_cast<int32_t*>(StackUnit(&Stack, 0)), 0);

    PushIndexedUnits(&Stack, 3); // two full blocks
    int64_t LiveBefore = LiveAllocationCount();
    // Eight units in two full blocks lose four. The emptied top block is freed at once, which
    // accounts for the one allocation less, and First is on top again.
    StackPopUnits(&Stack, 4); // exactly one block's worth
    EXPECT_EQ(LiveAllocationCount(), LiveBefore - 1);
    EXPECT_EQ(Stack.TopBlock, First);
    EXPECT_EQ(StackUnitCount(&Stack), 4);

    StackPopUnits(&Stack, 1); // part of a block
    EXPECT_EQ(StackUnitCount(&Stack), 3);
    EXPECT_EQ(First->UsedUnitCount, 3);
    PushIndexedUnits(&Stack, 1); // reuses the freed unit of the same block
    EXPECT_EQ(Stack.TopBlock, First);

    StackFreeAll(&Stack);
    EXPECT_EQ(StackUnitCount(&Stack), 0);
    EXPECT_EQ(Stack.TopBlock, nullptr);
}

TEST_F(AllocatorsTest, StackCopyOutOfThreeBlocksIsInIndexOrder) {
    kovalt_stack_allocator Stack;
    InitStack(&Stack, sizeof(int32_t), 4);
    // Ten units at four per block fill 4, 4 and 2. Blocks link only backwards from the top, so
    // copying out has to place each by its first index to give 0 to 9.
    PushIndexedUnits(&Stack, 10);
    std::vector<int32_t> Out(10, -1);
    StackCopyOut(&Stack, Out.data());
    std::vector<int32_t> Expected(10);
    std::iota(Expected.begin(), Expected.end(), 0);
    EXPECT_EQ(Out, Expected);
    StackFreeAll(&Stack);
}

TEST_F(AllocatorsTest, StackOfLargeUnits) {
    struct record {
        double Values[4];
    };
    kovalt_stack_allocator Stack;
    // 600 units at 256 per block take three blocks: 256, 256 and 88.
    InitStack(&Stack, sizeof(record), 256);
    for (int Unit = 0; Unit < 600; ++Unit) {
        int32_t Index;
        ASSERT_TRUE(StackNewUnit(&Stack, &Index));
        auto* Record = static_cast<record*>(StackUnit(&Stack, Index));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Record) % alignof(record), 0u);
        // Writes the last double, at the far end of the unit, so a stride smaller than the record
        // would spoil a neighbour's data.
        Record->Values[3] = Index;
    }
    std::vector<record> Out(600);
    StackCopyOut(&Stack, Out.data());
    for (int Unit = 0; Unit < 600; ++Unit) {
        EXPECT_EQ(Out[Unit].Values[3], Unit);
    }
    StackFreeAll(&Stack);
}

TEST_F(AllocatorsTest, SieveGathersGroupsFilledInAnyOrder) {
    const int32_t GroupCount = 3;
    kovalt_sieve* Sieve = NewSieve(GroupCount, sizeof(int32_t));
    ASSERT_NE(Sieve, nullptr);
    EXPECT_EQ(Sieve->GroupCount, GroupCount);
    std::vector<int32_t> Expected[GroupCount];
    for (int32_t Value = 0; Value < 3000; ++Value) {
        // Multiples of 5 go to group 0, other odd values to 1 and other even values to 2: 5 goes
        // to 0, 6 to 2, 7 to 1. The groups grow interleaved and end with 600, 1200 and 1200 units.
        int32_t Group = (Value * 7) % 5 == 0 ? 0 : (Value % 2 ? 1 : 2);
        auto* Unit = static_cast<int32_t*>(SieveAddUnit(Sieve, Group));
        ASSERT_NE(Unit, nullptr);
        *Unit = Value;
        Expected[Group].push_back(Value);
    }
    for (int32_t Group = 0; Group < GroupCount; ++Group) {
        ASSERT_EQ(SieveGroupUnitCount(Sieve, Group), int32_t(Expected[Group].size()));
        std::vector<int32_t> Out(Expected[Group].size());
        SieveCopyGroup(Sieve, Group, Out.data());
        EXPECT_EQ(Out, Expected[Group]) << "group " << Group;
    }
    // Clearing empties the groups but keeps the sieve usable, as the next add shows; FreeSieve
    // then releases that unit too.
    ClearSieve(Sieve);
    EXPECT_EQ(SieveGroupUnitCount(Sieve, 1), 0);
    EXPECT_NE(SieveAddUnit(Sieve, 1), nullptr);
    FreeSieve(Sieve);
    FreeSieve(nullptr);
}

} // namespace
