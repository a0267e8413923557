/*
 * Gives out heap blocks with a bookkeeping header just below the returned address, and packs
 * several pieces into one such block. Allocate fills in the header, enters the address in a hash
 * set and links the header at the newest end of a circular list; Deallocate looks the address up
 * and undoes both before the memory goes back to the heap. The marker functions work from the
 * newest end of that list down to a given block. The group functions queue pieces as offsets in a
 * shared table that has no lock, and the call that ends the group uses the table and empties it.
 */
#include "kovalt_max7/rt/kovalt_memory.h"

#include "kovalt_max7/rt/kovalt_log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kovalt {

// The payload is rounded up to its alignment and the header lies HeaderSize below it, so a
// multiple of 16 keeps the header itself aligned as well.
static_assert(sizeof(kovalt_allocation_header) % 16 == 0, "payloads must stay 16-byte aligned");

namespace {

constexpr int64_t HeaderSize = sizeof(kovalt_allocation_header);
constexpr int64_t MinimumAlignment = 16;

// Closes the circular live-block list; its Next is the newest block.
kovalt_allocation_header Sentinel = {AllocationMagic, 0, nullptr,   0,
                                     nullptr,         0, &Sentinel, &Sentinel};

// The addresses of every live block, in an open-addressed hash set (linear probing). A pointer
// is looked up here before its header is touched, so a foreign or freed pointer is never read.
struct live_registry {
    // A slot of 0 is empty, which is why address 0 can never be an entry.
    uintptr_t* Slots = nullptr;
    int64_t Capacity = 0; // a power of two, or 0
    // Stays at or below half of Capacity, so a probe always meets an empty slot and ends.
    int64_t Count = 0;
};
live_registry Registry;
// Atomic because Allocate raises it after the registry lock has been released.
std::atomic<int64_t> FailedAllocations{0};

// The registry and the live-block list are shared by every thread. They are locked only while
// a concurrent region is open (work spread over threads), so that one thread alone pays
// nothing but the read of a counter; threads are started after the region opens and joined
// before it closes, which orders the counter's changes with their allocations.
std::atomic<int> ConcurrentRegions{0};
std::mutex RegistryMutex;

class registry_lock {
public:
    // The decision is made once and kept in Locked, so the destructor unlocks exactly what was
    // locked here even if the region counter has changed in between.
    registry_lock() : Locked(ConcurrentRegions.load(std::memory_order_relaxed) > 0) {
        if (Locked) {
            RegistryMutex.lock();
        }
    }
    ~registry_lock() {
        if (Locked) {
            RegistryMutex.unlock();
        }
    }
    registry_lock(const registry_lock&) = delete;
    registry_lock& operator=(const registry_lock&) = delete;

private:
    bool Locked;
};

// Payloads are 16-byte aligned, so the low four bits carry nothing and are shifted out. The low
// bits of the product depend only on low address bits, hence the slot is taken from bit 20
// upwards. The mask works as a modulo only because Capacity is a power of two.
int64_t SlotOf(uintptr_t Address, int64_t Capacity) {
    uint64_t Hash = (static_cast<uint64_t>(Address) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<int64_t>(Hash >> 20) & (Capacity - 1);
}

// Needs a free slot and a non-zero Address. It neither looks for duplicates nor changes Count, so
// GrowRegistry can use it to move entries.
void InsertIntoSlots(uintptr_t* Slots, int64_t Capacity, uintptr_t Address) {
    int64_t Slot = SlotOf(Address, Capacity);
    while (Slots[Slot]) {
        Slot = (Slot + 1) & (Capacity - 1);
    }
    Slots[Slot] = Address;
}

// The home slot depends on the capacity, so the entries are hashed again into the new table, which
// calloc has made empty. If that allocation fails, the old table is still whole and in use.
bool GrowRegistry() {
    int64_t NewCapacity = Registry.Capacity ? Registry.Capacity * 2 : 1024;
    auto* NewSlots = static_cast<uintptr_t*>(std::calloc(NewCapacity, sizeof(uintptr_t)));
    if (!NewSlots) {
        return false;
    }
    for (int64_t Slot = 0; Slot < Registry.Capacity; ++Slot) {
        if (Registry.Slots[Slot]) {
            InsertIntoSlots(NewSlots, NewCapacity, Registry.Slots[Slot]);
        }
    }
    std::free(Registry.Slots);
    Registry.Slots = NewSlots;
    Registry.Capacity = NewCapacity;
    return true;
}

bool RegisterBlock(uintptr_t Address) {
    // With 1024 slots the 512th entry still fits (1024 is not above 1024); the 513th gives 1026
    // and doubles the table first. An empty registry gives 2 > 0 and so gets its first 1024 slots.
    if ((Registry.Count + 1) * 2 > Registry.Capacity && !GrowRegistry()) {
        return false;
    }
    InsertIntoSlots(Registry.Slots, Registry.Capacity, Address);
    ++Registry.Count;
    return true;
}

// The search stops at the first empty slot, so it relies on UnregisterSlot leaving no hole between
// an entry and its home. The Capacity test keeps it from reading Slots while there is no table.
int64_t FindSlot(uintptr_t Address) {
    if (!Registry.Capacity || !Address) {
        return -1;
    }
    for (int64_t Slot = SlotOf(Address, Registry.Capacity); Registry.Slots[Slot];
         Slot = (Slot + 1) & (Registry.Capacity - 1)) {
        if (Registry.Slots[Slot] == Address) {
            return Slot;
        }
    }
    return -1;
}

// Removes the entry at Slot and shifts later entries of its probe run back into the gap.
void UnregisterSlot(int64_t Slot) {
    // Merely zeroing the slot would cut the probe run in two, and FindSlot would stop there and
    // miss the entries behind it.
    int64_t Mask = Registry.Capacity - 1;
    int64_t Gap = Slot;
    for (int64_t Next = (Gap + 1) & Mask; Registry.Slots[Next]; Next = (Next + 1) & Mask) {
        // With Gap 5 and Next 7, an entry whose home is 6 stays, as its search never passes slot
        // 5; one with home 5 moves to slot 5 and leaves the gap at 7. Wrapped in 1024 slots, with
        // Gap 1022 and Next 1, homes 1023, 0 and 1 stay.
        int64_t Home = SlotOf(Registry.Slots[Next], Registry.Capacity);
        // The entry may move into the gap unless its home lies cyclically in (Gap, Next].
        bool HomeAfterGap =
            Gap <= Next ? (Home > Gap && Home <= Next) : (Home > Gap || Home <= Next);
        if (!HomeAfterGap) {
            Registry.Slots[Gap] = Registry.Slots[Next];
            Gap = Next;
        }
    }
    Registry.Slots[Gap] = 0;
    --Registry.Count;
}

// Pure address arithmetic: the result may be read only if Memory is known to be a live payload.
kovalt_allocation_header* HeaderOf(void* Memory) {
    return reinterpret_cast<kovalt_allocation_header*>(reinterpret_cast<uintptr_t>(Memory) -
                                                       HeaderSize);
}

void* PayloadOf(kovalt_allocation_header* Header) {
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(Header) + HeaderSize);
}

// The old newest block must be given its new Previous before Sentinel.Next is overwritten, since
// that is the only way to reach it. In an empty list that block is the sentinel itself, so no
// special case is needed.
void LinkAsNewest(kovalt_allocation_header* Header) {
    Header->Next = Sentinel.Next;
    Header->Previous = &Sentinel;
    Sentinel.Next->Previous = Header;
    Sentinel.Next = Header;
}

void Unlink(kovalt_allocation_header* Header) {
    Header->Previous->Next = Header->Next;
    Header->Next->Previous = Header->Previous;
}

bool IsPowerOfTwo(int64_t Value) {
    return Value > 0 && (Value & (Value - 1)) == 0;
}

} // namespace

void* Allocate(const char* SourceFile, int SourceLine, int Alignment, int64_t Size) {
    // Blocks are at least 16-byte aligned whatever was asked, so any native record fits.
    int64_t Align =
        IsPowerOfTwo(Alignment) && Alignment > MinimumAlignment ? Alignment : MinimumAlignment;
    // Half the range leaves room to add the header and the alignment padding below without
    // overflow.
    constexpr int64_t Largest = INT64_MAX / 2;
    bool SizeValid = Size >= 0 && Size <= Largest;
    // Align - 1 is the most that rounding can skip: 100 bytes at alignment 32 with a 64-byte
    // header take 195. A refused size is carried through unchanged, just for the log message.
    int64_t TotalSize = SizeValid ? Align + Size + HeaderSize - 1 : Size;
    void* RawBlock = SizeValid ? std::malloc(static_cast<size_t>(TotalSize)) : nullptr;
    uintptr_t Address = 0;
    if (RawBlock) {
        uintptr_t Lowest = reinterpret_cast<uintptr_t>(RawBlock) + HeaderSize;
        // At alignment 32, a raw block at 0x1010 with a 64-byte header gives Lowest 0x1050 and
        // Address 0x1060, so the header starts at 0x1020, inside the block.
        Address = (Lowest + Align - 1) & ~static_cast<uintptr_t>(Align - 1);
        kovalt_allocation_header* Header = HeaderOf(reinterpret_cast<void*>(Address));
        Header->Magic = AllocationMagic;
        Header->Size = Size;
        Header->RawBlock = RawBlock;
        Header->TotalSize = TotalSize;
        Header->SourceFile = SourceFile;
        Header->SourceLine = SourceLine;
        // The header is complete before the block becomes visible to others. Registration comes
        // before linking because it alone can fail, and then there is nothing to unlink.
        registry_lock Lock;
        if (RegisterBlock(Address)) {
            LinkAsNewest(Header);
            return reinterpret_cast<void*>(Address);
        }
    }
    // RawBlock is also null here when the size was refused or malloc failed; free ignores null.
    std::free(RawBlock); // the registry could not grow
    FailedAllocations.fetch_add(1, std::memory_order_relaxed);
    Log(LogLevelError, LogCategoryMemory,
        KOVALT_LOG_PREFIX "Unable to allocate %zd bytes (%zd requested by %s:%d).", KOVALT_LOCATION,
        TotalSize, Size, SourceFile, SourceLine);
    return nullptr;
}

void Deallocate(const char* SourceFile, int SourceLine, void* Memory) {
    if (!Memory) {
        return;
    }
    // Stays null unless the checks below succeed, and so also tells whether the block was
    // accepted.
    void* RawBlock = nullptr;
    {
        registry_lock Lock;
        int64_t Slot = FindSlot(reinterpret_cast<uintptr_t>(Memory));
        kovalt_allocation_header* Header = Slot >= 0 ? HeaderOf(Memory) : nullptr;
        if (Header && Header->Magic == AllocationMagic && Header->Size != -1) {
            UnregisterSlot(Slot);
            Unlink(Header);
            Header->Size = -1;
            RawBlock = Header->RawBlock;
        }
    }
    if (!RawBlock) {
        Log(LogLevelError, LogCategoryMemory,
            KOVALT_LOG_PREFIX
            "%s:%d Attempted to free 0x%p, which was not allocated by this allocator.",
            KOVALT_LOCATION, SourceFile, SourceLine, Memory);
        return;
    }
    // The address has left the registry before the heap gets the memory back; otherwise another
    // thread could be given the same address while it still counted as live.
    std::free(RawBlock);
}

// Compares addresses without reading Memory, so any value may be asked about. Null and addresses
// inside a block give false.
bool IsLiveAllocation(const void* Memory) {
    registry_lock Lock;
    return FindSlot(reinterpret_cast<uintptr_t>(Memory)) >= 0;
}

int64_t LiveAllocationCount() {
    registry_lock Lock;
    return Registry.Count;
}

// A counter rather than a flag, so regions may nest and locking lasts until the outermost one
// closes.
void BeginConcurrentAllocation() {
    ConcurrentRegions.fetch_add(1, std::memory_order_relaxed);
}

void EndConcurrentAllocation() {
    ConcurrentRegions.fetch_sub(1, std::memory_order_relaxed);
}

int64_t FailedAllocationCount() {
    return FailedAllocations.load(std::memory_order_relaxed);
}

// Null if the allocation fails; both functions below then find no live marker and return early.
void* PlaceAllocationMarker() {
    return KOVALT_ALLOCATE(0);
}

int64_t FreeAllocationsSinceMarker(void* Marker) {
    if (!IsLiveAllocation(Marker)) {
        return 0;
    }
    kovalt_allocation_header* MarkerHeader = HeaderOf(Marker);
    int64_t Freed = 0;
    // Deallocate unlinks the head, so Sentinel.Next is read afresh in each round. The marker
    // itself is not counted.
    while (Sentinel.Next != MarkerHeader && Sentinel.Next != &Sentinel) {
        KOVALT_DEALLOCATE(PayloadOf(Sentinel.Next));
        ++Freed;
    }
    KOVALT_DEALLOCATE(Marker);
    return Freed;
}

bool ReportUnfreedSinceMarker(void* Marker) {
    if (!IsLiveAllocation(Marker)) {
        // Not a live marker: say so instead of reporting every block in the heap.
        KOVALT_DEALLOCATE(Marker);
        // False here means that the marker was not live, not that unfreed blocks were found.
        return false;
    }
    kovalt_allocation_header* MarkerHeader = HeaderOf(Marker);
    bool NothingUnfreed = true;
    // The list is only read here. Next leads to older blocks, and the marker is known to be live,
    // so the walk reaches it.
    for (kovalt_allocation_header* Block = Sentinel.Next; Block != MarkerHeader;
         Block = Block->Next) {
        NothingUnfreed = false;
        Log(LogLevelWarning, LogCategoryMemory,
            KOVALT_LOG_PREFIX "Unfreed block %s:%d (%zd bytes at 0x%p)", KOVALT_LOCATION,
            Block->SourceFile, Block->SourceLine, Block->Size, PayloadOf(Block));
    }
    KOVALT_DEALLOCATE(Marker);
    return NothingUnfreed;
}

// ---- Group allocation ----------------------------------------------------------------------

namespace {

struct group_piece {
    void* OutPointer;        // the caller's pointer variable, or null
    int64_t PointerLocation; // where the address goes when OutPointer is null
    int64_t Offset;
    int32_t Count; // -1 for none
    int64_t CountLocation;
};

struct group_table {
    group_piece Pieces[GroupMaxPieces];
    int PieceCount = 0;
    bool Overflowed = false;
    // End of the last piece, without padding after it: with 8-byte alignment, pieces of 10 and 4
    // bytes lie at 0 and 16 and give 20.
    int64_t TotalSize = 0;
    int64_t Alignment = GroupAlignment;
    int64_t MaxAlignment = GroupAlignment;
};
group_table Group;

// Copies bytes, so Where may be a pointer variable of any object type and need not be aligned.
void StorePointer(void* Where, void* Value) {
    std::memcpy(Where, &Value, sizeof(Value));
}

void* At(void* Block, int64_t Offset) {
    return static_cast<char*>(Block) + Offset;
}

int64_t AddPiece(void* OutPointer, int64_t PointerLocation, int32_t Count, int64_t CountLocation,
                 int64_t Size) {
    Group.TotalSize = (Group.TotalSize + Group.Alignment - 1) & ~(Group.Alignment - 1);
    if (Group.MaxAlignment < Group.Alignment) {
        Group.MaxAlignment = Group.Alignment;
    }
    int64_t Offset = Group.TotalSize;
    // A size of zero or less adds nothing, so the next piece may get the same offset. The total
    // grows before the limit is tested and thus includes pieces that no longer fit the table.
    Group.TotalSize += Size > 0 ? Size : 0;
    if (Group.PieceCount == GroupMaxPieces) {
        if (!Group.Overflowed) {
            Log(LogLevelError, LogCategoryMemory,
                KOVALT_LOG_PREFIX "Group allocation holds at most %d pieces", KOVALT_LOCATION,
                GroupMaxPieces);
        }
        Group.Overflowed = true;
        // This piece never enters the table, so ClearOutPointers could not reach its variable
        // later.
        if (OutPointer) {
            StorePointer(OutPointer, nullptr);
        }
        return Offset;
    }
    Group.Pieces[Group.PieceCount++] = {OutPointer, PointerLocation, Offset, Count, CountLocation};
    return Offset;
}

void ResetGroup() {
    Group.PieceCount = 0;
    Group.Overflowed = false;
    Group.TotalSize = 0;
    Group.Alignment = GroupAlignment;
    Group.MaxAlignment = GroupAlignment;
}

void ResolvePieces(void* Block) {
    for (int Index = 0; Index < Group.PieceCount; ++Index) {
        const group_piece& Piece = Group.Pieces[Index];
        void* Address = At(Block, Piece.Offset);
        // For a block at 0x5000, a piece at offset 32 whose PointerLocation is 8 has 0x5020
        // written at 0x5008. Bytes of the block that hold no such pointer or count are left as
        // they were.
        StorePointer(Piece.OutPointer ? Piece.OutPointer : At(Block, Piece.PointerLocation),
                     Address);
        if (Piece.Count != -1) {
            std::memcpy(At(Block, Piece.CountLocation), &Piece.Count, sizeof(Piece.Count));
        }
    }
}

// Until the group ends these variables hold offsets, which must not be mistaken for addresses
// after a failure.
void ClearOutPointers() {
    for (int Index = 0; Index < Group.PieceCount; ++Index) {
        if (Group.Pieces[Index].OutPointer) {
            StorePointer(Group.Pieces[Index].OutPointer, nullptr);
        }
    }
}

} // namespace

int64_t GroupAddPieceAddress(void* PointerVariable, int64_t Size) {
    int64_t Offset = AddPiece(PointerVariable, 0, -1, 0, Size);
    // After an overflow the variable must keep the null that AddPiece has stored.
    if (!Group.Overflowed) {
        StorePointer(PointerVariable, reinterpret_cast<void*>(static_cast<uintptr_t>(Offset)));
    }
    return Offset;
}

int64_t GroupAddMemberPiece(int64_t OwnerOffset, int64_t MemberOffset, int64_t Size) {
    return AddPiece(nullptr, OwnerOffset + MemberOffset, -1, 0, Size);
}

int64_t GroupAddMemberArray(int64_t OwnerOffset, int64_t CountMemberOffset,
                            int64_t PointerMemberOffset, int32_t Count, int64_t ElementSize) {
    // The 64-bit ElementSize widens the product, so 100 million elements of 32 bytes do not
    // overflow.
    int64_t Size = (Count > 0 ? Count : 0) * ElementSize;
    return AddPiece(nullptr, OwnerOffset + PointerMemberOffset, Count,
                    OwnerOffset + CountMemberOffset, Size);
}

// The first piece lies at offset 0 and shares the block's address; one Deallocate of it frees the
// whole group.
void* GroupAllocate(const char* SourceFile, int SourceLine) {
    void* Block = nullptr;
    if (!Group.Overflowed) {
        Block =
            Allocate(SourceFile, SourceLine, static_cast<int>(Group.MaxAlignment), Group.TotalSize);
    }
    if (Block) {
        ResolvePieces(Block);
    } else {
        ClearOutPointers();
    }
    ResetGroup();
    return Block;
}

void* GroupPlace(const char*, int, void* Buffer) {
    if (Group.Overflowed || !Buffer) {
        ClearOutPointers();
        ResetGroup();
        return nullptr;
    }
    ResolvePieces(Buffer);
    ResetGroup();
    return Buffer;
}

// The pieces must be added again before GroupPlace, as the table is emptied here. Pointer
// variables still hold offsets afterwards, not addresses.
int64_t GroupMeasure(const char*, int) {
    int64_t TotalSize = Group.TotalSize;
    ResetGroup();
    return TotalSize;
}

} // namespace kovalt
