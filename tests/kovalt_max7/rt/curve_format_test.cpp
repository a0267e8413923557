// Curve formats: quantisation, decoding, knot search, remapping and the builder's checks.
#include "curve_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace kovalt;
using kovalt_test::BuildCurve;
using kovalt_test::ReadAll;

namespace {

// The cast is unchecked: Record must match the format the curve was built with. The reference
// points into the memory of `built` and is valid no longer than that object.
template <typename Record> const Record& RecordOf(const kovalt_test::built_curve& built) {
    return *static_cast<const Record*>(built.Curve.CurveData.Object);
}

// Returns a copy, so words taken before an in-place remap can be compared with those after it. The
// knots come first, one word each, followed by the controls knot by knot. Formats not listed here
// give an empty vector.
std::vector<uint16_t> Words(const kovalt_test::built_curve& built) {
    const int format = CurveFormatOf(built.Curve);
    std::vector<uint16_t> words;
    if (format == CurveFormatD3K16uC16u) {
        const auto& r = RecordOf<curve_data_d3_k16u_c16u>(built);
        words.assign(r.KnotsControls.Items, r.KnotsControls.Items + r.KnotsControls.Count);
    } else if (format == CurveFormatD4nK16uC15u) {
        const auto& r = RecordOf<curve_data_d4n_k16u_c15u>(built);
        words.assign(r.KnotsControls.Items, r.KnotsControls.Items + r.KnotsControls.Count);
    } else if (format == CurveFormatDaK8uC8u) {
        const auto& r = RecordOf<curve_data_da_k8u_c8u>(built);
        words.assign(r.KnotsControls.Items, r.KnotsControls.Items + r.KnotsControls.Count);
    }
    return words;
}

} // namespace

TEST(CurveFormat, TruncatedKnotScaleKeepsUpperSixteenBits) {
    // 65535 / 1 has the bits 0x477FFF00; only 0x477F is kept, so the scale used is 65280.
    const auto built =
        BuildCurve(CurveFormatD3K16uC16u, 1, 3, {0.0f, 0.5f, 1.0f}, {0, 0, 0, 1, 2, 3, 2, 4, 6});
    // The checks below dereference the record, so a failed build has to stop the test here.
    ASSERT_TRUE(built.Valid);
    const auto& record = RecordOf<curve_data_d3_k16u_c16u>(built);
    EXPECT_EQ(record.OneOverKnotScaleTrunc, 0x477F);
    // The kept half goes back into the upper sixteen bits: 0x477F0000 is 65280.
    EXPECT_EQ(KnotScaleFromTruncatedBits(record.OneOverKnotScaleTrunc), 65280.0f);
    const auto words = Words(built);
    // Three knot words, then three controls for each of the three knots.
    ASSERT_EQ(words.size(), 12u);
    EXPECT_EQ(words[0], 0);
    // 0.5 * 65280 = 32640. Decoding divides by the same truncated scale, which is why the knots
    // come back exactly despite the lost bits.
    EXPECT_EQ(words[1], 32640);
    EXPECT_EQ(words[2], 65280);
    std::vector<float> knots, controls;
    ReadAll(built.Curve, &knots, &controls);
    EXPECT_EQ(knots, (std::vector<float>{0.0f, 0.5f, 1.0f}));
}

// A component with no range would get a scale of 0 and make quantising divide by zero. With scale
// 1 and the value itself as offset, each control is stored as (7 - 7) / 1 = 0 and decodes to
// exactly 7.
TEST(CurveFormat, ConstantComponentGetsUnitScaleAndItsValueAsOffset) {
    // Component 1 holds 7 at every knot; the others vary.
    const auto built =
        BuildCurve(CurveFormatD3K16uC16u, 1, 3, {0.0f, 1.0f, 2.0f}, {0, 7, -1, 5, 7, 1, 10, 7, 3});
    const auto& record = RecordOf<curve_data_d3_k16u_c16u>(built);
    EXPECT_EQ(record.ControlScales[1], 1.0f);
    EXPECT_EQ(record.ControlOffsets[1], 7.0f);
    const auto words = Words(built);
    for (int k = 0; k < 3; ++k) {
        // Skips the three knot words, then picks component 1 of knot k: words 4, 7 and 10.
        EXPECT_EQ(words[3 + 3 * k + 1], 0) << "knot " << k;
    }
    // Component 0 runs from 0 to 10, and the factor is 1 / 65535, so the largest word decodes to
    // 10.
    EXPECT_FLOAT_EQ(record.ControlScales[0], 10.0f * 0.000015259022f);
    std::vector<float> knots, controls;
    ReadAll(built.Curve, &knots, &controls);
    // Index 4 is component 1 of knot 1; index 6 below is component 0 of knot 2.
    EXPECT_EQ(controls[4], 7.0f);
    EXPECT_NEAR(controls[6], 10.0f, 1e-4f);
}

// The component with the largest magnitude is dropped and rebuilt from the other three, so its
// sign and index must be stored. Each quaternion takes three words of 15 value bits, and the top
// bits carry the sign and the two index bits.
TEST(CurveFormat, NegativeIdentityQuaternionDropsWAndKeepsItsSign) {
    const auto built =
        BuildCurve(CurveFormatD4nK16uC15u, 1, 4, {0.0f, 1.0f}, {0, 0, 0, -1, 0, 0, 0, -1});
    const auto& record = RecordOf<curve_data_d4n_k16u_c15u>(built);
    // Words 0 and 1 are the knots, so the first quaternion occupies words 2 to 4.
    const auto words = Words(built);
    // x, y, z lie at 0, the offset of entry 7, and are stored as 0; the sign bit says w < 0;
    // the index bits say 3.
    for (int c = 0; c < 3; ++c) {
        // The table entries are packed four bits per component, x lowest.
        EXPECT_EQ((record.ScaleOffsetTableEntries >> (4 * c)) & 15, 7);
    }
    EXPECT_EQ(words[2], 0x8000); // word 0 = x, sign of the dropped w
    EXPECT_EQ(words[3], 0x8000); // word 1 = y, bit 1 of the index
    EXPECT_EQ(words[4], 0x8000); // word 2 = z, bit 0 of the index
    std::vector<float> knots, controls;
    ReadAll(built.Curve, &knots, &controls);
    // The rebuilt w is -sqrt(1 - 0) = -1; without the sign bit it would come back as +1.
    EXPECT_EQ(controls, (std::vector<float>{0, 0, 0, -1, 0, 0, 0, -1}));
}

// A narrower entry spends the same number of bits on a smaller range and so gives finer steps.
// Entry 0 has to hold the widest case: a component that is not the largest of a unit quaternion
// cannot exceed 1 / sqrt(2), about 0.7071, in magnitude.
TEST(CurveFormat, QuaternionTableEntryIsTheNarrowestThatHoldsTheRange) {
    EXPECT_EQ(ChooseQuaternionTableEntry(-0.02f, 0.1f), 3); // 6 cannot hold 0.1
    EXPECT_EQ(ChooseQuaternionTableEntry(-0.05f, 0.05f), 6);
    EXPECT_EQ(ChooseQuaternionTableEntry(0.0f, 0.1f), 7);
    EXPECT_EQ(ChooseQuaternionTableEntry(-0.5f, -0.2f), 2);
    EXPECT_EQ(ChooseQuaternionTableEntry(-0.7f, 0.7f), 0);
    // The upper entries have negative scales, so for them a larger stored value decodes to a
    // smaller component.
    EXPECT_EQ(QuaternionTableEntry(15).Scale, -0.17677669f);
    // In a curve: x takes 0.1, 0.05 and -0.02 while w is dropped.
    std::vector<float> controls;
    for (float x : {0.1f, 0.05f, -0.02f}) {
        // w stays above 0.99 for all three values, so it is the dropped component at each knot and
        // x is stored throughout.
        const float w = std::sqrt(1.0f - x * x);
        controls.insert(controls.end(), {x, 0.0f, 0.0f, w});
    }
    const auto built = BuildCurve(CurveFormatD4nK16uC15u, 1, 4, {0, 1, 2}, controls);
    const auto& record = RecordOf<curve_data_d4n_k16u_c15u>(built);
    // x covers -0.02 to 0.1, the same range as the first direct call above, so the lowest four
    // bits must name the same entry.
    EXPECT_EQ(record.ScaleOffsetTableEntries & 15, 3);
    std::vector<float> knots, decoded;
    ReadAll(built.Curve, &knots, &decoded);
    for (size_t i = 0; i < controls.size(); ++i) {
        EXPECT_NEAR(decoded[i], controls[i], 2e-5f);
    }
}

// One case of the round trip. Tolerance is one step of the stored integer, for example 1 / 255 for
// eight bits; 0 demands an exact result, as the float formats store their values unchanged.
struct round_trip_case {
    int Format;
    int Dimension;
    float Tolerance; // relative to the control range
};

class CurveRoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(CurveRoundTrip, DecodesWithinOneQuantisationStep) {
    const auto param = GetParam();
    // The three constant formats have adjacent enum values and take one knot; the others get five.
    const int knotCount =
        param.Format >= CurveFormatDaConstant32f && param.Format <= CurveFormatD4Constant32f ? 1
                                                                                             : 5;
    std::vector<float> knots, controls;
    for (int k = 0; k < knotCount; ++k) {
        // Times are 0, 0.25, 1, 2.25 and 4. The range of 4 is what the knot tolerance is
        // multiplied by further down.
        knots.push_back(0.25f * static_cast<float>(k * k));
        // The fixed 0.2 and 0.9 keep the squared length at 0.85 or more, so normalising is well
        // defined.
        float q[4] = {std::sin(0.3f * k), 0.2f, std::cos(0.7f * k), 0.9f};
        float length = 0;
        for (float v : q) {
            length += v * v;
        }
        for (int c = 0; c < param.Dimension; ++c) {
            // Quaternions must have unit length for the D4n formats. Other dimensions get sines
            // between -1 and 1, a range of at most 2, which the factor 3 in the control check
            // covers with some margin.
            controls.push_back(param.Dimension == 4 ? q[c] / std::sqrt(length)
                                                    : std::sin(0.9f * k + c));
        }
    }
    const auto built = BuildCurve(param.Format, 2, param.Dimension, knots, controls);
    ASSERT_TRUE(built.Valid);
    EXPECT_EQ(CurveFormatOf(built.Curve), param.Format);
    EXPECT_EQ(CurveKnotCountOf(built.Curve), knotCount);
    EXPECT_EQ(CurveDimensionOf(built.Curve), param.Dimension);
    EXPECT_EQ(CurveDegreeOf(built.Curve), 2);
    std::vector<float> decodedKnots, decodedControls;
    ReadAll(built.Curve, &decodedKnots, &decodedControls);
    // A keyframes curve is not expected to return the times it was given, so its knots are skipped
    // and only its controls are compared.
    for (int k = 0; k < knotCount && param.Format != CurveFormatDaKeyframes32f; ++k) {
        EXPECT_NEAR(decodedKnots[k], knots[k], param.Tolerance * 4.0f) << "knot " << k;
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        EXPECT_NEAR(decodedControls[i], controls[i], param.Tolerance * 3.0f) << "value " << i;
    }
}

// Covers eleven of the twelve formats; the identity format is absent because it has no knots or
// controls to compare. The D3 and D4 formats need their fixed dimension, while the Da formats are
// tried with 2, 5 and 9. The D4n steps are 1 / 32767 and 1 / 127 because one bit of each stored
// value is taken by the sign or index.
INSTANTIATE_TEST_SUITE_P(AllFormats, CurveRoundTrip,
                         ::testing::Values(round_trip_case{CurveFormatDaKeyframes32f, 2, 0.0f},
                                           round_trip_case{CurveFormatDaK32fC32f, 5, 0.0f},
                                           round_trip_case{CurveFormatDaConstant32f, 2, 0.0f},
                                           round_trip_case{CurveFormatD3Constant32f, 3, 0.0f},
                                           round_trip_case{CurveFormatD4Constant32f, 4, 0.0f},
                                           round_trip_case{CurveFormatDaK16uC16u, 5, 1.0f / 65535},
                                           round_trip_case{CurveFormatDaK8uC8u, 9, 1.0f / 255},
                                           round_trip_case{CurveFormatD4nK16uC15u, 4, 1.0f / 32767},
                                           round_trip_case{CurveFormatD4nK8uC7u, 4, 1.0f / 127},
                                           round_trip_case{CurveFormatD3K16uC16u, 3, 1.0f / 65535},
                                           round_trip_case{CurveFormatD3K8uC8u, 3, 1.0f / 255}));

// Constancy is decided by the kind of record and its knot count, not by comparing values: the
// two-knot curves repeat the same controls and still do not count as constant.
TEST(CurveFormat, ConstancyAndIdentityQueries) {
    const auto oneKnot = BuildCurve(CurveFormatDaK32fC32f, 1, 3, {0.0f}, {1, 2, 3});
    const auto twoKnots = BuildCurve(CurveFormatDaK32fC32f, 1, 3, {0.0f, 1.0f}, {1, 2, 3, 1, 2, 3});
    const auto identity = BuildCurve(CurveFormatDaIdentity, 0, 4, {}, {});
    const auto quantised =
        BuildCurve(CurveFormatD3K16uC16u, 1, 3, {0.0f, 1.0f}, {1, 2, 3, 1, 2, 3});
    // Four controls of dimension 2 make two knots, with no knot array needed.
    const auto keys = BuildCurve(CurveFormatDaKeyframes32f, 0, 2, {}, {1, 2, 3, 4});
    EXPECT_TRUE(CurveHoldsConstant(oneKnot.Curve));
    EXPECT_FALSE(CurveHoldsConstant(twoKnots.Curve));
    EXPECT_TRUE(CurveHoldsConstant(identity.Curve));
    EXPECT_FALSE(CurveHoldsConstant(quantised.Curve));
    EXPECT_TRUE(CurveIsIdentityValue(identity.Curve));
    EXPECT_EQ(CurveDimensionOf(identity.Curve), 0); // no knots, no dimension
    EXPECT_TRUE(CurveUsesKeyframes(keys.Curve));
    EXPECT_EQ(CurveKnotCountOf(keys.Curve), 2);
    const float identityValue[4] = {0, 0, 0, 1};
    float value[4] = {};
    // An identity record has no value of its own, so the result comes from the identity array
    // passed last. `value` starts as zeros, so the 1 can only have been copied from there.
    CurveReadKnots(identity.Curve, 0, 1, nullptr, value, identityValue);
    EXPECT_EQ(value[3], 1.0f);
}

// The search gives the index of the first knot later than the time, capped at the last index. Time
// 0 lies on knot 0 and gives 1; time 2 has no later knot and gives 3 rather than 4. The quantised
// formats must agree with the float one.
TEST(CurveFormat, KnotSearchAtBothEnds) {
    const std::vector<float> knots = {0.0f, 0.5f, 1.0f, 2.0f};
    const std::vector<float> controls = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (int format : {CurveFormatDaK32fC32f, CurveFormatD3K16uC16u, CurveFormatD3K8uC8u}) {
        const auto built = BuildCurve(format, 1, 3, knots, controls);
        SCOPED_TRACE(CurveFormatName(format));
        EXPECT_EQ(CurveKnotSearch(built.Curve, -1.0f), 0);
        EXPECT_EQ(CurveKnotSearch(built.Curve, 0.0f), 1);
        EXPECT_EQ(CurveKnotSearch(built.Curve, 0.75f), 2);
        EXPECT_EQ(CurveKnotSearch(built.Curve, 2.0f), 3);
        EXPECT_EQ(CurveKnotSearch(built.Curve, 50.0f), 3);
        // A hint far from the answer may not change the result.
        EXPECT_EQ(CurveKnotSearchWithHint(built.Curve, 50.0f, 0), 3);
    }
}

// Output component i is input component order[i], times scales[i], plus offsets[i]. The first
// position (0, 1, 2) becomes (0 + 0.5, 2, -1 + 2) = (0.5, 2, 1). The change goes into the record's
// scales and offsets, so the stored integers only trade places and no precision is lost to a
// second quantisation.
TEST(CurveFormat, PermutationRemapKeepsEveryStoredInteger) {
    // Z-up to Y-up: (x, y, z) -> (x, z, -y).
    const int order[4] = {0, 2, 1, 3};
    const float scales[4] = {1.0f, 1.0f, -1.0f, 1.0f};
    const float offsets[4] = {0.5f, 0.0f, 2.0f, 0.0f};
    const std::vector<float> knots = {0.0f, 0.4f, 1.0f};
    const std::vector<float> positions = {0, 1, 2, 3, -4, 5, 6, 7, -8};
    auto position = BuildCurve(CurveFormatD3K16uC16u, 2, 3, knots, positions);
    std::vector<float> beforeKnots, before;
    ReadAll(position.Curve, &beforeKnots, &before);
    // The remap works in place, so the words have to be copied before it.
    const auto wordsBefore = Words(position);
    CurveRemapControls(position.Curve, scales, offsets, order);
    const auto wordsAfter = Words(position);
    std::vector<float> afterKnots, after;
    ReadAll(position.Curve, &afterKnots, &after);
    EXPECT_EQ(afterKnots, beforeKnots);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(wordsAfter[k], wordsBefore[k]);
        for (int i = 0; i < 3; ++i) {
            // The word is the same even for the negated component: the minus sign is absorbed by
            // that component's scale.
            EXPECT_EQ(wordsAfter[3 + 3 * k + i], wordsBefore[3 + 3 * k + order[i]]);
            EXPECT_NEAR(after[3 * k + i], before[3 * k + order[i]] * scales[i] + offsets[i], 1e-5f);
        }
    }

    // Quaternions: the words move and signs flip; the decoded values follow the permutation.
    std::vector<float> rotations;
    // 0.36 + 0.64 = 1 keeps each quaternion at unit length. The first two have w as their largest
    // component; at angle 1.4, y is about 0.79 and w about 0.17, so the dropped component changes
    // within the curve.
    for (float a : {0.1f, 0.6f, 1.4f}) {
        rotations.insert(rotations.end(),
                         {std::sin(a) * 0.6f, std::sin(a) * 0.8f, 0.0f, std::cos(a)});
    }
    auto orientation = BuildCurve(CurveFormatD4nK16uC15u, 2, 4, knots, rotations);
    std::vector<float> qKnots, qBefore, qAfter;
    ReadAll(orientation.Curve, &qKnots, &qBefore);
    const auto qWordsBefore = Words(orientation);
    // The offsets are passed here too but must have no effect on a quaternion, which would lose
    // its unit length; of the scales only the sign counts.
    CurveRemapControls(orientation.Curve, scales, offsets, order);
    const auto qWordsAfter = Words(orientation);
    ReadAll(orientation.Curve, &qKnots, &qAfter);
    // Compares stored values regardless of their place. The mask removes the top bit, which holds
    // sign or index and may change in the remap, and `from` skips the knot words.
    auto sortedValues = [](std::vector<uint16_t> words, int from) {
        std::vector<uint16_t> values;
        for (size_t i = from; i < words.size(); ++i) {
            values.push_back(words[i] & 0x7FFF);
        }
        std::sort(values.begin(), values.end());
        return values;
    };
    EXPECT_EQ(sortedValues(qWordsAfter, 3), sortedValues(qWordsBefore, 3));
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(qAfter[4 * k + i], qBefore[4 * k + order[i]] * (scales[i] < 0 ? -1 : 1),
                        1e-6f);
        }
    }
}

// Each message is checked right after the call that causes it. The capture keeps earlier messages,
// so the check works only because the expected texts all differ, if only in their endings.
TEST(CurveFormat, BuilderChecksAndMessages) {
    kovalt_test::log_capture log;
    curve_builder builder;
    CurveBuilderInit(&builder, nullptr, 1, 3, 2);
    EXPECT_TRUE(log.Contains(
        "Invalid format specified for a kovalt_curve2 - creating this curve will fail"));
    EXPECT_EQ(CurveBuilderResultSize(&builder), 0);
    EXPECT_TRUE(log.Contains("Invalid format specified for a kovalt_curve2 - returning size of 0"));
    curve2 curve{};
    unsigned long long memory[64] = {};
    // A null format is reported at initialisation but does not stop there: the size query and the
    // write each have to refuse it again.
    EXPECT_EQ(CurveBuilderWrite(&builder, &curve, memory), nullptr);
    EXPECT_TRUE(log.Contains("Invalid format specified for a kovalt_curve2 - returning NULL"));
    EXPECT_EQ(CurveBuilderWrite(nullptr, &curve, memory), nullptr);
    EXPECT_TRUE(log.Contains("Invalid curve_builder address - returning NULL"));

    // Initialising again makes the builder usable after the bad format. The three writes that
    // follow fail one after another on the missing memory, the missing arrays, and two knots
    // without knot times.
    CurveBuilderInit(&builder, CurveFormatType(CurveFormatDaK32fC32f), 1, 3, 2);
    EXPECT_EQ(CurveBuilderWrite(&builder, &curve, nullptr), nullptr);
    EXPECT_TRUE(log.Contains("Out of memory or invalid address for curve - returning NULL"));
    EXPECT_EQ(CurveBuilderWrite(&builder, &curve, memory), nullptr);
    EXPECT_TRUE(log.Contains("Need either a source curve to copy, or both knot and control "
                             "arrays - returning NULL"));
    const float controls[6] = {1, 2, 3, 4, 5, 6};
    CurveBuilderSetControls(&builder, controls);
    EXPECT_EQ(CurveBuilderWrite(&builder, &curve, memory), nullptr);
    EXPECT_TRUE(log.Contains("Unknown curve type - returning NULL"));
    EXPECT_EQ(curve.CurveData.Object, nullptr); // the destination is left untouched

    // A single knot needs no knot array: it lies at time 0.
    CurveBuilderInit(&builder, CurveFormatType(CurveFormatDaK32fC32f), 0, 3, 1);
    CurveBuilderSetControls(&builder, controls);
    ASSERT_NE(CurveBuilderWrite(&builder, &curve, memory), nullptr);
    EXPECT_EQ(CurveKnotValue(curve, 0), 0.0f);

    // Copying from a source curve.
    curve_builder copier;
    CurveBuilderInitFrom(&copier, curve);
    unsigned long long copyMemory[64] = {};
    curve2 copy{};
    // `curve` still refers to `memory`, so that array must stay intact until the copy has been
    // written.
    ASSERT_EQ(CurveBuilderResultSize(&copier), CurveDataSize(curve));
    ASSERT_NE(CurveBuilderWrite(&copier, &copy, copyMemory), nullptr);
    float value[3];
    CurveReadKnots(copy, 0, 1, nullptr, value, nullptr);
    EXPECT_EQ(value[2], 3.0f);

    // An owned builder is released by the write (the sanitiser build checks the leak).
    curve_builder* owned = CurveBuilderCreate(CurveFormatType(CurveFormatD3Constant32f), 0, 3, 1);
    ASSERT_NE(owned, nullptr);
    EXPECT_TRUE(owned->Owned);
    CurveBuilderSetControls(owned, controls);
    ASSERT_NE(CurveBuilderWrite(owned, &copy, copyMemory), nullptr);
    // `owned` no longer exists after the write, so only the written curve may be used from here
    // on.
    CurveReadKnots(copy, 0, 1, nullptr, value, nullptr);
    EXPECT_EQ(value[0], 1.0f);
}
