// B-spline evaluation, curve sampling and the solver.
#include "curve_test_support.h"

#include "kovalt_max7/rt/kovalt_bspline.h"
#include "kovalt_max7/rt/kovalt_bspline_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace kovalt;
using kovalt_test::BuildCurve;

namespace {

// Fits sampled tracks with B-splines, rebuilds curves from the resulting knots and controls, and
// checks them against hand-worked values or the original samples. Fit drives the solver directly
// for one chosen format, while FitTrackOf goes through FitTrack, which picks among candidate
// formats and may reduce a track to a constant or the identity. Both take interleaved samples
// spaced 1/30 second apart and own the buffers the fit writes to. LargestError and CountKnotsAt
// then judge a result by sampling the rebuilt curve or by counting repeated knots. The evaluation
// and sampling tests need no solver and use small curves written out by hand.
struct solver_deleter {
    void operator()(bspline_solver* solver) const { FreeBSplineSolver(solver); }
};
using solver_ptr = std::unique_ptr<bspline_solver, solver_deleter>;

struct fit_result {
    int KnotCount = 0;
    bool Success = false;
    int64_t Size = 0;
    std::vector<float> Knots;
    std::vector<float> Controls;
};

// Creates a solver for this one call and sizes the buffers for degree 3 whatever degree is asked
// for, so the same setup serves degrees 0 to 3. The default jump and crease tolerances are too
// large for any test track to reach.
fit_result Fit(const std::vector<float>& samples, int dimension, int degree, int flags,
               float tolerance, float jumpTolerance = 1e30f, float creaseTolerance = 1e30f,
               int format = CurveFormatDaK32fC32f, int64_t sizeLimit = 0) {
    // Samples are interleaved, so 600 floats in dimension 3 are 200 samples.
    const int count = static_cast<int>(samples.size()) / dimension;
    solver_ptr solver(CreateBSplineSolver(3, count, 9));
    fit_result result;
    result.Knots.resize(BSplineMaximumKnotCount(3, count));
    result.Controls.resize(result.Knots.size() * dimension);
    result.KnotCount =
        FitCurve(solver.get(), 1.0f / 30.0f, count, samples.data(), flags, tolerance, jumpTolerance,
                 creaseTolerance, dimension, degree, CurveFormatType(format), result.Knots.data(),
                 result.Controls.data(), sizeLimit, &result.Success, &result.Size);
    // Cut the buffers to what was fitted. The zero-filled rest would otherwise be counted as knots
    // at time 0 and break comparisons of the whole knot vector.
    result.Knots.resize(result.KnotCount);
    // There is one control of dimension floats for each knot.
    result.Controls.resize(static_cast<size_t>(result.KnotCount) * dimension);
    return result;
}

// Largest distance between the samples and a curve evaluated at the sample times.
float LargestError(const curve2& curve, const std::vector<float>& samples, int dimension,
                   float spacing, bool quaternion) {
    float largest = 0.0f;
    const int count = static_cast<int>(samples.size()) / dimension;
    for (int j = 0; j < count; ++j) {
        // Nine floats hold the largest dimension the curve functions accept.
        float value[9];
        SampleCurve(dimension, quaternion, false, false, curve, 0.0f, -1, j * spacing, value,
                    nullptr);
        float error = 0.0f;
        if (quaternion) {
            float dot = 0.0f;
            for (int c = 0; c < dimension; ++c) {
                dot += value[c] * samples[j * dimension + c];
            }
            // The dot product keeps its sign, so a unit quaternion that matches gives 0, but the
            // same rotation stored with the opposite sign gives a dot of -1 and an error of 2.
            error = std::fabs(1.0f - dot);
        } else {
            for (int c = 0; c < dimension; ++c) {
                const float d = value[c] - samples[j * dimension + c];
                error += d * d;
            }
            error = std::sqrt(error);
        }
        largest = std::max(largest, error);
    }
    return largest;
}

// Counts how often a knot is repeated at one time. The margin of 1e-5 absorbs float rounding and
// is far below the sample spacing of 1/30, so knots on neighbouring samples are not mixed in.
int CountKnotsAt(const fit_result& fit, float time) {
    int count = 0;
    for (float k : fit.Knots) {
        count += std::fabs(k - time) < 1e-5f ? 1 : 0;
    }
    return count;
}

} // namespace

TEST(BSplineEvaluation, DegreesInterpolateTheirWindow) {
    // Degree 1 is linear between its two controls.
    const float linearKnots[2] = {1.0f, 3.0f};
    const float linearControls[2] = {10.0f, 20.0f};
    float value = 0.0f;
    // Time 2.5 is three quarters of the way from 1 to 3, and three quarters of the way from 10 to
    // 20 is 17.5.
    ASSERT_TRUE(EvaluateCurveWindow(1, 1, false, linearKnots, linearControls, 2.5f, &value));
    EXPECT_FLOAT_EQ(value, 17.5f);
    // Uniform cubic at the middle of its interval: (1, 23, 23, 1) / 48 weights.
    const float cubicKnots[6] = {0, 1, 2, 3, 4, 5};
    // A cubic window has four controls and six knots, and the evaluated interval is the middle
    // one, from 2 to 3. Only the third control is nonzero, so the result is its weight alone: 48 *
    // 23 / 48 = 23.
    const float cubicControls[4] = {0.0f, 0.0f, 48.0f, 0.0f};
    ASSERT_TRUE(EvaluateCurveWindow(3, 1, false, cubicKnots, cubicControls, 2.5f, &value));
    EXPECT_FLOAT_EQ(value, 23.0f);
    // Degree 0 returns the control, even with the quaternion flag.
    const float q[4] = {0.0f, 0.0f, 0.0f, 2.0f};
    float out[4];
    // No knots are passed because degree 0 has no interval to blend over. The control has length 2
    // on purpose: normalising it would return 1 instead.
    ASSERT_TRUE(EvaluateCurveWindow(0, 4, true, nullptr, q, 0.0f, out));
    EXPECT_EQ(out[3], 2.0f);
}

TEST(BSplineEvaluation, CombinationsAndTheirMessages) {
    struct combination {
        int Degree;
        int Dimension;
        bool Quaternion;
        const char* Message; // null: evaluates
    };
    const combination combinations[] = {
        {2, 9, false, nullptr},
        {3, 1, false, nullptr},
        {0, 2, false, nullptr},
        {2, 4, true, nullptr},
        {2, 5, false, "Unrecognized degree/dimension combination (2/5)"},
        {1, 9, true, "Unrecognized degree/dimension combination (1/9)"},
        {4, 3, false, "Degree 4 is out of range [0, 4)"},
        {1, 10, false, "Dimension 10 is out of range [0, 10)"},
    };
    const float knots[6] = {0, 1, 2, 3, 4, 5};
    // Room for the four controls of a cubic in ten dimensions, so even the rejected dimension 10
    // has backing data.
    float controls[4 * 10];
    for (int i = 0; i < 40; ++i) {
        // With equal controls the expected value is 0.5 for any blend weights that sum to one, so
        // one check serves every degree.
        controls[i] = 0.5f; // a unit quaternion in dimension 4
    }
    for (const auto& c : combinations) {
        // A new capture for each combination keeps the message of a rejected case from failing the
        // empty-log check of a later one.
        kovalt_test::log_capture log;
        float output[10];
        for (float& o : output) {
            // A marker that no evaluation here can produce, so a write to the output by a refused
            // call shows up.
            o = -7.0f;
        }
        const bool evaluated =
            EvaluateCurveWindow(c.Degree, c.Dimension, c.Quaternion, knots, controls, 2.5f, output);
        SCOPED_TRACE(testing::Message() << c.Degree << "/" << c.Dimension);
        if (c.Message) {
            EXPECT_FALSE(evaluated);
            EXPECT_TRUE(log.Contains(c.Message));
            EXPECT_EQ(output[0], -7.0f); // left unchanged
        } else {
            EXPECT_TRUE(evaluated);
            EXPECT_TRUE(log.Messages().empty());
            // The last component is checked because it shows that the whole dimension was written.
            EXPECT_NEAR(output[c.Dimension - 1], 0.5f, 1e-6f);
        }
    }
}

TEST(BSplineEvaluation, QuaternionWindowIsMadeSignContinuous) {
    // The same rotation stored with alternating signs, as independent sampling may give it.
    std::vector<float> knots, controls;
    for (int k = 0; k < 6; ++k) {
        // The half angle runs from 0 to 0.5, so the smallest cosine among the keys is cos(0.5) =
        // 0.878. That is why 0.85 works below as the lower bound for the fourth component.
        const float half = 0.1f * k;
        const float sign = (k % 2) ? -1.0f : 1.0f;
        knots.push_back(static_cast<float>(k));
        controls.insert(controls.end(), {0.0f, 0.0f, sign * std::sin(half), sign * std::cos(half)});
    }
    const auto built = BuildCurve(CurveFormatDaK32fC32f, 2, 4, knots, controls);
    // The step of 0.125 is exact in binary, so the loop does reach the last knot at 5.
    for (float t = 0.0f; t <= 5.0f; t += 0.125f) {
        float q[4];
        SampleCurve(4, true, false, false, built.Curve, 0.0f, -1, t, q, nullptr);
        const float length = std::sqrt(q[2] * q[2] + q[3] * q[3]);
        // Blending unit quaternions shortens them slightly: halfway between two keys 0.1 radians
        // apart the length is cos(0.05) = 0.99875. Blending keys of opposite sign would instead
        // fall far outside this tolerance.
        EXPECT_NEAR(length, 1.0f, 2e-3f) << "t " << t;
        EXPECT_GT(std::fabs(q[3]), 0.85f) << "t " << t; // never blends through zero
    }
}

TEST(BSplineSampling, ConstantIdentityAndLoopWindows) {
    const float identity[3] = {0.0f, 0.0f, 0.0f};
    const auto constant = BuildCurve(CurveFormatD3Constant32f, 0, 3, {}, {1, 2, 3});
    const auto identityCurve = BuildCurve(CurveFormatDaIdentity, 0, 3, {}, {});
    // Filled with a value that neither curve returns, so an output left unwritten is noticed.
    float value[3] = {9, 9, 9};
    SampleCurve(3, false, false, false, constant.Curve, 0.0f, -1, 5.0f, value, identity);
    EXPECT_EQ(value[2], 3.0f);
    // This curve has no controls, so the result must come from the identity argument. The buffer
    // still holds 3 from the constant curve, which would fail the check.
    SampleCurve(3, false, false, false, identityCurve.Curve, 0.0f, -1, 5.0f, value, identity);
    EXPECT_EQ(value[2], 0.0f);
    // Raw keyframes hold from one key to the next.
    const auto keys = BuildCurve(CurveFormatDaKeyframes32f, 0, 1, {}, {5, 6, 7});
    // A time within rounding distance of the next key counts as that key, so 0.9999999 gives 6 and
    // not 5. Times before the first key or after the last hold the end values.
    for (const auto& [time, expected] : {std::pair{0.0f, 5.0f},
                                         {0.9999999f, 6.0f},
                                         {1.5f, 6.0f},
                                         {2.0f, 7.0f},
                                         {9.0f, 7.0f},
                                         {-3.0f, 5.0f}}) {
        float key = 0.0f;
        SampleCurve(1, false, false, false, keys.Curve, 0.0f, -1, time, &key, nullptr);
        EXPECT_EQ(key, expected) << "time " << time;
    }
    // A closed linear loop 0 -> 1 -> 0 over 2 seconds: past the end wraps to the start.
    const auto loop = BuildCurve(CurveFormatDaK32fC32f, 2, 1, {0, 1, 2}, {0, 1, 0});
    float open = 0.0f, looped = 0.0f;
    // At 1.9 the window of a degree 2 curve reaches past the last knot at 2. The two calls differ
    // just in the loop flags, so a difference in value shows that the window is filled differently
    // there.
    SampleCurve(1, false, false, false, loop.Curve, 2.0f, -1, 1.9f, &open, nullptr);
    SampleCurve(1, false, true, true, loop.Curve, 2.0f, -1, 1.9f, &looped, nullptr);
    EXPECT_NE(open, looped);
    float atStart = 0.0f, atEnd = 0.0f;
    SampleCurve(1, false, true, true, loop.Curve, 2.0f, -1, 0.0f, &atStart, nullptr);
    SampleCurve(1, false, true, true, loop.Curve, 2.0f, -1, 2.0f, &atEnd, nullptr);
    EXPECT_NEAR(atStart, atEnd, 1e-6f); // a looped closed curve meets itself
}

TEST(BSplineSolver, StartKnotsAndEvenSpread) {
    const std::vector<float> line = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Degree 0 with start knots: none are added, the first fit has knots 0 and N - 1.
    const auto step = Fit(line, 1, 0, FitStartKnots | FitMatchEndPoints, 100.0f);
    EXPECT_EQ(step.Knots, (std::vector<float>{0.0f, 10.0f / 30.0f}));
    // Degree 3 with start knots: 1/8 and 2/8 after knot 0.
    const auto cubic = Fit(line, 1, 3, FitStartKnots | FitMatchEndPoints, 100.0f);
    // Stops the test before the indexing below if the knots are fewer than expected.
    ASSERT_EQ(cubic.KnotCount, 4);
    EXPECT_FLOAT_EQ(cubic.Knots[1], 0.125f / 30.0f);
    EXPECT_FLOAT_EQ(cubic.Knots[2], 0.25f / 30.0f);
    // Without start knots the two knots are spread to degree + 1.
    const auto spread = Fit(line, 1, 2, 0, 100.0f);
    ASSERT_EQ(spread.KnotCount, 3);
    // Three knots spread evenly over samples 0 to 10 put the middle one on sample 5.
    EXPECT_FLOAT_EQ(spread.Knots[1], 5.0f / 30.0f);
    // A straight line is reproduced exactly by a linear fit.
    const auto linear = Fit(line, 1, 1, FitMatchEndPoints, 1e-4f);
    EXPECT_TRUE(linear.Success);
    EXPECT_EQ(linear.KnotCount, 2);
}

TEST(BSplineSolver, JumpsAndCreases) {
    std::vector<float> jump, crease;
    for (int i = 0; i < 40; ++i) {
        // The step of 5 between samples 19 and 20 is above the jump tolerance of 1 used below.
        jump.push_back(i < 20 ? 0.0f : 5.0f);
        // The slope turns from -0.5 to 0.5 at sample 20, a second difference of 0.5 - 2 * 0 + 0.5
        // = 1, which is above the crease tolerance of 0.5.
        crease.push_back(std::fabs(static_cast<float>(i - 20)) * 0.5f);
    }
    const float at20 = 20.0f / 30.0f;
    const int flags = FitStartKnots | FitMatchEndPoints;
    const auto jumped = Fit(jump, 1, 2, flags | FitAllowJumps | FitAllowCreases, 0.01f, 1.0f, 0.5f);
    // A knot repeated degree + 1 times lets the curve break, so both levels of the step can be met
    // exactly.
    EXPECT_EQ(CountKnotsAt(jumped, at20), 3); // degree + 1
    EXPECT_TRUE(jumped.Success);
    const auto creased = Fit(crease, 1, 2, flags | FitAllowCreases, 0.01f, 1.0f, 0.5f);
    // One repeat fewer keeps the curve connected but lets its slope change abruptly.
    EXPECT_EQ(CountKnotsAt(creased, at20), 2); // degree
    EXPECT_TRUE(creased.Success);
    // The jump, with jumps not allowed but creases allowed: the second difference at 19 and 20
    // exceeds the crease tolerance, so each gets degree knots.
    const auto noJumps = Fit(jump, 1, 2, flags | FitAllowCreases, 0.01f, 1.0f, 0.5f);
    EXPECT_EQ(CountKnotsAt(noJumps, at20), 2);
    EXPECT_EQ(CountKnotsAt(noJumps, 19.0f / 30.0f), 2);
}

TEST(BSplineSolver, RefinementMeetsTheToleranceOnEverySample) {
    std::vector<float> samples;
    for (int i = 0; i < 200; ++i) {
        const float t = i / 30.0f;
        samples.insert(samples.end(), {std::sin(1.5f * t) * 10, std::cos(1.3f * t) * 5, t * t});
    }
    for (int format : {CurveFormatDaK32fC32f, CurveFormatD3K16uC16u, CurveFormatDaK16uC16u}) {
        for (int degree = 1; degree <= 3; ++degree) {
            SCOPED_TRACE(testing::Message() << CurveFormatName(format) << " degree " << degree);
            const auto fit = Fit(samples, 3, degree, FitStartKnots | FitMatchEndPoints, 0.05f,
                                 1e30f, 1e30f, format);
            ASSERT_TRUE(fit.Success);
            // A fit with about one knot per sample would meet the tolerance too, so the count is
            // held well below the 200 samples.
            EXPECT_LT(fit.KnotCount, 120);
            const auto rebuilt = BuildCurve(format, degree, 3, fit.Knots, fit.Controls);
            // Measured on a curve rebuilt in the tested format, so the bound includes quantisation
            // and does not rest on the solver's own report of success.
            EXPECT_LE(LargestError(rebuilt.Curve, samples, 3, 1.0f / 30.0f, false), 0.05f);
        }
    }
}

TEST(BSplineSolver, MaxDeviation) {
    const float controls[6] = {1, 0, 0, 1, 0, 2};
    float fromIdentity = 0, fromFirst = 0;
    // Without an identity value the first result is a huge constant, while the distance from the
    // first control is still computed: the two controls differ by 2 in the last component.
    CurveMaxDeviation(3, 2, controls, nullptr, true, false, &fromIdentity, &fromFirst);
    uint32_t bits;
    // Copying the bytes compares the exact float pattern without reading a float through an
    // integer pointer.
    std::memcpy(&bits, &fromIdentity, sizeof(bits));
    EXPECT_EQ(bits, 0x7F0FFFFFu); // 1.9e38: never reduced to an identity it does not have
    EXPECT_FLOAT_EQ(fromFirst, 2.0f);
    const float zero[3] = {0, 0, 0};
    CurveMaxDeviation(3, 2, controls, zero, false, false, &fromIdentity, &fromFirst);
    // The second control (1, 0, 2) is the farther one from zero: 1 + 0 + 2 = 3, against 1 for the
    // first.
    EXPECT_FLOAT_EQ(fromIdentity, 3.0f); // sum of absolute differences
    const float q[8] = {0, 0, 0, 1, 0, 0, 0.6f, 0.8f};
    const float qIdentity[4] = {0, 0, 0, 1};
    CurveMaxDeviation(4, 2, q, qIdentity, true, true, &fromIdentity, &fromFirst);
    // For quaternions the deviation is one minus the dot product: the second control gives 1 - 0.8
    // = 0.2.
    EXPECT_NEAR(fromIdentity, 0.2f, 1e-6f);
}

namespace {

// Output points into the two vectors beside it. Moving the struct keeps those pointers valid, but
// a copy would still point at the buffers of the original.
struct track_fit {
    fit_track_output Output{};
    std::vector<float> Knots, Controls;
};

// Runs FitTrack with buffers sized for the largest fit and returns them uncut, so callers must
// read just the first Output.KnotCount entries. Passing a null identity leaves the constant as the
// simplest reduction.
track_fit FitTrackOf(const std::vector<float>& samples, int dimension, int degree, int flags,
                     float tolerance, const float* identity,
                     std::vector<const kovalt_member_definition*> formats, bool reduce = true) {
    const int count = static_cast<int>(samples.size()) / dimension;
    solver_ptr solver(CreateBSplineSolver(3, count, 9));
    const int capacity = BSplineMaximumKnotCount(3, count);
    // The spare buffers have the same capacity as the output but are freed on return, so the
    // result has to end up in the vectors of fit.
    std::vector<float> spareKnots(capacity), spareControls(capacity * dimension);
    track_fit fit;
    fit.Knots.resize(capacity);
    fit.Controls.resize(capacity * dimension);
    // Taken after the resize, since growing the vectors later could move their storage and leave
    // these pointers dangling.
    fit.Output.Knots = fit.Knots.data();
    fit.Output.Controls = fit.Controls.data();
    fit_track_input in{};
    // The duration counts the steps between samples: 90 samples last 89/30 seconds.
    in.TrackDuration = (count - 1) / 30.0f;
    in.Solver = solver.get();
    in.SampleSpacing = 1.0f / 30.0f;
    in.SampleCount = count;
    in.Samples = samples.data();
    in.Flags = flags;
    in.Tolerance = tolerance;
    in.JumpTolerance = 1e30f;
    in.CreaseTolerance = 1e30f;
    in.Reduce = reduce;
    in.IdentityValue = identity;
    in.Dimension = dimension;
    in.Degree = degree;
    in.CandidateFormats = formats.data();
    in.CandidateFormatCount = static_cast<int>(formats.size());
    in.ConstantFormat = CurveFormatType(CurveFormatD3Constant32f);
    in.IdentityFormat = CurveFormatType(CurveFormatDaIdentity);
    in.SpareKnots = spareKnots.data();
    in.SpareControls = spareControls.data();
    FitTrack(in, &fit.Output);
    return fit;
}

std::vector<const kovalt_member_definition*> PositionFormats() {
    return {CurveFormatType(CurveFormatDaK32fC32f), CurveFormatType(CurveFormatD3K16uC16u),
            CurveFormatType(CurveFormatD3K8uC8u)};
}

} // namespace

TEST(FitTrack, ConstantAndIdentityReduction) {
    const float origin[3] = {0, 0, 0};
    std::vector<float> still, resting;
    for (int i = 0; i < 30; ++i) {
        still.insert(still.end(), {1.0f, 2.0f, 3.0f});
        // The last component flickers by 0.0001, well inside the tolerance of 0.01, so reduction
        // must work by tolerance and not by exact equality.
        resting.insert(resting.end(), {0.0f, 0.0f, 0.0001f * (i % 2)});
    }
    const auto constant = FitTrackOf(still, 3, 2, FitStartKnots | FitMatchEndPoints, 0.01f, origin,
                                     PositionFormats());
    // A constant keeps one knot and one control, while the identity below keeps none.
    EXPECT_EQ(constant.Output.KnotCount, 1);
    EXPECT_EQ(constant.Output.Degree, 0);
    EXPECT_EQ(constant.Output.Format, CurveFormatType(CurveFormatD3Constant32f));
    EXPECT_EQ(constant.Controls[2], 3.0f);
    const auto identity = FitTrackOf(resting, 3, 2, FitStartKnots | FitMatchEndPoints, 0.01f,
                                     origin, PositionFormats());
    EXPECT_EQ(identity.Output.KnotCount, 0);
    EXPECT_EQ(identity.Output.Format, CurveFormatType(CurveFormatDaIdentity));
    // Without an identity value the resting track is only ever constant.
    const auto noIdentity = FitTrackOf(resting, 3, 2, FitStartKnots | FitMatchEndPoints, 0.01f,
                                       nullptr, PositionFormats());
    EXPECT_EQ(noIdentity.Output.KnotCount, 1);
    // Without reduction the still track keeps its knots.
    const auto unreduced = FitTrackOf(still, 3, 2, FitStartKnots | FitMatchEndPoints, 0.01f, origin,
                                      PositionFormats(), false);
    EXPECT_GT(unreduced.Output.KnotCount, 1);
}

TEST(FitTrack, QuantisedCandidateWinsOrIsRejected) {
    std::vector<float> samples;
    for (int i = 0; i < 90; ++i) {
        const float t = i / 30.0f;
        samples.insert(samples.end(), {100.0f * std::sin(t), 50.0f * t, 3.0f});
    }
    const int flags = FitStartKnots | FitMatchEndPoints;
    // At a loose tolerance a quantised format is smaller and good enough.
    const auto loose = FitTrackOf(samples, 3, 2, flags, 0.5f, nullptr, PositionFormats());
    EXPECT_NE(loose.Output.Format, CurveFormatType(CurveFormatDaK32fC32f));
    // 16 bits over a range of 200 step by 0.003 and cannot reach 1e-3: the float curve is kept.
    const auto tight = FitTrackOf(samples, 3, 3, flags, 1e-3f, nullptr, PositionFormats());
    EXPECT_EQ(tight.Output.Format, CurveFormatType(CurveFormatDaK32fC32f));
    // The last knot must stay on the last of the 90 samples.
    EXPECT_FLOAT_EQ(tight.Knots[tight.Output.KnotCount - 1], 89.0f / 30.0f);
    for (const auto* fit : {&loose, &tight}) {
        // FitTrack chooses the format and may change the degree, so the curve is rebuilt from what
        // it reports and not from what was requested.
        const int format = CurveFormatIndexOf(fit->Output.Format);
        // The vectors still have their full capacity, so just the fitted part is copied.
        std::vector<float> knots(fit->Knots.begin(), fit->Knots.begin() + fit->Output.KnotCount);
        std::vector<float> controls(fit->Controls.begin(),
                                    fit->Controls.begin() + fit->Output.KnotCount * 3);
        const auto curve = BuildCurve(format, fit->Output.Degree, 3, knots, controls);
        EXPECT_LE(LargestError(curve.Curve, samples, 3, 1.0f / 30.0f, false),
                  fit == &loose ? 0.5f : 1e-3f);
    }
}

// Rotation errors are measured finely enough for tolerances of hundredths of a degree: a slow
// turn fits with a knot every few samples instead of failing on rounding.
TEST(BSplineSolver, QuaternionErrorsOfSmallTolerances) {
    const float q[4] = {0.2f, -0.4f, 0.1f, 0.8888194f};
    // A value 2 % short points the same way but, taken as a rotation, scales by 0.98^2: it
    // counts as the turn of 1 - 0.98^2 radians that moves a point as far.
    const float shorter[4] = {0.98f * q[0], 0.98f * q[1], 0.98f * q[2], 0.98f * q[3]};
    // The scale is 0.9604, so this is 0.0396 and the expected miss is 1 - cos(0.0198), about
    // 0.000196.
    const double scaling = 1.0 - 0.98 * 0.98;
    EXPECT_NEAR(QuaternionMiss(shorter, q, 4), 1.0 - std::cos(scaling / 2.0), 1e-6);
    const float longer[4] = {1.02f * q[0], 1.02f * q[1], 1.02f * q[2], 1.02f * q[3]};
    EXPECT_NEAR(QuaternionMiss(longer, q, 4), 1.0 - std::cos((1.02 * 1.02 - 1.0) / 2.0), 1e-6);
    const float half = 0.01f * 0.017453292f / 2.0f; // 0.01 degrees about z
    const float turned[4] = {0, 0, std::sin(half), std::cos(half)};
    const float identity[4] = {0, 0, 0, 1};
    // The expected miss is about 3.8e-9, while floats just below 1 are about 6e-8 apart. The
    // cosine stored in turned therefore rounds to 1, and the turn can be seen only in its sine
    // component, hence the double arithmetic and the tiny tolerance.
    EXPECT_NEAR(QuaternionMiss(turned, identity, 4), 1.0 - std::cos(double(half)), 1e-12);

    std::vector<float> samples;
    for (int i = 0; i < 240; ++i) {
        // The motion is computed at 120 samples per second but fitted at a spacing of 1/30, which
        // makes it four times slower.
        const float t = i / 120.0f;
        const float angle = 0.6f * std::sin(2.0f * t), tilt = 0.3f * t;
        const float axis[3] = {std::sin(tilt), 0.0f, std::cos(tilt)};
        samples.insert(samples.end(), {axis[0] * std::sin(angle / 2), axis[1] * std::sin(angle / 2),
                                       axis[2] * std::sin(angle / 2), std::cos(angle / 2)});
    }
    const float degrees = 0.02f;
    // Equals 1 - cos(angle / 2), written with a squared sine because the direct form is lost in
    // float: for 0.02 degrees the result is about 1.5e-8, and the cosine would round to 1.
    const float tolerance = 2.0f * std::pow(std::sin(degrees * 0.017453292f / 4.0f), 2.0f);
    const auto fit =
        Fit(samples, 4, 2, FitQuaternion | FitStartKnots | FitMatchEndPoints, tolerance);
    ASSERT_TRUE(fit.Success);
    // Fewer than 80 knots for 240 samples means at least three samples per knot on average.
    EXPECT_LT(fit.KnotCount, 80);
    const auto rebuilt = BuildCurve(CurveFormatDaK32fC32f, 2, 4, fit.Knots, fit.Controls);
    for (int j = 0; j < 240; ++j) {
        float value[4];
        SampleCurve(4, true, false, false, rebuilt.Curve, 0.0f, -1, j / 30.0f, value, nullptr);
        // The factor of 1.001 leaves room for rounding between the solver's evaluation and this
        // one.
        ASSERT_LE(QuaternionMiss(value, &samples[size_t(j) * 4], 4), tolerance * 1.001) << j;
    }
}

// The 8-bit formats place knots on 256 levels over the curve. A long track whose motion needs
// knots closer than that fails as soon as the solver's knots outgrow the levels (each taken up
// to degree + 1 times), instead of refining on towards thousands of knots; tracks the levels
// can hold still fit.
TEST(BSplineSolver, QuantisedFitsStopOnceTheKnotsOutgrowTheFormatsLevels) {
    const int count = 3000;
    std::vector<float> smooth, shaking;
    for (int i = 0; i < count; ++i) {
        const float t = i / 30.0f;
        smooth.insert(smooth.end(), {100.0f * std::sin(t / 9.0f), 50.0f * std::cos(t / 7.0f), t});
        // A tremor of a few samples' period through the middle third.
        const float tremor = i > count / 3 && i < 2 * count / 3 ? 5.0f * std::sin(1.7f * i) : 0.0f;
        // The tremor advances 1.7 radians per sample, a period of about 3.7 samples, while 256
        // levels over 2999 steps lie about 11.8 samples apart. Its swing of 5 exceeds the
        // tolerance of 2 used below, so it cannot be smoothed away either. The smooth sample is
        // appended first because it is read back here.
        shaking.insert(shaking.end(), {smooth[size_t(i) * 3] + tremor, smooth[size_t(i) * 3 + 1],
                                       smooth[size_t(i) * 3 + 2]});
    }
    const int flags = FitStartKnots | FitMatchEndPoints;
    struct fit_case {
        const char* Name;
        const std::vector<float>* Samples;
        int Format;
        bool Fits;
    } cases[] = {
        {"smooth in 8 bits", &smooth, CurveFormatD3K8uC8u, true},
        {"tremor in 8 bits", &shaking, CurveFormatD3K8uC8u, false},
        {"tremor in 8-bit Da", &shaking, CurveFormatDaK8uC8u, false},
        {"tremor in 16 bits", &shaking, CurveFormatD3K16uC16u, true},
    };
    for (const fit_case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto fit = Fit(*c.Samples, 3, 2, flags, 2.0f, 1e30f, 1e30f, c.Format);
        EXPECT_EQ(fit.Success, c.Fits);
        if (!c.Fits) {
            // With 256 levels and degree 2 the limit is 256 * 3 = 768 knots, far fewer than the
            // 3000 samples.
            EXPECT_LE(fit.KnotCount, CurveFormatKnotTimeCount(c.Format) * 3);
        }
    }
    EXPECT_EQ(CurveFormatKnotTimeCount(CurveFormatD4nK8uC7u), 256);
    EXPECT_EQ(CurveFormatKnotTimeCount(CurveFormatDaK16uC16u), 65536);
    // Zero stands for float knots, which have no fixed set of levels, and must not be taken as a
    // limit of no knots.
    EXPECT_EQ(CurveFormatKnotTimeCount(CurveFormatDaK32fC32f), 0);
}
