/*
 * Builds a record whose members are known only at run time, together with the definitions that
 * describe it. The Add functions copy values into a linked list in call order, and that order
 * becomes the member order of the finished type. The caller then asks for the two sizes, supplies
 * buffers of those sizes and ends the variant, which fills them and releases the builder. Sizing
 * and filling share one layout walk, so their offsets agree.
 */
#include "kovalt_max7/rt/kovalt_variant_builder.h"

#include "kovalt_max7/rt/kovalt_memory.h"

#include <cstring>
#include <new>

namespace kovalt {

namespace {

// Data must hold NativeMemberSize bytes of the given type. For strings and references those bytes
// are a pointer or a count and pointer, so what they point to is not copied and must outlive the
// use of the record.
void AddMember(kovalt_variant_builder* Builder, kovalt_member_type Type, const char* Name,
               const kovalt_member_definition* ReferenceType, int32_t ArrayWidth,
               const void* Data) {
    kovalt_member_definition Definition{};
    Definition.Type = Type;
    Definition.Name = MapString(Builder->Strings, Name ? Name : "");
    Definition.ReferenceType = ReferenceType;
    Definition.ArrayWidth = ArrayWidth;
    if (!Definition.Name) {
        return;
    }
    kovalt_variant_member_node* Node = nullptr;
    // Node and value share one allocation, which is why FreeMembers releases just the node.
    int64_t Owner = GroupAddPiece(&Node, sizeof(kovalt_variant_member_node));
    KOVALT_GROUP_ADD_MEMBER_PIECE(Owner, kovalt_variant_member_node, Data,
                                  NativeMemberSize(Definition));
    if (!KOVALT_GROUP_ALLOCATE()) {
        return; // the member is left out
    }
    Node->Definition = Definition;
    std::memcpy(Node->Data, Data, NativeMemberSize(Definition));
    // Appended at the tail, so the list keeps the order of the Add calls. Count and size change
    // only now, after the steps that can fail.
    Node->Next = nullptr;
    (Builder->LastMember ? Builder->LastMember->Next : Builder->FirstMember) = Node;
    Builder->LastMember = Node;
    ++Builder->MemberCount;
    Builder->ObjectSize += MemberSize(Definition);
}

bool HasPointerSlots(const kovalt_variant_builder* Builder) {
    for (const kovalt_variant_member_node* Node = Builder->FirstMember; Node; Node = Node->Next) {
        if (IsPointerSlotMember(Node->Definition.Type)) {
            return true;
        }
    }
    return false;
}

// Calls Place(node, native offset) for every member; returns the native object size. The same
// rules as NativeMemberOffset: packed without pointers, else natural alignment.
template <typename Visit>
int32_t LayOutMembers(const kovalt_variant_builder* Builder, Visit&& Place) {
    bool Aligned = HasPointerSlots(Builder);
    int32_t Offset = 0;
    int32_t Alignment = 1;
    for (const kovalt_variant_member_node* Node = Builder->FirstMember; Node; Node = Node->Next) {
        int32_t MemberAlignment = NativeMemberAlignment(Node->Definition);
        Alignment = MemberAlignment > Alignment ? MemberAlignment : Alignment;
        if (Aligned) {
            Offset = AlignUp(Offset, MemberAlignment);
        }
        Place(*Node, Offset);
        Offset += NativeMemberSize(Node->Definition);
    }
    // Tail padding rounds the size up to the strictest member alignment, so records can follow
    // each other in an array.
    return Aligned ? AlignUp(Offset, Alignment) : Offset;
}

void FreeMembers(kovalt_variant_builder* Builder) {
    kovalt_variant_member_node* Node = Builder->FirstMember;
    while (Node) {
        // Next is read first, since the node is gone after the deallocation.
        kovalt_variant_member_node* Next = Node->Next;
        KOVALT_DEALLOCATE(Node);
        Node = Next;
    }
}

} // namespace

kovalt_variant_builder* NewVariantBuilder(kovalt_string_table* Strings) {
    kovalt_variant_builder* Builder = KOVALT_ALLOCATE_TYPE(kovalt_variant_builder);
    // MemberCount starts at 1 to account for the closing record.
    if (Builder) {
        *Builder = {Strings, 1, 0, nullptr, nullptr};
    }
    return Builder;
}

void AddReal32Member(kovalt_variant_builder* Builder, const char* Name, float Value) {
    AddMember(Builder, Real32Member, Name, nullptr, 0, &Value);
}

void AddInt32Member(kovalt_variant_builder* Builder, const char* Name, int32_t Value) {
    AddMember(Builder, Int32Member, Name, nullptr, 0, &Value);
}

void AddReal32ArrayMember(kovalt_variant_builder* Builder, const char* Name, int32_t Width,
                          const float* Values) {
    if (Width < 1) {
        return;
    }
    // A width of 1 is stored as 0, the form AddReal32Member uses for a single value.
    AddMember(Builder, Real32Member, Name, nullptr, Width == 1 ? 0 : Width, Values);
}

void AddStringMember(kovalt_variant_builder* Builder, const char* Name, const char* Text) {
    const char* Mapped = MapString(Builder->Strings, Text ? Text : "");
    if (Mapped) {
        // Passes the address of Mapped, so the value stored is the pointer into the string table
        // and not the characters.
        AddMember(Builder, StringMember, Name, nullptr, 0, &Mapped);
    }
}

void AddReferenceMember(kovalt_variant_builder* Builder, const char* Name,
                        const kovalt_member_definition* Type, const void* Pointer) {
    AddMember(Builder, ReferenceMember, Name, Type, 0, &Pointer);
}

void AddReferenceToArrayMember(kovalt_variant_builder* Builder, const char* Name, int32_t Count,
                               const kovalt_member_definition* Type, const void* Pointer) {
    // The local pair is copied into the node by AddMember, so it need not outlive this call; the
    // array behind Pointer must.
    kovalt_array<const void> Array = {Count, Pointer};
    AddMember(Builder, ReferenceToArrayMember, Name, Type, 0, &Array);
}

int32_t VariantTypeSize(const kovalt_variant_builder* Builder) {
    return static_cast<int32_t>(sizeof(kovalt_member_definition)) * Builder->MemberCount;
}

int32_t VariantObjectSize(const kovalt_variant_builder* Builder) {
    int32_t Size = LayOutMembers(Builder, [](const kovalt_variant_member_node&, int32_t) {});
    // A variant without members still gets 4 bytes, so the caller has a non-empty buffer to
    // allocate.
    return Size == 0 ? 4 : Size;
}

// Builder must not be used after this call, whatever it returns, so both sizes have to be asked
// for beforehand. OutType and OutObject stay untouched unless the buffers were filled.
bool EndVariant(kovalt_variant_builder* Builder, void* TypeBuffer,
                const kovalt_member_definition** OutType, void* ObjectBuffer, void** OutObject) {
    bool Filled = Builder && TypeBuffer && ObjectBuffer;
    if (Filled) {
        auto* Type = static_cast<kovalt_member_definition*>(TypeBuffer);
        auto* Object = static_cast<uint8_t*>(ObjectBuffer);
        // Clears the padding between members too, so the record's bytes do not depend on what the
        // buffer held.
        std::memset(Object, 0, VariantObjectSize(Builder));
        int32_t Index = 0;
        LayOutMembers(Builder, [&](const kovalt_variant_member_node& Node, int32_t Offset) {
            new (&Type[Index++]) kovalt_member_definition(Node.Definition);
            std::memcpy(Object + Offset, Node.Data, NativeMemberSize(Node.Definition));
        });
        // Index now equals the number of members added, the slot that VariantTypeSize reserves for
        // the closing record.
        new (&Type[Index]) kovalt_member_definition();
        if (OutType) {
            *OutType = Type;
        }
        if (OutObject) {
            *OutObject = Object;
        }
    }
    if (Builder) {
        FreeMembers(Builder);
        KOVALT_DEALLOCATE(Builder);
    }
    return Filled;
}

} // namespace kovalt
