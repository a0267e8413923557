// Basis conversion of meshes: vertices and morph targets, mirrored winding, bone boxes and
// vertex morph curves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kovalt_max7/rt/kovalt_basis_conversion.h"
#include "kovalt_max7/rt/kovalt_curve.h"
#include "kovalt_max7/rt/kovalt_vertex_data.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"

using namespace kovalt;

namespace {

// Describes frame_vertex to the converter, which receives vertices as a raw pointer plus a count.
// Names, order and the three floats per member must match the struct, and since no member count is
// passed along, the empty last entry closes the list.
const kovalt_member_definition Layout[] = {
    MakeVertexMember(Real32Member, "Position", 3),
    MakeVertexMember(Real32Member, "Normal", 3),
    MakeVertexMember(Real32Member, "Tangent", 3),
    {},
};

struct frame_vertex {
    float Position[3];
    float Normal[3];
    float Tangent[3];
};

// Keeps a curve together with the buffer handed to CurveBuilderWrite. The uint64_t elements give
// that buffer 8-byte alignment.
struct curve_block {
    curve2 Curve{};
    std::vector<uint64_t> Memory;
};

void BuildCurve(curve_block& Block, const kovalt_member_definition* Format, int Degree, int Knots,
                const std::vector<float>& KnotValues, const std::vector<float>& Controls) {
    curve_builder Builder;
    CurveBuilderInit(&Builder, Format, Degree, 3, Knots);
    CurveBuilderSetKnots(&Builder, KnotValues.data());
    CurveBuilderSetControls(&Builder, Controls.data());
    // The division rounds down, so one more word is added to cover the remainder: 20 bytes give 3
    // words, or 24 bytes.
    Block.Memory.resize(size_t(CurveBuilderResultSize(&Builder)) / 8 + 1);
    // ASSERT_NE needs a void function and returns from this helper alone, so the calling test
    // carries on after a failure here.
    ASSERT_NE(CurveBuilderWrite(&Builder, &Block.Curve, Block.Memory.data()), nullptr);
}

// Reads back three floats per knot. Both buffers have room for one knot more than the curve has,
// and the resize drops that spare so that comparisons see just the real controls.
std::vector<float> Controls(const curve2& Curve) {
    int Knots = CurveKnotCountOf(Curve);
    std::vector<float> KnotValues(size_t(Knots) + 1), Values(3 * size_t(Knots) + 3);
    CurveReadKnots(Curve, 0, Knots, KnotValues.data(), Values.data(), nullptr);
    Values.resize(3 * size_t(Knots));
    return Values;
}

TEST(MeshBasisConversion, MirroringMovesVerticesTargetsBoxesAndCurves) {
    frame_vertex Vertices[3] = {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}},
                                {{1, 0, 0}, {0, 0, 1}, {1, 0, 0}},
                                {{0, 2, 3}, {0, 0.6f, 0.8f}, {0, 1, 0}}};
    frame_vertex Target[3] = {{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}}, {}, {}};
    int32_t Indices[3] = {0, 1, 2};
    int32_t Sides[3] = {0, 1, 2};

    curve_block Moving, Still;
    BuildCurve(Moving, DaK32fC32fType, 1, 2, {0, 1}, {1, 2, 3, 4, 5, 6});
    BuildCurve(Still, D3Constant32fType, 0, 1, {0}, {7, 8, 9});
    // The mesh gets these copies of the curve structs, so the checks below read Curves and not
    // Moving or Still. The two blocks still have to outlive the conversion because they own the
    // buffers.
    curve2 Curves[2] = {Moving.Curve, Still.Curve};
    vertex_annotation_set Set{};
    Set.Name = "VertexMorphCurvePosition";
    Set.VertexAnnotations = {Curve2Type, 2, Curves};

    vertex_data Primary{}, Snapshot{};
    Primary.Vertices = {Layout, 3, Vertices};
    Primary.VertexAnnotationSets = {1, &Set};
    Snapshot.Vertices = {Layout, 3, Target};
    morph_target Morph{nullptr, &Snapshot};
    tri_topology Topology{};
    Topology.Indices = {3, Indices};
    Topology.SideToNeighborMap = {3, Sides};
    bone_binding Binding{};
    const float Min[3] = {0, 0, 0}, Max[3] = {1, 2, 3};
    std::copy(Min, Min + 3, Binding.OBBMin);
    std::copy(Max, Max + 3, Binding.OBBMax);
    mesh Mesh{};
    Mesh.PrimaryVertexData = &Primary;
    Mesh.MorphTargets = {1, &Morph};
    Mesh.PrimaryTopology = &Topology;
    Mesh.BoneBindings = {1, &Binding};
    mesh* Meshes[1] = {&Mesh};

    art_tool_info Tool{};
    Tool.UnitsPerMeter = 100;
    // Right cross up gives (0, -1, 0), which equals back, so the tool basis is right-handed. In
    // the target basis right cross up is (0, 0, 1), the opposite of its back, hence the mirror.
    // Both use 100 units per meter, so lengths stay the same.
    const float Right[3] = {1, 0, 0}, Up[3] = {0, 0, 1}, Back[3] = {0, -1, 0};
    std::copy(Right, Right + 3, Tool.RightVector);
    std::copy(Up, Up + 3, Tool.UpVector);
    std::copy(Back, Back + 3, Tool.BackVector);
    file_info File{};
    File.ArtToolInfo = &Tool;
    File.Meshes = {1, Meshes};

    // Left-handed, Y up: (x, y, z) becomes (x, z, y), a mirror.
    kovalt_basis Target_{100, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    kovalt_basis_change Change;
    ASSERT_TRUE(ComputeBasisChange(File, Target_, Change));
    ApplyBasisChange(File, Change, 0.0f, 0.001f,
                     BasisRenormaliseDirections | BasisReverseMirroredWinding);

    // The third vertex has unequal y and z, so a swap shows: (0, 2, 3) becomes (0, 3, 2).
    EXPECT_FLOAT_EQ(Vertices[2].Position[1], 3);
    EXPECT_FLOAT_EQ(Vertices[2].Position[2], 2);
    EXPECT_FLOAT_EQ(Vertices[2].Normal[1], 0.8f);
    EXPECT_FLOAT_EQ(Vertices[2].Normal[2], 0.6f);
    EXPECT_FLOAT_EQ(Vertices[2].Tangent[2], 1);
    EXPECT_FLOAT_EQ(Target[0].Position[1], 3); // morph targets move with the mesh
    EXPECT_FLOAT_EQ(Target[0].Normal[2], 1);
    // A mirror turns triangles inside out, so the corner order is reversed to keep them facing the
    // same way.
    EXPECT_EQ(std::vector<int32_t>(Indices, Indices + 3), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_FLOAT_EQ(Binding.OBBMax[1], 3);
    EXPECT_FLOAT_EQ(Binding.OBBMax[2], 2);
    // The swap applies to each control: (1, 2, 3) becomes (1, 3, 2) and (4, 5, 6) becomes (4, 6,
    // 5).
    EXPECT_EQ(Controls(Curves[0]), (std::vector<float>{1, 3, 2, 4, 6, 5}));
    EXPECT_EQ(Controls(Curves[1]), (std::vector<float>{7, 8, 9})); // constant curves stay

    // Into the tool's own basis nothing mirrors and nothing moves.
    kovalt_basis Same{100, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    // This pass runs on data that is already converted, so the expected values are those the first
    // pass left. A second mirror would bring back index 0 and position 2.
    ASSERT_TRUE(ComputeBasisChange(File, Same, Change));
    ApplyBasisChange(File, Change, 0.0f, 0.001f,
                     BasisRenormaliseDirections | BasisReverseMirroredWinding);
    EXPECT_EQ(Indices[0], 2);
    EXPECT_FLOAT_EQ(Vertices[2].Position[1], 3);
}

} // namespace
