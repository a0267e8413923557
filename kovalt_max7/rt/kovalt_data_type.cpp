/*
 * Resets, converts, compares and serialises objects whose layout is known only at run time from an
 * array of member definitions. One template walk computes native offsets, and reset, name lookup,
 * conversion and file output run on top of it, so they agree on where a member lies. Conversion
 * goes through the destination's members, looks up each namesake in the source, and passes scalar
 * values through the two MemberAs functions before storing them. Type comparison walks two
 * definitions in step and writes to their Mark fields while it runs, so two threads must not
 * compare the same definitions at once.
 */
#include "kovalt_max7/rt/kovalt_data_type.h"

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_string.h"

#include <cmath>
#include <cstring>

namespace kovalt {

namespace {

// Walks the members of a native object, giving each member with its native address.
template <typename Visit>
void ForEachNativeMember(const kovalt_member_definition* Type, Visit&& Fn) {
    // Decided once for the whole type: one pointer slot anywhere, even in a nested inline object,
    // makes all of its members aligned. An Int8 followed by a Real32 puts the Real32 at offset 1
    // when packed, but at offset 4 if a string member follows them. A null Type visits nothing.
    bool Packed = !TypeHasPointerSlots(Type);
    int32_t Offset = 0;
    for (; Type && Type->Type != EndMember; ++Type) {
        if (!Packed) {
            Offset = AlignUp(Offset, NativeMemberAlignment(*Type));
        }
        Fn(*Type, Offset);
        Offset += NativeMemberSize(*Type);
    }
}

// Copies bytes instead of dereferencing a typed pointer, because members of packed types can sit
// at addresses that are not aligned for T.
template <typename T> T LoadValue(const void* Source) {
    T Value;
    std::memcpy(&Value, Source, sizeof(T));
    return Value;
}

template <typename T> void StoreValue(void* Destination, T Value) {
    std::memcpy(Destination, &Value, sizeof(T));
}

// Rounds to nearest, ties to even, with out-of-range values held inside int32 so that the
// conversion is defined (the stored width is then cut without clamping, as the format wants).
int32_t RoundToInt32(double Value) {
    // Converting NaN to an integer is undefined in C++, and NaN would pass both range tests below,
    // so it is caught first.
    if (std::isnan(Value)) {
        return 0;
    }
    // nearbyint follows the current floating-point rounding mode; ties go to even in the default
    // mode, so 2.5 gives 2 and 3.5 gives 4.
    double Rounded = std::nearbyint(Value);
    // Both limits are exact in double, and the comparisons also catch the infinities before the
    // cast.
    if (Rounded >= 2147483647.0) {
        return INT32_MAX;
    }
    if (Rounded <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(Rounded);
}

// A normalised member: the real value times Scale, rounded and cut to the stored width.
template <typename T>
void StoreScaled(void* Destination, const void* Source, kovalt_member_type SourceType,
                 float Scale) {
    // With Scale 255, 0.5 becomes 127.5 and is stored as 128. Nothing clamps to the stored width:
    // 2.0 becomes 510, whose low byte is 254. With Scale 127, -1.0 becomes -127, stored as byte
    // 129, which reads back as -127 through int8_t.
    StoreValue<T>(Destination,
                  static_cast<T>(RoundToInt32(MemberAsReal(Source, SourceType) * Scale)));
}

void StoreScalar(void* Destination, kovalt_member_type Type, const void* Source,
                 kovalt_member_type SourceType) {
    // Signed and unsigned kinds of one width can share a store because only the low bits are kept:
    // -1 becomes 0xFF in either 8-bit kind. Real and normalised destinations read the source as a
    // real, plain integer destinations read it as an integer.
    switch (Type) {
    case Real32Member:
        StoreValue<float>(Destination, MemberAsReal(Source, SourceType));
        break;
    case BinormalInt8Member:
        StoreScaled<uint8_t>(Destination, Source, SourceType, 127.0f);
        break;
    case NormalUInt8Member:
        StoreScaled<uint8_t>(Destination, Source, SourceType, 255.0f);
        break;
    case BinormalInt16Member:
        StoreScaled<uint16_t>(Destination, Source, SourceType, 32767.0f);
        break;
    case NormalUInt16Member:
        StoreScaled<uint16_t>(Destination, Source, SourceType, 65535.0f);
        break;
    case Int8Member:
    case UInt8Member:
        StoreValue<uint8_t>(Destination, static_cast<uint8_t>(MemberAsInteger(Source, SourceType)));
        break;
    case Int16Member:
    case UInt16Member:
        StoreValue<uint16_t>(Destination,
                             static_cast<uint16_t>(MemberAsInteger(Source, SourceType)));
        break;
    case Int32Member:
    case UInt32Member:
        StoreValue<int32_t>(Destination, MemberAsInteger(Source, SourceType));
        break;
    default:
        break;
    }
}

// Declared ahead because ConvertMember and ConvertMembers call each other for nested inline
// objects.
void ConvertMembers(const kovalt_member_definition* SourceType, const uint8_t* Source,
                    const kovalt_member_definition* DestinationType, uint8_t* Destination,
                    bool ResetFirst);

void ConvertMember(const kovalt_member_definition& SourceMember, const uint8_t* Source,
                   const kovalt_member_definition& Member, uint8_t* Destination, bool ResetFirst) {
    if (SourceMember.Type == InlineMember) {
        // The destination is expected to be inline too; anything else would be overrun.
        if (Member.Type == InlineMember) {
            // ResetFirst is handed down so that a merge also keeps the nested members that have no
            // namesake.
            ConvertMembers(SourceMember.ReferenceType, Source, Member.ReferenceType, Destination,
                           ResetFirst);
        }
        return;
    }
    // Equal kinds need no value conversion. The smaller size bounds the copy, so Real32[4] into
    // Real32[3] moves 12 bytes. For pointer kinds this copies the address, and the destination
    // then refers to the same data as the source.
    if (SourceMember.Type == Member.Type) {
        int32_t Size = NativeMemberSize(Member);
        int32_t SourceSize = NativeMemberSize(SourceMember);
        std::memcpy(Destination, Source, Size < SourceSize ? Size : SourceSize);
        return;
    }
    // There is no conversion into a differing kind that is not scalar; the destination keeps its
    // reset value, or its old bytes in a merge.
    if (!IsScalarMember(Member.Type)) {
        return;
    }
    int32_t Count = MemberElementCount(Member);
    int32_t SourceCount = MemberElementCount(SourceMember);
    int32_t ElementSize = NativeMemberElementSize(Member);
    int32_t SourceElementSize = NativeMemberElementSize(SourceMember);
    // Each side advances by its own element size, and the shorter array ends the loop. Real32[3]
    // into NormalUInt8[4] reads every 4 bytes and writes every byte; the fourth element is left as
    // it was. A source string is parsed here, while other non-scalar sources read as zero.
    for (int32_t Element = 0; Element < Count && Element < SourceCount; ++Element) {
        StoreScalar(Destination + Element * ElementSize, Member.Type,
                    Source + Element * SourceElementSize, SourceMember.Type);
    }
}

void ConvertMembers(const kovalt_member_definition* SourceType, const uint8_t* Source,
                    const kovalt_member_definition* DestinationType, uint8_t* Destination,
                    bool ResetFirst) {
    // The destination drives the walk and every lookup searches the source from its start, so
    // member order may differ between the types. Source and destination must not overlap when
    // ResetFirst is set, since a member is wiped before its source value is read.
    ForEachNativeMember(
        DestinationType, [&](const kovalt_member_definition& Member, int32_t Offset) {
            uint8_t* Address = Destination + Offset;
            if (ResetFirst) {
                ResetMember(Member, Address);
            }
            const void* SourceAddress = nullptr;
            const kovalt_member_definition* SourceMember =
                FindMemberByName(SourceType, Source, Member.Name, &SourceAddress);
            if (SourceMember) {
                ConvertMember(*SourceMember, static_cast<const uint8_t*>(SourceAddress), Member,
                              Address, ResetFirst);
            }
        });
}

bool MembersMatch(const kovalt_member_definition& A, const kovalt_member_definition& B,
                  kovalt_name_compare NameCompare, const kovalt_member_definition* Excluded) {
    // ArrayWidth is compared as stored, so widths 0 and 1 count as different although both mean
    // one element.
    if (A.Type != B.Type || A.ArrayWidth != B.ArrayWidth) {
        return false;
    }
    // A null NameCompare leaves names out of the comparison, so only the structure counts.
    if (NameCompare && NameCompare(A.Name, B.Name) != 0) {
        return false;
    }
    if (A.Type == SwitchableTypeMember) {
        Log(LogLevelWarning, 0, "SwitchableTypeMember comparison not yet implemented");
        return true;
    }
    // Members that refer to no type have null on both sides, which TypesMatch accepts as equal;
    // the others recurse into the types they refer to.
    return TypesMatch(A.ReferenceType, B.ReferenceType, NameCompare, Excluded);
}

// Shifting fixes the byte order whatever the host's is, and writing single bytes puts no alignment
// demand on File. The value 300 is written as 2C 01 00 00.
void WriteFileWord(uint8_t* File, uint32_t Value) {
    File[0] = static_cast<uint8_t>(Value);
    File[1] = static_cast<uint8_t>(Value >> 8);
    File[2] = static_cast<uint8_t>(Value >> 16);
    File[3] = static_cast<uint8_t>(Value >> 24);
}

} // namespace

int32_t ResetMember(const kovalt_member_definition& Member, void* Destination) {
    if (Member.Type == InlineMember) {
        return ResetObject(Member.ReferenceType, Destination);
    }
    int32_t Size = NativeMemberSize(Member);
    if (Member.Type == TransformMember) {
        kovalt_transform Identity = MakeIdentityTransform();
        // A transform of zero bytes would have a zero scale and a zero quaternion, so each array
        // element gets the identity instead.
        for (int32_t Element = 0; Element < MemberElementCount(Member); ++Element) {
            std::memcpy(static_cast<uint8_t*>(Destination) + Element * sizeof(Identity), &Identity,
                        sizeof(Identity));
        }
    } else {
        std::memset(Destination, 0, Size);
    }
    return Size;
}

int32_t ResetObject(const kovalt_member_definition* Type, void* Destination) {
    int32_t Size = NativeTypeObjectSize(Type);
    // Alignment gaps of native records are zeroed too, so records compare byte for byte.
    std::memset(Destination, 0, Size);
    // Must come after the zero fill, which would otherwise erase the identity transforms written
    // here.
    ForEachNativeMember(Type, [&](const kovalt_member_definition& Member, int32_t Offset) {
        ResetMember(Member, static_cast<uint8_t*>(Destination) + Offset);
    });
    return Size;
}

bool TypesMatch(const kovalt_member_definition* A, const kovalt_member_definition* B,
                kovalt_name_compare NameCompare, const kovalt_member_definition* Excluded) {
    // Tested before the identity check, so the excluded type fails even against itself. Only B is
    // tested, which makes the argument order matter.
    if (Excluded && B == Excluded) {
        return false;
    }
    if (A == B) {
        return true;
    }
    if (!A || !B) {
        return false;
    }
    // A pair already under comparison further up counts as equal, which ends cycles.
    if (A->Mark == B || B->Mark == A) {
        return true;
    }
    // The marks sit on the first record of each definition. If both types are list nodes with a
    // reference to their own type, the nested call meets the same pair, finds the mark and returns
    // true, leaving the remaining members to decide.
    A->Mark = B;
    B->Mark = A;
    const kovalt_member_definition* MemberA = A;
    const kovalt_member_definition* MemberB = B;
    bool Match = true;
    for (; MemberA->Type != EndMember && MemberB->Type != EndMember; ++MemberA, ++MemberB) {
        if (!MembersMatch(*MemberA, *MemberB, NameCompare, Excluded)) {
            Match = false;
            // Leaves the loop instead of returning, so that the marks are cleared on a mismatch
            // too; a stale mark would make a later comparison of this pair succeed at once.
            break;
        }
    }
    A->Mark = nullptr;
    B->Mark = nullptr;
    // Both lists must end together: if A has two members and B has three, the loop stops at A's
    // end and the result is false. Two empty definitions match.
    return Match && MemberA->Type == EndMember && MemberB->Type == EndMember;
}

const kovalt_member_definition* FindMemberByName(const kovalt_member_definition* Type,
                                                 const void* Object, const char* Name,
                                                 const void** OutAddress) {
    const kovalt_member_definition* Found = nullptr;
    int32_t FoundOffset = 0;
    // The walk cannot stop early, so the Found test makes the first of several equal names win.
    // Members inside inline objects are not searched; only the inline member itself can be found.
    ForEachNativeMember(Type, [&](const kovalt_member_definition& Member, int32_t Offset) {
        if (!Found && StringsEqualIgnoringCase(Member.Name, Name)) {
            Found = &Member;
            FoundOffset = Offset;
        }
    });
    if (OutAddress) {
        *OutAddress = Found ? static_cast<const uint8_t*>(Object) + FoundOffset : nullptr;
    }
    return Found;
}

const kovalt_member_definition* FindMemberByName(const kovalt_member_definition* Type, void* Object,
                                                 const char* Name, void** OutAddress) {
    // The search runs on the const overload. Casting the constness away afterwards is sound
    // because the caller passed a mutable Object.
    const void* Address = nullptr;
    const kovalt_member_definition* Found =
        FindMemberByName(Type, static_cast<const void*>(Object), Name, &Address);
    if (OutAddress) {
        *OutAddress = const_cast<void*>(Address);
    }
    return Found;
}

// Destination must hold NativeTypeObjectSize(DestinationType) bytes. The reset goes member by
// member, so alignment gaps between the outermost members keep their old bytes, unlike after
// ResetObject.
void ConvertObject(const kovalt_member_definition* SourceType, const void* Source,
                   const kovalt_member_definition* DestinationType, void* Destination) {
    ConvertMembers(SourceType, static_cast<const uint8_t*>(Source), DestinationType,
                   static_cast<uint8_t*>(Destination), true);
}

// A namesake is not enough to change a member: if its kind cannot be converted, or its array is
// shorter, the bytes not covered stay as they were.
void MergeObject(const kovalt_member_definition* SourceType, const void* Source,
                 const kovalt_member_definition* DestinationType, void* Destination) {
    ConvertMembers(SourceType, static_cast<const uint8_t*>(Source), DestinationType,
                   static_cast<uint8_t*>(Destination), false);
}

int32_t MemberAsInteger(const void* Source, kovalt_member_type SourceType) {
    switch (SourceType) {
    case StringMember: {
        const char* Text = LoadValue<const char*>(Source);
        // The slot holds a pointer to the text, not the text itself. A null string counts as 0,
        // and a parsed fraction is rounded, not truncated.
        return Text ? RoundToInt32(ParseReal(Text, false)) : 0;
    }
    case Real32Member:
        return RoundToInt32(LoadValue<float>(Source));
    case Int8Member:
        return LoadValue<int8_t>(Source);
    case UInt8Member:
        return LoadValue<uint8_t>(Source);
    case Int16Member:
        return LoadValue<int16_t>(Source);
    case UInt16Member:
        return LoadValue<uint16_t>(Source);
    case Int32Member:
    case UInt32Member:
        // An unsigned value keeps its bit pattern here, so storing it in another 32-bit integer
        // member restores it exactly.
        return LoadValue<int32_t>(Source);
    case BinormalInt8Member: {
        int8_t Value = LoadValue<int8_t>(Source);
        // Normalised values round to the nearest of -1, 0 and 1, with the cut near one half: 63 is
        // about 0.496 and gives 0, while 64 is about 0.504 and gives 1.
        return Value > 63 ? 1 : (Value < -63 ? -1 : 0);
    }
    case BinormalInt16Member: {
        int16_t Value = LoadValue<int16_t>(Source);
        return Value > 16383 ? 1 : (Value < -16383 ? -1 : 0);
    }
    case NormalUInt8Member:
        // Same cut without a sign: 127 of 255 gives 0 and 128 gives 1.
        return LoadValue<uint8_t>(Source) > 127 ? 1 : 0;
    case NormalUInt16Member:
        return LoadValue<uint16_t>(Source) > 32767 ? 1 : 0;
    default:
        return 0;
    }
}

kovalt_real32 MemberAsReal(const void* Source, kovalt_member_type SourceType) {
    switch (SourceType) {
    case StringMember: {
        const char* Text = LoadValue<const char*>(Source);
        return Text ? static_cast<float>(ParseReal(Text, true)) : 0.0f;
    }
    case Real32Member:
        return LoadValue<float>(Source);
    case Int8Member:
        return LoadValue<int8_t>(Source);
    case UInt8Member:
        return LoadValue<uint8_t>(Source);
    case Int16Member:
        return LoadValue<int16_t>(Source);
    case UInt16Member:
        return LoadValue<uint16_t>(Source);
    case Int32Member:
    case UInt32Member:
        return static_cast<float>(LoadValue<int32_t>(Source));
    case BinormalInt8Member:
        // The factor is 1/127, the inverse of the scale used by StoreScalar; the other normalised
        // kinds pair up likewise. The stored value -128 reads as about -1.008, slightly below -1,
        // and still converts back to -128.
        return LoadValue<int8_t>(Source) * 0.007874016f;
    case NormalUInt8Member:
        return LoadValue<uint8_t>(Source) * 0.003921569f;
    case BinormalInt16Member:
        return LoadValue<int16_t>(Source) * 0.00003051851f;
    case NormalUInt16Member:
        return LoadValue<uint16_t>(Source) * 0.000015259022f;
    default:
        return 0.0f;
    }
}

int32_t TranscribeObjectToFile(const kovalt_member_definition* Type, const void* Native,
                               void* File) {
    const uint8_t* Source = static_cast<const uint8_t*>(Native);
    uint8_t* Destination = static_cast<uint8_t*>(File);
    // Without pointer slots the native and file layouts coincide, so one copy does the whole
    // object, nested inline objects included.
    if (!TypeHasPointerSlots(Type)) {
        int32_t Size = TypeObjectSize(Type);
        std::memcpy(Destination, Source, Size);
        return Size;
    }
    // Two offsets run side by side: the walk supplies the aligned native one, and this one adds up
    // unpadded file sizes. For Int32, String, Real32 the native offsets are 0, 8 and 16, the file
    // offsets 0, 4 and 8, and the result is 12.
    int32_t FileOffset = 0;
    ForEachNativeMember(Type, [&](const kovalt_member_definition& Member, int32_t Offset) {
        const uint8_t* From = Source + Offset;
        uint8_t* To = Destination + FileOffset;
        int32_t Size = MemberSize(Member);
        // Clearing first means that the cases below write only what is not a pointer.
        std::memset(To, 0, Size);
        for (int32_t Element = 0; Element < MemberElementCount(Member); ++Element) {
            const uint8_t* ElementFrom = From + Element * NativeMemberElementSize(Member);
            uint8_t* ElementTo = To + Element * MemberElementSize(Member);
            switch (Member.Type) {
            case InlineMember:
                // The returned size is not needed, because MemberSize already gives the inline
                // object's full file size.
                TranscribeObjectToFile(Member.ReferenceType, ElementFrom, ElementTo);
                break;
            case ReferenceToArrayMember:
            case ArrayOfReferencesMember:
                // The native record is 16 bytes with padding after Count, the file slot 8 bytes:
                // the count, then a pointer word left zero.
                WriteFileWord(ElementTo, LoadValue<kovalt_array<void>>(ElementFrom).Count);
                break;
            case SwitchableTypeMember:
                WriteFileWord(ElementTo, LoadValue<kovalt_switchable>(ElementFrom).Selector);
                break;
            case ReferenceToVariantArrayMember:
                // The count is the second of three file words, after the type pointer, hence the 4
                // bytes skipped.
                WriteFileWord(ElementTo + 4, LoadValue<kovalt_variant_array>(ElementFrom).Count);
                break;
            case ReferenceMember:
            case VariantReferenceMember:
            case StringMember:
                break; // pointer slots stay zero; the loader takes them from fix-ups
            default:
                // Reached by scalars and transforms, whose element size is the same in both
                // layouts.
                std::memcpy(ElementTo, ElementFrom, MemberElementSize(Member));
            }
        }
        FileOffset += Size;
    });
    return FileOffset;
}

kovalt_transform MakeIdentityTransform() {
    // Value initialisation clears Flags as well, so an identity transform claims no position,
    // orientation or scale.
    kovalt_transform Transform = {};
    Transform.Orientation[3] = 1.0f;
    Transform.ScaleShear[0][0] = Transform.ScaleShear[1][1] = Transform.ScaleShear[2][2] = 1.0f;
    return Transform;
}

kovalt_transform MakeTransform(const kovalt_real32 Position[3], const kovalt_real32 Orientation[4],
                               const kovalt_real32 ScaleShear[9]) {
    kovalt_transform Identity = MakeIdentityTransform();
    kovalt_transform Transform = Identity;
    float PositionDifference = 0.0f;
    float OrientationDifference = 0.0f;
    float ScaleShearDifference = 0.0f;
    for (int Axis = 0; Axis < 3; ++Axis) {
        Transform.Position[Axis] = Position[Axis];
        PositionDifference += std::fabs(Position[Axis]);
    }
    for (int Component = 0; Component < 4; ++Component) {
        Transform.Orientation[Component] = Orientation[Component];
        OrientationDifference +=
            std::fabs(Orientation[Component] - Identity.Orientation[Component]);
    }
    for (int Entry = 0; Entry < 9; ++Entry) {
        // Entries are taken row by row: entry 5 goes to row 1, column 2.
        Transform.ScaleShear[Entry / 3][Entry % 3] = ScaleShear[Entry];
        ScaleShearDifference +=
            std::fabs(ScaleShear[Entry] - Identity.ScaleShear[Entry / 3][Entry % 3]);
    }
    // Each flag depends on the summed absolute differences from the identity, not on one
    // component. Position (0.0005, 0.0004, 0) sums to 0.0009 and leaves HasPosition clear, but the
    // values are still stored. The orientation (0, 0, 0, -1) differs by 2 and sets HasOrientation,
    // although it is the same rotation as the identity.
    Transform.Flags = (PositionDifference >= 0.001f ? HasPosition : 0) |
                      (OrientationDifference >= 0.0001f ? HasOrientation : 0) |
                      (ScaleShearDifference >= 0.001f ? HasScaleShear : 0);
    return Transform;
}

} // namespace kovalt
