/*
 * Maps pointers to pointers with a search tree ordered by address, whose nodes come from a pool
 * owned by the hash. Lookups share FindNode and insertions share InsertEntry; SetPointerData
 * combines the two. Entries are compared by address alone, and neither keys nor data are
 * dereferenced or freed here.
 */
#include "kovalt_max7/rt/kovalt_pointer_hash.h"

#include "kovalt_max7/rt/kovalt_balanced_tree.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"

#include <cstdint>
#include <new>

namespace kovalt {

namespace {

constexpr int PointerHashNodesPerBlock = 32;

struct pointer_hash_node {
    uintptr_t Key;
    void* Data;
    pointer_hash_node* Left;
    pointer_hash_node* Right;
    int32_t Height;
};

// Comparing integers gives an order even for pointers into unrelated objects, where the language
// leaves < unspecified.
uintptr_t KeyOf(const void* Key) {
    return reinterpret_cast<uintptr_t>(Key);
}

} // namespace

struct kovalt_pointer_hash {
    pointer_hash_node* Root;
    node_pool<pointer_hash_node, PointerHashNodesPerBlock> Nodes;
};

namespace {

// Stops at the first match on the way down, so if a key was added twice, the entry nearer the root
// is the one found.
pointer_hash_node* FindNode(const kovalt_pointer_hash* Hash, const void* Key) {
    uintptr_t Address = KeyOf(Key);
    for (pointer_hash_node* Node = Hash->Root; Node;) {
        if (Address == Node->Key) {
            return Node;
        }
        Node = Address < Node->Key ? Node->Left : Node->Right;
    }
    return nullptr;
}

bool InsertEntry(kovalt_pointer_hash* Hash, const void* Key, void* Data) {
    pointer_hash_node* Node = Hash->Nodes.Take(KOVALT_LOCATION);
    if (!Node) {
        Log(LogLevelError, LogCategoryPointerHash,
            KOVALT_LOG_PREFIX "Out of space in pointer hash table", KOVALT_LOCATION);
        return false;
    }
    Node->Key = KeyOf(Key);
    Node->Data = Data;
    // Smaller keys go left, greater or equal keys go right.
    Hash->Root = InsertIntoTree(Hash->Root, Node,
                                [](const pointer_hash_node* New, const pointer_hash_node* At) {
                                    return New->Key < At->Key;
                                });
    return true;
}

} // namespace

kovalt_pointer_hash* NewPointerHash() {
    void* Memory = KOVALT_ALLOCATE(sizeof(kovalt_pointer_hash));
    if (!Memory) {
        return nullptr;
    }
    auto* Hash = new (Memory) kovalt_pointer_hash{};
    Hash->Root = nullptr;
    // The first node block is allocated up front; if that fails, the half-built hash is released
    // and the caller sees a plain null.
    if (!Hash->Nodes.AddBlock(KOVALT_LOCATION)) {
        KOVALT_DEALLOCATE(Hash);
        return nullptr;
    }
    return Hash;
}

void FreePointerHash(kovalt_pointer_hash* Hash) {
    if (!Hash) {
        return;
    }
    // The tree's nodes live in the pool's blocks, so no tree walk is needed. The pool is a member
    // of the hash and has to be emptied first.
    Hash->Nodes.FreeAll(KOVALT_LOCATION);
    KOVALT_DEALLOCATE(Hash);
}

bool AddPointerToHash(kovalt_pointer_hash* Hash, const void* Key, void* Data) {
    return InsertEntry(Hash, Key, Data);
}

bool SetPointerData(kovalt_pointer_hash* Hash, const void* Key, void* Data) {
    if (pointer_hash_node* Node = FindNode(Hash, Key)) {
        Node->Data = Data;
        return true;
    }
    // A failed insertion also ends in false, so the return value tells only whether Key was
    // already there.
    InsertEntry(Hash, Key, Data);
    return false;
}

bool FindPointerData(const kovalt_pointer_hash* Hash, const void* Key, void** Data) {
    pointer_hash_node* Node = FindNode(Hash, Key);
    if (Data) {
        *Data = Node ? Node->Data : nullptr;
    }
    return Node != nullptr;
}

void* PointerData(const kovalt_pointer_hash* Hash, const void* Key) {
    pointer_hash_node* Node = FindNode(Hash, Key);
    return Node ? Node->Data : nullptr;
}

} // namespace kovalt
