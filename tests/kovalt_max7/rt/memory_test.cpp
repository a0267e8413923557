// Tracking allocator and group allocation.
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_parallel.h"
#include "rt_test_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace kovalt;
using kovalt_test::log_capture;

// The huge-size test asks the heap for more than it has; the sanitizer must return null then.
extern "C" const char* __asan_default_options() {
    // AddressSanitizer calls this hook by name at startup. Without the option it would abort the
    // run on the 2^60-byte requests below instead of letting malloc return null.
    return "allocator_may_return_null=1";
}

namespace {

std::string Address(const void* Pointer) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "%p", Pointer);
    return Text;
}

// The path is this file's own __FILE__, so the text matches only for frees written in this file.
// The caller supplies the line of the free.
std::string NotAllocatedMessage(int Line, const void* Pointer) {
    return std::string(__FILE__) + ":" + std::to_string(Line) + " Attempted to free " +
           Address(Pointer) + ", which was not allocated by this allocator.";
}

// The size test has to come first: with a Text shorter than Tail the unsigned subtraction would
// wrap and compare would throw. Matching only the end leaves room for whatever the log puts in
// front.
bool EndsWith(const std::string& Text, const std::string& Tail) {
    return Text.size() >= Tail.size() &&
           Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

class MemoryTest : public kovalt_test::leak_checked_test {};

TEST_F(MemoryTest, BlocksAreAlignedDistinctAndWritable) {
    std::set<void*> Seen;
    void* Blocks[6];
    // Two zero sizes in a row check that empty requests still get blocks of their own. 1 and 31
    // are not multiples of the 16-byte alignment checked below.
    const int64_t Sizes[6] = {0, 0, 1, 31, 4096, 100000};
    for (int Index = 0; Index < 6; ++Index) {
        Blocks[Index] = KOVALT_ALLOCATE(Sizes[Index]);
        ASSERT_NE(Blocks[Index], nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Blocks[Index]) % 16, 0u);
        // All six blocks are held until the second loop, so a repeated address would mean two live
        // blocks overlap.
        EXPECT_TRUE(Seen.insert(Blocks[Index]).second);
        std::memset(Blocks[Index], 0xAB, static_cast<size_t>(Sizes[Index]));
        EXPECT_TRUE(IsLiveAllocation(Blocks[Index]));
    }
    void* Wide = Allocate(__FILE__, __LINE__, 64, 10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Wide) % 64, 0u);
    KOVALT_DEALLOCATE(Wide);
    for (void* Block : Blocks) {
        KOVALT_DEALLOCATE(Block);
        EXPECT_FALSE(IsLiveAllocation(Block));
    }
}

// Threads of a parallel loop allocate and free at once, growing the registry as they go: every
// block stays live and writable until its own thread frees it, and the count comes back.
TEST_F(MemoryTest, ThreadsOfAParallelLoopShareTheRegistry) {
    // Taken before the loop, so the final check compares against whatever was already live rather
    // than zero.
    const int64_t Before = LiveAllocationCount();
    constexpr int Tasks = 16, Blocks = 2000;
    // Ints rather than bools: vector<bool> packs its flags into shared words, and tasks writing
    // neighbouring flags would race.
    std::vector<int> Intact(Tasks, 0);
    ParallelFor(Tasks, 8, [&](int64_t Task, int) {
        std::vector<unsigned char*> Mine;
        for (int Index = 0; Index < Blocks; ++Index) {
            // Sizes run from 1 to 61 bytes, so there is always a first byte to hold the task's
            // number.
            auto* Block = static_cast<unsigned char*>(KOVALT_ALLOCATE(1 + Index % 61));
            if (Block) {
                Block[0] = static_cast<unsigned char>(Task);
                Mine.push_back(Block);
            }
            if (Index % 3 == 2) { // free some early, out of order with the other threads
                // Takes the middle block of those still held: after Index 2 there are three, and
                // element 1 goes. Mine does not change until the erase, so both lines mean the
                // same element.
                KOVALT_DEALLOCATE(Mine[Mine.size() / 2]);
                Mine.erase(Mine.begin() + long(Mine.size() / 2));
            }
        }
        int Good = 0;
        for (unsigned char* Block : Mine) {
            // The first byte is read only once the block is known to be live. Another task's
            // number there would show that one block was handed out twice.
            Good += IsLiveAllocation(Block) && Block[0] == static_cast<unsigned char>(Task);
            KOVALT_DEALLOCATE(Block);
        }
        // Each of the 2000 rounds adds a block and 666 of them free one, which leaves 1334, above
        // the bound of 1000. The bound keeps a task whose allocations mostly failed from passing
        // with a short list.
        Intact[size_t(Task)] = Good == int(Mine.size()) && Good > Blocks / 2;
    });
    for (int Task = 0; Task < Tasks; ++Task) {
        EXPECT_TRUE(Intact[size_t(Task)]) << Task;
    }
    EXPECT_EQ(LiveAllocationCount(), Before);
}

TEST_F(MemoryTest, LargeBlocksBeyondThirtyTwoBits) {
    // 200 MB in one block, and a size that only fits in 64 bits reported in full.
    const int64_t Size = 200ll * 1024 * 1024;
    auto* Big = static_cast<uint8_t*>(KOVALT_ALLOCATE(Size));
    ASSERT_NE(Big, nullptr);
    Big[0] = 1;
    // Writing the last byte as well as the first shows that the block really spans the full size.
    Big[Size - 1] = 2;
    KOVALT_DEALLOCATE(Big);

    log_capture Capture;
    // The cast comes before the shift, because shifting a plain int by 60 is undefined.
    const int64_t Huge = int64_t(1) << 60;
    // The allocation must stay on the line directly below, since its line number is part of the
    // expected message. The same holds wherever a test computes __LINE__ + 1.
    int Line = __LINE__ + 1;
    EXPECT_EQ(KOVALT_ALLOCATE(Huge), nullptr);
    ASSERT_EQ(Capture.Messages.size(), 1u);
    EXPECT_EQ(Capture.Messages[0].Level, 3);
    EXPECT_EQ(Capture.Messages[0].Category, 40);
    // Two sizes are expected: the total asked of the heap, 79 bytes above the request, and the
    // caller's own figure. Both would come out wrong if cut to 32 bits.
    std::string Tail = "Unable to allocate " + std::to_string(Huge + 16 + 63) + " bytes (" +
                       std::to_string(Huge) + " requested by " + __FILE__ + ":" +
                       std::to_string(Line) + ").";
    EXPECT_TRUE(EndsWith(Capture.Messages[0].Text, Tail)) << Capture.Messages[0].Text;
}

TEST_F(MemoryTest, SecondFreeIsReportedAndHeapStaysIntact) {
    void* Keep = KOVALT_ALLOCATE(16);
    void* Block = KOVALT_ALLOCATE(16);
    KOVALT_DEALLOCATE(Block);
    log_capture Capture;
    int Line = __LINE__ + 1;
    KOVALT_DEALLOCATE(Block);
    ASSERT_EQ(Capture.Messages.size(), 1u);
    EXPECT_EQ(Capture.Messages[0].Level, 3);
    EXPECT_EQ(Capture.Messages[0].Category, 40);
    EXPECT_TRUE(EndsWith(Capture.Messages[0].Text, NotAllocatedMessage(Line, Block)))
        << Capture.Messages[0].Text;
    // The live list still works: the other block is intact and freeable.
    EXPECT_TRUE(IsLiveAllocation(Keep));
    // Freed while the capture is still active, so a complaint about this valid free would raise
    // the count checked next.
    KOVALT_DEALLOCATE(Keep);
    EXPECT_EQ(Capture.Messages.size(), 1u);
}

TEST_F(MemoryTest, ForeignPointersAreReportedWithoutTouchingThem) {
    // Small foreign blocks: reading a header in front of them would be out of bounds.
    auto* FromMalloc = static_cast<char*>(std::malloc(1));
    int OnStack = 0;
    // Eight bytes into a live block: only the exact address that was handed out may be freed.
    char* Interior = static_cast<char*>(KOVALT_ALLOCATE(64)) + 8;
    log_capture Capture;
    KOVALT_DEALLOCATE(FromMalloc);
    KOVALT_DEALLOCATE(&OnStack);
    KOVALT_DEALLOCATE(Interior);
    // Freeing null is silent, which is why four calls leave three messages.
    KOVALT_DEALLOCATE(nullptr);
    ASSERT_EQ(Capture.Messages.size(), 3u);
    for (const auto& Message : Capture.Messages) {
        EXPECT_NE(Message.Text.find("which was not allocated by this allocator."),
                  std::string::npos);
    }
    // The allocator refused this block, so it still belongs to malloc and is released there.
    std::free(FromMalloc);
    // The refused free must have left the whole block live; stepping back 8 bytes gives its real
    // start.
    KOVALT_DEALLOCATE(Interior - 8);
}

TEST_F(MemoryTest, LeakReportListsBlocksSinceMarkerNewestFirst) {
    // Older than both markers, so it must not appear in either report although it is still live.
    void* Before = KOVALT_ALLOCATE(8);
    void* Marker = PlaceAllocationMarker();
    {
        log_capture Capture;
        EXPECT_TRUE(ReportUnfreedSinceMarker(Marker));
        EXPECT_TRUE(Capture.Messages.empty());
    }
    // A marker serves one report and is no longer live afterwards, as checked at the end, so the
    // second round places a new one.
    Marker = PlaceAllocationMarker();
    int OlderLine = __LINE__ + 1;
    void* Older = KOVALT_ALLOCATE(24);
    int NewerLine = __LINE__ + 1;
    void* Newer = KOVALT_ALLOCATE(7);
    log_capture Capture;
    EXPECT_FALSE(ReportUnfreedSinceMarker(Marker));
    ASSERT_EQ(Capture.Messages.size(), 2u);
    EXPECT_EQ(Capture.Messages[0].Level, 2);
    EXPECT_EQ(Capture.Messages[0].Category, 40);
    // The size is the one requested, 7 or 24, not a rounded one.
    auto Expected = [](int Line, int Size, void* Where) {
        return "Unfreed block " + std::string(__FILE__) + ":" + std::to_string(Line) + " (" +
               std::to_string(Size) + " bytes at " + Address(Where) + ")";
    };
    EXPECT_TRUE(EndsWith(Capture.Messages[0].Text, Expected(NewerLine, 7, Newer)))
        << Capture.Messages[0].Text;
    EXPECT_TRUE(EndsWith(Capture.Messages[1].Text, Expected(OlderLine, 24, Older)))
        << Capture.Messages[1].Text;
    EXPECT_FALSE(IsLiveAllocation(Marker));
    // Reporting does not free anything, so the listed blocks are still the test's to release.
    KOVALT_DEALLOCATE(Older);
    KOVALT_DEALLOCATE(Newer);
    KOVALT_DEALLOCATE(Before);
}

struct record_with_array {
    int32_t Count;
    float* Values;
    record_with_array* Child;
};

TEST_F(MemoryTest, GroupResolvesRecordArrayAndMemberPiece) {
    record_with_array* Record = nullptr;
    // Returns the piece's offset in the group, 0 for the first. Later calls pass it as Owner to
    // say which record holds the members to fill in.
    int64_t Owner = GroupAddPiece(&Record, sizeof(record_with_array));
    EXPECT_EQ(Owner, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Record), 0u); // the offset, until allocation
    int64_t ArrayOffset =
        KOVALT_GROUP_ADD_MEMBER_ARRAY(Owner, record_with_array, Count, Values, 5, sizeof(float));
    int64_t ChildOffset =
        KOVALT_GROUP_ADD_MEMBER_PIECE(Owner, record_with_array, Child, sizeof(record_with_array));
    // The array follows the record without a gap, while the child starts on a multiple of
    // GroupAlignment. With 8-byte pointers the record takes 24 bytes and the five floats bytes 24
    // to 43.
    EXPECT_EQ(ArrayOffset, int64_t(sizeof(record_with_array)));
    EXPECT_EQ(ChildOffset % GroupAlignment, 0);
    // Only now do the offsets become addresses and Count gets its value; Record must not be
    // dereferenced earlier.
    void* Block = KOVALT_GROUP_ALLOCATE();
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(static_cast<void*>(Record), Block);
    EXPECT_EQ(Record->Count, 5);
    EXPECT_EQ(reinterpret_cast<char*>(Record->Values), static_cast<char*>(Block) + ArrayOffset);
    EXPECT_EQ(reinterpret_cast<char*>(Record->Child), static_cast<char*>(Block) + ChildOffset);
    for (int Index = 0; Index < 5; ++Index) {
        Record->Values[Index] = float(Index);
    }
    // The record, its array and the child share one block, so a single free releases them all.
    KOVALT_DEALLOCATE(Block);
}

TEST_F(MemoryTest, GroupWithEmptyArrayEndsAtRecord) {
    record_with_array* Record = nullptr;
    int64_t Owner = GroupAddPiece(&Record, sizeof(record_with_array));
    KOVALT_GROUP_ADD_MEMBER_ARRAY(Owner, record_with_array, Count, Values, 0, sizeof(float));
    ASSERT_NE(KOVALT_GROUP_ALLOCATE(), nullptr);
    EXPECT_EQ(Record->Count, 0);
    // An empty array gets the address just past the record, not null, so Count is what tells
    // whether Values may be read.
    EXPECT_EQ(reinterpret_cast<char*>(Record->Values),
              reinterpret_cast<char*>(Record) + sizeof(record_with_array));
    // Record was the first piece, at offset 0, so its address is the block's own and can be freed.
    KOVALT_DEALLOCATE(Record);
}

TEST_F(MemoryTest, GroupMeasureAndPlaceInCallerBuffer) {
    record_with_array* Record = nullptr;
    int64_t Owner = GroupAddPiece(&Record, sizeof(record_with_array));
    KOVALT_GROUP_ADD_MEMBER_ARRAY(Owner, record_with_array, Count, Values, 3, sizeof(float));
    int64_t Size = KOVALT_GROUP_MEASURE();
    EXPECT_EQ(Size, int64_t(sizeof(record_with_array) + 3 * sizeof(float)));

    alignas(16) char Buffer[64];
    // Measuring closed the group, so the same pieces are declared again before placing. The total
    // is 36 bytes with 8-byte pointers, which fits the 64-byte buffer.
    Owner = GroupAddPiece(&Record, sizeof(record_with_array));
    KOVALT_GROUP_ADD_MEMBER_ARRAY(Owner, record_with_array, Count, Values, 3, sizeof(float));
    EXPECT_EQ(KOVALT_GROUP_PLACE(Buffer), Buffer);
    EXPECT_EQ(reinterpret_cast<char*>(Record), Buffer);
    EXPECT_EQ(Record->Count, 3);
    EXPECT_EQ(reinterpret_cast<char*>(Record->Values), Buffer + sizeof(record_with_array));
}

TEST_F(MemoryTest, GroupBeyondSixtyFourPiecesIsReportedNotOverrun) {
    int* Pieces[GroupMaxPieces + 1];
    log_capture Capture;
    // The bound is inclusive on purpose: the last round adds one piece more than the limit, and
    // that must log the single message.
    for (int Index = 0; Index <= GroupMaxPieces; ++Index) {
        GroupAddPiece(&Pieces[Index], sizeof(int));
    }
    ASSERT_EQ(Capture.Messages.size(), 1u);
    EXPECT_EQ(Capture.Messages[0].Level, 3);
    EXPECT_EQ(Capture.Messages[0].Category, 40);
    EXPECT_EQ(KOVALT_GROUP_ALLOCATE(), nullptr);
    // The pointer of the piece that did not fit is covered too, so a caller finds null in every
    // one.
    for (int* Piece : Pieces) {
        EXPECT_EQ(Piece, nullptr);
    }
    // The failed group is closed: the next one works.
    int* Single = nullptr;
    GroupAddPiece(&Single, sizeof(int));
    ASSERT_NE(KOVALT_GROUP_ALLOCATE(), nullptr);
    *Single = 1;
    KOVALT_DEALLOCATE(Single);
}

TEST_F(MemoryTest, GroupAllocationFailureClearsOutPointers) {
    record_with_array* Record = nullptr;
    float* Huge = nullptr;
    GroupAddPiece(&Record, sizeof(record_with_array));
    GroupAddPiece(&Huge, int64_t(1) << 60);
    // Both pieces were accepted without trouble; the failure comes from the heap when the group is
    // allocated.
    log_capture Capture;
    EXPECT_EQ(KOVALT_GROUP_ALLOCATE(), nullptr);
    EXPECT_EQ(Record, nullptr);
    // Until then this pointer held an offset, which is not null, so a failed allocation has to
    // clear it or it could pass for an address.
    EXPECT_EQ(Huge, nullptr);
    EXPECT_EQ(Capture.Messages.size(), 1u);
}

} // namespace
