// The interning string table.
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/kovalt_string_table.h"
#include "rt_test_support.h"

#include <set>
#include <string>
#include <vector>

using namespace kovalt;

namespace {

// Checks that the table keeps one copy per distinct text and hands out addresses that stay valid
// until it is freed. MapString looks for an equal text before storing, while StoreString appends a
// copy without looking. Both fill the current block, and blocks are chained through PreviousBlock.
// The fixture checks for leaks, so each test frees the tables it makes.
class StringTableTest : public kovalt_test::leak_checked_test {};

TEST_F(StringTableTest, EqualTextsMapToOneAddress) {
    kovalt_string_table* Table = NewStringTable();
    ASSERT_NE(Table, nullptr);
    EXPECT_EQ(Table->BlockSize, 4000);
    char First[] = "Bip01 Spine";
    // The same text at another address, so the match has to come from the characters and not from
    // the pointer.
    std::string Second = "Bip01 Spine";
    const char* Stored = MapString(Table, First);
    EXPECT_STREQ(Stored, "Bip01 Spine");
    EXPECT_NE(Stored, First);
    EXPECT_EQ(MapString(Table, Second.c_str()), Stored);
    EXPECT_NE(MapString(Table, "Bip01 Spine1"), Stored);
    EXPECT_NE(MapString(Table, ""), nullptr);
    // The empty string is interned like other texts and gives the same address each time.
    EXPECT_EQ(MapString(Table, ""), MapString(Table, ""));
    FreeStringTable(Table);
    FreeStringTable(nullptr);
}

TEST_F(StringTableTest, ThousandsOfNamesStayDistinctAndStable) {
    kovalt_string_table* Table = NewStringTable();
    std::vector<const char*> Stored;
    for (int Index = 0; Index < 5000; ++Index) {
        // 7919 shares no factor with 5000, so the names cover 0 to 4999 once each in scattered
        // order: index 1 gives 7919 % 5000 = 2919.
        std::string Name = "Bone" + std::to_string((Index * 7919) % 5000);
        Stored.push_back(MapString(Table, Name.c_str()));
    }
    EXPECT_EQ(std::set<const char*>(Stored.begin(), Stored.end()).size(), 5000u);
    // The second pass must find the old entries: adding thousands of names may neither move nor
    // overwrite an earlier one.
    for (int Index = 0; Index < 5000; ++Index) {
        std::string Name = "Bone" + std::to_string((Index * 7919) % 5000);
        ASSERT_EQ(MapString(Table, Name.c_str()), Stored[Index]);
        ASSERT_STREQ(Stored[Index], Name.c_str());
    }
    FreeStringTable(Table);
}

TEST_F(StringTableTest, LargeStringGetsItsOwnBlock) {
    kovalt_string_table* Table = NewStringTable();
    const char* Small = MapString(Table, "ab");
    kovalt_string_block* Current = Table->CurrentBlock;
    // Longer than the 4000-byte block size, so no ordinary block could take it.
    std::string Large(5000, 'L');
    const char* Big = MapString(Table, Large.c_str());
    EXPECT_EQ(std::string(Big), Large);
    EXPECT_EQ(Table->CurrentBlock, Current);
    // The large block is linked behind the current one, which leaves the free space of the current
    // block in use.
    EXPECT_EQ(Current->PreviousBlock->Start, Big);
    // The current block keeps being filled right after the first string.
    EXPECT_EQ(MapString(Table, "cd"), Small + 3);

    // A string that does not fit the rest of the current block starts a new ordinary block.
    std::string Filler(3995, 'f'); // 3994 characters are left
    // "ab" and "cd" took 3 bytes each with their terminators; the filler needs 3996 bytes and only
    // 3994 remain.
    const char* Tail = StoreString(Table, int(Filler.size()), Filler.c_str());
    EXPECT_NE(Table->CurrentBlock, Current);
    EXPECT_EQ(Table->CurrentBlock->Start, Tail);
    FreeStringTable(Table);
}

TEST_F(StringTableTest, StoreStringCopiesWithoutDeduplicating) {
    kovalt_string_table* Table = NewStringTable();
    char* A = StoreString(Table, 3, "abcdef");
    char* B = StoreString(Table, 3, "abcdef");
    EXPECT_STREQ(A, "abc");
    EXPECT_STREQ(B, "abc");
    // Three characters and a terminator make 4 bytes, so the second copy follows directly.
    EXPECT_EQ(B, A + 4);
    // A null source only reserves room for 5 characters, with the terminator already set at index
    // 5.
    char* Reserved = StoreString(Table, 5, nullptr);
    ASSERT_NE(Reserved, nullptr);
    EXPECT_EQ(Reserved[5], 0);
    // The first large string in an empty table becomes the current block.
    kovalt_string_table* Other = NewStringTable();
    std::string Large(4500, 'x');
    char* LargeCopy = StoreString(Other, int(Large.size()), Large.c_str());
    ASSERT_NE(Other->CurrentBlock, nullptr);
    EXPECT_EQ(LargeCopy, Other->CurrentBlock->Start);
    // The table has to go on storing texts even though its only block was made for one large
    // string.
    EXPECT_STREQ(MapString(Other, "after"), "after");
    FreeStringTable(Other);
    FreeStringTable(Table);
}

} // namespace
