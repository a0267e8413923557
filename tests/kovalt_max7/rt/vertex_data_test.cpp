// Vertex layouts, exact weight sums, the vertex transform, winding reversal and index widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kovalt_max7/rt/kovalt_vertex_data.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"

using namespace kovalt;

namespace {

// Weights must add up to the type's full scale: 255, 65535, 127 or 32767. The expected results are
// those of changing one unit at a time, from the front when the sum is short and from the back
// when it is too large. For {200, 200, 0} the excess is 145: 73 come off the second weight and 72
// off the first, giving {128, 127, 0}, and the zero weight is not touched.
TEST(VertexData, EnsureExactOneNormFillsFromTheFrontAndTakesFromTheBack) {
    struct {
        kovalt_member_type Type;
        std::vector<int32_t> Before;
        std::vector<int32_t> After;
    } const Cases[] = {
        {NormalUInt8Member, {128, 128}, {128, 127}},
        {NormalUInt8Member, {85, 85, 84}, {86, 85, 84}},
        {NormalUInt8Member, {0, 0, 0, 0}, {64, 64, 64, 63}},
        {NormalUInt8Member, {255, 0}, {255, 0}},
        {NormalUInt8Member, {200, 200, 0}, {128, 127, 0}},
        {NormalUInt16Member, {0, 0}, {32768, 32767}},
        {BinormalInt8Member, {0, 0}, {64, 63}},
        {BinormalInt16Member, {20000, 20000}, {16384, 16383}},
    };
    for (const auto& Case : Cases) {
        kovalt_member_definition Member =
            MakeVertexMember(Case.Type, "BoneWeights", int32_t(Case.Before.size()));
        int32_t Size = ScalarElementSize(Case.Type);
        std::vector<uint8_t> Bytes(Case.Before.size() * size_t(Size));
        for (size_t Index = 0; Index < Case.Before.size(); ++Index) {
            // Copies the low bytes of each value, which come first on a little-endian host, to
            // pack the weights at their real width.
            std::memcpy(&Bytes[Index * size_t(Size)], &Case.Before[Index], size_t(Size));
        }
        EnsureExactOneNorm(Member, Bytes.data());
        for (size_t Index = 0; Index < Case.After.size(); ++Index) {
            int32_t Value = 0;
            std::memcpy(&Value, &Bytes[Index * size_t(Size)], size_t(Size));
            // The copy fills only the lower two bytes of a zeroed value, so a negative weight such
            // as -1 would otherwise read as 65535.
            if (Case.Type == BinormalInt16Member) {
                Value = int16_t(Value);
            }
            EXPECT_EQ(Value, Case.After[Index]) << int(Case.Type) << " element " << Index;
        }
    }
    // Reals are left alone; other types are refused with a message.
    float Reals[2] = {0.25f, 0.25f};
    // The two add up to 0.5, so an adjustment would show as a changed value.
    EnsureExactOneNorm(MakeVertexMember(Real32Member, "BoneWeights", 2), Reals);
    EXPECT_EQ(Reals[0], 0.25f);
    kovalt_test::log_capture Log;
    uint8_t Integers[2] = {1, 2};
    EnsureExactOneNorm(MakeVertexMember(UInt8Member, "BoneWeights", 2), Integers);
    // A fatal check, since the next line reads entry 0 and must not run on an empty list.
    ASSERT_EQ(Log.Messages.size(), 1u);
    EXPECT_NE(Log.Messages[0].Text.find("EnsureExactOneNorm called on unsupported type 12"),
              std::string::npos);
    EXPECT_EQ(Integers[1], 2);
}

TEST(VertexData, LayoutQuestions) {
    const kovalt_member_definition Weighted[] = {
        MakeVertexMember(Real32Member, "Position", 3),
        MakeVertexMember(NormalUInt8Member, "BoneWeights", 4),
        MakeVertexMember(UInt8Member, "BoneIndices", 4),
        MakeVertexMember(Real32Member, "Normal", 3),
        MakeVertexMember(Real32Member, "DiffuseColor0", 3),
        MakeVertexMember(Real32Member, "TextureCoordinates0", 2),
        {},
    };
    const kovalt_member_definition IndexOnly[] = {
        MakeVertexMember(Real32Member, "Position", 3),
        MakeVertexMember(UInt32Member, "BoneIndices", 1),
        MakeVertexMember(Real32Member, "Normal", 3),
        MakeVertexMember(Real32Member, "DiffuseColor0", 3),
        MakeVertexMember(Real32Member, "TextureCoordinates0", 2),
        {},
    };
    // The layout has six members but five components: bone weights and bone indices count as one.
    // IndexOnly reaches five with indices alone.
    EXPECT_EQ(GetVertexComponentCount(Weighted), 5);
    EXPECT_EQ(GetVertexComponentCount(IndexOnly), 5);
    EXPECT_EQ(GetVertexComponentCount(nullptr), 0);
    EXPECT_EQ(CountVertexBones(Weighted), 4);
    // Without weights, a single bone index still means one bone.
    EXPECT_EQ(CountVertexBones(IndexOnly), 1);
    EXPECT_EQ(CountVertexBones(SpatialVertexLayout), 0);
    // Channels are the members such as DiffuseColor0 and TextureCoordinates0; position, normal and
    // the bone data are not counted.
    EXPECT_EQ(CountVertexChannels(Weighted), 2);
    EXPECT_EQ(CountVertexChannels(SpatialVertexLayout), 0);
    EXPECT_TRUE(IsStandardVertexComponent("TangentBinormalCross"));
    EXPECT_FALSE(IsStandardVertexComponent("normal")); // case-sensitive
    char Name[VertexChannelNameSize];
    FormatVertexChannelName(Name, TextureCoordinatesChannel, 12);
    EXPECT_STREQ(Name, "TextureCoordinates12");
}

TEST(VertexData, CopyAndSetThroughOtherLayouts) {
    const kovalt_member_definition Layout[] = {
        MakeVertexMember(Real32Member, "Position", 3),
        MakeVertexMember(Real32Member, "DiffuseColor0", 4),
        {},
    };
    // Seven floats per vertex: position in 0 to 2, colour in 3 to 6. Only the second vertex is
    // filled, so a copy from the wrong index would give zeros.
    float Vertices[2][7] = {};
    SetVertexPosition(Layout, Vertices[1], 1, 2, 3);
    SetVertexNormal(Layout, Vertices[1], 9, 9, 9); // the layout has no normal: nothing changes
    // Marks the fourth colour element, which the three-element call below must leave alone.
    Vertices[1][6] = 0.5f;
    const float Colour[3] = {0.1f, 0.2f, 0.3f};
    SetVertexChannel(Layout, Vertices[1], DiffuseColorChannel, 0, Colour);
    EXPECT_EQ(Vertices[1][3], 0.1f);
    EXPECT_EQ(Vertices[1][6], 0.5f); // only three elements are set
    vertex_data Data{};
    Data.Vertices = {Layout, 2, Vertices};
    position_vertex Position{};
    CopyVertexAsLayout(Data, 1, PositionVertexLayout, &Position);
    EXPECT_EQ(Position.Position[2], 3.0f);

    kovalt_test::log_capture Log;
    // The sevens show that a bad index overwrites the destination with defaults and does not leave
    // the old content.
    Position = {{7, 7, 7}};
    // With two vertices the last valid index is 1, so 2 is the first one out of range.
    CopyVertexAsLayout(Data, 2, PositionVertexLayout, &Position);
    EXPECT_EQ(Position.Position[0], 0.0f); // defaults for an index out of range
    CopyVertexAsLayout(Data, 0, nullptr, &Position);
    CopyVertexAsLayout(Data, 0, PositionVertexLayout, nullptr);
    // One message for each of the three bad calls, so the valid copy has logged nothing and the
    // entries are in call order.
    ASSERT_EQ(Log.Messages.size(), 3u);
    EXPECT_NE(Log.Messages[0].Text.find("VertexIndex 2 is out of range [0, 2)"), std::string::npos);
    EXPECT_NE(Log.Messages[1].Text.find("As is not allowed to be 0"), std::string::npos);
    EXPECT_NE(Log.Messages[2].Text.find("Dest is not allowed to be 0"), std::string::npos);
}

TEST(VertexData, TransformMovesPointsAndTurnsDirections) {
    // Scale x by 2 and move by (1, 0, 0): normals go through the inverse transpose.
    const float Translation[3] = {1, 0, 0};
    const float Linear[3][3] = {{2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The caller passes the inverse along with the matrix, and the two must match. The normal
    // (0.6, 0.8, 0) becomes (0.3, 0.8, 0) through it and is then scaled to length 1, about (0.351,
    // 0.936, 0).
    const float Inverse[3][3] = {{0.5f, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    spatial_vertex Vertices[2] = {};
    Vertices[0] = {{1, 1, 1}, {0.6f, 0.8f, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Scaling a zero vector to length 1 would divide by zero, so this vertex checks that such
    // directions are passed over.
    Vertices[1] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    TransformVertices(2, SpatialVertexLayout, Vertices, Translation, Linear, Inverse, true);
    // 1 * 2 + 1 = 3: the scale is applied before the translation.
    EXPECT_FLOAT_EQ(Vertices[0].Position[0], 3);
    EXPECT_FLOAT_EQ(Vertices[0].Position[1], 1);
    float Length = std::hypot(0.3f, 0.8f);
    EXPECT_FLOAT_EQ(Vertices[0].Normal[0], 0.3f / Length);
    EXPECT_FLOAT_EQ(Vertices[0].Normal[1], 0.8f / Length);
    EXPECT_FLOAT_EQ(Vertices[0].Tangent[0], 1); // renormalised after the stretch
    for (float Component : Vertices[1].Normal) {
        EXPECT_EQ(Component, 0.0f); // a zero normal stays zero
    }
    // Members the layout lacks are not added.
    position_vertex Point = {{1, 2, 3}};
    TransformVertices(1, PositionVertexLayout, &Point, Translation, Linear, Inverse, true);
    EXPECT_FLOAT_EQ(Point.Position[0], 3);
}

TEST(VertexData, ReversingWindingTwiceRestoresTheTopology) {
    int32_t Indices[6] = {0, 1, 2, 2, 1, 3};
    int16_t Narrow[6] = {0, 1, 2, 2, 1, 3};
    // Two triangles sharing side 1 of triangle 0 (1-2) and side 0 of triangle 1 (2-1).
    int32_t Sides[6] = {0, 4 * 1 + 0, 2, 4 * 0 + 1, 5, 6};
    // The map is indexed by 3 * triangle + side, but its values are 4 * triangle + neighbouring
    // side. A border side names itself: entry 4, side 1 of triangle 1, holds 4 * 1 + 1 = 5.
    tri_topology Topology{};
    Topology.Indices = {6, Indices};
    // Both index widths are filled, as both must be reversed together with the side map to keep
    // describing the same triangles.
    Topology.Indices16 = {6, Narrow};
    Topology.SideToNeighborMap = {6, Sides};
    ReverseTriangleWinding(Topology);
    // Swapping the first and last corners turns (0, 1, 2) into (2, 1, 0). Sides 0 and 1 change
    // places while side 2 keeps its number.
    EXPECT_EQ(Indices[0], 2);
    EXPECT_EQ(Indices[2], 0);
    EXPECT_EQ(Narrow[3], 3);
    // Corners (2, 1, 0): the shared edge 1-2 is now side 0 of triangle 0 and side 1 of
    // triangle 1, and each still names the other.
    EXPECT_EQ(Sides[0], 4 * 1 + 1);
    EXPECT_EQ(Sides[4], 4 * 0 + 0);
    // This border side must be renumbered as well, or it would seem to border on another side.
    EXPECT_EQ(Sides[1], 4 * 0 + 1); // own side 0 became side 1
    ReverseTriangleWinding(Topology);
    EXPECT_EQ(std::vector<int32_t>(Indices, Indices + 6), (std::vector<int32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(std::vector<int16_t>(Narrow, Narrow + 6), (std::vector<int16_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(std::vector<int32_t>(Sides, Sides + 6), (std::vector<int32_t>{0, 4, 2, 1, 5, 6}));
}

TEST(VertexData, IndexWidthsConvertInPlaceAndRefuseOddWidths) {
    uint32_t Wide[4] = {1, 0x10002, 65535, 7};
    // Source and destination are the same buffer. That works when narrowing from front to back,
    // since each write ends no later than the index being read. The value 0x10002 keeps only its
    // low 16 bits and becomes 2.
    ASSERT_TRUE(ConvertIndexWidth(4, 4, Wide, 2, Wide));
    uint16_t Narrow[4];
    std::memcpy(Narrow, Wide, sizeof Narrow);
    EXPECT_EQ(std::vector<uint16_t>(Narrow, Narrow + 4), (std::vector<uint16_t>{1, 2, 65535, 7}));
    uint32_t Back[4];
    ASSERT_TRUE(ConvertIndexWidth(4, 2, Narrow, 4, Back));
    EXPECT_EQ(Back[2], 65535u); // widening zero-extends
    uint8_t Bytes[4];
    ASSERT_TRUE(ConvertIndexWidth(4, 4, Back, 1, Bytes));
    // Narrowing cuts off the high bits and does not clamp. Here both would give 255, but the 2
    // from 0x10002 above tells them apart.
    EXPECT_EQ(Bytes[2], 255);

    kovalt_test::log_capture Log;
    // A marker: a refused conversion must not write to the destination, even in part.
    Back[0] = 99;
    // The valid widths in this test are 1, 2 and 4. The source width is tried first, then the
    // target width, and each message names the one at fault.
    EXPECT_FALSE(ConvertIndexWidth(4, 3, Narrow, 4, Back));
    EXPECT_FALSE(ConvertIndexWidth(4, 2, Narrow, 8, Back));
    EXPECT_EQ(Back[0], 99u);
    ASSERT_EQ(Log.Messages.size(), 2u);
    EXPECT_NE(Log.Messages[0].Text.find("Illegal value for FromBytesPerIndex (3)"),
              std::string::npos);
    EXPECT_NE(Log.Messages[1].Text.find("Illegal value for ToBytesPerIndex (8)"),
              std::string::npos);
    EXPECT_EQ(Log.Messages[1].Category, LogCategoryTopology);
}

} // namespace
