// The vertex proximity search against a search of every vertex, on real meshes.

#include "kovalt_max7/export/kovalt_vertex_proximity.h"
#include "tests/kovalt_max7/casting/casting_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace kovalt;
using casting_test::real_mesh;
using casting_test::test_random;

namespace {

// Count consecutive slots for each "to" vertex, nearest first: slot S of vertex T is at T * Count
// + S. An unused slot holds index -1 and weight 0.
struct proximity_result {
    std::vector<int32_t> Indices;
    std::vector<float> Weights;
};

// Runs the search under test. The buffers start at 99, which is neither an expected index nor an
// expected weight here, so a slot the search forgets to write shows up in the comparison.
proximity_result Search(const std::vector<float>& From, const std::vector<float>& To, float Min,
                        float Max, int32_t Count, bool* Ok = nullptr) {
    // A negative count is passed on to be refused, but must not reach the size: converted to
    // size_t it would ask for a huge buffer.
    size_t Slots = To.size() / 3 * size_t(std::max(Count, 0));
    proximity_result Result{std::vector<int32_t>(Slots, 99), std::vector<float>(Slots, 99)};
    bool Done = FindClosestVertexPositions(int32_t(From.size() / 3), From.data(),
                                           int32_t(To.size() / 3), To.data(), Min, Max, Count,
                                           Result.Indices.data(), Result.Weights.data());
    if (Ok) {
        *Ok = Done;
    }
    return Result;
}

// The reference: sort every "from" vertex by distance.
proximity_result BruteForce(const std::vector<float>& From, const std::vector<float>& To, float Min,
                            float Max, int32_t Count) {
    proximity_result Result;
    for (size_t T = 0; T < To.size() / 3; ++T) {
        std::vector<std::pair<float, int32_t>> Near;
        for (size_t F = 0; F < From.size() / 3; ++F) {
            float Sq = 0;
            for (int A = 0; A < 3; ++A) {
                float D = From[3 * F + size_t(A)] - To[3 * T + size_t(A)];
                Sq += D * D;
            }
            // The maximum is exclusive, and squared distances are compared so that roots are only
            // taken for the weights.
            if (Sq < Max * Max) {
                Near.push_back({Sq, int32_t(F)});
            }
        }
        // Stable, so that of equally distant vertices the one with the lower index comes first, as
        // they were pushed in index order.
        std::stable_sort(Near.begin(), Near.end(),
                         [](const auto& A, const auto& B) { return A.first < B.first; });
        // Once the nearest vertex is closer than Min, only vertices closer than Min stay. The loop
        // cannot empty the list, because the first entry itself passes the test.
        if (!Near.empty() && Near[0].first < Min * Min) {
            while (Near.back().first >= Min * Min) {
                Near.pop_back();
            }
        }
        // This only ever shortens the list; the pair given as filler is never used. It must come
        // before the sum, since the weights relate to the kept vertices alone.
        Near.resize(std::min(Near.size(), size_t(Count)), {0.0f, -1});
        float Sum = 0;
        const size_t FilledCount = Near.size();
        for (const auto& N : Near) {
            Sum += std::sqrt(N.first);
        }
        for (int32_t S = 0; S < Count; ++S) {
            bool Filled = size_t(S) < Near.size();
            Result.Indices.push_back(Filled ? Near[size_t(S)].second : -1);
            float D = Filled ? std::sqrt(Near[size_t(S)].first) : 0;
            // A nearer vertex weighs more: distances 1 and 3 add up to 4 and give 0.75 and 0.25.
            // The weights of N vertices add up to N - 1, not to 1. A lone vertex, or several all
            // at distance 0, would give 0 or divide by zero, so they weigh 1.
            Result.Weights.push_back(!Filled ? 0 : (FilledCount > 1 && Sum != 0 ? 1 - D / Sum : 1));
        }
    }
    return Result;
}

std::vector<float> Displaced(const std::vector<float>& Positions, float Amount, uint64_t Seed) {
    test_random Random(Seed);
    std::vector<float> Out = Positions;
    for (float& P : Out) {
        P += Random.Uniform(-Amount, Amount);
    }
    return Out;
}

// Indices must agree exactly, ties included, while weights may differ by rounding in the roots and
// sums. The final count keeps two results without a single found vertex from passing as equal.
void ExpectSame(const proximity_result& Got, const proximity_result& Want) {
    ASSERT_EQ(Got.Indices.size(), Want.Indices.size());
    int Found = 0;
    for (size_t I = 0; I < Got.Indices.size(); ++I) {
        ASSERT_EQ(Got.Indices[I], Want.Indices[I]) << "slot " << I;
        EXPECT_NEAR(Got.Weights[I], Want.Weights[I], 1e-5f) << "slot " << I;
        Found += Got.Indices[I] >= 0;
    }
    EXPECT_GT(Found, 0);
}

TEST(vertex_proximity, RealMeshAndADisplacedCopyMatchTheFullSearch) {
    real_mesh Mesh = casting_test::LoadRealMesh(casting_test::TestModel("OBJ/spider.obj"));
    if (Mesh.Positions.empty()) {
        GTEST_SKIP() << "assimp-testmodels is not installed";
    }
    // The range is taken over all three axes together, giving one length to which the tolerances
    // below are scaled, whatever units the model uses.
    float Low = 1e30f, High = -1e30f;
    for (float P : Mesh.Positions) {
        Low = std::min(Low, P);
        High = std::max(High, P);
    }
    const float Size = High - Low;
    // Each coordinate moves by at most 0.002 of the size, so a copy lies within 0.002 * sqrt(3),
    // about 0.0035, of its original. That is below the 0.004 minimum of the last case, which
    // therefore takes the minimum branch for every vertex.
    std::vector<float> Copy = Displaced(Mesh.Positions, Size * 0.002f, 4);
    struct search_case {
        float Min, Max;
        int32_t Count;
    };
    const search_case Cases[] = {
        {Size * 1e-5f, Size, 1},
        {Size * 1e-5f, Size * 0.01f, 4},
        {Size * 1e-5f, Size * 0.2f, 16},
        {Size * 0.004f, Size * 0.05f, 3}, // min tolerance bites
    };
    for (const search_case& Case : Cases) {
        SCOPED_TRACE(Case.Count);
        ExpectSame(Search(Mesh.Positions, Copy, Case.Min, Case.Max, Case.Count),
                   BruteForce(Mesh.Positions, Copy, Case.Min, Case.Max, Case.Count));
    }
}

TEST(vertex_proximity, TwoTessellationsOfOneModelMatchTheFullSearch) {
    real_mesh Obj = casting_test::LoadRealMesh(casting_test::TestModel("OBJ/WusonOBJ.obj"));
    real_mesh Ply = casting_test::LoadRealMesh(casting_test::TestModel("PLY/Wuson.ply"));
    if (Obj.Positions.empty() || Ply.Positions.empty()) {
        GTEST_SKIP() << "assimp-testmodels is not installed";
    }
    // Every third vertex of one against the other: a coarser level against a finer one.
    std::vector<float> Coarse;
    // V counts vertices and 3 * V floats: V = 3 copies floats 9 to 11.
    for (size_t V = 0; V < Ply.Positions.size() / 3; V += 3) {
        Coarse.insert(Coarse.end(), Ply.Positions.begin() + long(3 * V),
                      Ply.Positions.begin() + long(3 * V + 3));
    }
    ExpectSame(Search(Obj.Positions, Coarse, 1e-4f, 0.5f, 2),
               BruteForce(Obj.Positions, Coarse, 1e-4f, 0.5f, 2));
}

TEST(vertex_proximity, CountsAndWeights) {
    const std::vector<float> From = {1, 0, 0, -3, 0, 0, 10, 10, 10};
    const std::vector<float> To = {0, 0, 0};
    bool Ok;
    Search(From, To, 0.001f, 1, 17, &Ok);
    EXPECT_FALSE(Ok) << "at most 16 closest vertices";
    Search(From, To, 0.001f, 1, -1, &Ok);
    EXPECT_FALSE(Ok);
    // No slots at all is a valid request, unlike a negative count: it succeeds and writes nothing.
    proximity_result None = Search(From, To, 0.001f, 1, 0, &Ok);
    EXPECT_TRUE(Ok);
    EXPECT_TRUE(None.Indices.empty());
    // Distances 1 and 3: weights 0.75 and 0.25; the third slot stays empty (beyond 5).
    proximity_result Two = Search(From, To, 0.001f, 5, 3, &Ok);
    ASSERT_TRUE(Ok);
    EXPECT_EQ(Two.Indices, (std::vector<int32_t>{0, 1, -1}));
    // These fractions are exact in binary, so the floats can be compared without a tolerance.
    EXPECT_EQ(Two.Weights, (std::vector<float>{0.75f, 0.25f, 0}));
    // With one slot every found vertex weighs 1 whatever its distance.
    proximity_result One = Search(From, {0, 0, 0, 9, 9, 9}, 0.001f, 100, 1, &Ok);
    // The second target, (9, 9, 9), is nearest to vertex 2 at (10, 10, 10).
    EXPECT_EQ(One.Indices, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(One.Weights, (std::vector<float>{1, 1}));
    // A vertex on the spot: only it counts, and weighs 1.
    proximity_result Spot = Search(From, {-3, 0, 0.0001f}, 0.001f, 100, 2, &Ok);
    // Vertex 1 is 0.0001 away, inside the minimum of 0.001, so the others are dropped although
    // they are well within 100, and the second slot stays empty.
    EXPECT_EQ(Spot.Indices, (std::vector<int32_t>{1, -1}));
    EXPECT_EQ(Spot.Weights, (std::vector<float>{1, 0}));
    // All vertices in one plane (a box of zero extent on z) still work.
    proximity_result Flat = Search({0, 0, 0, 2, 0, 0}, {1.5f, 0, 0}, 0.001f, 5, 1, &Ok);
    // From x = 1.5 the vertices are 1.5 and 0.5 away, so the second one wins.
    EXPECT_EQ(Flat.Indices, (std::vector<int32_t>{1}));
}

} // namespace
