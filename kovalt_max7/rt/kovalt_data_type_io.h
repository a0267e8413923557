#pragma once
// The object tree writer: writes every record reachable from a root, through the records' type
// definitions, into a file builder; each distinct address once per write, each pointer a
// fix-up, each distinct string once per file, the type definitions themselves alongside.

#include "kovalt_max7/rt/kovalt_data_type.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_pointer_hash.h"
#include "kovalt_max7/rt/kovalt_stack_allocator.h"

#include <cstdint>

namespace kovalt {

// Flags of SetFileDataTreeFlags.
constexpr uint32_t WriteRootTypeAsEmpty = 1;     // bit 0: the root's type is the empty type
constexpr uint32_t WriteVariantTypesAsEmpty = 4; // bit 2: so are the types of variant members

constexpr int32_t FileDataTreeRecordsPerBlock = 4096;

// One per distinct address written: object, array, string, type definition or type list.
struct kovalt_file_data_tree_record {
    int32_t Pass;                  // the write in which it was last written
    kovalt_file_location Location; // where its bytes went in that write
    int32_t Section;               // the section it goes to, chosen before writing
    bool Placed;                   // Section was set by PlaceObjectInSection
    int32_t SectionForObjects;     // for a type definition: the section of its objects
    int64_t Bytes;                 // bytes written in that write
    bool SectionForObjectsSet;     // SectionForObjects was set by SetTypeSection
};

struct kovalt_file_data_tree {
    const kovalt_member_definition* RootType;
    const void* RootObject;
    int32_t Pass;
    uint32_t Flags;
    int32_t TypeSection;   // type definitions, type lists and the null record
    int32_t ObjectSection; // objects whose type has no section of its own
    // Grows as needed (blocks never move, so record addresses stay valid); running out of
    // memory makes the write fail rather than produce an incomplete file.
    kovalt_stack_allocator Records;
    kovalt_file_data_tree_record NullRecord;
    kovalt_pointer_hash* RecordMap; // address -> record
};

// A writer for the tree below RootObject, or null when memory fails.
kovalt_file_data_tree* BeginFileDataTree(const kovalt_member_definition* RootType,
                                         const void* RootObject, int32_t TypeSection,
                                         int32_t ObjectSection);

void SetFileDataTreeFlags(kovalt_file_data_tree* Tree, uint32_t Flags);

// Objects of Type go to Section.
void SetTypeSection(kovalt_file_data_tree* Tree, const kovalt_member_definition* Type,
                    int32_t Section);

// The object or array at Address goes to Section whatever its type.
void PlaceObjectInSection(kovalt_file_data_tree* Tree, const void* Address, int32_t Section);

// Writes the whole tree into Builder and sets the builder's root locations. True when the tree
// was written completely; on failure the builder is marked failed too, so that it writes no
// file. Large arrays of pointer-free records (vertices, indices, pixels) are read from the
// records when the builder assembles the file, not copied before: the records must stay alive
// and unchanged until the builder ends, as the export's records do (they live until the file
// is written).
bool WriteFileDataTree(kovalt_file_data_tree* Tree, kovalt_file_builder* Builder);

// Frees the writer; null is ignored.
void EndFileDataTree(kovalt_file_data_tree* Tree);

} // namespace kovalt
