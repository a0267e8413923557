// The mesh builder: welding tolerances, influence selection, material groups, unused vertices,
// adjacency of closed and open meshes, growth past the first capacity.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "tests/kovalt_max7/rt/meshes_test_support.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"

using namespace kovalt;
using namespace kovalt_test;

namespace {

// The empty last entry ends the list. Colour has three components and coordinates two, so alpha
// and the third coordinate have no place in a vertex. It is constexpr so that its size can be
// checked at compile time below.
constexpr kovalt_member_definition SkinnedLayout[] = {
    MakeVertexMember(Real32Member, "Position", 3),
    MakeVertexMember(NormalUInt8Member, "BoneWeights", 2),
    MakeVertexMember(UInt8Member, "BoneIndices", 2),
    MakeVertexMember(Real32Member, "Normal", 3),
    MakeVertexMember(Real32Member, "DiffuseColor0", 3),
    MakeVertexMember(Real32Member, "TextureCoordinates0", 2),
    {},
};

const kovalt_member_definition PlainLayout[] = {
    MakeVertexMember(Real32Member, "Position", 3),
    MakeVertexMember(Real32Member, "Normal", 3),
    MakeVertexMember(Real32Member, "TextureCoordinates0", 2),
    {},
};

// Mirrors SkinnedLayout field by field, 12 + 2 + 2 + 12 + 12 + 8 = 48 bytes. The static_assert
// compares only the total, so the order of the fields has to be kept in step by hand.
struct skinned_vertex {
    float Position[3];
    uint8_t Weights[2];
    uint8_t Bones[2];
    float Normal[3];
    float Colour[3];
    float Coordinates[2];
};
static_assert(sizeof(skinned_vertex) == TypeObjectSize(SkinnedLayout));

// The reference points into the mesh's own data block, so it is valid only while Mesh lives.
// Vertex must be below the vertex count, as nothing checks it here.
const skinned_vertex& Skinned(const built_mesh& Mesh, int32_t Vertex) {
    return static_cast<const skinned_vertex*>(Mesh.Data->Vertices.Objects)[Vertex];
}

// Two triangles over tool vertices 0, 1, 2 and 0, 2, 3 whose corners at vertex 0 differ by
// Delta in one attribute.
int32_t WeldedCount(int32_t Attribute, float Delta) {
    mesh_builder* Builder = CreateMeshBuilder(4, 2, 1, 0, SkinnedLayout);
    for (int32_t Vertex = 0; Vertex < 4; ++Vertex) {
        // No position is set, because the result depends on the corner attributes alone.
        CommitBuilderVertex(Builder);
    }
    for (int32_t Triangle = 0; Triangle < 2; ++Triangle) {
        const int32_t Corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int32_t Corner = 0; Corner < 3; ++Corner) {
            // Vertex 2 is shared as well but its corners stay equal, so the result can only be 4
            // when vertex 0 welds or 5 when it splits.
            float Shift = Triangle == 1 && Corner == 0 ? Delta : 0.0f;
            SetBuilderCornerVertex(Builder, Corner, Corners[Triangle][Corner]);
            SetBuilderCornerNormal(Builder, Corner, Attribute == 0 ? Shift : 0.0f, 0, 1);
            const float Colour[4] = {0.5f, 0.5f, 0.5f, 0.5f + (Attribute == 1 ? Shift : 0.0f)};
            const float Coordinate[4] = {0.25f + (Attribute == 2 ? Shift : 0.0f), 0.75f,
                                         Attribute == 3 ? Shift : 0.0f, 0};
            SetBuilderCornerChannel(Builder, Corner, 0, Colour);
            SetBuilderCornerChannel(Builder, Corner, 1, Coordinate);
        }
        CommitBuilderTriangle(Builder);
    }
    int32_t Count = GetBuilderVertexCount(Builder);
    FreeMeshBuilder(Builder);
    return Count;
}

TEST(MeshBuilder, CornersWeldWithinToleranceAndSplitBeyond) {
    struct {
        const char* What;
        int32_t Attribute; // 0 normal, 1 colour alpha, 2 coordinate u, 3 coordinate w
        float Delta;
        int32_t Vertices;
    } const Cases[] = {
        {"normal 0.0009", 0, 0.0009f, 4}, {"normal 0.002", 0, 0.002f, 5},
        {"alpha not stored", 1, 0.5f, 4}, {"u 0.0009", 2, 0.0009f, 4},
        {"u 0.002", 2, 0.002f, 5},        {"w not stored", 3, 0.5f, 4},
    };
    // Deltas of 0.0009 and 0.002 bracket the tolerance from both sides. Alpha and w differ by a
    // full 0.5 yet must not split, because SkinnedLayout does not store them and the resulting
    // vertices would be identical.
    for (const auto& Case : Cases) {
        EXPECT_EQ(WeldedCount(Case.Attribute, Case.Delta), Case.Vertices) << Case.What;
    }
}

TEST(MeshBuilder, SplitVerticesFollowTheToolVerticesAndJoinTheirRing) {
    mesh_builder* Builder = CreateMeshBuilder(3, 3, 1, 0, PlainLayout);
    // Three triangles over the same vertices with three different normals at each corner.
    AddMesh(Builder, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
            {{{{0, {0, 0, 1}, {}}, {1, {0, 0, 1}, {}}, {2, {0, 0, 1}, {}}}},
             {{{0, {0, 1, 0}, {}}, {1, {0, 1, 0}, {}}, {2, {0, 1, 0}, {}}}},
             {{{0, {1, 0, 0}, {}}, {1, {1, 0, 0}, {}}, {2, {1, 0, 0}, {}}}}});
    // No two corners agree, so the three tool vertices gain six splits: triangle 1 creates 3, 4
    // and 5, triangle 2 creates 6, 7 and 8.
    ASSERT_EQ(GetBuilderVertexCount(Builder), 9);
    // Vertex 0's ring is 0 -> 3 -> 6 -> 0; the splits of a triangle come in corner order.
    const int32_t* Ring = GetBuilderVertexRing(Builder);
    EXPECT_EQ(Ring[0], 3);
    EXPECT_EQ(Ring[3], 6);
    EXPECT_EQ(Ring[6], 0);
    // Vertex 7 is corner 1 of triangle 2 and so goes back to tool vertex 1. Vertex 8 below was
    // likewise created by triangle 2.
    EXPECT_EQ(GetBuilderSourceVertex(Builder, 7), 1);
    EXPECT_EQ(GetBuilderVertexCreators(Builder)[8], 2);
    // FinishInto frees the builder, so Ring and the other builder queries must be done with before
    // this line.
    built_mesh Mesh = FinishInto(Builder);
    EXPECT_EQ(VertexFloats(*Mesh.Data, 5, "Position")[1], 1.0f); // split from vertex 2
    EXPECT_EQ(VertexFloats(*Mesh.Data, 5, "Normal")[1], 1.0f);
}

TEST(MeshBuilder, StrongestInfluencesAreKeptAndSumExactlyToOne) {
    struct {
        const char* What;
        std::vector<std::pair<int32_t, float>> Influences;
        uint8_t Weights[2];
        uint8_t Bones[2];
    } const Cases[] = {
        {"four equal", {{0, 0.25f}, {1, 0.25f}, {2, 0.25f}, {3, 0.25f}}, {128, 127}, {0, 1}},
        {"no weight", {}, {255, 0}, {0, 0}},
        {"zero and negative", {{2, 0.0f}, {3, -1.0f}}, {255, 0}, {0, 0}},
        {"strongest two", {{0, 0.1f}, {1, 0.6f}, {2, 0.3f}}, {170, 85}, {1, 2}},
        {"summed per bone", {{3, 0.2f}, {1, 0.3f}, {3, 0.2f}}, {146, 109}, {3, 1}},
        {"one bone", {{2, 0.4f}}, {255, 0}, {2, 0}},
    };
    // Kept weights are rescaled to add up to 255. In "strongest two", 0.6 and 0.3 become 0.6 / 0.9
    // * 255 = 170 and 85. In "summed per bone", bone 3 totals 0.4 against 0.3, giving 146 and 109.
    // Four equal weights would give 127.5 each, so the first takes 128 and the second the
    // remainder. Without a positive weight, bone 0 gets everything.
    for (const auto& Case : Cases) {
        mesh_builder* Builder = CreateMeshBuilder(1, 0, 1, 4, SkinnedLayout);
        SetBuilderPosition(Builder, 1, 2, 3);
        for (const auto& [Bone, Weight] : Case.Influences) {
            AddBuilderBoneWeight(Builder, Bone, Weight);
        }
        // At 1.0 this outweighs every influence in the table, so letting it through would change
        // the result of each case.
        AddBuilderBoneWeight(Builder, 9, 1.0f); // outside the skin: ignored
        CommitBuilderVertex(Builder);
        built_mesh Mesh = FinishInto(Builder);
        const skinned_vertex& Vertex = Skinned(Mesh, 0);
        EXPECT_EQ(Vertex.Weights[0], Case.Weights[0]) << Case.What;
        EXPECT_EQ(Vertex.Weights[1], Case.Weights[1]) << Case.What;
        EXPECT_EQ(Vertex.Bones[0], Case.Bones[0]) << Case.What;
        EXPECT_EQ(Vertex.Bones[1], Case.Bones[1]) << Case.What;
        EXPECT_EQ(Vertex.Position[2], 3.0f);
        // A vertex no triangle uses keeps its position and weights and is in no ring.
        EXPECT_EQ(Mesh.Topology->VertexToVertexMap.Items[0], -1);
        EXPECT_EQ(Mesh.Topology->VertexToTriangleMap.Items[0], -1);
        // Normals come from triangle corners, and this vertex has none, so its normal stays zero.
        EXPECT_EQ(Vertex.Normal[2], 0.0f);
    }
}

TEST(MeshBuilder, MaterialGroupsAscendWithTrianglesInReverseCommitOrder) {
    mesh_builder* Builder = CreateMeshBuilder(4, 3, 3, 0, PlainLayout);
    AddMesh(Builder, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
            {{{{0, {0, 0, 1}, {}}, {1, {0, 0, 1}, {}}, {2, {0, 0, 1}, {}}}},
             {{{2, {0, 0, 1}, {}}, {1, {0, 0, 1}, {}}, {3, {0, 0, 1}, {}}}},
             {{{0, {0, 0, 1}, {}}, {2, {0, 0, 1}, {}}, {3, {0, 0, 1}, {}}}}},
            {2, 0, 0});
    built_mesh Mesh = FinishInto(Builder);
    const tri_topology& Topology = *Mesh.Topology;
    // Materials are 2, 0, 0. Material 1 has no triangles and gets no group, so the second group is
    // material 2 and starts after the two triangles of material 0.
    ASSERT_EQ(Topology.Groups.Count, 2);
    EXPECT_EQ(Topology.Groups.Items[0].MaterialIndex, 0);
    EXPECT_EQ(Topology.Groups.Items[0].TriFirst, 0);
    EXPECT_EQ(Topology.Groups.Items[0].TriCount, 2);
    EXPECT_EQ(Topology.Groups.Items[1].MaterialIndex, 2);
    EXPECT_EQ(Topology.Groups.Items[1].TriFirst, 2);
    EXPECT_EQ(Topology.Groups.Items[1].TriCount, 1);
    std::vector<int32_t> Indices(Topology.Indices.Items, Topology.Indices.Items + 9);
    // Material 0 lists triangle 2 (0, 2, 3) before triangle 1 (2, 1, 3), then material 2 has
    // triangle 0. All normals are equal, so nothing splits and the indices are the tool vertices.
    EXPECT_EQ(Indices, (std::vector<int32_t>{0, 2, 3, 2, 1, 3, 0, 1, 2}));
    EXPECT_EQ(Topology.Indices16.Count, 0);
    EXPECT_EQ(Topology.BonesForTriangle.Count, 0);
}

// Side code of each side from the neighbour map, checked for symmetry.
void ExpectMutualNeighbours(const tri_topology& Topology) {
    for (int32_t Side = 0; Side < Topology.SideToNeighborMap.Count; ++Side) {
        // The map is indexed by 3 * triangle + side but stores 4 * triangle + side. Index 5 is
        // triangle 1, side 2, which has code 6, and decoding 6 leads back to index 5.
        int32_t Code = 4 * (Side / 3) + Side % 3;
        int32_t Neighbour = Topology.SideToNeighborMap.Items[Side];
        // Stops before a negative code could be used as an index below.
        ASSERT_GE(Neighbour, 0);
        // Holds for paired sides and for border sides that name themselves, but not for an edge
        // shared by three triangles, whose links run in a circle.
        int32_t Back = Topology.SideToNeighborMap.Items[3 * (Neighbour / 4) + Neighbour % 4];
        EXPECT_EQ(Back, Code) << "side " << Side;
    }
}

TEST(MeshBuilder, AdjacencyOfClosedAndOpenMeshes) {
    // A tetrahedron with a texture seam: corners of vertex 0 split, adjacency still closes.
    {
        mesh_builder* Builder = CreateMeshBuilder(4, 4, 1, 0, PlainLayout);
        AddMesh(Builder, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                {{{{0, {0, 0, -1}, {0, 0}}, {2, {0, 0, -1}, {}}, {1, {0, 0, -1}, {}}}},
                 {{{0, {0, -1, 0}, {0.5f, 0}}, {1, {0, -1, 0}, {}}, {3, {0, -1, 0}, {}}}},
                 {{{0, {-1, 0, 0}, {0.7f, 0}}, {3, {-1, 0, 0}, {}}, {2, {-1, 0, 0}, {}}}},
                 {{{1, {1, 1, 1}, {}}, {2, {1, 1, 1}, {}}, {3, {1, 1, 1}, {}}}}});
        built_mesh Mesh = FinishInto(Builder);
        // Four triangles with three sides each. The face normals differ, so corners split at each
        // vertex, and sides can be matched only through the tool vertices behind them.
        ASSERT_EQ(Mesh.Topology->SideToNeighborMap.Count, 12);
        for (int32_t Side = 0; Side < 12; ++Side) {
            int32_t Neighbour = Mesh.Topology->SideToNeighborMap.Items[Side];
            EXPECT_NE(Neighbour / 4, Side / 3) << "side " << Side; // always another triangle
        }
        ExpectMutualNeighbours(*Mesh.Topology);
    }
    // An open quad: the diagonal pairs up, the border sides are their own neighbours.
    {
        mesh_builder* Builder = CreateMeshBuilder(4, 2, 1, 0, PlainLayout);
        AddMesh(Builder, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                {{{{0, {0, 0, 1}, {}}, {1, {0, 0, 1}, {}}, {2, {0, 0, 1}, {}}}},
                 {{{0, {0, 0, 1}, {}}, {2, {0, 0, 1}, {}}, {3, {0, 0, 1}, {}}}}});
        built_mesh Mesh = FinishInto(Builder);
        // Group order puts triangle 1 (0, 2, 3) first: its side 0 (0-2) meets side 2 of the
        // other (2-0).
        const int32_t* Sides = Mesh.Topology->SideToNeighborMap.Items;
        // Border sides carry their own code, 1, 2, 4 and 5, not a negative value. The diagonal
        // pairs index 0 (code 0) with index 5 (code 6).
        EXPECT_EQ(std::vector<int32_t>(Sides, Sides + 6),
                  (std::vector<int32_t>{4 * 1 + 2, 1, 2, 4, 5, 4 * 0 + 0}));
    }
    // Three triangles on one edge form a cycle in insertion order.
    {
        mesh_builder* Builder = CreateMeshBuilder(5, 3, 3, 0, PlainLayout);
        AddMesh(Builder, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                {{{{0, {0, 0, 1}, {}}, {1, {0, 0, 1}, {}}, {2, {0, 0, 1}, {}}}},
                 {{{1, {0, 0, 1}, {}}, {0, {0, 0, 1}, {}}, {3, {0, 0, 1}, {}}}},
                 {{{0, {0, 0, 1}, {}}, {1, {0, 0, 1}, {}}, {4, {0, 0, 1}, {}}}}},
                {0, 1, 2});
        // Materials 0, 1 and 2 put each triangle in a group of its own, which keeps commit order;
        // within one group the order would be reversed.
        built_mesh Mesh = FinishInto(Builder);
        const int32_t* Sides = Mesh.Topology->SideToNeighborMap.Items;
        // Side 0 of each triangle is the shared edge 0-1, found at indices 0, 3 and 6. The links
        // go from triangle 0 to 1 to 2 and back to 0, although triangle 1 runs along the edge the
        // other way.
        EXPECT_EQ(Sides[0], 4 * 1 + 0);
        EXPECT_EQ(Sides[3], 4 * 2 + 0);
        EXPECT_EQ(Sides[6], 4 * 0 + 0);
    }
}

TEST(MeshBuilder, GrowsPastItsFirstCapacityWithoutLosingVertices) {
    // One fan vertex used by 3000 triangles, each with a normal of its own.
    const int32_t Triangles = 3000;
    mesh_builder* Builder = CreateMeshBuilder(Triangles + 2, Triangles, 1, 0, PlainLayout);
    for (int32_t Vertex = 0; Vertex < Triangles + 2; ++Vertex) {
        SetBuilderPosition(Builder, float(Vertex), 0, 0);
        CommitBuilderVertex(Builder);
    }
    for (int32_t Triangle = 0; Triangle < Triangles; ++Triangle) {
        for (int32_t Corner = 0; Corner < 3; ++Corner) {
            // Triangle T uses vertices 0, T + 1 and T + 2, so the last one reaches index Triangles
            // + 1 and the builder needs Triangles + 2 vertices.
            SetBuilderCornerVertex(Builder, Corner, Corner == 0 ? 0 : Triangle + Corner);
            // Neighbouring triangles differ by 0.01 in x, well above the 0.002 that already splits
            // a vertex.
            SetBuilderCornerNormal(Builder, Corner, 0.01f * float(Triangle), 0, 1);
        }
        CommitBuilderTriangle(Builder);
    }
    // Corner 0 splits 2999 times; corners 1 and 2 of neighbouring triangles differ as well.
    std::set<std::pair<int32_t, int32_t>> Expected;
    // Counts the expected vertices independently as distinct pairs of tool vertex and normal. All
    // 3 * 3000 = 9000 pairs differ: 3002 tool vertices and 5998 splits.
    for (int32_t Triangle = 0; Triangle < Triangles; ++Triangle) {
        for (int32_t Corner = 0; Corner < 3; ++Corner) {
            Expected.insert({Corner == 0 ? 0 : Triangle + Corner, Triangle});
        }
    }
    EXPECT_EQ(GetBuilderVertexCount(Builder), int32_t(Expected.size()));
    built_mesh Mesh = FinishInto(Builder);
    for (int32_t Vertex = 0; Vertex < Mesh.Data->Vertices.Count; ++Vertex) {
        int32_t Tool = Vertex;
        // Split vertices are numbered after the tool vertices, so following the ring until the
        // index drops below Triangles + 2 finds the original. Every ring contains its tool vertex,
        // so the walk ends.
        while (Tool >= Triangles + 2) {
            Tool = Mesh.Topology->VertexToVertexMap.Items[Tool];
        }
        // Each tool vertex was placed at x equal to its own index, so a vertex lost or mixed up
        // while the storage grew shows as a wrong x.
        EXPECT_EQ(VertexFloats(*Mesh.Data, Vertex, "Position")[0], float(Tool));
    }
}

TEST(MeshBuilder, ComponentNamesAreCheckedAndStoredAsStrings) {
    mesh_builder* Builder = CreateMeshBuilder(0, 0, 1, 0, PlainLayout);
    const char* Names[3] = {"where", nullptr, "uv"};
    kovalt_test::log_capture Log;
    // PlainLayout has three components, counted as layout entries and not as single floats, so two
    // names are rejected with a logged check and the builder stays usable.
    SetBuilderComponentNames(Builder, 2, Names);
    ASSERT_EQ(Log.Messages.size(), 1u);
    EXPECT_NE(Log.Messages[0].Text.find(
                  "ChannelCount == GetVertexComponentCount(Builder.VertexType) was not true"),
              std::string::npos);
    EXPECT_EQ(Log.Messages[0].Category, LogCategoryMesh);
    SetBuilderComponentNames(Builder, 3, Names);
    built_mesh Mesh = FinishInto(Builder);
    ASSERT_EQ(Mesh.Data->VertexComponentNames.Count, 3);
    EXPECT_STREQ(Mesh.Data->VertexComponentNames.Items[0].String, "where");
    // The null name is stored as a real string, so readers of the names need no null check.
    EXPECT_STREQ(Mesh.Data->VertexComponentNames.Items[1].String, "");
    EXPECT_EQ(Mesh.Data->Vertices.Count, 0);
    // Even without vertices the finished data carries its vertex type, so the layout can still be
    // read from it.
    EXPECT_TRUE(TypesMatch(Mesh.Data->Vertices.Type, PlainLayout, nullptr, nullptr));
    // A builder that could not be made finishes into nothing.
    vertex_data* Data = nullptr;
    tri_topology* Topology = nullptr;
    FinishMeshBuilder(nullptr, nullptr, nullptr, &Data, &Topology);
    EXPECT_EQ(Data, nullptr);
    // A negative count is refused with null, which FinishMeshBuilder accepts as shown above, so a
    // caller can pass a failed builder on.
    EXPECT_EQ(CreateMeshBuilder(-1, 0, 0, 0, PlainLayout), nullptr);
}

} // namespace
