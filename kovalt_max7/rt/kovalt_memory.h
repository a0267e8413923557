#pragma once
// The tracking heap allocator and group allocation.
//
// Every block carries the source file and line that asked for it, sits in one live-block list
// (newest first) and in a registry of live addresses, so that leaks can be reported by name and
// a free of a foreign pointer (or a second free) is reported instead of corrupting the heap.
// Use the macros below: they pass the calling file and line and alignment 4.
//
// Sizes are 64-bit: arrays of hundreds of megabytes are fine. Every block returned is aligned
// to at least 16 bytes whatever the alignment asked for, so any native record fits it.
// Allocate, Deallocate and the live-block queries may be called from several threads while a
// concurrent region is open (see BeginConcurrentAllocation); everything else, and all of it
// outside such a region, belongs to one thread at a time.

#include <cstddef>
#include <cstdint>

namespace kovalt {

constexpr uint32_t AllocationMagic = 0xCA5ECA5E;

// Placed immediately before every address that Allocate returns (64 bytes on a 64-bit machine).
struct kovalt_allocation_header {
    uint32_t Magic;                 // AllocationMagic while the block is owned by this allocator
    int64_t Size;                   // bytes the caller asked for; -1 once freed
    void* RawBlock;                 // what the process heap gave (and gets back)
    int64_t TotalSize;              // bytes taken from the heap
    const char* SourceFile;         // caller's source file (static lifetime)
    int32_t SourceLine;             // caller's source line
    kovalt_allocation_header* Next; // the block allocated just before this one (older)
    kovalt_allocation_header* Previous; // the block allocated just after this one (newer)
};

// Returns an address aligned to Alignment (and to at least 16), or null after logging
// "Unable to allocate ..." (level 3, category 40). Size 0 gives a distinct, freeable address.
void* Allocate(const char* SourceFile, int SourceLine, int Alignment, int64_t Size);

// Frees a block of Allocate. Null is ignored. An address that is not a live block (foreign, or
// already freed) is reported (level 3, category 40) and left alone.
void Deallocate(const char* SourceFile, int SourceLine, void* Memory);

// True when Memory is the address of a live block of this allocator.
bool IsLiveAllocation(const void* Memory);

// Opens and closes a region in which several threads allocate and free at once: the registry is
// locked only while one is open. Open it before starting the threads, close it after joining.
void BeginConcurrentAllocation();
void EndConcurrentAllocation();

// Number of live blocks, the sentinel excluded.
int64_t LiveAllocationCount();

// Number of allocations that have failed since the program started; a caller compares two
// readings to learn whether any allocation of a piece of work failed.
int64_t FailedAllocationCount();

// A marker is a zero-byte block; blocks allocated after it can then be reported.
void* PlaceAllocationMarker();

// Frees every block allocated after Marker and still alive, then the marker: what a piece of
// work that ended in an exception left behind. Returns the number of blocks freed.
int64_t FreeAllocationsSinceMarker(void* Marker);

// Reports every block allocated after Marker and still alive, newest first (level 2,
// category 40, one message a block), then frees the marker. True when no such block exists.
bool ReportUnfreedSinceMarker(void* Marker);

// ---- Group allocation ----------------------------------------------------------------------
// Lays several pieces out in one heap block and fills in the pointers between them at the end.
// One group is open at a time; every end operation (GroupAllocate, GroupPlace, GroupMeasure)
// closes it. Pieces are aligned to GroupAlignment (pointer width, so native records with
// pointers and doubles fit). A group holds at most GroupMaxPieces pieces: one more is reported
// (level 3, category 40) and makes GroupAllocate and GroupPlace fail.
constexpr int GroupMaxPieces = 64;
constexpr int64_t GroupAlignment = alignof(void*);

// A piece whose final address goes to the pointer variable at PointerVariable (any T**). The
// variable receives the piece's block-relative offset at once, so it can own later pieces.
// Returns the piece's offset.
int64_t GroupAddPieceAddress(void* PointerVariable, int64_t Size);
template <typename T> int64_t GroupAddPiece(T** PointerVariable, int64_t Size) {
    return GroupAddPieceAddress(PointerVariable, Size);
}

// A piece whose address is stored in the block at OwnerOffset + MemberOffset.
int64_t GroupAddMemberPiece(int64_t OwnerOffset, int64_t MemberOffset, int64_t Size);

// A piece of Count x ElementSize bytes; its address is stored at OwnerOffset +
// PointerMemberOffset and Count (as int32_t) at OwnerOffset + CountMemberOffset.
int64_t GroupAddMemberArray(int64_t OwnerOffset, int64_t CountMemberOffset,
                            int64_t PointerMemberOffset, int32_t Count, int64_t ElementSize);

// Allocates the whole group and resolves every piece; on failure every pointer variable is set
// to null and null is returned. Closes the group.
void* GroupAllocate(const char* SourceFile, int SourceLine);

// Resolves every piece inside Buffer (at least GroupMeasure bytes, aligned to GroupAlignment),
// closes the group and returns Buffer (null when the group overflowed).
void* GroupPlace(const char* SourceFile, int SourceLine, void* Buffer);

// The bytes the group needs; closes the group without resolving anything.
int64_t GroupMeasure(const char* SourceFile, int SourceLine);

} // namespace kovalt

#define KOVALT_ALLOCATE(Size) ::kovalt::Allocate(__FILE__, __LINE__, 4, (Size))
#define KOVALT_ALLOCATE_TYPE(Type)                                                                 \
    static_cast<Type*>(::kovalt::Allocate(__FILE__, __LINE__, 4, sizeof(Type)))
#define KOVALT_ALLOCATE_ARRAY(Count, Type)                                                         \
    static_cast<Type*>(                                                                            \
        ::kovalt::Allocate(__FILE__, __LINE__, 4, static_cast<int64_t>(Count) * sizeof(Type)))
#define KOVALT_DEALLOCATE(Memory) ::kovalt::Deallocate(__FILE__, __LINE__, (Memory))

#define KOVALT_GROUP_ALLOCATE() ::kovalt::GroupAllocate(__FILE__, __LINE__)
#define KOVALT_GROUP_PLACE(Buffer) ::kovalt::GroupPlace(__FILE__, __LINE__, (Buffer))
#define KOVALT_GROUP_MEASURE() ::kovalt::GroupMeasure(__FILE__, __LINE__)
// Array member of a record piece: the record type names its count and pointer members.
#define KOVALT_GROUP_ADD_MEMBER_ARRAY(OwnerOffset, Type, CountMember, PointerMember, Count,        \
                                      ElementSize)                                                 \
    ::kovalt::GroupAddMemberArray((OwnerOffset), offsetof(Type, CountMember),                      \
                                  offsetof(Type, PointerMember), (Count), (ElementSize))
#define KOVALT_GROUP_ADD_MEMBER_PIECE(OwnerOffset, Type, Member, Size)                             \
    ::kovalt::GroupAddMemberPiece((OwnerOffset), offsetof(Type, Member), (Size))
