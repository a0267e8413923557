#pragma once
// The variant builder: makes a record and its type definition member by member at run time
// (user properties, material parameters, custom attributes as ExtendedData).
//
// Names and string values are mapped through the builder's string table and live as long as
// it. The record is in native layout (like every record in memory); VariantTypeSize and
// VariantObjectSize give the bytes of the two buffers that EndVariant fills.

#include "kovalt_max7/rt/kovalt_data_type.h"
#include "kovalt_max7/rt/kovalt_string_table.h"

#include <cstdint>

namespace kovalt {

struct kovalt_variant_member_node {
    kovalt_member_definition Definition;
    uint8_t* Data; // NativeMemberSize bytes, the member's value
    kovalt_variant_member_node* Next;
};

struct kovalt_variant_builder {
    kovalt_string_table* Strings;
    int32_t MemberCount; // members plus the closing record
    int32_t ObjectSize;  // file bytes of member data so far
    kovalt_variant_member_node* FirstMember;
    kovalt_variant_member_node* LastMember;
};

// An empty builder, or null.
kovalt_variant_builder* NewVariantBuilder(kovalt_string_table* Strings);

// Each adds one member; a member whose memory cannot be allocated is left out.
void AddReal32Member(kovalt_variant_builder* Builder, const char* Name, float Value);
void AddInt32Member(kovalt_variant_builder* Builder, const char* Name, int32_t Value);
void AddReal32ArrayMember(kovalt_variant_builder* Builder, const char* Name, int32_t Width,
                          const float* Values);
void AddStringMember(kovalt_variant_builder* Builder, const char* Name, const char* Text);
void AddReferenceMember(kovalt_variant_builder* Builder, const char* Name,
                        const kovalt_member_definition* Type, const void* Pointer);
void AddReferenceToArrayMember(kovalt_variant_builder* Builder, const char* Name, int32_t Count,
                               const kovalt_member_definition* Type, const void* Pointer);

// Bytes for the type definition: one member definition per member and the closing record.
int32_t VariantTypeSize(const kovalt_variant_builder* Builder);
// Bytes for the record in native layout, at least 4.
int32_t VariantObjectSize(const kovalt_variant_builder* Builder);

// Fills TypeBuffer (VariantTypeSize bytes, aligned for pointers) with the definitions and a
// closing EndMember, and ObjectBuffer (VariantObjectSize bytes, aligned for pointers) with the
// member data; then frees the builder. Given no buffers it only frees. True when both buffers
// were given and filled.
bool EndVariant(kovalt_variant_builder* Builder, void* TypeBuffer,
                const kovalt_member_definition** OutType, void* ObjectBuffer, void** OutObject);

} // namespace kovalt
