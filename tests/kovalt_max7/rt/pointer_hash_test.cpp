// The pointer hash.
#include "kovalt_max7/rt/kovalt_pointer_hash.h"
#include "rt_test_support.h"

#include <cstdint>
#include <vector>

using namespace kovalt;

namespace {

class PointerHashTest : public kovalt_test::leak_checked_test {};

// Makes keys and values out of plain numbers. They are only compared, not dereferenced, so they
// need not point to real memory.
void* Pointer(uintptr_t Value) {
    return reinterpret_cast<void*>(Value);
}

TEST_F(PointerHashTest, SetFindAndReplace) {
    kovalt_pointer_hash* Hash = NewPointerHash();
    ASSERT_NE(Hash, nullptr);
    int Node = 0, First = 0, Second = 0;
    // Starts out non-null, so the check below proves that a failed lookup clears the output.
    void* Data = Pointer(1);
    EXPECT_FALSE(FindPointerData(Hash, &Node, &Data));
    EXPECT_EQ(Data, nullptr);
    EXPECT_EQ(PointerData(Hash, &Node), nullptr);

    // The result tells whether the key was already there: false on first insertion, true on
    // replacement.
    EXPECT_FALSE(SetPointerData(Hash, &Node, &First));
    EXPECT_EQ(PointerData(Hash, &Node), &First);
    EXPECT_TRUE(SetPointerData(Hash, &Node, &Second));
    EXPECT_TRUE(FindPointerData(Hash, &Node, &Data));
    EXPECT_EQ(Data, &Second);

    // Here true means the key was newly added, the opposite sense to SetPointerData.
    EXPECT_TRUE(AddPointerToHash(Hash, nullptr, &First)); // a null key is a key like any other
    EXPECT_EQ(PointerData(Hash, nullptr), &First);
    FreePointerHash(Hash);
    FreePointerHash(nullptr);
}

TEST_F(PointerHashTest, ManyKeysInAnyOrder) {
    kovalt_pointer_hash* Hash = NewPointerHash();
    // Keys inserted ascending, then descending, then scattered: the tree must stay balanced
    // and every entry findable across many node blocks.
    std::vector<uintptr_t> Keys;
    for (uintptr_t Index = 1; Index <= 3000; ++Index) {
        Keys.push_back(Index * 16);
    }
    for (uintptr_t Index = 3000; Index >= 1; --Index) {
        Keys.push_back(0x100000 + Index * 8);
    }
    for (uintptr_t Index = 0; Index < 3000; ++Index) {
        // 1000003 is prime, so the 3000 remainders are distinct; a repeated key would fail the
        // insertion check.
        Keys.push_back(0x7f0000000000ull + (Index * 2654435761u) % 1000003 * 64);
    }
    for (uintptr_t Key : Keys) {
        // Keys are multiples of 8 and 0x5555 is odd, so no stored value is null.
        ASSERT_TRUE(AddPointerToHash(Hash, Pointer(Key), Pointer(Key ^ 0x5555)));
    }
    for (uintptr_t Key : Keys) {
        void* Data = nullptr;
        ASSERT_TRUE(FindPointerData(Hash, Pointer(Key), &Data)) << Key;
        ASSERT_EQ(Data, Pointer(Key ^ 0x5555));
    }
    // Both absent keys lie next to stored ones: 8 is below the smallest key, 16, and the other is
    // odd.
    EXPECT_EQ(PointerData(Hash, Pointer(8)), nullptr);
    EXPECT_EQ(PointerData(Hash, Pointer(0x7f0000000000ull + 1)), nullptr);
    FreePointerHash(Hash);
}

} // namespace
