/*
 * Interns strings: MapString searches a balanced tree for an equal text and copies the text into a
 * character block if there is none. StoreString does the copying and can be called directly, but
 * its strings do not enter the tree, so MapString will not find them. Character blocks form a
 * chain from CurrentBlock, tree nodes come from the table's pool, and FreeStringTable releases
 * both together.
 */
#include "kovalt_max7/rt/kovalt_string_table.h"

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"

#include <cstring>
#include <new>

namespace kovalt {

namespace {

kovalt_string_block* NewCharacterBlock(int64_t Capacity) {
    auto* Block = static_cast<kovalt_string_block*>(
        KOVALT_ALLOCATE(static_cast<int64_t>(sizeof(kovalt_string_block)) + Capacity));
    if (!Block) {
        return nullptr;
    }
    // The characters start right after the record in the same allocation, so freeing the record
    // frees them too.
    Block->Start = reinterpret_cast<char*>(Block + 1);
    Block->Next = Block->Start;
    Block->End = Block->Start + Capacity;
    Block->PreviousBlock = nullptr;
    return Block;
}

// A block with room for Need characters: the current one, a fresh ordinary block, or for a string
// larger than an ordinary block a block of its own linked behind the current one.
kovalt_string_block* BlockWithRoom(kovalt_string_table* Table, int64_t Need) {
    // Need counts the terminator: with a BlockSize of 4000, a string of 3999 characters still goes
    // to an ordinary block and one of 4000 gets its own.
    if (Need > Table->BlockSize) {
        kovalt_string_block* Block = NewCharacterBlock(Need);
        if (!Block) {
            return nullptr;
        }
        // Linking behind the current block leaves that block's free space in use; putting the
        // large block in front would strand it.
        if (Table->CurrentBlock) {
            Block->PreviousBlock = Table->CurrentBlock->PreviousBlock;
            Table->CurrentBlock->PreviousBlock = Block;
        } else {
            Table->CurrentBlock = Block;
        }
        return Block;
    }
    kovalt_string_block* Current = Table->CurrentBlock;
    // The unused tail of the old block is given up, as strings are not split across blocks.
    if (!Current || Current->End - Current->Next < Need) {
        kovalt_string_block* Block = NewCharacterBlock(Table->BlockSize);
        if (!Block) {
            return nullptr;
        }
        Block->PreviousBlock = Current;
        Table->CurrentBlock = Block;
    }
    return Table->CurrentBlock;
}

} // namespace

kovalt_string_table* NewStringTable() {
    void* Memory = KOVALT_ALLOCATE(sizeof(kovalt_string_table));
    if (!Memory) {
        return nullptr;
    }
    // Raw memory holds no object yet, so the table and its node pool are constructed in place.
    auto* Table = new (Memory) kovalt_string_table{};
    Table->SetRoot = nullptr;
    Table->BlockSize = StringTableBlockSize;
    Table->CurrentBlock = nullptr;
    return Table;
}

void FreeStringTable(kovalt_string_table* Table) {
    if (!Table) {
        return;
    }
    for (kovalt_string_block* Block = Table->CurrentBlock; Block;) {
        // The link lies inside the block, so it has to be read before the block is freed.
        kovalt_string_block* Previous = Block->PreviousBlock;
        KOVALT_DEALLOCATE(Block);
        Block = Previous;
    }
    Table->Nodes.FreeAll(KOVALT_LOCATION);
    KOVALT_DEALLOCATE(Table);
}

char* StoreString(kovalt_string_table* Table, int Length, const char* Characters) {
    if (Length < 0) {
        return nullptr;
    }
    // A table record with a zero BlockSize is set up on its first string.
    if (Table->BlockSize == 0) {
        Table->BlockSize = StringTableBlockSize;
        Table->CurrentBlock = nullptr;
    }
    int64_t Need = static_cast<int64_t>(Length) + 1;
    kovalt_string_block* Block = BlockWithRoom(Table, Need);
    if (!Block) {
        return nullptr;
    }
    char* Copy = Block->Next;
    if (Characters) {
        std::memcpy(Copy, Characters, static_cast<size_t>(Length));
    }
    // The terminator is written even when the characters are just reserved for the caller to fill.
    Copy[Length] = 0;
    Block->Next += Need;
    return Copy;
}

const char* MapString(kovalt_string_table* Table, const char* Text) {
    if (!Text) {
        return nullptr;
    }
    for (kovalt_string_set_node* Node = Table->SetRoot; Node;) {
        // The search must use the same order as the insertion below, or stored strings would be
        // missed and stored twice.
        int Order = StringCompare(Text, Node->String);
        if (Order == 0) {
            return Node->String;
        }
        Node = Order < 0 ? Node->Left : Node->Right;
    }
    // The node is taken before the text is copied, and a failure of either leaves the tree
    // unchanged.
    kovalt_string_set_node* Node = Table->Nodes.Take(KOVALT_LOCATION);
    if (!Node) {
        return nullptr;
    }
    char* Stored = StoreString(Table, StringLength(Text), Text);
    if (!Stored) {
        // The node stays unused in its pool block.
        return nullptr;
    }
    // The ordering function reads String, so it must be set before the node is inserted.
    Node->String = Stored;
    // Balancing can put another node at the top, so the returned root replaces the old one.
    Table->SetRoot =
        InsertIntoTree(Table->SetRoot, Node,
                       [](const kovalt_string_set_node* New, const kovalt_string_set_node* At) {
                           return StringCompare(New->String, At->String) < 0;
                       });
    return Stored;
}

} // namespace kovalt
