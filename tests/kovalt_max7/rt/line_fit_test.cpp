// Curves of straight pieces between chosen samples: pieces within the tolerance, and controls
// corrected for knots that the quantised formats move off their samples' times.
#include "curve_test_support.h"

#include "kovalt_max7/rt/kovalt_bspline.h"
#include "kovalt_max7/rt/kovalt_bspline_solver.h"
#include "kovalt_max7/rt/kovalt_line_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kovalt;
using namespace kovalt_test;

namespace {

// A turn about a wandering axis, fast enough that moving a knot by a fraction of a sample
// moves the curve by more than the tolerance.
std::vector<float> TurningSamples(int count) {
    std::vector<float> samples;
    for (int i = 0; i < count; ++i) {
        const float t = float(i) / 100.0f;
        const float angle = 2.0f * std::sin(3.0f * t);
        const float axis[3] = {std::sin(t), std::cos(0.7f * t), 0.5f};
        const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + 0.25f);
        const float s = std::sin(angle / 2) / length;
        samples.insert(samples.end(), {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(angle / 2)});
    }
    return samples;
}

// The largest miss over the samples, over the chosen ones only when `chosen` is given.
float LargestMiss(const curve2& curve, const std::vector<float>& samples, float spacing,
                  const std::vector<int32_t>* chosen = nullptr) {
    float largest = 0.0f;
    for (size_t j = 0; j < samples.size() / 4; ++j) {
        if (chosen && !std::binary_search(chosen->begin(), chosen->end(), int32_t(j))) {
            continue;
        }
        float value[4];
        SampleCurve(4, true, false, false, curve, 0.0f, -1, float(j) * spacing, value, nullptr);
        largest = std::max(largest, float(QuaternionMiss(value, &samples[j * 4], 4)));
    }
    return largest;
}

} // namespace

TEST(LineFit, PiecesThroughTheChosenSamplesMeetTheTolerance) {
    const int count = 8001;
    const float spacing = 0.01f, duration = spacing * float(count - 1);
    const std::vector<float> samples = TurningSamples(count);
    const float tolerance = 2.0f * std::pow(std::sin(0.05f * 0.017453292f / 4.0f), 2.0f);
    const line_knot_grid exact = {spacing, duration, 0.0f};
    std::vector<int32_t> picked(count);
    const int32_t knots =
        ChooseLineKnots(samples.data(), count, 4, true, tolerance, exact, picked.data());
    ASSERT_GT(knots, 10);
    EXPECT_LT(knots, count * 3 / 4); // the slow stretches take long pieces
    EXPECT_EQ(picked[0], 0);
    EXPECT_EQ(picked[size_t(knots) - 1], count - 1);
    picked.resize(size_t(knots));
    std::vector<float> times(picked.size()), controls(picked.size() * 4);
    for (size_t k = 0; k < picked.size(); ++k) {
        times[k] = float(picked[k]) * spacing;
    }
    times.back() = duration;
    PlaceLineControls(samples.data(), count, 4, exact, picked.data(), knots, controls.data());
    const auto curve = BuildCurve(CurveFormatDaK32fC32f, 1, 4, times, controls);
    ASSERT_TRUE(curve.Valid);
    EXPECT_LE(LargestMiss(curve.Curve, samples, spacing), tolerance * 1.001f);
}

// 65535 knot levels over 8000 samples put most knots between samples: controls that are the
// samples themselves then miss the chosen samples, the placed ones pass through them.
TEST(LineFit, ControlsFollowKnotsTheFormatMovesOffTheirSamples) {
    const int count = 8001;
    const float spacing = 0.01f, duration = spacing * float(count - 1);
    const std::vector<float> samples = TurningSamples(count);
    const float tolerance = 2.0f * std::pow(std::sin(0.05f * 0.017453292f / 4.0f), 2.0f);
    const line_knot_grid quantised = {spacing, duration, 65535.0f / duration};
    std::vector<int32_t> picked(count);
    const int32_t knots =
        ChooseLineKnots(samples.data(), count, 4, true, tolerance, quantised, picked.data());
    picked.resize(size_t(knots));
    std::vector<float> times(picked.size()), controls(picked.size() * 4);
    for (size_t k = 0; k < picked.size(); ++k) {
        times[k] = float(picked[k]) * spacing;
    }
    times.back() = duration;
    const line_knot_grid exact = {spacing, duration, 0.0f};
    PlaceLineControls(samples.data(), count, 4, exact, picked.data(), knots, controls.data());
    const auto plain = BuildCurve(CurveFormatD4nK16uC15u, 1, 4, times, controls);
    PlaceLineControls(samples.data(), count, 4, quantised, picked.data(), knots, controls.data());
    const auto placed = BuildCurve(CurveFormatD4nK16uC15u, 1, 4, times, controls);
    ASSERT_TRUE(plain.Valid && placed.Valid);
    EXPECT_GT(LargestMiss(plain.Curve, samples, spacing, &picked), tolerance);
    EXPECT_LT(LargestMiss(placed.Curve, samples, spacing, &picked), tolerance * 0.05f);
}

TEST(LineFit, ShortAndStillTracks) {
    const float still[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    int32_t picked[4];
    const line_knot_grid grid = {0.1f, 0.2f, 0.0f};
    EXPECT_EQ(ChooseLineKnots(still, 3, 3, false, 0.01f, grid, picked), 2);
    EXPECT_EQ(picked[1], 2);
    EXPECT_EQ(ChooseLineKnots(still, 1, 3, false, 0.01f, grid, picked), 1);
    EXPECT_EQ(ChooseLineKnots(still, 0, 3, false, 0.01f, grid, picked), 0);
}

// A sudden turn next to a long still stretch: placed on the nearest knot level, the knot shared
// by the two pieces takes a control that overshoots the turn to hold the curve on its sample,
// and the long piece carries the overshoot over the still stretch. Pieces whose knots go to the
// level that puts the sample into the long piece stay within the tolerance everywhere.
TEST(LineFit, SuddenTurnsBesideStillStretches) {
    const int count = 4511;
    const float spacing = 1.0f / 120.0f, duration = spacing * float(count - 1);
    const line_knot_grid quantised = {spacing, duration, 65535.0f / duration};
    const float half = 10.0f * 0.017453292f; // a turn of 20 degrees about x
    const float still[4] = {0, 0, 0, 1}, turned[4] = {std::sin(half), 0, 0, std::cos(half)};
    const float tolerance = 2.0f * std::pow(std::sin(0.1f * 0.017453292f / 4.0f), 2.0f);
    struct turn_case {
        const char* Name;
        int TurnAfter; // samples up to this one are still
        std::vector<int32_t> Chosen;
    } cases[] = {
        {"turn at the start", 0, {0, 1, count - 1}},
        {"turn at the end", count - 2, {0, count - 2, count - 1}},
    };
    for (const turn_case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<float> samples;
        for (int i = 0; i < count; ++i) {
            const float* q = i <= c.TurnAfter ? still : turned;
            samples.insert(samples.end(), q, q + 4);
        }
        const int32_t knots = int32_t(c.Chosen.size());
        std::vector<float> times(c.Chosen.size()), controls(c.Chosen.size() * 4);
        for (size_t k = 0; k < c.Chosen.size(); ++k) {
            times[k] = float(c.Chosen[k]) * spacing;
        }
        times.back() = duration;
        PlaceLineControls(samples.data(), count, 4, quantised, c.Chosen.data(), knots,
                          controls.data());
        const auto nearest = BuildCurve(CurveFormatD4nK16uC15u, 1, 4, times, controls);
        PlaceLinePieces(samples.data(), count, 4, true, quantised, c.Chosen.data(), knots,
                        times.data(), controls.data());
        EXPECT_EQ(times.front(), 0.0f);
        EXPECT_EQ(times.back(), duration);
        const auto placed = BuildCurve(CurveFormatD4nK16uC15u, 1, 4, times, controls);
        ASSERT_TRUE(nearest.Valid && placed.Valid);
        EXPECT_GT(LargestMiss(nearest.Curve, samples, spacing), tolerance);
        EXPECT_LE(LargestMiss(placed.Curve, samples, spacing), tolerance * 0.1f);
    }
}

// The longest first piece is not always the way to the fewest: from sample 0 the piece to 3
// holds, but then three more are needed; a shorter first piece lets the next reach 5. Of the
// ways with three pieces, the one whose largest miss is smallest: through sample 2 (0.1) rather
// than through 1 (0.125).
TEST(LineFit, FewestPiecesRatherThanTheLongestFirst) {
    const float x[7] = {1.6f, 1.4f, 1.0f, 0.8f, 0.3f, 0.1f, 1.7f};
    std::vector<float> samples;
    for (float v : x) {
        samples.insert(samples.end(), {v, 0.0f, 0.0f});
    }
    const line_knot_grid grid = {0.1f, 0.6f, 0.0f};
    int32_t picked[7];
    ASSERT_EQ(ChooseLineKnots(samples.data(), 7, 3, false, 0.15f, grid, picked), 4);
    EXPECT_EQ(std::vector<int32_t>(picked, picked + 4), (std::vector<int32_t>{0, 2, 5, 6}));
}

namespace {

std::vector<int32_t> EverySample(int count, int held = -1) {
    std::vector<int32_t> chosen;
    for (int j = 0; j < count; ++j) {
        chosen.push_back(j);
        if (j == held) {
            chosen.push_back(j);
        }
    }
    return chosen;
}

} // namespace

// A knot on every sample, on 16-bit levels, beside half turns of the rotation (quaternions a
// quarter turn apart). A sample next to the turn whose knot goes to the level before it lies
// in the piece across the turn, where no unit control holds the curve on it: its knot goes to
// the level after. A sample half a turn from both neighbours is held by a knot on each side of
// its time; chosen once it misses by far.
TEST(LineFit, HalfTurnsWithAKnotOnEverySample) {
    const int count = 4511;
    const float spacing = 1.0f / 120.0f, duration = spacing * float(count - 1);
    const line_knot_grid quantised = {spacing, duration, 65535.0f / duration};
    int turn = 100; // a sample half way between two levels
    while (std::fabs(std::fmod(float(turn) * spacing * quantised.KnotScale, 1.0f) - 0.5f) > 0.2f) {
        ++turn;
    }
    const float still[4] = {0, 0, 0, 1}, half[4] = {1, 0, 0, 0};
    struct half_turn_case {
        const char* Name;
        int FirstTurned, LastTurned;
        int Held;
        bool Within;
    } cases[] = {
        {"turn after the sample", turn + 1, count - 1, -1, true},
        {"turn before the sample", 0, turn - 1, -1, true},
        {"sample turned alone, held", turn, turn, turn, true},
        {"sample turned alone, chosen once", turn, turn, -1, false},
    };
    for (const half_turn_case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<float> samples;
        for (int j = 0; j < count; ++j) {
            const float* q = j >= c.FirstTurned && j <= c.LastTurned ? half : still;
            samples.insert(samples.end(), q, q + 4);
        }
        const std::vector<int32_t> chosen = EverySample(count, c.Held);
        const int32_t knots = int32_t(chosen.size());
        std::vector<float> times(chosen.size()), controls(chosen.size() * 4);
        PlaceLinePieces(samples.data(), count, 4, true, quantised, chosen.data(), knots,
                        times.data(), controls.data());
        const auto placed = BuildCurve(CurveFormatD4nK16uC15u, 1, 4, times, controls);
        ASSERT_TRUE(placed.Valid);
        const float miss = LargestMiss(placed.Curve, samples, spacing);
        if (c.Within) {
            EXPECT_LE(miss, 1.0e-6f);
        } else {
            EXPECT_GT(miss, 1.0e-3f);
        }
    }
}

// A knot on every sample needs a 16-bit level for each: a track of more samples than levels
// puts knots on the same level, which is what tells the exporter to keep such a track in
// floats.
TEST(LineFit, LongTracksRunOutOfKnotLevels) {
    for (const int count : {60001, 70001}) {
        SCOPED_TRACE(count);
        const float spacing = 1.0f / 120.0f, duration = spacing * float(count - 1);
        const line_knot_grid quantised = {spacing, duration, 65535.0f / duration};
        const std::vector<float> samples = TurningSamples(count);
        const std::vector<int32_t> chosen = EverySample(count);
        std::vector<float> times(chosen.size()), controls(chosen.size() * 4);
        PlaceLinePieces(samples.data(), count, 4, true, quantised, chosen.data(), count,
                        times.data(), controls.data());
        bool distinct = true;
        for (size_t k = 1; k < times.size(); ++k) {
            distinct &= times[k] > times[k - 1];
        }
        EXPECT_EQ(distinct, count < 65536);
    }
}
