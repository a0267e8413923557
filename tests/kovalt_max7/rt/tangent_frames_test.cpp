// Tangent frames through the mesh builder: handedness splits, degenerate texture mappings and
// the merge of coincident vertices by angle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/kovalt_max7/rt/meshes_test_support.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"

using namespace kovalt;
using namespace kovalt_test;

namespace {

// Sends small hand-made meshes through the mesh builder and checks the tangent, binormal and cross
// vectors of the finished vertices. Build adds the triangles, sets the merge limit, builds the
// frames and finishes the mesh, in that order. ExpectFrames then looks the vectors up by member
// name, so the layouts must name them as it does. An empty entry ends each layout.
const kovalt_member_definition FrameLayout[] = {
    MakeVertexMember(Real32Member, "Position", 3),
    MakeVertexMember(Real32Member, "Normal", 3),
    MakeVertexMember(Real32Member, "Tangent", 3),
    MakeVertexMember(Real32Member, "Binormal", 3),
    MakeVertexMember(Real32Member, "TangentBinormalCross", 3),
    MakeVertexMember(Real32Member, "TextureCoordinates0", 2),
    {},
};

// Has the frame members but no texture coordinates, so the builder has nothing to derive texture
// directions from.
const kovalt_member_definition NoCoordinatesLayout[] = {
    MakeVertexMember(Real32Member, "Position", 3),
    MakeVertexMember(Real32Member, "Normal", 3),
    MakeVertexMember(Real32Member, "Tangent", 3),
    MakeVertexMember(Real32Member, "Binormal", 3),
    MakeVertexMember(Real32Member, "TangentBinormalCross", 3),
    {},
};

float Dot(const float* A, const float* B) {
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
}

// Every frame finite; orthonormal for the first Textured vertices, zero in its texture
// directions for the others.
void ExpectFrames(const vertex_data& Data, int32_t Textured) {
    for (int32_t Vertex = 0; Vertex < Data.Vertices.Count; ++Vertex) {
        const float* F = VertexFloats(Data, Vertex, "Tangent");
        const float* S = VertexFloats(Data, Vertex, "Binormal");
        const float* N = VertexFloats(Data, Vertex, "TangentBinormalCross");
        for (int Axis = 0; Axis < 3; ++Axis) {
            // A failed ASSERT leaves only this helper, not the test that called it; the vectors of
            // the remaining vertices then go unchecked.
            ASSERT_TRUE(std::isfinite(F[Axis]) && std::isfinite(S[Axis]) && std::isfinite(N[Axis]));
        }
        // Stands before the branch on purpose: the cross vector has to follow the normal for
        // mirrored and for unmapped vertices too.
        EXPECT_NEAR(Dot(N, VertexFloats(Data, Vertex, "Normal")), 1.0f, 1e-5);
        if (Vertex < Textured) {
            EXPECT_NEAR(Dot(F, F), 1.0f, 1e-5) << Vertex;
            EXPECT_NEAR(Dot(S, S), 1.0f, 1e-5) << Vertex;
            EXPECT_NEAR(Dot(F, S), 0.0f, 1e-5) << Vertex;
            EXPECT_NEAR(Dot(F, N), 0.0f, 1e-5) << Vertex;
        } else {
            // A sum of squares is exactly 0 only when all six components are 0, so no tolerance is
            // used.
            EXPECT_EQ(Dot(F, F) + Dot(S, S), 0.0f) << Vertex;
        }
    }
}

// MergeCosine is the cosine of the largest angle at which coincident vertices share directions;
// the default 0.25 is about 75.5 degrees. It must be set before the frames are built, which is
// when it is used.
built_mesh Build(const kovalt_member_definition* Layout,
                 const std::vector<std::array<float, 3>>& Positions,
                 const std::vector<std::array<corner, 3>>& Triangles, float MergeCosine = 0.25f) {
    mesh_builder* Builder =
        CreateMeshBuilder(int32_t(Positions.size()), int32_t(Triangles.size()), 1, 0, Layout);
    AddMesh(Builder, Positions, Triangles);
    SetBuilderTangentMergeCosine(Builder, MergeCosine);
    EXPECT_TRUE(BuildBuilderTangentFrames(Builder));
    return FinishInto(Builder);
}

TEST(TangentFrames, MirroredQuadSplitsItsSharedVertices) {
    // The second triangle's coordinates mirror the first's across the shared diagonal 0-2.
    built_mesh Mesh =
        Build(FrameLayout, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
              {{{{0, {0, 0, 1}, {0, 0}}, {1, {0, 0, 1}, {1, 0}}, {2, {0, 0, 1}, {1, 1}}}},
               {{{0, {0, 0, 1}, {0, 0}}, {2, {0, 0, 1}, {1, 1}}, {3, {0, 0, 1}, {1, 0}}}}});
    // The first triangle maps u along x and v along y, the second u along y and v along x, so
    // their handedness differs. Corners 0 and 2 are shared with equal data, and each needs a
    // second vertex: 4 + 2 = 6.
    EXPECT_EQ(Mesh.Data->Vertices.Count, 6);
    ExpectFrames(*Mesh.Data, Mesh.Data->Vertices.Count);
    // The split vertices sit where their originals do, in their rings.
    const int32_t* Ring = Mesh.Topology->VertexToVertexMap.Items;
    // The map links vertices at the same position in a circle: one step from 4 reaches its
    // original, the next comes back.
    EXPECT_EQ(Ring[Ring[4]], 4);
    EXPECT_EQ(VertexFloats(*Mesh.Data, 5, "Position")[0],
              VertexFloats(*Mesh.Data, Ring[5], "Position")[0]);
    // Without the mirror nothing splits.
    built_mesh Plain =
        Build(FrameLayout, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
              {{{{0, {0, 0, 1}, {0, 0}}, {1, {0, 0, 1}, {1, 0}}, {2, {0, 0, 1}, {1, 1}}}},
               {{{0, {0, 0, 1}, {0, 0}}, {2, {0, 0, 1}, {1, 1}}, {3, {0, 0, 1}, {0, 1}}}}});
    // Vertex 3 now has coordinates (0, 1), so u follows x and v follows y in both triangles and
    // the shared corners can stay shared.
    EXPECT_EQ(Plain.Data->Vertices.Count, 4);
    ExpectFrames(*Plain.Data, 4);
}

TEST(TangentFrames, MappingsWithoutAreaStayFinite) {
    // Equal coordinates on every corner, and no coordinate channel at all.
    built_mesh Equal = Build(FrameLayout, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                             {{{{0, {0, 0, 1}, {0.5f, 0.5f}},
                                {1, {0, 0, 1}, {0.5f, 0.5f}},
                                {2, {0, 0, 1}, {0.5f, 0.5f}}}}});
    EXPECT_EQ(Equal.Data->Vertices.Count, 3);
    // Zero textured vertices: the coordinates span no area, so the tangent and binormal must be
    // zero instead of the result of a division by zero.
    ExpectFrames(*Equal.Data, 0);
    built_mesh Bare = Build(NoCoordinatesLayout, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                            {{{{0, {0, 0, 1}, {}}, {1, {0, 0, 1}, {}}, {2, {0, 0, 1}, {}}}}});
    ExpectFrames(*Bare.Data, 0);
    // A degenerate triangle beside a mapped one adds nothing to the shared vertices; its own
    // vertex 3 gets no texture directions.
    built_mesh Mixed =
        Build(FrameLayout, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
              {{{{0, {0, 0, 1}, {0, 0}}, {1, {0, 0, 1}, {1, 0}}, {2, {0, 0, 1}, {0, 1}}}},
               {{{1, {0, 0, 1}, {1, 0}}, {3, {0, 0, 1}, {1, 0}}, {2, {0, 0, 1}, {0, 1}}}}});
    // Corners 1 and 3 of the second triangle have equal coordinates, so its mapping is a line
    // without area. It must not cause a split either.
    ASSERT_EQ(Mixed.Data->Vertices.Count, 4);
    // Vertices 1 and 2 belong to both triangles and keep the directions of the mapped one; only
    // vertex 3 is left without.
    ExpectFrames(*Mixed.Data, 3);
}

TEST(TangentFrames, CoincidentVerticesMergeWithinTheAngle) {
    // One angle on each side of the 75 degree limit passed below. cos 75 is about 0.259: at 80
    // degrees the cosine is 0.174, below it, and at 60 degrees it is 0.5, above it.
    struct {
        float Degrees;
        bool Merged;
    } const Cases[] = {{80, false}, {60, true}};
    for (const auto& Case : Cases) {
        float Angle = Case.Degrees * 0.017453292f;
        // The second triangle is the first one turned by the angle about vertex 0: (1, 0) goes to
        // (C, S) and (0, 1) to (-S, C).
        float C = std::cos(Angle), S = std::sin(Angle);
        // Vertex 0 carries a texture seam between the two triangles; their texture directions
        // differ by the angle.
        built_mesh Mesh =
            Build(FrameLayout, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {C, S, 0}, {-S, C, 0}},
                  {{{{0, {0, 0, 1}, {0, 0}}, {1, {0, 0, 1}, {1, 0}}, {2, {0, 0, 1}, {0, 1}}}},
                   {{{0, {0, 0, 1}, {5, 5}}, {3, {0, 0, 1}, {6, 5}}, {4, {0, 0, 1}, {5, 6}}}}},
                  std::cos(75.0f * 0.017453292f));
        // Five positions give six vertices, because position 0 has the coordinates (0, 0) in one
        // triangle and (5, 5) in the other.
        ASSERT_EQ(Mesh.Data->Vertices.Count, 6);
        ExpectFrames(*Mesh.Data, Mesh.Data->Vertices.Count);
        // Vertices 0 and 5 are the two copies at position 0, so their tangents show whether the
        // merge took place.
        float Agreement =
            Dot(VertexFloats(*Mesh.Data, 0, "Tangent"), VertexFloats(*Mesh.Data, 5, "Tangent"));
        if (Case.Merged) {
            EXPECT_NEAR(Agreement, 1.0f, 1e-5) << Case.Degrees;
        } else {
            // Unmerged tangents keep the directions of their own triangles, so their dot product
            // is the cosine of the angle between them.
            EXPECT_NEAR(Agreement, C, 1e-5) << Case.Degrees;
        }
    }
}

} // namespace
