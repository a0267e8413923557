#pragma once
// The interning string table: each distinct string is stored once, in 4000-character blocks.
// Stored strings never move and live until the table is freed, so equal names can be compared
// by address. Lookups are logarithmic (a balanced tree ordered by StringCompare).

#include "kovalt_max7/rt/kovalt_balanced_tree.h"

#include <cstdint>

namespace kovalt {

constexpr int32_t StringTableBlockSize = 4000;

struct kovalt_string_block {
    char* Start;                        // first character
    char* Next;                         // first free character
    char* End;                          // one past the last character
    kovalt_string_block* PreviousBlock; // older block, or null
    // the characters follow
};

struct kovalt_string_set_node {
    const char* String; // the stored copy
    kovalt_string_set_node* Left;
    kovalt_string_set_node* Right;
    int32_t Height;
};

constexpr int StringTableNodesPerBlock = 128;

struct kovalt_string_table {
    kovalt_string_set_node* SetRoot; // the ordered set of stored strings
    node_pool<kovalt_string_set_node, StringTableNodesPerBlock> Nodes; // the set's tree nodes
    int32_t BlockSize;                 // capacity of an ordinary character block
    kovalt_string_block* CurrentBlock; // the block being filled, or null
};

// An empty table, or null.
kovalt_string_table* NewStringTable();

// Frees every block, every node and the table; null is ignored.
void FreeStringTable(kovalt_string_table* Table);

// Stores a copy of Length characters plus a terminator and returns it (no deduplication). Null
// Characters reserves Length unspecified characters. Null on allocation failure.
char* StoreString(kovalt_string_table* Table, int Length, const char* Characters);

// The stored copy of Text, storing it first if absent: equal texts give the same address.
// Null on allocation failure.
const char* MapString(kovalt_string_table* Table, const char* Text);

} // namespace kovalt
