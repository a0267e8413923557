#pragma once
// Member definitions: the self-describing type system of the container file.
//
// A type definition is an array of kovalt_member_definition closed by an EndMember record.
// It gives two layouts of every object:
//  * the file layout: members end to end, no padding, 32-bit pointers (MemberSize,
//    TypeObjectSize, ...);
//  * the native layout used by the C++ records: pointers are 8 bytes and every member sits at
//    its natural alignment, like a C compiler lays out the mirroring struct (NativeMemberSize,
//    NativeTypeObjectSize, ...). A type with no pointer slot at all (a vertex layout, a pixel
//    layout) is packed, so its native bytes are its file bytes.

#include <cstddef>
#include <cstdint>

namespace kovalt {

using kovalt_int8 = int8_t;
using kovalt_uint8 = uint8_t;
using kovalt_int16 = int16_t;
using kovalt_uint16 = uint16_t;
using kovalt_int32 = int32_t;
using kovalt_uint32 = uint32_t;
using kovalt_real32 = float;

enum kovalt_member_type : int32_t {
    EndMember = 0,
    InlineMember = 1,
    ReferenceMember = 2,
    ReferenceToArrayMember = 3,
    ArrayOfReferencesMember = 4,
    VariantReferenceMember = 5,
    SwitchableTypeMember = 6,
    ReferenceToVariantArrayMember = 7,
    StringMember = 8,
    TransformMember = 9,
    Real32Member = 10,
    Int8Member = 11,
    UInt8Member = 12,
    BinormalInt8Member = 13,
    NormalUInt8Member = 14,
    Int16Member = 15,
    UInt16Member = 16,
    BinormalInt16Member = 17,
    NormalUInt16Member = 18,
    Int32Member = 19,
    UInt32Member = 20,
};

struct kovalt_member_definition {
    kovalt_member_type Type = EndMember;
    const char* Name = nullptr;
    // Kinds 1 to 4: the type referred to. SwitchableTypeMember uses TypeList instead.
    union {
        const kovalt_member_definition* ReferenceType = nullptr;
        const kovalt_member_definition* const* TypeList; // null-terminated
    };
    int32_t ArrayWidth = 0;
    int32_t Extra[3] = {0, 0, 0};
    // Working field of TypesMatch; null at rest. Mutable so that built-in definitions can be
    // constant data and still be compared.
    mutable const kovalt_member_definition* Mark = nullptr;
};

// Size of one member definition record in the file.
inline constexpr int32_t FileMemberDefinitionSize = 32;
// Size of a pointer slot in the file.
inline constexpr int32_t FilePointerSize = 4;

// kovalt_transform Flags bits.
constexpr uint32_t HasPosition = 1;
constexpr uint32_t HasOrientation = 2;
constexpr uint32_t HasScaleShear = 4;

struct kovalt_transform {
    kovalt_uint32 Flags;
    kovalt_real32 Position[3];
    kovalt_real32 Orientation[4]; // quaternion x, y, z, w
    kovalt_real32 ScaleShear[3][3];
};
static_assert(sizeof(kovalt_transform) == 68);

// Native forms of the pointer-bearing member kinds.
template <typename T> struct kovalt_array { // ReferenceToArray, ArrayOfReferences
    int32_t Count;
    T* Items;
};
struct kovalt_variant { // VariantReference
    const kovalt_member_definition* Type;
    void* Object;
};
struct kovalt_switchable { // SwitchableType
    int32_t Selector;
    void* Object;
};
struct kovalt_variant_array { // ReferenceToVariantArray
    const kovalt_member_definition* Type;
    int32_t Count;
    void* Objects;
};

// ---------------------------------------------------------------------------------------------
// Sizes and byte-order classes. All constexpr so that record structs can be checked against
// their definitions at compile time.

constexpr bool IsScalarMember(kovalt_member_type Type) {
    return Type >= Real32Member && Type <= UInt32Member;
}

constexpr int32_t MemberElementCount(const kovalt_member_definition& Member) {
    return Member.ArrayWidth == 0 ? 1 : Member.ArrayWidth;
}

constexpr int32_t ScalarElementSize(kovalt_member_type Type) {
    switch (Type) {
    case Int8Member:
    case UInt8Member:
    case BinormalInt8Member:
    case NormalUInt8Member:
        return 1;
    case Int16Member:
    case UInt16Member:
    case BinormalInt16Member:
    case NormalUInt16Member:
        return 2;
    case Real32Member:
    case Int32Member:
    case UInt32Member:
        return 4;
    default:
        return 0;
    }
}

constexpr int32_t TypeObjectSize(const kovalt_member_definition* Type);
constexpr int32_t TypeMarshalling(const kovalt_member_definition* Type);
constexpr int32_t NativeTypeObjectSize(const kovalt_member_definition* Type);
constexpr int32_t NativeTypeAlignment(const kovalt_member_definition* Type);

// File size of one element of the member's kind.
constexpr int32_t MemberElementSize(const kovalt_member_definition& Member) {
    switch (Member.Type) {
    case EndMember:
        return 0;
    case InlineMember:
        return TypeObjectSize(Member.ReferenceType);
    case ReferenceMember:
    case StringMember:
        return 4;
    case ReferenceToArrayMember:
    case ArrayOfReferencesMember:
    case VariantReferenceMember:
    case SwitchableTypeMember:
        return 8;
    case ReferenceToVariantArrayMember:
        return 12;
    case TransformMember:
        return 68;
    default:
        return ScalarElementSize(Member.Type);
    }
}

constexpr int32_t MemberSize(const kovalt_member_definition& Member) {
    if (Member.Type == InlineMember) {
        return TypeObjectSize(Member.ReferenceType);
    }
    return MemberElementSize(Member) * MemberElementCount(Member);
}

constexpr int32_t TypeObjectSize(const kovalt_member_definition* Type) {
    int32_t Size = 0;
    for (; Type && Type->Type != EndMember; ++Type) {
        Size += MemberSize(*Type);
    }
    return Size;
}

constexpr int32_t TypeMemberCount(const kovalt_member_definition* Type) {
    int32_t Count = 0;
    for (; Type && Type->Type != EndMember; ++Type) {
        ++Count;
    }
    return Count;
}

// Bytes of the member list itself in the file, the closing record included.
constexpr int32_t TypeListSize(const kovalt_member_definition* Type) {
    return Type ? FileMemberDefinitionSize * (TypeMemberCount(Type) + 1) : 0;
}

constexpr int32_t MemberMarshalling(const kovalt_member_definition& Member) {
    switch (Member.Type) {
    case InlineMember:
        return TypeMarshalling(Member.ReferenceType);
    case EndMember:
    case ReferenceMember:
    case VariantReferenceMember:
    case StringMember:
        return 0;
    case ReferenceToArrayMember:
    case ArrayOfReferencesMember:
    case SwitchableTypeMember:
    case ReferenceToVariantArrayMember:
    case TransformMember:
        return 4;
    default:
        return ScalarElementSize(Member.Type);
    }
}

constexpr int32_t TypeMarshalling(const kovalt_member_definition* Type) {
    int32_t Marshalling = 0;
    for (; Type && Type->Type != EndMember; ++Type) {
        Marshalling |= MemberMarshalling(*Type);
    }
    return Marshalling;
}

constexpr bool IsMixedMarshalling(int32_t Marshalling) {
    return (Marshalling & (Marshalling - 1)) != 0;
}

constexpr bool TypeHasPointers(const kovalt_member_definition* Type) {
    for (; Type && Type->Type != EndMember; ++Type) {
        switch (Type->Type) {
        case InlineMember:
            if (TypeHasPointers(Type->ReferenceType)) {
                return true;
            }
            break;
        case VariantReferenceMember:
        case ReferenceToVariantArrayMember:
        case StringMember:
            return true;
        default:
            if (Type->ReferenceType) {
                return true;
            }
        }
    }
    return false;
}

// True when the member kind holds an address in memory (a pointer slot in the file).
constexpr bool IsPointerSlotMember(kovalt_member_type Type) {
    return Type >= ReferenceMember && Type <= StringMember;
}

// True when an object of the type holds any address; such types have a native layout that
// differs from the file layout. Types without one are byte-identical in memory and file.
constexpr bool TypeHasPointerSlots(const kovalt_member_definition* Type) {
    for (; Type && Type->Type != EndMember; ++Type) {
        if (IsPointerSlotMember(Type->Type) ||
            (Type->Type == InlineMember && TypeHasPointerSlots(Type->ReferenceType))) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Native layout.

constexpr int32_t NativeMemberAlignment(const kovalt_member_definition& Member) {
    if (Member.Type == InlineMember) {
        return NativeTypeAlignment(Member.ReferenceType);
    }
    if (IsPointerSlotMember(Member.Type)) {
        return alignof(void*);
    }
    if (Member.Type == TransformMember) {
        return alignof(kovalt_transform);
    }
    return Member.Type == EndMember ? 1 : ScalarElementSize(Member.Type);
}

// Native size of one element; equals the file size for every kind without pointers.
constexpr int32_t NativeMemberElementSize(const kovalt_member_definition& Member) {
    switch (Member.Type) {
    case InlineMember:
        return NativeTypeObjectSize(Member.ReferenceType);
    case ReferenceMember:
    case StringMember:
        return sizeof(void*);
    case ReferenceToArrayMember:
    case ArrayOfReferencesMember:
        return sizeof(kovalt_array<void>);
    case VariantReferenceMember:
        return sizeof(kovalt_variant);
    case SwitchableTypeMember:
        return sizeof(kovalt_switchable);
    case ReferenceToVariantArrayMember:
        return sizeof(kovalt_variant_array);
    default:
        return MemberElementSize(Member);
    }
}

constexpr int32_t NativeMemberSize(const kovalt_member_definition& Member) {
    if (Member.Type == InlineMember) {
        return NativeTypeObjectSize(Member.ReferenceType);
    }
    return NativeMemberElementSize(Member) * MemberElementCount(Member);
}

constexpr int32_t AlignUp(int32_t Value, int32_t Alignment) {
    return (Value + Alignment - 1) / Alignment * Alignment;
}

constexpr int32_t NativeTypeAlignment(const kovalt_member_definition* Type) {
    int32_t Alignment = 1;
    for (; Type && Type->Type != EndMember; ++Type) {
        int32_t MemberAlignment = NativeMemberAlignment(*Type);
        Alignment = MemberAlignment > Alignment ? MemberAlignment : Alignment;
    }
    return Alignment;
}

// Offset of the member at Index inside a native object.
constexpr int32_t NativeMemberOffset(const kovalt_member_definition* Type, int32_t Index) {
    bool Packed = !TypeHasPointerSlots(Type);
    int32_t Offset = 0;
    for (int32_t Member = 0; Member < Index; ++Member) {
        if (!Packed) {
            Offset = AlignUp(Offset, NativeMemberAlignment(Type[Member]));
        }
        Offset += NativeMemberSize(Type[Member]);
    }
    return Packed ? Offset : AlignUp(Offset, NativeMemberAlignment(Type[Index]));
}

// Native size of an object, which is also the stride of native arrays of the type.
constexpr int32_t NativeTypeObjectSize(const kovalt_member_definition* Type) {
    if (!Type) {
        return 0;
    }
    if (!TypeHasPointerSlots(Type)) {
        return TypeObjectSize(Type);
    }
    int32_t Count = TypeMemberCount(Type);
    int32_t End =
        Count == 0 ? 0 : NativeMemberOffset(Type, Count - 1) + NativeMemberSize(Type[Count - 1]);
    return AlignUp(End, NativeTypeAlignment(Type));
}

// ---------------------------------------------------------------------------------------------
// Operations on objects in native layout.

// Writes the member's default (zero bytes, the identity transform, inline objects reset
// recursively) and returns its native size.
int32_t ResetMember(const kovalt_member_definition& Member, void* Destination);
int32_t ResetObject(const kovalt_member_definition* Type, void* Destination);

using kovalt_name_compare = int (*)(const char* A, const char* B);

// Structural equality of two type definitions; see the cycle guard in the implementation.
bool TypesMatch(const kovalt_member_definition* A, const kovalt_member_definition* B,
                kovalt_name_compare NameCompare, const kovalt_member_definition* Excluded);

// The member named Name (ignoring ASCII case) and its address inside Object, or null.
const kovalt_member_definition* FindMemberByName(const kovalt_member_definition* Type,
                                                 const void* Object, const char* Name,
                                                 const void** OutAddress);
const kovalt_member_definition* FindMemberByName(const kovalt_member_definition* Type, void* Object,
                                                 const char* Name, void** OutAddress);

// Resets the destination, then converts every member with a namesake in the source.
void ConvertObject(const kovalt_member_definition* SourceType, const void* Source,
                   const kovalt_member_definition* DestinationType, void* Destination);
// Converts only the destination members that have a namesake; the others keep their bytes.
void MergeObject(const kovalt_member_definition* SourceType, const void* Source,
                 const kovalt_member_definition* DestinationType, void* Destination);

int32_t MemberAsInteger(const void* Source, kovalt_member_type SourceType);
kovalt_real32 MemberAsReal(const void* Source, kovalt_member_type SourceType);

// Writes the file form of a native object (TypeObjectSize bytes): scalars and counts as they
// are, little-endian, every pointer slot zero. Returns the bytes written.
int32_t TranscribeObjectToFile(const kovalt_member_definition* Type, const void* Native,
                               void* File);

kovalt_transform MakeIdentityTransform();
// Builds a transform from its parts (ScaleShear row by row) with the flag thresholds.
kovalt_transform MakeTransform(const kovalt_real32 Position[3], const kovalt_real32 Orientation[4],
                               const kovalt_real32 ScaleShear[9]);

} // namespace kovalt
