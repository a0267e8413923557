/*
 * Describes vertex formats as lists of named members and reads, writes, converts and transforms
 * vertices through those descriptions, so callers need not know a mesh's exact format. Conversion
 * between two layouts either runs precomputed offset steps, when both consist of scalar members,
 * or falls back to the general object conversion. Transforming goes through a fixed float vertex
 * and merges the result back into the original format. The remaining code works on the topology:
 * it corrects quantised weights, flips triangles together with their adjacency, and changes or
 * reports index widths.
 */
#include "kovalt_max7/rt/kovalt_vertex_data.h"

#include <cmath>
#include <cstring>

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"

namespace kovalt {

// The empty record at the end of each layout is the EndMember that the loops below stop at.
constexpr kovalt_member_definition PositionVertexLayout[] = {
    MakeVertexMember(Real32Member, "Position", 3),
    {},
};
constexpr kovalt_member_definition BoneInfluenceVertexLayout[] = {
    MakeVertexMember(Real32Member, "BoneWeights", MaximumVertexBones),
    MakeVertexMember(UInt32Member, "BoneIndices", MaximumVertexBones),
    {},
};
constexpr kovalt_member_definition TangentFrameVertexLayout[] = {
    MakeVertexMember(Real32Member, "Normal", 3),
    MakeVertexMember(Real32Member, "Tangent", 3),
    MakeVertexMember(Real32Member, "Binormal", 3),
    MakeVertexMember(Real32Member, "TangentBinormalCross", 3),
    {},
};
constexpr kovalt_member_definition SpatialVertexLayout[] = {
    MakeVertexMember(Real32Member, "Position", 3),
    MakeVertexMember(Real32Member, "Normal", 3),
    MakeVertexMember(Real32Member, "Tangent", 3),
    MakeVertexMember(Real32Member, "Binormal", 3),
    MakeVertexMember(Real32Member, "TangentBinormalCross", 3),
    {},
};
constexpr kovalt_member_definition TangentVertexLayout[] = {
    MakeVertexMember(Real32Member, "Tangent", 3),
    MakeVertexMember(Real32Member, "Binormal", 3),
    MakeVertexMember(Real32Member, "TangentBinormalCross", 3),
    {},
};

// A vertex converted to one of these layouts is accessed through the matching struct, as
// TransformVertices does with spatial_vertex. The checks compare total size, not member order, so
// a reordering must be made in the layout and the struct alike.
static_assert(TypeObjectSize(PositionVertexLayout) == sizeof(position_vertex));
static_assert(TypeObjectSize(BoneInfluenceVertexLayout) == sizeof(bone_influence_vertex));
static_assert(TypeObjectSize(TangentFrameVertexLayout) == sizeof(tangent_frame_vertex));
static_assert(TypeObjectSize(SpatialVertexLayout) == sizeof(spatial_vertex));
static_assert(TypeObjectSize(TangentVertexLayout) == sizeof(tangent_vertex));

namespace {

// Members with other names count as vertex channels, so a name added here drops out of
// CountVertexChannels.
const char* const StandardComponentNames[] = {
    "Position",    "Normal",      "Tangent", "Binormal", "TangentBinormalCross",
    "BoneIndices", "BoneWeights",
};

// The match is case-sensitive, unlike the member matching in PrepareVertexConversion. A null
// layout finds nothing.
const kovalt_member_definition* FindExactMember(const kovalt_member_definition* Layout,
                                                const char* Name) {
    for (; Layout && Layout->Type != EndMember; ++Layout) {
        if (StringsEqual(Layout->Name, Name)) {
            return Layout;
        }
    }
    return nullptr;
}

// Wraps the three floats in a one-member layout, so the merge finds the target by name and
// converts to whatever type it is stored in.
void MergeThree(const kovalt_member_definition* Layout, void* Vertex, const char* Name,
                const float Values[3]) {
    const kovalt_member_definition Source[] = {MakeVertexMember(Real32Member, Name, 3), {}};
    MergeObject(Source, Values, Layout, Vertex);
}

void Normalise(float V[3]) {
    // Taken once before the loop, because the loop overwrites V. A vector no longer than 0.00001
    // becomes zero instead of being divided by almost nothing.
    float Length = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
    for (int Axis = 0; Axis < 3; ++Axis) {
        V[Axis] = Length > 0.00001f ? V[Axis] / Length : 0.0f;
    }
}

// L v with v a column vector.
void ColumnTransform(const float M[3][3], float V[3]) {
    float Result[3];
    for (int Row = 0; Row < 3; ++Row) {
        Result[Row] = M[Row][0] * V[0] + M[Row][1] * V[1] + M[Row][2] * V[2];
    }
    // Copied back at the end, since each row needs all three old components.
    std::memcpy(V, Result, sizeof Result);
}

// v N with v a row vector.
void RowTransform(const float M[3][3], float V[3]) {
    float Result[3];
    for (int Column = 0; Column < 3; ++Column) {
        Result[Column] = V[0] * M[0][Column] + V[1] * M[1][Column] + V[2] * M[2][Column];
    }
    std::memcpy(V, Result, sizeof Result);
}

// Target is the sum that stands for exactly one; Maximum is the largest value one element may
// hold.
struct norm_type {
    int32_t Target;
    int32_t Maximum;
    bool Signed;
};

// Returns false and leaves Norm untouched for types that are not normalised integers.
bool NormTypeOf(kovalt_member_type Type, norm_type& Norm) {
    switch (Type) {
    case BinormalInt8Member:
        Norm = {127, 127, true};
        return true;
    case NormalUInt8Member:
        Norm = {255, 255, false};
        return true;
    case BinormalInt16Member:
        Norm = {32767, 32767, true};
        return true;
    case NormalUInt16Member:
        Norm = {65535, 65535, false};
        return true;
    default:
        return false;
    }
}

// Expects a type accepted by NormTypeOf; the default branch reads the unsigned 16-bit one. The
// int8_t cast restores the sign, so byte 0xFF reads as -1. The 16-bit elements go through memcpy
// because packed vertex members need not be aligned.
int32_t LoadElement(const uint8_t* Bytes, int32_t Index, kovalt_member_type Type) {
    switch (Type) {
    case BinormalInt8Member:
        return int8_t(Bytes[Index]);
    case NormalUInt8Member:
        return Bytes[Index];
    case BinormalInt16Member: {
        int16_t Value;
        std::memcpy(&Value, Bytes + 2 * Index, 2);
        return Value;
    }
    default: {
        uint16_t Value;
        std::memcpy(&Value, Bytes + 2 * Index, 2);
        return Value;
    }
    }
}

// Keeps the low bits, which serves signed and unsigned types alike: -1 is stored as 0xFF and
// LoadElement turns it back into -1.
void StoreElement(uint8_t* Bytes, int32_t Index, kovalt_member_type Type, int32_t Value) {
    if (ScalarElementSize(Type) == 1) {
        Bytes[Index] = uint8_t(Value);
    } else {
        uint16_t Stored = uint16_t(Value);
        std::memcpy(Bytes + 2 * Index, &Stored, 2);
    }
}

// The low two bits of an entry are a side number and the bits above them stay as they are. 21 is 5
// * 4 + 1 and becomes 20, while 22, with side 2, is unchanged. -1 is skipped because its low bits
// are not a side number.
void SwapSideNumbers(int32_t& Entry) {
    if (Entry == -1) {
        return;
    }
    int32_t Side = Entry & 3;
    if (Side < 2) {
        Entry = (Entry & ~3) | (1 - Side);
    }
}

// Widens without a sign, so a 16-bit 0xFFFF becomes 65535 and not -1. Widths other than 1 and 2
// are read as 4 bytes, so callers check with IsIndexWidth first. The offset is computed in 64 bits
// because 4 * Index leaves int32 from index 536870912 on.
uint32_t LoadIndex(const uint8_t* Source, int32_t Width, int32_t Index) {
    switch (Width) {
    case 1:
        return Source[Index];
    case 2: {
        uint16_t Value;
        std::memcpy(&Value, Source + 2 * int64_t(Index), 2);
        return Value;
    }
    default: {
        uint32_t Value;
        std::memcpy(&Value, Source + 4 * int64_t(Index), 4);
        return Value;
    }
    }
}

// Narrowing keeps the low bits: 70000 stored in 2 bytes becomes 4464. The caller has to know that
// the values fit.
void StoreIndex(uint8_t* Destination, int32_t Width, int32_t Index, uint32_t Value) {
    switch (Width) {
    case 1:
        Destination[Index] = uint8_t(Value);
        break;
    case 2: {
        uint16_t Narrow = uint16_t(Value);
        std::memcpy(Destination + 2 * int64_t(Index), &Narrow, 2);
        break;
    }
    default:
        std::memcpy(Destination + 4 * int64_t(Index), &Value, 4);
        break;
    }
}

bool IsIndexWidth(int32_t Width) {
    return Width == 1 || Width == 2 || Width == 4;
}

// Rounding of the stored conversions: nearest, ties to even, held inside int32.
int32_t RoundToInt32(double Value) {
    // NaN is handled first because it fails both range tests and would reach the cast.
    if (std::isnan(Value)) {
        return 0;
    }
    // Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    double Rounded = std::nearbyint(Value);
    // The range is tested while the value is still a double, since casting an out-of-range double
    // to int32 is undefined.
    if (Rounded >= 2147483647.0) {
        return INT32_MAX;
    }
    if (Rounded <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(Rounded);
}

// Converts one element. Real and normalised targets go through a float and integer targets through
// an integer. For example 0.5 stored as NormalUInt8Member is 127.5, which rounds to the even 128,
// and -1 stored as BinormalInt8Member is -127.
void StoreConverted(uint8_t* Destination, kovalt_member_type Type, const uint8_t* Source,
                    kovalt_member_type SourceType) {
    switch (Type) {
    case Real32Member: {
        float Value = MemberAsReal(Source, SourceType);
        std::memcpy(Destination, &Value, 4);
        break;
    }
    case BinormalInt8Member:
        *Destination = uint8_t(RoundToInt32(MemberAsReal(Source, SourceType) * 127.0f));
        break;
    case NormalUInt8Member:
        *Destination = uint8_t(RoundToInt32(MemberAsReal(Source, SourceType) * 255.0f));
        break;
    case BinormalInt16Member: {
        uint16_t Value = uint16_t(RoundToInt32(MemberAsReal(Source, SourceType) * 32767.0f));
        std::memcpy(Destination, &Value, 2);
        break;
    }
    case NormalUInt16Member: {
        uint16_t Value = uint16_t(RoundToInt32(MemberAsReal(Source, SourceType) * 65535.0f));
        std::memcpy(Destination, &Value, 2);
        break;
    }
    // Signed and unsigned targets share a case because their low bits are the same.
    case Int8Member:
    case UInt8Member:
        *Destination = uint8_t(MemberAsInteger(Source, SourceType));
        break;
    case Int16Member:
    case UInt16Member: {
        uint16_t Value = uint16_t(MemberAsInteger(Source, SourceType));
        std::memcpy(Destination, &Value, 2);
        break;
    }
    case Int32Member:
    case UInt32Member: {
        int32_t Value = MemberAsInteger(Source, SourceType);
        std::memcpy(Destination, &Value, 4);
        break;
    }
    // Other target types are left as they were: zero after a plain conversion, the old value after
    // a merge.
    default:
        break;
    }
}

// A null or empty layout counts as all scalar.
bool AllScalar(const kovalt_member_definition* Layout) {
    for (; Layout && Layout->Type != EndMember; ++Layout) {
        if (!IsScalarMember(Layout->Type)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Matches members once, so that running the conversion over many vertices needs no name
// comparison. The two layouts are kept by pointer and must outlive Conversion. Steps from an
// earlier preparation are overwritten, not freed, so call FreeVertexConversion before reusing one.
// In the scalar case Destination must not be null, while a null Source yields no steps.
bool PrepareVertexConversion(const kovalt_member_definition* Source,
                             const kovalt_member_definition* Destination,
                             vertex_conversion& Conversion) {
    Conversion = {};
    Conversion.Source = Source;
    Conversion.Destination = Destination;
    Conversion.DestinationSize = TypeObjectSize(Destination);
    Conversion.Generic = !AllScalar(Source) || !AllScalar(Destination);
    if (Conversion.Generic) {
        return true;
    }
    int32_t Members = TypeMemberCount(Destination);
    // One step per destination member is enough because the search stops at the first match. At
    // least one is requested, so a null result can be taken as a failed allocation.
    Conversion.Steps = KOVALT_ALLOCATE_ARRAY(Members > 0 ? Members : 1, vertex_conversion_step);
    if (!Conversion.Steps) {
        return false;
    }
    int32_t DestinationOffset = 0;
    // Offsets are running sums of the packed member sizes: with three Real32 values for Position
    // in front, the next member starts at 12. The size is added before the pointer moves on, so it
    // belongs to the member just passed.
    for (const kovalt_member_definition* Member = Destination; Member->Type != EndMember;
         DestinationOffset += MemberSize(*Member), ++Member) {
        int32_t SourceOffset = 0;
        for (const kovalt_member_definition* From = Source; From && From->Type != EndMember;
             SourceOffset += MemberSize(*From), ++From) {
            // Names match regardless of case. If the source repeats a name, the first one wins.
            if (StringsEqualIgnoringCase(From->Name, Member->Name)) {
                Conversion.Steps[Conversion.StepCount++] = {
                    SourceOffset, DestinationOffset,         From->Type,
                    Member->Type, MemberElementCount(*From), MemberElementCount(*Member),
                };
                break;
            }
        }
    }
    return true;
}

void FreeVertexConversion(vertex_conversion& Conversion) {
    if (Conversion.Steps) {
        KOVALT_DEALLOCATE(Conversion.Steps);
    }
    // Clearing the pointer and the count makes a second call harmless.
    Conversion.Steps = nullptr;
    Conversion.StepCount = 0;
}

// Merge decides what happens to destination bytes no step writes: they keep their value when it is
// true and become 0 when it is false. Source and Destination must not overlap, since clearing
// would wipe the input before it is read.
void RunVertexConversion(const vertex_conversion& Conversion, const void* Source, void* Destination,
                         bool Merge) {
    if (Conversion.Generic) {
        if (Merge) {
            MergeObject(Conversion.Source, Source, Conversion.Destination, Destination);
        } else {
            ConvertObject(Conversion.Source, Source, Conversion.Destination, Destination);
        }
        return;
    }
    uint8_t* To = static_cast<uint8_t*>(Destination);
    const uint8_t* From = static_cast<const uint8_t*>(Source);
    if (!Merge) {
        std::memset(To, 0, size_t(Conversion.DestinationSize));
    }
    for (int32_t Index = 0; Index < Conversion.StepCount; ++Index) {
        const vertex_conversion_step& Step = Conversion.Steps[Index];
        // The shorter side sets the count. Four weights going into two keep the first two; two
        // going into four leave the last two at 0, or at their old value in a merge.
        int32_t Count =
            Step.SourceCount < Step.DestinationCount ? Step.SourceCount : Step.DestinationCount;
        // Equal types are copied as raw bytes, which avoids a round trip through float that could
        // change large integers.
        if (Step.SourceType == Step.DestinationType) {
            std::memcpy(To + Step.DestinationOffset, From + Step.SourceOffset,
                        size_t(Count) * size_t(ScalarElementSize(Step.SourceType)));
            continue;
        }
        int32_t ToSize = ScalarElementSize(Step.DestinationType);
        int32_t FromSize = ScalarElementSize(Step.SourceType);
        for (int32_t Element = 0; Element < Count; ++Element) {
            StoreConverted(To + Step.DestinationOffset + Element * ToSize, Step.DestinationType,
                           From + Step.SourceOffset + Element * FromSize, Step.SourceType);
        }
    }
}

// BoneWeights is skipped so that weights and indices together count as one component: Position,
// BoneWeights and BoneIndices give 2.
int32_t GetVertexComponentCount(const kovalt_member_definition* Layout) {
    int32_t Count = 0;
    for (; Layout && Layout->Type != EndMember; ++Layout) {
        Count += StringsEqual(Layout->Name, "BoneWeights") ? 0 : 1;
    }
    return Count;
}

// Uses the width of BoneWeights and falls back to BoneIndices, so a layout carrying just the
// indices still reports its bones.
int32_t CountVertexBones(const kovalt_member_definition* Layout) {
    const kovalt_member_definition* Member = FindExactMember(Layout, "BoneWeights");
    if (!Member) {
        Member = FindExactMember(Layout, "BoneIndices");
    }
    return Member ? MemberElementCount(*Member) : 0;
}

int32_t CountVertexChannels(const kovalt_member_definition* Layout) {
    int32_t Count = 0;
    for (; Layout && Layout->Type != EndMember; ++Layout) {
        Count += IsStandardVertexComponent(Layout->Name) ? 0 : 1;
    }
    return Count;
}

bool IsStandardVertexComponent(const char* Name) {
    for (const char* Standard : StandardComponentNames) {
        if (StringsEqual(Name, Standard)) {
            return true;
        }
    }
    return false;
}

// Buffer must hold VertexChannelNameSize characters. Kinds other than DiffuseColorChannel get the
// texture name, so number 1 gives "TextureCoordinates1".
void FormatVertexChannelName(char* Buffer, vertex_channel_kind Kind, int32_t Number) {
    FormatString(VertexChannelNameSize, Buffer, "%s%d",
                 Kind == DiffuseColorChannel ? "DiffuseColor" : "TextureCoordinates", Number);
}

void CopyVertexAsLayout(const vertex_data& Data, int32_t VertexIndex,
                        const kovalt_member_definition* As, void* Destination) {
    if (!As) {
        KOVALT_LOG_ERROR(LogCategoryMesh, "As is not allowed to be 0");
        return;
    }
    if (!Destination) {
        KOVALT_LOG_ERROR(LogCategoryMesh, "Dest is not allowed to be 0");
        return;
    }
    if (VertexIndex < 0 || VertexIndex >= Data.Vertices.Count) {
        KOVALT_LOG_ERROR(LogCategoryMesh, "VertexIndex %d is out of range [0, %d)", VertexIndex,
                         Data.Vertices.Count);
        // Gives the caller a reset object instead of leaving Destination with its previous
        // contents. This has to come after the null checks, as it uses both pointers.
        ResetObject(As, Destination);
        return;
    }
    CopyRawVertexAsLayout(Data.Vertices.Type, Data.Vertices.Objects, VertexIndex, As, Destination);
}

// Checks neither the index nor the pointers; CopyVertexAsLayout does that before calling. The
// 64-bit offset keeps large vertex arrays from wrapping int32.
void CopyRawVertexAsLayout(const kovalt_member_definition* Layout, const void* Vertices,
                           int32_t VertexIndex, const kovalt_member_definition* As,
                           void* Destination) {
    const uint8_t* Vertex =
        static_cast<const uint8_t*>(Vertices) + int64_t(VertexIndex) * TypeObjectSize(Layout);
    ConvertObject(Layout, Vertex, As, Destination);
}

void SetVertexPosition(const kovalt_member_definition* Layout, void* Vertex, float X, float Y,
                       float Z) {
    const float Values[3] = {X, Y, Z};
    MergeThree(Layout, Vertex, "Position", Values);
}

void SetVertexNormal(const kovalt_member_definition* Layout, void* Vertex, float X, float Y,
                     float Z) {
    const float Values[3] = {X, Y, Z};
    MergeThree(Layout, Vertex, "Normal", Values);
}

// The target is found by the formatted name, so Number has to follow the same numbering as the
// names in Layout.
void SetVertexChannel(const kovalt_member_definition* Layout, void* Vertex,
                      vertex_channel_kind Kind, int32_t Number, const float Values[3]) {
    char Name[VertexChannelNameSize];
    FormatVertexChannelName(Name, Kind, Number);
    MergeThree(Layout, Vertex, Name, Values);
}

// Quantised weights may miss a sum of exactly one by a few units through rounding. This spreads
// the difference one unit at a time, changing each element as little as possible. Bytes {100, 100,
// 54, 0} of NormalUInt8Member sum to 254, so the first becomes 101. {100, 100, 57, 0} sum to 257,
// and the surplus is taken from the back: {100, 99, 56, 0}. Real32 members return unchanged.
void EnsureExactOneNorm(const kovalt_member_definition& Member, void* Bytes) {
    if (Member.Type == Real32Member) {
        return;
    }
    norm_type Norm;
    if (!NormTypeOf(Member.Type, Norm)) {
        KOVALT_LOG_ERROR(LogCategoryTopology, "EnsureExactOneNorm called on unsupported type %d\n",
                         int(Member.Type));
        return;
    }
    uint8_t* Elements = static_cast<uint8_t*>(Bytes);
    int32_t Width = MemberElementCount(Member);
    int64_t Sum = 0;
    for (int32_t Index = 0; Index < Width; ++Index) {
        Sum += LoadElement(Elements, Index, Member.Type);
    }
    int64_t Missing = Norm.Target - Sum;
    // Each pass adds at most one unit per element, starting at the front, and skips elements that
    // are full.
    while (Missing > 0) {
        int64_t Before = Missing;
        for (int32_t Index = 0; Index < Width && Missing > 0; ++Index) {
            int32_t Value = LoadElement(Elements, Index, Member.Type);
            if (Value < Norm.Maximum) {
                StoreElement(Elements, Index, Member.Type, Value + 1);
                --Missing;
            }
        }
        // A pass that changed nothing would repeat forever, as it would with a width of 0.
        if (Missing == Before) {
            break; // every element at its maximum already
        }
    }
    // Runs from the back, so later elements give up units first. Elements at 0 or below are passed
    // over, so this step neither makes a weight negative nor lowers one that already is.
    while (Missing < 0) {
        int64_t Before = Missing;
        for (int32_t Index = Width - 1; Index >= 0 && Missing < 0; --Index) {
            int32_t Value = LoadElement(Elements, Index, Member.Type);
            if (Value > 0) {
                StoreElement(Elements, Index, Member.Type, Value - 1);
                ++Missing;
            }
        }
        if (Missing == Before) {
            break;
        }
    }
}

// Works in place on Count packed vertices. Positions and tangents are multiplied by Linear as
// column vectors, normals by NormalMap as row vectors. When NormalMap is the inverse of Linear, (n
// N)(L v) equals n v, so a normal stays perpendicular to its surface even under uneven scale. With
// Linear doubling x, NormalMap halves it.
void TransformVertices(int32_t Count, const kovalt_member_definition* Layout, void* Vertices,
                       const float Translation[3], const float Linear[3][3],
                       const float NormalMap[3][3], bool Renormalise) {
    int32_t Stride = TypeObjectSize(Layout);
    uint8_t* Vertex = static_cast<uint8_t*>(Vertices);
    for (int32_t Index = 0; Index < Count; ++Index, Vertex += Stride) {
        spatial_vertex Spatial;
        ConvertObject(Layout, Vertex, SpatialVertexLayout, &Spatial);
        ColumnTransform(Linear, Spatial.Position);
        // Translation is added after the linear part and to the position alone, since the other
        // members are directions.
        for (int Axis = 0; Axis < 3; ++Axis) {
            Spatial.Position[Axis] += Translation[Axis];
        }
        ColumnTransform(Linear, Spatial.Tangent);
        ColumnTransform(Linear, Spatial.Binormal);
        RowTransform(NormalMap, Spatial.Normal);
        RowTransform(NormalMap, Spatial.TangentBinormalCross);
        // Scale in either matrix changes the length of the directions. Without this flag that
        // change is kept.
        if (Renormalise) {
            Normalise(Spatial.Tangent);
            Normalise(Spatial.Binormal);
            Normalise(Spatial.TangentBinormalCross);
            Normalise(Spatial.Normal);
        }
        // Merging instead of converting keeps members outside the spatial layout, such as bone
        // weights and texture coordinates.
        MergeObject(SpatialVertexLayout, &Spatial, Layout, Vertex);
    }
}

// Flips all triangles in place by exchanging corners 0 and 2, so {4, 7, 9} becomes {9, 7, 4}. The
// order of the triangles does not change, so data stored per triangle still lines up. A trailing
// group of fewer than three indices is left alone.
void ReverseTriangleWinding(tri_topology& Topology) {
    if (Topology.Indices.Count >= 3) {
        for (int32_t First = 0; First + 2 < Topology.Indices.Count; First += 3) {
            int32_t* Triangle = Topology.Indices.Items + First;
            int32_t Swap = Triangle[0];
            Triangle[0] = Triangle[2];
            Triangle[2] = Swap;
        }
    }
    if (Topology.Indices16.Count >= 3) {
        for (int32_t First = 0; First + 2 < Topology.Indices16.Count; First += 3) {
            int16_t* Triangle = Topology.Indices16.Items + First;
            int16_t Swap = Triangle[0];
            Triangle[0] = Triangle[2];
            Triangle[2] = Swap;
        }
    }
    // Corners 0 and 2 trade places: old side 0 (0-1) becomes side 1 (1-2 of the new order),
    // old side 1 becomes side 0, side 2 (2-0) stays.
    if (Topology.SideToNeighborMap.Count >= 3) {
        int32_t* Sides = Topology.SideToNeighborMap.Items;
        for (int32_t First = 0; First + 2 < Topology.SideToNeighborMap.Count; First += 3) {
            // Two separate corrections are needed: the slots for sides 0 and 1 trade places, and
            // then the side numbers stored inside the entries are swapped too, because the
            // neighbouring triangles are flipped as well. Entries {21, -1, 10} become {-1, 21, 10}
            // and then {-1, 20, 10}.
            int32_t Swap = Sides[First];
            Sides[First] = Sides[First + 1];
            Sides[First + 1] = Swap;
            for (int32_t Side = 0; Side < 3; ++Side) {
                SwapSideNumbers(Sides[First + Side]);
            }
        }
    }
}

// Source and Destination may be the same buffer if it has room for the wider form. Widening 2 to 4
// bytes in place, index 1 writes bytes 4 to 7, which held the old indices 2 and 3; going
// backwards, these have been read by then. A rejected width returns before anything is written,
// and Count must not be negative.
bool ConvertIndexWidth(int32_t Count, int32_t FromBytes, const void* Source, int32_t ToBytes,
                       void* Destination) {
    if (!IsIndexWidth(FromBytes)) {
        KOVALT_LOG_ERROR(LogCategoryTopology, "Illegal value for FromBytesPerIndex (%d)",
                         FromBytes);
        return false;
    }
    if (!IsIndexWidth(ToBytes)) {
        KOVALT_LOG_ERROR(LogCategoryTopology, "Illegal value for ToBytesPerIndex (%d)", ToBytes);
        return false;
    }
    const uint8_t* From = static_cast<const uint8_t*>(Source);
    uint8_t* To = static_cast<uint8_t*>(Destination);
    if (FromBytes == ToBytes) {
        std::memmove(To, From, size_t(Count) * size_t(FromBytes));
    } else if (ToBytes < FromBytes) {
        // Front to back: element i is read before any write reaches its bytes.
        for (int32_t Index = 0; Index < Count; ++Index) {
            StoreIndex(To, ToBytes, Index, LoadIndex(From, FromBytes, Index));
        }
    } else {
        // Back to front, so that widening in place reads each element before it is covered.
        for (int32_t Index = Count - 1; Index >= 0; --Index) {
            StoreIndex(To, ToBytes, Index, LoadIndex(From, FromBytes, Index));
        }
    }
    return true;
}

// The 32-bit indices take precedence when present. GetMeshIndices makes the same choice, so its
// pointer and width fit this count; change the two together.
int32_t GetMeshIndexCount(const mesh& Mesh) {
    const tri_topology* Topology = Mesh.PrimaryTopology;
    if (!Topology) {
        return 0;
    }
    return Topology->Indices.Count > 0 ? Topology->Indices.Count : Topology->Indices16.Count;
}

// BytesPerIndex is written on every path and must not be null. A topology with no indices in
// either array reports a width of 2, so check the count before reading through the pointer.
const void* GetMeshIndices(const mesh& Mesh, int32_t* BytesPerIndex) {
    const tri_topology* Topology = Mesh.PrimaryTopology;
    if (!Topology) {
        *BytesPerIndex = 0;
        return nullptr;
    }
    if (Topology->Indices.Count > 0) {
        *BytesPerIndex = 4;
        return Topology->Indices.Items;
    }
    *BytesPerIndex = 2;
    return Topology->Indices16.Items;
}

} // namespace kovalt
