// The voxel grid: every ray finds what testing every triangle finds, for every kind of query.

#include "kovalt_max7/rt/kovalt_voxel_grid.h"
#include "tests/kovalt_max7/casting/casting_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace kovalt;
using casting_test::real_mesh;
using casting_test::test_random;

namespace {

// Triangle stays -1 when nothing was accepted; Hit means something only otherwise.
struct best_hit {
    int32_t Mesh = -1;
    int32_t Triangle = -1;
    voxel_grid_hit Hit{};
};

// The reference: every triangle of every mesh with the same acceptance rules.
best_hit BruteForce(const std::vector<const real_mesh*>& Meshes, const voxel_grid_query& Query,
                    const float O[3], const float D[3]) {
    best_hit Best;
    // Sign turns the search for the farthest hit into one for the smallest value, so one
    // comparison serves both. Value starts at the worst possible end, and the first accepted hit
    // replaces it: when picking the farthest, a hit at 2 gives -2 < FLT_MAX, and a later one at 5
    // gives -5 < -2.
    float Sign = Query.PickClosest ? 1 : -1, Value = Sign * FLT_MAX;
    for (int32_t M = 0; M < int32_t(Meshes.size()); ++M) {
        const real_mesh& Mesh = *Meshes[size_t(M)];
        for (int32_t T = 0; T < int32_t(Mesh.Triangles.size() / 3); ++T) {
            const float* C[3];
            for (int K = 0; K < 3; ++K) {
                C[K] = &Mesh.Positions[3 * size_t(Mesh.Triangles[3 * size_t(T) + K])];
            }
            voxel_grid_hit Hit;
            bool Behind;
            // Unless front facing triangles are allowed, only those the ray meets from behind
            // count.
            if (!IntersectRayTriangle(O, D, C[0], C[1], C[2], &Hit, &Behind) ||
                (!Query.AllowFrontFacing && !Behind)) {
                continue;
            }
            // The absolute value serves only to rank hits; the floor and ceiling below are tested
            // against the signed distance. A hit at -0.5 thus ranks as 0.5 but is still refused by
            // a floor of 0.
            float H = Query.UseAbsoluteValue ? std::fabs(Hit.T) : Hit.T;
            // Strictly less, so of several hits at the same distance the first triangle in mesh
            // order stays.
            if (Sign * H < Sign * Value && Query.FloorDistance <= Hit.T &&
                Hit.T <= Query.CeilingDistance) {
                Value = H;
                Best = {M, T, Hit};
            }
        }
    }
    return Best;
}

// Frees the grid when the test ends, also through a failed ASSERT. It must not be copied, as both
// copies would free the same grid.
struct grid_holder {
    voxel_grid* Grid = nullptr;
    ~grid_holder() { FreeVoxelGrid(Grid); }
};

void BoundsOf(const std::vector<const real_mesh*>& Meshes, float Low[3], float High[3]) {
    // The box starts inside out, so that the first vertex sets both ends on every axis.
    for (int A = 0; A < 3; ++A) {
        Low[A] = FLT_MAX;
        High[A] = -FLT_MAX;
    }
    for (const real_mesh* Mesh : Meshes) {
        for (size_t I = 0; I < Mesh->Positions.size(); ++I) {
            Low[I % 3] = std::fmin(Low[I % 3], Mesh->Positions[I]);
            High[I % 3] = std::fmax(High[I % 3], Mesh->Positions[I]);
        }
    }
}

// Builds a grid that just encloses the meshes and enters every triangle. Meshes are added in list
// order, so that the mesh numbers in the grid's entries can be compared with the list positions
// BruteForce reports.
voxel_grid* GridOver(const std::vector<const real_mesh*>& Meshes, int32_t Cells) {
    float Low[3], High[3];
    BoundsOf(Meshes, Low, High);
    voxel_grid* Grid = CreateVoxelGrid(int32_t(Meshes.size()), Cells, Cells, Cells, Low, High);
    for (const real_mesh* Mesh : Meshes) {
        // The mesh has to be added first: the index returned here is what ties its triangles to
        // it.
        int32_t Index =
            AddVoxelGridMesh(Grid, Mesh->Triangles.data(), 12, Mesh->Positions.data(), nullptr);
        for (int32_t T = 0; T < int32_t(Mesh->Triangles.size() / 3); ++T) {
            // EXPECT rather than ASSERT, because ASSERT returns without a value and so only works
            // in functions returning void.
            EXPECT_TRUE(AddVoxelGridTriangle(Grid, Index, T));
        }
    }
    return Grid;
}

// Unconnected triangles, each with three vertices of its own, scattered around centres in a cube
// from -5 to 5.
real_mesh RandomSoup(int Count, uint64_t Seed) {
    test_random Random(Seed);
    real_mesh Mesh;
    for (int T = 0; T < Count; ++T) {
        float Centre[3] = {Random.Uniform(-5, 5), Random.Uniform(-5, 5), Random.Uniform(-5, 5)};
        // Every tenth triangle may reach up to 6 from its centre on each axis, the others up to 1.
        float Size = Random.Uniform(0.05f, T % 10 == 0 ? 6.0f : 1.0f); // some span many cells
        for (int K = 0; K < 3; ++K) {
            // Taken before the corner's coordinates are pushed, so the count of vertices so far is
            // the index of the one about to be added.
            Mesh.Triangles.push_back(uint32_t(Mesh.Positions.size() / 3));
            for (int A = 0; A < 3; ++A) {
                Mesh.Positions.push_back(Centre[A] + Random.Uniform(-Size, Size));
            }
        }
    }
    return Mesh;
}

// Used as floor and ceiling these leave the distance unlimited in both directions.
constexpr float Lowest = -FLT_MAX, Highest = FLT_MAX;

// In order: rank by absolute distance, floor, ceiling, pick the closest, allow front facing. The
// fifth entry picks the largest signed distance among triangles seen from behind, the last one the
// same for any facing between 0.25 and 3.
const voxel_grid_query Queries[] = {
    {true, Lowest, Highest, true, false}, // the caster's fallback
    {true, Lowest, Highest, true, true},  // any facing
    {false, Lowest, Highest, true, true}, // signed closest
    {true, Lowest, Highest, false, true}, // farthest
    {false, Lowest, Highest, false, false},
    {true, 0, Highest, true, true},   // nothing behind the origin
    {true, -0.5f, 0.75f, true, true}, // a window around the origin
    {false, 0.25f, 3, false, true},
};

// Casts random rays through the grid and through BruteForce, each with every query above, and
// expects the same outcome.
void CompareWithBruteForce(const std::vector<const real_mesh*>& Meshes, const voxel_grid* Grid,
                           int Rays, uint64_t Seed, float Reach) {
    test_random Random(Seed);
    float Low[3], High[3];
    BoundsOf(Meshes, Low, High);
    int Hits = 0;
    for (int R = 0; R < Rays; ++R) {
        float O[3], D[3];
        for (int A = 0; A < 3; ++A) {
            // Origins lie within the bounds of the meshes, since a ray that starts outside the
            // grid finds nothing, whereas BruteForce would still report hits.
            O[A] = Random.Uniform(Low[A], High[A]);
            D[A] = Random.Uniform(-Reach, Reach); // not normalised: distances scale with it
        }
        for (const voxel_grid_query& Query : Queries) {
            best_hit Want = BruteForce(Meshes, Query, O, D);
            voxel_grid_hit Hit;
            const voxel_grid_entry* Got = CastVoxelGridRay(Grid, Query, O, D, &Hit);
            ASSERT_EQ(Got != nullptr, Want.Triangle >= 0) << "ray " << R;
            if (Got) {
                ++Hits;
                // Compared exactly, without a tolerance: going through the cells may change which
                // triangles are tested, not the distance found.
                EXPECT_EQ(Hit.T, Want.Hit.T) << "ray " << R;
                // Two triangles can lie at the same distance, and the order of the tests then
                // decides which one is reported. Either is accepted, but U and V can be compared
                // only when it is the same triangle.
                if (Got->Triangle != Want.Triangle || Got->Mesh != Want.Mesh) {
                    EXPECT_FLOAT_EQ(Hit.T, Want.Hit.T) << "a different triangle at another "
                                                          "distance, ray "
                                                       << R;
                } else {
                    EXPECT_EQ(Hit.U, Want.Hit.U);
                    EXPECT_EQ(Hit.V, Want.Hit.V);
                }
            }
        }
    }
    // Each ray is cast once per query, eight times in all, so 150 rays could score 1200 hits and
    // must score more than 150.
    EXPECT_GT(Hits, Rays); // the comparison is not empty
}

TEST(voxel_grid, RaysFindWhatEveryTriangleFinds) {
    real_mesh A = RandomSoup(400, 1), B = RandomSoup(300, 2);
    std::vector<const real_mesh*> Meshes = {&A, &B};
    // From a single cell that holds every triangle to cells far smaller than the larger triangles,
    // which then have to be found through many cells.
    for (int32_t Cells : {1, 7, 30}) {
        SCOPED_TRACE(Cells);
        grid_holder Holder;
        Holder.Grid = GridOver(Meshes, Cells);
        ASSERT_NE(Holder.Grid, nullptr);
        CompareWithBruteForce(Meshes, Holder.Grid, 150, 3, 2.0f);
    }
}

TEST(voxel_grid, RaysIntoARealMeshFindWhatEveryTriangleFinds) {
    real_mesh Mesh = casting_test::LoadRealMesh(casting_test::TestModel("OBJ/spider.obj"));
    if (Mesh.Triangles.empty()) {
        GTEST_SKIP() << "assimp-testmodels is not installed";
    }
    std::vector<const real_mesh*> Meshes = {&Mesh};
    grid_holder Holder;
    Holder.Grid = GridOver(Meshes, 40);
    CompareWithBruteForce(Meshes, Holder.Grid, 100, 5, 1.0f);
}

TEST(voxel_grid, EdgeCases) {
    // One triangle facing +z at z = 0, seen from behind by rays going +z.
    real_mesh Mesh;
    Mesh.Positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    Mesh.Triangles = {0, 1, 2};
    std::vector<const real_mesh*> Meshes = {&Mesh};
    float Low[3] = {-1, -1, -1}, High[3] = {2, 2, 2};
    grid_holder Holder;
    // Room for one mesh only, which the end of this test relies on.
    Holder.Grid = CreateVoxelGrid(1, 10, 10, 10, Low, High);
    const voxel_grid_query Any = {true, Lowest, Highest, true, false};
    // The origin is half a unit above the triangle, on the side it faces, and Up leads away from
    // it.
    const float Up[3] = {0, 0, 1}, Inside[3] = {0.2f, 0.3f, 0.5f};
    voxel_grid_hit Hit;
    EXPECT_EQ(CastVoxelGridRay(Holder.Grid, Any, Inside, Up, &Hit), nullptr) << "no mesh yet";
    int32_t Index =
        AddVoxelGridMesh(Holder.Grid, Mesh.Triangles.data(), 12, Mesh.Positions.data(), nullptr);
    ASSERT_EQ(Index, 0);
    ASSERT_TRUE(AddVoxelGridTriangle(Holder.Grid, 0, 0));
    // The triangle lies behind the origin: found by absolute distance, t = -0.5 ...
    ASSERT_NE(CastVoxelGridRay(Holder.Grid, Any, Inside, Up, &Hit), nullptr);
    // 0.5 + t * 1 = 0 at the plane, so t = -0.5.
    EXPECT_FLOAT_EQ(Hit.T, -0.5f);
    EXPECT_FLOAT_EQ(Hit.U, 0.2f); // weight of corner 1 (x)
    EXPECT_FLOAT_EQ(Hit.V, 0.3f); // weight of corner 2 (y)
    // ... and ignored with floor 0 although it is the closest by absolute distance.
    const voxel_grid_query Ahead = {true, 0, Highest, true, false};
    EXPECT_EQ(CastVoxelGridRay(Holder.Grid, Ahead, Inside, Up, &Hit), nullptr);
    // Seen from the front it needs front facing allowed.
    const float Down[3] = {0, 0, -1};
    // Going down, the ray meets the front at t = 0.5, which this query does not allow; the next
    // one differs only in that flag.
    EXPECT_EQ(CastVoxelGridRay(Holder.Grid, Any, Inside, Down, &Hit), nullptr);
    const voxel_grid_query Front = {true, Lowest, Highest, true, true};
    EXPECT_NE(CastVoxelGridRay(Holder.Grid, Front, Inside, Down, &Hit), nullptr);
    // An origin outside the grid finds nothing, even on a line through the triangle.
    const float Outside[3] = {0.2f, 0.3f, -5};
    // The grid starts at z = -1 and the origin is at -5. The line would reach the triangle at t =
    // 5, and the query has no limit, so only the origin's place rules it out.
    EXPECT_EQ(CastVoxelGridRay(Holder.Grid, Front, Outside, Up, &Hit), nullptr);
    // A zero direction finds nothing.
    const float Zero[3] = {0, 0, 0};
    EXPECT_EQ(CastVoxelGridRay(Holder.Grid, Front, Inside, Zero, &Hit), nullptr);
    // The table is full.
    kovalt_test::log_capture Capture;
    // The only place is taken by the first mesh, so the call returns -1 and logs a single message.
    EXPECT_EQ(
        AddVoxelGridMesh(Holder.Grid, Mesh.Triangles.data(), 12, Mesh.Positions.data(), nullptr),
        -1);
    ASSERT_EQ(Capture.Messages.size(), 1u);
    EXPECT_NE(Capture.Messages[0].Text.find("Grid.MeshCount 1 is out of range [0, 1)"),
              std::string::npos);
    EXPECT_EQ(Capture.Messages[0].Level, 3);
    EXPECT_EQ(Capture.Messages[0].Category, 42);
}

TEST(voxel_grid, TriangleIsListedInEveryCellItPassesThroughAndOnlyOnce) {
    real_mesh Mesh;
    Mesh.Positions = {0.05f, 0.05f, 0.05f, 3.95f, 0.5f, 1.0f, 1.0f, 3.9f, 3.95f};
    Mesh.Triangles = {0, 1, 2};
    float Low[3] = {0, 0, 0}, High[3] = {4, 4, 4};
    grid_holder Holder;
    // Eight cells over a length of 4 make cells of side 0.5.
    Holder.Grid = CreateVoxelGrid(1, 8, 8, 8, Low, High);
    AddVoxelGridMesh(Holder.Grid, Mesh.Triangles.data(), 12, Mesh.Positions.data(), nullptr);
    ASSERT_TRUE(AddVoxelGridTriangle(Holder.Grid, 0, 0));
    // Adding it again still reports success; the check for a single entry per cell comes at the
    // end.
    ASSERT_TRUE(AddVoxelGridTriangle(Holder.Grid, 0, 0)); // a second entry is not added twice
    // Points on the triangle: each one's cell must list it.
    test_random Random(9);
    for (int I = 0; I < 2000; ++I) {
        float U = Random.Uniform(0, 1), V = Random.Uniform(0, 1);
        // Folds the unit square onto the triangle, so that the three corner weights are never
        // negative: (0.8, 0.7) becomes (0.2, 0.3).
        if (U + V > 1) {
            U = 1 - U;
            V = 1 - V;
        }
        int32_t Cell[3];
        for (int A = 0; A < 3; ++A) {
            float P = Mesh.Positions[size_t(A)] * (1 - U - V) + Mesh.Positions[3 + size_t(A)] * U +
                      Mesh.Positions[6 + size_t(A)] * V;
            // The corners lie between 0.05 and 3.95 on every axis, and so does any point between
            // them. The cell number thus stays within 0 to 7: 3.95 / 0.5 = 7.9 gives 7.
            Cell[A] = int32_t(
                std::floor((P - Holder.Grid->Minimum[A]) * Holder.Grid->InverseCellSize[A]));
        }
        // Cells are stored with x running fastest, then y, then z: cell (7, 1, 2) is at 7 + 8 +
        // 128 = 143.
        const voxel_grid_cell& C = Holder.Grid->Cells[Cell[0] + 8 * Cell[1] + 64 * Cell[2]];
        ASSERT_NE(C.Head, nullptr);
        // The grid holds one triangle, so a second entry in the list could only be a duplicate of
        // it.
        EXPECT_EQ(C.Head->Next, nullptr);
    }
}

} // namespace
