/*
 * Exercises the run-time type descriptions: arrays of member definitions closed by an empty entry.
 * The tests first compare sizes in the file form, where pointers take four bytes, with the native
 * form, where they take eight. They then look types up in the registry, convert objects between
 * layouts by member name, compare types structurally and write objects in file form. Buffers are
 * often filled with a junk byte beforehand, so that a byte the tested function fails to write
 * shows up.
 */
#include "kovalt_max7/rt/kovalt_data_type.h"
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_string.h"

#include "container_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace kovalt;

namespace {

// A width of 0 describes a single value, 3 an array of three. The remaining fields are zeroed, so
// the definition has no reference type and no mark.
constexpr kovalt_member_definition Scalar(kovalt_member_type Type, const char* Name,
                                          int32_t Width) {
    kovalt_member_definition Member{};
    Member.Type = Type;
    Member.Name = Name;
    Member.ArrayWidth = Width;
    return Member;
}

// For members that are not plain numbers. Reference is the type of the nested or pointed-to object
// and stays null for kinds that need none, such as strings and transforms.
constexpr kovalt_member_definition Member(kovalt_member_type Type, const char* Name,
                                          const kovalt_member_definition* Reference = nullptr) {
    kovalt_member_definition Definition{};
    Definition.Type = Type;
    Definition.Name = Name;
    Definition.ReferenceType = Reference;
    return Definition;
}

// Expected results for one type. ObjectSize is the size in the file, ListSize is 32 bytes per
// definition with the closing entry included, and Marshalling combines one bit for each element
// width of 1, 2 or 4 bytes.
struct type_sizes {
    const char* Name;
    const kovalt_member_definition* Type;
    int32_t ObjectSize;
    int32_t ListSize;
    int32_t Marshalling;
};

// The skeleton shows the arithmetic: a four-byte name slot, a count and a pointer slot make 12
// bytes, and two members plus the closing entry make 3 * 32 = 96. The empty type still has its
// closing entry, hence 32, while a null type gives 0 throughout.
TEST(DataTypeSizes, FileSizesListSizesAndByteOrderClasses) {
    const type_sizes Cases[] = {
        {"bone", BoneType, 156, 8 * 32, 4},
        {"file_info", FileInfoType, 92, 14 * 32, 4},
        {"tri_material_group", TriMaterialGroupType, 12, 4 * 32, 4},
        {"curve data header", CurveDataHeaderType, 2, 3 * 32, 1},
        {"skeleton", SkeletonType, 12, 96, 4},
        {"DaKeyframes32f", DaKeyframes32fType, 12, 4 * 32, 7},
        {"DaIdentity", DaIdentityType, 4, 3 * 32, 3},
        {"D4nK8uC7u", D4nK8uC7uType, 16, 5 * 32, 7},
        {"strings", StringsType, 4, 64, 0},
        {"vertex_data", VertexDataType, 28, 4 * 32, 4},
        {"transform_track", TransformTrackType, 28, 5 * 32, 0},
        {"empty", EmptyType, 0, 32, 0},
        {"null", nullptr, 0, 0, 0},
    };
    for (const type_sizes& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(TypeObjectSize(Case.Type), Case.ObjectSize);
        EXPECT_EQ(TypeListSize(Case.Type), Case.ListSize);
        EXPECT_EQ(TypeMarshalling(Case.Type), Case.Marshalling);
    }
    // Mixed means more than one width bit: 7 is 1 + 2 + 4. A single width or none at all is not
    // mixed.
    EXPECT_TRUE(IsMixedMarshalling(TypeMarshalling(DaKeyframes32fType)));
    EXPECT_FALSE(IsMixedMarshalling(4));
    EXPECT_FALSE(IsMixedMarshalling(0));
}

// Such types need no translation between file and memory, which holds only if the native layout
// adds no padding. Ordinary C++ alignment would round the 19 bytes up to 20.
TEST(DataTypeSizes, PointerFreeTypesAreByteIdenticalInMemory) {
    // 12 + 4 + 3 bytes: no padding may appear between or after the members.
    const kovalt_member_definition Layout[] = {
        Scalar(Real32Member, "Position", 3),
        Scalar(NormalUInt8Member, "BoneWeights", 4),
        Scalar(BinormalInt8Member, "Normal", 3),
        {},
    };
    EXPECT_FALSE(TypeHasPointerSlots(Layout));
    EXPECT_EQ(NativeTypeObjectSize(Layout), 19);
    // Member 2 starts after 12 bytes of position and 4 of weights.
    EXPECT_EQ(NativeMemberOffset(Layout, 2), 16);
    EXPECT_EQ(NativeTypeObjectSize(PixelLayoutType), TypeObjectSize(PixelLayoutType));
    // Records with pointers differ: the bone holds 8-byte pointers in memory.
    EXPECT_EQ(NativeTypeObjectSize(BoneType), static_cast<int32_t>(sizeof(bone)));
    EXPECT_NE(NativeTypeObjectSize(BoneType), TypeObjectSize(BoneType));
}

// Strings count as pointers. A null type has none.
TEST(DataTypeSizes, TypeHasPointers) {
    EXPECT_TRUE(TypeHasPointers(BoneType));
    EXPECT_TRUE(TypeHasPointers(StringsType));
    EXPECT_TRUE(TypeHasPointers(Curve2Type));
    EXPECT_FALSE(TypeHasPointers(PixelLayoutType));
    EXPECT_FALSE(TypeHasPointers(CurveDataHeaderType));
    EXPECT_FALSE(TypeHasPointers(nullptr));
    // An inline member counts only through what its own type holds.
    EXPECT_FALSE(TypeHasPointers(D3Constant32fType));
    EXPECT_TRUE(TypeHasPointers(VectorTrackType));
}

// Identifiers run without gaps from 0x10001, so the last of the 32 entries is 0x10020. A new entry
// has to go at the end, or the identifiers after it would shift.
TEST(NamedTypeRegistry, ThirtyTwoEntriesInIdentifierOrder) {
    std::set<std::string> Names;
    for (int Index = 0; Index < NamedTypeCount; ++Index) {
        const kovalt_named_type& Entry = NamedTypes[Index];
        EXPECT_EQ(Entry.Identifier, 0x10001 + Index);
        EXPECT_NE(Entry.Type, nullptr);
        Names.insert(Entry.Name);
        // The lookups must return the entry itself, not an equal one, so a name, identifier or
        // definition may not appear twice in the table.
        EXPECT_EQ(FindNamedTypeByName(Entry.Name), &Entry);
        EXPECT_EQ(FindNamedTypeByIdentifier(Entry.Identifier), &Entry);
        EXPECT_EQ(FindNamedTypeByDefinition(Entry.Type), &Entry);
    }
    EXPECT_EQ(Names.size(), 32u);
    EXPECT_EQ(FindNamedTypeByIdentifier(0x10011)->Type, BoneType);
    EXPECT_EQ(FindNamedTypeByIdentifier(0x10020)->Type, VertexDataType);
    EXPECT_EQ(FindNamedTypeByIdentifier(0x10021), nullptr);
    EXPECT_EQ(FindNamedTypeByName("file_info"), nullptr); // the root has no section setting
}

// The position in CurveFormatTypes is the format number. With the header first in each record, a
// reader can find the format before it knows the record's type. The header member's name ends in
// the format's name, so the order of this list matters as well.
TEST(CurveFormats, HeaderFirstAndFormatIndexOrder) {
    const char* FormatNames[CurveFormatCount] = {
        "DaKeyframes32f", "DaK32fC32f",    "DaIdentity", "DaConstant32f",
        "D3Constant32f",  "D4Constant32f", "DaK16uC16u", "DaK8uC8u",
        "D4nK16uC15u",    "D4nK8uC7u",     "D3K16uC16u", "D3K8uC8u",
    };
    for (int Index = 0; Index < CurveFormatCount; ++Index) {
        const kovalt_member_definition* Format = CurveFormatTypes[Index];
        EXPECT_EQ(Format[0].Type, InlineMember);
        EXPECT_EQ(Format[0].ReferenceType, CurveDataHeaderType);
        EXPECT_EQ(std::string(Format[0].Name),
                  std::string("CurveDataHeader_") + FormatNames[Index]);
        // Explicit padding keeps every format's pointers and reals aligned in the file.
        EXPECT_EQ(TypeObjectSize(Format) % 4, 0) << FormatNames[Index];
    }
}

// ---- Object conversion -------------------------------------------------------------------

const kovalt_member_definition SourceLayout[] = {
    Scalar(Real32Member, "Position", 3),
    Scalar(Real32Member, "Normal", 3),
    {},
};
// Differs from SourceLayout in three ways: "position" is spelled in lower case, BoneWeights has no
// counterpart, and Normal shrinks from floats to signed bytes. The object takes 12 + 4 + 3 = 19
// bytes.
const kovalt_member_definition PackedLayout[] = {
    Scalar(Real32Member, "position", 3),
    Scalar(NormalUInt8Member, "BoneWeights", 4),
    Scalar(BinormalInt8Member, "Normal", 3),
    {},
};

TEST(ConvertObject, MatchesNamesIgnoringCaseAndQuantisesWithTiesToEven) {
    const float Source[6] = {1.5f, -2.0f, 3.25f, 0.5f, -1.0f, 0.0f};
    uint8_t Destination[19];
    // Weights that were merely skipped would keep 0xAB, so the zeros checked below prove that they
    // were reset.
    std::memset(Destination, 0xAB, sizeof(Destination));
    ConvertObject(SourceLayout, Source, PackedLayout, Destination);

    float Position[3];
    std::memcpy(Position, Destination, sizeof(Position));
    EXPECT_EQ(Position[0], 1.5f);
    EXPECT_EQ(Position[1], -2.0f);
    EXPECT_EQ(Position[2], 3.25f);
    for (int Weight = 0; Weight < 4; ++Weight) {
        EXPECT_EQ(Destination[12 + Weight], 0) << "BoneWeights have no source and are reset";
    }
    // 0.5 * 127 = 63.5 lies midway between 63 and 64 and goes to the even 64. For -1 the result is
    // -127, so -128 is not used.
    EXPECT_EQ(static_cast<int8_t>(Destination[16]), 64); // 63.5 rounds to even
    EXPECT_EQ(static_cast<int8_t>(Destination[17]), -127);
    EXPECT_EQ(static_cast<int8_t>(Destination[18]), 0);
}

// Out-of-range values are scaled and rounded as usual, and then only the low bits are kept. A
// caller that needs clamping has to do it before the conversion.
TEST(ConvertObject, QuantisedValuesWrapInsteadOfClamping) {
    const kovalt_member_definition Weight[] = {Scalar(Real32Member, "W", 0), {}};
    struct quantise_case {
        kovalt_member_type Type;
        float Value;
        int32_t Stored; // the low bits, read back unsigned
    };
    const quantise_case Cases[] = {
        {NormalUInt8Member, 1.5f, 126}, // 382.5 -> 382 -> low byte 126
        {NormalUInt8Member, 1.0f, 255},       {NormalUInt16Member, 0.5f, 32768}, // 32767.5 -> 32768
        {BinormalInt16Member, -1.0f, 0x8001},                                    // -32767
        {BinormalInt8Member, 2.0f, 254}, // 254 fits the byte unchanged
    };
    for (const quantise_case& Case : Cases) {
        SCOPED_TRACE(Case.Value);
        const kovalt_member_definition Destination[] = {Scalar(Case.Type, "w", 0), {}};
        uint8_t Bytes[2] = {0, 0};
        ConvertObject(Weight, &Case.Value, Destination, Bytes);
        // Puts the bytes together lowest first, so that signed results can be compared as unsigned
        // bits: -32767 reads as 0x8001.
        int32_t Stored = ScalarElementSize(Case.Type) == 1 ? Bytes[0] : Bytes[0] | Bytes[1] << 8;
        EXPECT_EQ(Stored, Case.Stored);
    }
}

// Both calls convert "count" into Count and differ only in Placement, which has no source: a merge
// leaves it alone, a conversion resets it to identity.
TEST(ConvertObject, MergeKeepsMembersWithoutNamesakeWhereConvertResets) {
    const kovalt_member_definition Destination[] = {
        Member(TransformMember, "Placement"),
        Scalar(Int32Member, "Count", 0),
        {},
    };
    const kovalt_member_definition Source[] = {Scalar(Real32Member, "count", 0), {}};
    // Must mirror the Destination definition member by member, since the conversion finds the
    // fields through the offsets computed from it.
    struct object {
        kovalt_transform Placement;
        int32_t Count;
    };
    const float Value = 6.5f;
    const kovalt_real32 Position[3] = {1, 2, 3};
    const kovalt_real32 Orientation[4] = {0, 0, 0, 1};
    const kovalt_real32 ScaleShear[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    // Position and scale differ from identity but the orientation does not, so exactly two flags
    // are set. That makes an untouched transform easy to tell from a reset one.
    object Merged = {MakeTransform(Position, Orientation, ScaleShear), 0};
    object Converted = Merged;

    MergeObject(Source, &Value, Destination, &Merged);
    ConvertObject(Source, &Value, Destination, &Converted);

    EXPECT_EQ(Merged.Count, 6); // 6.5 rounds to even
    EXPECT_EQ(Converted.Count, 6);
    EXPECT_EQ(Merged.Placement.Position[1], 2.0f);
    EXPECT_EQ(Merged.Placement.Flags, HasPosition | HasScaleShear);
    kovalt_transform Identity = MakeIdentityTransform();
    EXPECT_EQ(std::memcmp(&Converted.Placement, &Identity, sizeof(Identity)), 0);
}

// Nested types are matched by name at each level, again ignoring case. Where the widths differ,
// the shared elements are converted and the rest of the destination is reset.
TEST(ConvertObject, InlineMembersConvertRecursivelyAndStringsParse) {
    const kovalt_member_definition Inner[] = {Scalar(Int16Member, "Value", 2), {}};
    const kovalt_member_definition Outer[] = {Member(InlineMember, "Inner", Inner), {}};
    const kovalt_member_definition InnerReal[] = {Scalar(Real32Member, "value", 3), {}};
    const kovalt_member_definition OuterReal[] = {Member(InlineMember, "inner", InnerReal), {}};
    const int16_t Source[2] = {-3, 7};
    float Destination[3] = {9, 9, 9};
    ConvertObject(Outer, Source, OuterReal, Destination);
    EXPECT_EQ(Destination[0], -3.0f);
    EXPECT_EQ(Destination[1], 7.0f);
    EXPECT_EQ(Destination[2], 0.0f); // beyond the source's width: reset

    const kovalt_member_definition Text[] = {Member(StringMember, "Value"), {}};
    const kovalt_member_definition Number[] = {Scalar(Int32Member, "Value", 0), {}};
    const char* Source2 = "41.6";
    int32_t Parsed = 0;
    // A string member holds a pointer, so the object passed in is the address of the pointer and
    // not the text itself.
    ConvertObject(Text, &Source2, Number, &Parsed);
    EXPECT_EQ(Parsed, 41); // fractions are not allowed when read as an integer
}

// Bits holds the raw storage, of which narrow kinds read the lowest bytes: 0xC8 is 200 unsigned
// and 200 - 256 = -56 signed. Normalised kinds are scaled before rounding to an integer, so 128 /
// 255 gives 1 and 127 / 255 gives 0. A transform is no number and reads as 0.
TEST(MemberAs, EveryScalarKind) {
    struct as_case {
        kovalt_member_type Type;
        uint32_t Bits;
        int32_t Integer;
        float Real;
    };
    const as_case Cases[] = {
        {Int8Member, 0xC8, -56, -56.0f},
        {UInt8Member, 0xC8, 200, 200.0f},
        {Int16Member, 0xFF38, -200, -200.0f},
        {UInt16Member, 0xFF38, 65336, 65336.0f},
        {Int32Member, 0xFFFFFFF9u, -7, -7.0f},
        {UInt32Member, 7, 7, 7.0f},
        {BinormalInt8Member, 64, 1, 64 * 0.007874016f},
        {BinormalInt8Member, 63, 0, 63 * 0.007874016f},
        {BinormalInt8Member, 0xC0, -1, -64 * 0.007874016f},
        {NormalUInt8Member, 128, 1, 128 * 0.003921569f},
        {NormalUInt8Member, 127, 0, 127 * 0.003921569f},
        {BinormalInt16Member, 16384, 1, 16384 * 0.00003051851f},
        {NormalUInt16Member, 32768, 1, 32768 * 0.000015259022f},
        {NormalUInt16Member, 32767, 0, 32767 * 0.000015259022f},
        {TransformMember, 5, 0, 0.0f},
    };
    for (const as_case& Case : Cases) {
        SCOPED_TRACE(testing::Message() << "kind " << Case.Type << " bits " << Case.Bits);
        EXPECT_EQ(MemberAsInteger(&Case.Bits, Case.Type), Case.Integer);
        EXPECT_FLOAT_EQ(MemberAsReal(&Case.Bits, Case.Type), Case.Real);
    }
    const float Real = 2.5f;
    // The tie at 2.5 goes to the even neighbour, 2.
    EXPECT_EQ(MemberAsInteger(&Real, Real32Member), 2);
    const char* Null = nullptr;
    EXPECT_EQ(MemberAsInteger(&Null, StringMember), 0);
    EXPECT_EQ(MemberAsReal(&Null, StringMember), 0.0f);
    const char* Text = "-12.5";
    EXPECT_FLOAT_EQ(MemberAsReal(&Text, StringMember), -12.5f);
}

// The returned size is the native one, with eight-byte pointers. Only transform members become
// identity.
TEST(ResetObject, TransformsBecomeIdentityEverythingElseZero) {
    bone Bone;
    std::memset(&Bone, 0xCD, sizeof(Bone));
    EXPECT_EQ(ResetObject(BoneType, &Bone), static_cast<int32_t>(sizeof(bone)));
    EXPECT_EQ(Bone.Name, nullptr);
    EXPECT_EQ(Bone.ParentIndex, 0);
    EXPECT_EQ(Bone.Transform.Orientation[3], 1.0f);
    EXPECT_EQ(Bone.Transform.ScaleShear[2][2], 1.0f);
    EXPECT_EQ(Bone.Transform.Flags, 0u);
    // The matrix is made of plain floats to the type system, so its last element becomes 0 and not
    // the 1 of an identity matrix.
    EXPECT_EQ(Bone.InverseWorldTransform[15], 0.0f);
    EXPECT_EQ(Bone.ExtendedData.Object, nullptr);
}

// ---- Structural comparison ---------------------------------------------------------------

int CompareNames(const char* A, const char* B) {
    // Returns zero for equal names. Unlike the member lookup by name, this comparison is case
    // sensitive, which the "Next" and "next" check below depends on.
    return StringCompare(A, B);
}

// Node points to itself, so a plain recursive walk would never end. The comparison uses Mark while
// it runs and has to leave it null, because the definitions are shared with later calls.
TEST(TypesMatch, SelfReferenceTerminatesAndMarksAreCleared) {
    kovalt_member_definition Node[3] = {};
    kovalt_member_definition Copy[3] = {};
    Node[0] = Scalar(Int32Member, "Value", 0);
    Node[1].Type = ReferenceMember;
    Node[1].Name = "Next";
    Node[1].ReferenceType = Node;
    Copy[0] = Node[0];
    Copy[1] = Node[1];
    // The assignment above copied the reference to Node; without this line Copy would lead back
    // into Node instead of forming a cycle of its own.
    Copy[1].ReferenceType = Copy;

    EXPECT_TRUE(TypesMatch(Node, Copy, CompareNames, nullptr));
    EXPECT_EQ(Node[0].Mark, nullptr);
    EXPECT_EQ(Copy[0].Mark, nullptr);
    // Built-in records refer to each other in a cycle (material and material_map).
    EXPECT_TRUE(TypesMatch(MaterialType, MaterialType, CompareNames, nullptr));

    Copy[1].Name = "next";
    EXPECT_FALSE(TypesMatch(Node, Copy, CompareNames, nullptr));
    EXPECT_TRUE(TypesMatch(Node, Copy, nullptr, nullptr)); // names ignored
    EXPECT_EQ(Node[0].Mark, nullptr);
    // The last argument names a type that must not match, so the result is false although the same
    // pair matched in the call before.
    EXPECT_FALSE(TypesMatch(Node, Copy, nullptr, Copy)); // excluded
}

// A type that is merely the beginning of the other does not match, whichever comes first. Null
// matches only null.
TEST(TypesMatch, WidthsLengthsAndNulls) {
    const kovalt_member_definition One[] = {Scalar(Real32Member, "A", 0), {}};
    const kovalt_member_definition Three[] = {Scalar(Real32Member, "A", 3), {}};
    const kovalt_member_definition Longer[] = {
        Scalar(Real32Member, "A", 0), Scalar(Real32Member, "B", 0), {}};
    EXPECT_FALSE(TypesMatch(One, Three, CompareNames, nullptr));
    EXPECT_FALSE(TypesMatch(One, Longer, CompareNames, nullptr));
    EXPECT_FALSE(TypesMatch(Longer, One, CompareNames, nullptr));
    EXPECT_FALSE(TypesMatch(One, nullptr, CompareNames, nullptr));
    EXPECT_TRUE(TypesMatch(nullptr, nullptr, CompareNames, nullptr));
    // The marks must be cleared after a mismatch as well, not just after a full walk.
    EXPECT_EQ(One[0].Mark, nullptr);
}

// The two type lists differ, yet the members are treated as equal. The single warning is the only
// sign that the lists were not compared.
TEST(TypesMatch, SwitchableMembersCountAsEqualWithAWarning) {
    const kovalt_member_definition* ListA[] = {BoneType, nullptr};
    const kovalt_member_definition* ListB[] = {MeshType, nullptr};
    kovalt_member_definition A[2] = {};
    kovalt_member_definition B[2] = {};
    A[0].Type = B[0].Type = SwitchableTypeMember;
    A[0].Name = B[0].Name = "Choice";
    A[0].TypeList = ListA;
    B[0].TypeList = ListB;
    container_test::log_capture Capture;
    EXPECT_TRUE(TypesMatch(A, B, CompareNames, nullptr));
    ASSERT_EQ(Capture.Messages.size(), 1u);
    EXPECT_EQ(Capture.Messages[0].Level, 2);
    EXPECT_EQ(Capture.Messages[0].Category, 0);
    EXPECT_EQ(Capture.Messages[0].Text, "SwitchableTypeMember comparison not yet implemented");
}

// The address follows the native layout with eight-byte pointers, so it can be used on the object
// directly.
TEST(FindMemberByName, IgnoresCaseAndGivesTheNativeAddress) {
    bone Bone{};
    void* Address = nullptr;
    const kovalt_member_definition* Found =
        FindMemberByName(BoneType, &Bone, "cameraINFO", &Address);
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found, &BoneType[5]);
    EXPECT_EQ(Address, static_cast<void*>(&Bone.CameraInfo));
    EXPECT_EQ(FindMemberByName(BoneType, &Bone, "Missing", &Address), nullptr);
    // A miss also clears the address left over from the successful lookup above.
    EXPECT_EQ(Address, nullptr);
}

// ---- Transforms and file form ------------------------------------------------------------

TEST(MakeTransform, FlagThresholds) {
    // Each case changes one component from identity, except the last, which changes all three.
    // Flags start at a difference of 0.001 for position and scale but already at 0.0001 for
    // orientation.
    struct flag_case {
        float PositionX;
        float OrientationX;
        float Scale;
        uint32_t Flags;
    };
    const flag_case Cases[] = {
        {0.0f, 0.0f, 1.0f, 0},     {0.001f, 0.0f, 1.0f, HasPosition},
        {0.0009f, 0.0f, 1.0f, 0},  {0.0f, 0.0001f, 1.0f, HasOrientation},
        {0.0f, 0.00009f, 1.0f, 0}, {0.0f, 0.0f, 1.001f, HasScaleShear},
        {0.0f, 0.0f, 1.0009f, 0},  {5.0f, 0.5f, 3.0f, HasPosition | HasOrientation | HasScaleShear},
    };
    for (const flag_case& Case : Cases) {
        SCOPED_TRACE(testing::Message()
                     << Case.PositionX << " " << Case.OrientationX << " " << Case.Scale);
        const kovalt_real32 Position[3] = {Case.PositionX, 0, 0};
        const kovalt_real32 Orientation[4] = {Case.OrientationX, 0, 0, 1};
        const kovalt_real32 ScaleShear[9] = {Case.Scale, 0, 0, 0, 1, 0, 0, 0, 1};
        kovalt_transform Transform = MakeTransform(Position, Orientation, ScaleShear);
        EXPECT_EQ(Transform.Flags, Case.Flags);
        // The flag is a summary only: a scale of 1.0009 is stored as given although its flag stays
        // clear.
        EXPECT_EQ(Transform.ScaleShear[0][0], Case.Scale);
    }
}

TEST(TranscribeObjectToFile, CountsStayPointersBecomeZeroSlots) {
    bone Bones[2] = {};
    skeleton Skeleton{"Rig", {2, Bones}};
    uint8_t File[12];
    std::memset(File, 0xEE, sizeof(File));
    ASSERT_EQ(TranscribeObjectToFile(SkeletonType, &Skeleton, File), 12);
    // The name slot, then the count 2 with its lowest byte first, then the slot of the bone array.
    // The addresses in memory mean nothing in a file, so both slots are zero.
    const uint8_t Expected[12] = {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(File, Expected, 12), 0);

    bone Bone{};
    ResetObject(BoneType, &Bone);
    Bone.ParentIndex = -1;
    Bone.InverseWorldTransform[15] = 1.0f;
    uint8_t BoneFile[156];
    ASSERT_EQ(TranscribeObjectToFile(BoneType, &Bone, BoneFile), 156);
    int32_t Parent;
    // The parent index follows the four-byte name slot; in memory it would follow an eight-byte
    // pointer.
    std::memcpy(&Parent, BoneFile + 4, 4);
    EXPECT_EQ(Parent, -1);
    // The 68 bytes are copied unchanged: flags, three position, four orientation and nine
    // scale-shear values of four bytes each.
    EXPECT_EQ(std::memcmp(BoneFile + 8, &Bone.Transform, 68), 0);
    float Last;
    // Skips the name slot and index (8), the transform (68) and fifteen floats (60) to reach the
    // last matrix element.
    std::memcpy(&Last, BoneFile + 8 + 68 + 60, 4);
    EXPECT_EQ(Last, 1.0f);
}

} // namespace
