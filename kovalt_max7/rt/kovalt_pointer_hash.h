#pragma once
// An ordered map from key pointers to data pointers (a balanced tree ordered by address) that
// remembers which host object became which converted object. Nodes come in blocks of 32;
// entries are never removed one by one.

namespace kovalt {

struct kovalt_pointer_hash;

// An empty hash, or null.
kovalt_pointer_hash* NewPointerHash();

// Frees the hash and every node block; null is ignored.
void FreePointerHash(kovalt_pointer_hash* Hash);

// Inserts a new entry without looking for an existing one. False, after logging "Out of space
// in pointer hash table" (level 3, category 22), when no node could be allocated.
bool AddPointerToHash(kovalt_pointer_hash* Hash, const void* Key, void* Data);

// Overwrites Key's data and returns true when Key is present; otherwise inserts it and returns
// false.
bool SetPointerData(kovalt_pointer_hash* Hash, const void* Key, void* Data);

// True and the data when Key is present; false and null otherwise.
bool FindPointerData(const kovalt_pointer_hash* Hash, const void* Key, void** Data);

// The data of Key, or null when absent.
void* PointerData(const kovalt_pointer_hash* Hash, const void* Key);

} // namespace kovalt
