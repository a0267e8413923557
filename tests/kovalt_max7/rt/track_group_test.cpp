// Track groups: the builder, the sample buffer, curve transforms and root motion loops.
#include "curve_test_support.h"

#include "kovalt_max7/rt/kovalt_bspline.h"
#include "kovalt_max7/rt/kovalt_periodic_loop.h"
#include "kovalt_max7/rt/kovalt_track_group.h"
#include "kovalt_max7/rt/kovalt_track_group_transform.h"
#include "kovalt_max7/rt/kovalt_track_sample_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace kovalt;

namespace {

// Group is built in Memory, so the two travel together and Group is usable while Memory lives.
// Moving the struct keeps the buffer address; a copy's Group would still point into the source's
// block.
struct finished_group {
    std::vector<unsigned long long> Memory;
    track_group* Group = nullptr;
};

// Dividing by 8 and adding one always leaves room for the whole result: 17 bytes give 3 words, and
// 16 bytes also give 3, one of them spare. The 8-byte elements keep the block aligned for the
// structures placed in it.
finished_group Finish(track_group_builder* builder) {
    finished_group result;
    result.Memory.resize(TrackGroupBuilderSize(builder) / 8 + 1);
    result.Group = TrackGroupBuilderFinish(builder, result.Memory.data());
    return result;
}

// Four unevenly spaced knots, paired with four xyz triples in Positions; key 1, for example, is
// (3, -4, 5) at 0.5. Curves that need less data read just the front of these arrays.
const std::vector<float> Knots = {0.0f, 0.5f, 1.0f, 2.0f};
const std::vector<float> Positions = {0, 1, 2, 3, -4, 5, 6, 7, -8, 1, 1, 1};

// Makes unit quaternions in x, y, z, w order. The axis has length 1 (0.2304 + 0.36 + 0.4096), and
// each a is half the rotation angle. The last key has a negative w, cos 2.0 being about -0.416, so
// sign handling is exercised as well.
std::vector<float> Rotations() {
    std::vector<float> q;
    for (float a : {0.1f, 0.6f, 1.4f, 2.0f}) {
        const float axis[3] = {0.48f, 0.6f, 0.64f};
        q.insert(q.end(), {std::sin(a) * axis[0], std::sin(a) * axis[1], std::sin(a) * axis[2],
                           std::cos(a)});
    }
    return q;
}

// Values come back flat, key after key: component c of key k is at dimension * k + c. The knots
// are read too but dropped.
std::vector<float> Decoded(const curve2& curve) {
    std::vector<float> knots, controls;
    kovalt_test::ReadAll(curve, &knots, &controls);
    return controls;
}

// Gives the raw 16-bit words so that tests can tell whether a transform rewrote them, which
// decoded floats could not show exactly. A curve in a format other than the two handled here
// yields an empty vector.
std::vector<uint16_t> StoredWords(const curve2& curve) {
    std::vector<uint16_t> words;
    // CurveData.Object carries no static type, so the format has to be checked before the cast
    // that matches it.
    if (CurveFormatOf(curve) == CurveFormatD3K16uC16u) {
        const auto* r = static_cast<const curve_data_d3_k16u_c16u*>(curve.CurveData.Object);
        words.assign(r->KnotsControls.Items, r->KnotsControls.Items + r->KnotsControls.Count);
    } else if (CurveFormatOf(curve) == CurveFormatD4nK16uC15u) {
        const auto* r = static_cast<const curve_data_d4n_k16u_c15u*>(curve.CurveData.Object);
        words.assign(r->KnotsControls.Items, r->KnotsControls.Items + r->KnotsControls.Count);
    }
    return words;
}

// Expects a unit quaternion and builds a matrix for column vectors: a 90-degree turn about z has
// m[0][0] = 0 and m[1][0] = 1, taking x to y. Each entry uses products of two components, so q and
// -q give the same matrix and comparisons made through it ignore the sign.
void QuaternionMatrix(const float* q, float m[3][3]) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                           {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                           {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    std::memcpy(m, r, sizeof(r));
}

// L M L^-1 for an orthonormal L.
void ConjugateByRotation(const float l[3][3], const float m[3][3], float out[3][3]) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            float sum = 0.0f;
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    // l[j][b] is entry (b, j) of the transpose, which equals the inverse because L
                    // is orthonormal. out must not be the same array as m or l, since it is
                    // written while they are still being read.
                    sum += l[i][a] * m[a][b] * l[j][b];
                }
            }
            out[i][j] = sum;
        }
    }
}

// Z-up to Y-up: (x, y, z) -> (x, z, -y).
const float ZUpToYUp[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
// The transpose of ZUpToYUp and therefore its inverse: (x, z, -y) goes back to (x, y, z). The
// transforms take both matrices, so the pair has to stay matched.
const float YUpToZUp[3][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};

} // namespace

TEST(TrackGroupBuilder, TracksComeOutInNameOrderWithTheirCurves) {
    track_group_builder* builder = TrackGroupBuilderCreate("walk", false);
    ASSERT_NE(builder, nullptr);
    const auto rotations = Rotations();
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Added in reverse alphabetical order, so the sorted result differs from the order of the
    // calls.
    for (const char* name : {"Spine", "Hips", "Arm"}) {
        TrackGroupBuilderOpenTransform(builder, name);
        // The first position value becomes the character code of the name, 83 for Spine, 72 for
        // Hips and 65 for Arm. A sort that moved names without their curves would then fail the
        // check on the decoded value.
        const float offset = name[0]; // tells the tracks apart
        std::vector<float> positions = Positions;
        positions[0] = offset;
        // Positions use 32-bit floats and can be compared exactly below; the orientations go into
        // a 16-bit format and need a tolerance.
        TrackGroupBuilderSetPosition(builder, 2, 4, Knots.data(), positions.data(),
                                     CurveFormatType(CurveFormatDaK32fC32f));
        TrackGroupBuilderSetOrientation(builder, 2, 4, Knots.data(), rotations.data(),
                                        CurveFormatType(CurveFormatD4nK16uC15u));
        TrackGroupBuilderSetScaleShear(builder, 0, 1, nullptr, identity,
                                       CurveFormatType(CurveFormatDaConstant32f));
        TrackGroupBuilderCloseTransform(builder);
    }
    // Takes two knots and two one-component values from the front of the shared arrays.
    TrackGroupBuilderAddVector(builder, "Zoom", CurveFormatType(CurveFormatDaK32fC32f), 1, 1, 2,
                               Knots.data(), Positions.data());
    TrackGroupBuilderAddVector(builder, "Blink", CurveFormatType(CurveFormatDaIdentity), 1, 0, 0,
                               nullptr, nullptr);
    for (const char* name : {"Notes", "Cues", "Notes"}) {
        TrackGroupBuilderOpenText(builder, name);
        // The first entry has the later time, 0.5 before 0.25, so the timestamp check below would
        // notice entries being sorted by time.
        TrackGroupBuilderAddText(builder, 0.5f, name);
        TrackGroupBuilderAddText(builder, 0.25f, "second");
        TrackGroupBuilderCloseText(builder);
    }
    auto finished = Finish(builder);
    const track_group& group = *finished.Group;
    EXPECT_STREQ(group.Name, "walk");
    ASSERT_EQ(group.TransformTracks.Count, 3);
    EXPECT_STREQ(group.TransformTracks.Items[0].Name, "Arm");
    EXPECT_STREQ(group.TransformTracks.Items[1].Name, "Hips");
    EXPECT_STREQ(group.TransformTracks.Items[2].Name, "Spine");
    for (int i = 0; i < 3; ++i) {
        const transform_track& track = group.TransformTracks.Items[i];
        EXPECT_EQ(Decoded(track.PositionCurve)[0], static_cast<float>(track.Name[0]));
        const auto q = Decoded(track.OrientationCurve);
        for (size_t c = 0; c < q.size(); ++c) {
            EXPECT_NEAR(q[c], rotations[c], 1e-4f);
        }
        EXPECT_TRUE(CurveHoldsConstant(track.ScaleShearCurve));
    }
    ASSERT_EQ(group.VectorTracks.Count, 2);
    EXPECT_STREQ(group.VectorTracks.Items[0].Name, "Blink");
    EXPECT_TRUE(CurveIsIdentityValue(group.VectorTracks.Items[0].ValueCurve));
    EXPECT_EQ(group.VectorTracks.Items[1].Dimension, 1);
    ASSERT_EQ(group.TextTracks.Count, 3);
    EXPECT_STREQ(group.TextTracks.Items[0].Name, "Cues");
    // Two tracks of one name keep the order they were added in; entries keep theirs.
    EXPECT_STREQ(group.TextTracks.Items[1].Entries.Items[0].Text, "Notes");
    EXPECT_EQ(group.TextTracks.Items[1].Entries.Items[1].TimeStamp, 0.25f);
    EXPECT_EQ(group.TextTracks.Items[2].Entries.Count, 2);
    // Empty because the builder was created with false; the next test passes true and gets one
    // error value per track.
    EXPECT_EQ(group.TransformLODErrors.Count, 0);
    EXPECT_EQ(group.AccumulationFlags, AccumulationDefault);
    EXPECT_EQ(group.PeriodicLoop, nullptr);
    EXPECT_EQ(group.RootMotion, nullptr);
    EXPECT_EQ(group.InitialPlacement.Orientation[3], 1.0f);
    // Everything lies inside the one block.
    const char* begin = reinterpret_cast<const char*>(finished.Memory.data());
    const char* end = begin + TrackGroupBuilderSize(nullptr) + finished.Memory.size() * 8;
    const char* curve =
        static_cast<const char*>(group.TransformTracks.Items[2].OrientationCurve.CurveData.Object);
    EXPECT_TRUE(curve >= begin && curve < end);
}

TEST(TrackGroupBuilder, LevelOfDetailErrorsWhenAskedFor) {
    track_group_builder* builder = TrackGroupBuilderCreate("lod", true);
    for (const char* name : {"a", "b"}) {
        TrackGroupBuilderOpenTransform(builder, name);
        TrackGroupBuilderCloseTransform(builder);
    }
    auto finished = Finish(builder);
    ASSERT_EQ(finished.Group->TransformLODErrors.Count, 2);
    for (int i = 0; i < 2; ++i) {
        // Copies the float's bytes so that the exact bit pattern is compared, not a rounded value.
        uint32_t bits;
        std::memcpy(&bits, &finished.Group->TransformLODErrors.Items[i], sizeof(bits));
        EXPECT_EQ(bits, 0x7F0FFFFFu);
    }
    // A track whose curves were never set keeps empty curves.
    EXPECT_EQ(finished.Group->TransformTracks.Items[0].PositionCurve.CurveData.Object, nullptr);
    // Flags and axis mask are set in one call and read back separately; getting 3 and 5 shows that
    // neither spills into the other.
    SetTrackGroupAccumulation(*finished.Group, AccumulationDefault | AccumulationConstantMotion, 5);
    EXPECT_EQ(TrackGroupAccumulationFlags(*finished.Group), 3);
    EXPECT_EQ(TrackGroupAccumulationAxisMask(*finished.Group), 5);
}

TEST(TrackSampleBuffer, SamplesAreStoredBoneByBone) {
    track_sample_buffer* buffer = CreateTrackSampleBuffer(2, 3);
    ASSERT_NE(buffer, nullptr);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int s = 0; s < 4; ++s) { // the fourth sample falls outside and is ignored
        for (int bone = 0; bone < 2; ++bone) {
            // Each position records its own bone and sample number, so a value read back tells
            // which push stored it.
            const float p[3] = {float(bone), float(s), 0};
            const float q[4] = {0, 0, 0, 1};
            PushTrackSample(buffer, bone, p, q, identity);
        }
        // Advances once both bones have been pushed; doing it inside the bone loop would put the
        // two bones of one moment at different sample indices.
        AdvanceTrackSampleBuffer(buffer);
    }
    // Three samples of three floats separate the bones: 3 * 3 = 9.
    EXPECT_EQ(TrackSamplePositions(buffer, 1) - TrackSamplePositions(buffer, 0), 9);
    EXPECT_EQ(TrackSamplePositions(buffer, 1)[3 * 2 + 1], 2.0f);
    // Also guards against overflow: a fourth sample of bone 0 written past its three slots would
    // land here and leave 0 instead of 1.
    EXPECT_EQ(TrackSamplePositions(buffer, 1)[0], 1.0f);
    EXPECT_EQ(TrackSampleOrientations(buffer, 1)[4 * 2 + 3], 1.0f);
    EXPECT_EQ(TrackSampleScaleShears(buffer, 0)[9 * 2 + 8], 1.0f);
    FreeTrackSampleBuffer(buffer);
}

TEST(TrackGroupTransform, AxisPermutationKeepsEveryStoredInteger) {
    auto position = kovalt_test::BuildCurve(CurveFormatD3K16uC16u, 2, 3, Knots, Positions);
    auto orientation = kovalt_test::BuildCurve(CurveFormatD4nK16uC15u, 2, 4, Knots, Rotations());
    // The transforms change the curves in place, so decoded values and stored words are both taken
    // beforehand.
    const auto positionBefore = Decoded(position.Curve);
    const auto orientationBefore = Decoded(orientation.Curve);
    // Compares the low 15 bits as an unordered collection. Words may trade places when axes swap,
    // and bit 15 may change, but a requantised value would show up as a different level.
    auto sortedLevels = [](const std::vector<uint16_t>& words) {
        std::vector<uint16_t> levels;
        for (uint16_t w : words) {
            levels.push_back(w & 0x7FFF);
        }
        std::sort(levels.begin(), levels.end());
        return levels;
    };
    const auto positionWords = StoredWords(position.Curve);
    const auto orientationWords = StoredWords(orientation.Curve);
    const float t[3] = {10, 20, 30};
    // This map just swaps and negates components, so the stored integers can be kept while their
    // places and scaling change.
    TransformPositionCurve(t, ZUpToYUp, YUpToZUp, 0.001f, 0.001f, position.Curve);
    TransformOrientationCurve(t, ZUpToYUp, YUpToZUp, 0.001f, 0.001f, orientation.Curve);
    EXPECT_EQ(sortedLevels(StoredWords(position.Curve)), sortedLevels(positionWords));
    EXPECT_EQ(sortedLevels(StoredWords(orientation.Curve)), sortedLevels(orientationWords));
    const auto positionAfter = Decoded(position.Curve);
    const auto orientationAfter = Decoded(orientation.Curve);
    for (int k = 0; k < 4; ++k) {
        // Key 1 is (3, -4, 5): the axes give (3, 5, 4), and adding t gives (13, 25, 34).
        const float* v = &positionBefore[3 * k];
        EXPECT_NEAR(positionAfter[3 * k + 0], v[0] + 10, 1e-4f);
        EXPECT_NEAR(positionAfter[3 * k + 1], v[2] + 20, 1e-4f);
        EXPECT_NEAR(positionAfter[3 * k + 2], -v[1] + 30, 1e-4f);
        float r[3][3], expected[3][3], actual[3][3];
        QuaternionMatrix(&orientationBefore[4 * k], r);
        // An orientation changes basis on both sides, L R L^-1, and the translation has no part in
        // it. Matrices are compared because the result may come back as -q, which is the same
        // rotation.
        ConjugateByRotation(ZUpToYUp, r, expected);
        QuaternionMatrix(&orientationAfter[4 * k], actual);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(actual[i / 3][i % 3], expected[i / 3][i % 3], 1e-5f);
        }
    }
}

TEST(TrackGroupTransform, RotationRequantisesAndMatchesTheMap) {
    const float c = std::cos(0.5235988f), s = std::sin(0.5235988f); // 30 degrees about z
    // Unlike an axis swap, this mixes x and y into new values, so the stored integers cannot
    // simply be rearranged.
    const float rotate[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
    const float inverse[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    auto position = kovalt_test::BuildCurve(CurveFormatD3K16uC16u, 2, 3, Knots, Positions);
    auto orientation = kovalt_test::BuildCurve(CurveFormatD4nK16uC15u, 2, 4, Knots, Rotations());
    std::vector<float> scales;
    for (int k = 0; k < 4; ++k) {
        // The matrices are not symmetric and vary by key; key 2 has the rows (3, 0.1, 0), (0, 1,
        // 0) and (0.4, 0, 1). A transposed result or a mixed-up key would therefore show.
        scales.insert(scales.end(), {1.0f + k, 0.1f, 0, 0, 1, 0, 0.2f * k, 0, 1});
    }
    auto scaleShear = kovalt_test::BuildCurve(CurveFormatDaK16uC16u, 1, 9, Knots, scales);
    const auto positionBefore = Decoded(position.Curve);
    const auto orientationBefore = Decoded(orientation.Curve);
    const auto scaleBefore = Decoded(scaleShear.Curve);
    const auto wordsBefore = StoredWords(position.Curve);
    // A null translation means no offset, so the expected positions below are rotated and nothing
    // more.
    TransformPositionCurve(nullptr, rotate, inverse, 0.001f, 0.001f, position.Curve);
    TransformOrientationCurve(nullptr, rotate, inverse, 0.001f, 0.001f, orientation.Curve);
    TransformScaleShearCurve(nullptr, rotate, inverse, 0.001f, 0.001f, scaleShear.Curve);
    EXPECT_NE(StoredWords(position.Curve), wordsBefore);
    const auto positionAfter = Decoded(position.Curve);
    const auto orientationAfter = Decoded(orientation.Curve);
    const auto scaleAfter = Decoded(scaleShear.Curve);
    for (int k = 0; k < 4; ++k) {
        const float* v = &positionBefore[3 * k];
        // Key 1, (3, -4, 5), becomes about (4.598, -1.964, 5). The tolerance is wider than for the
        // axis swap because the values have been quantised a second time.
        EXPECT_NEAR(positionAfter[3 * k + 0], c * v[0] - s * v[1], 3e-4f);
        EXPECT_NEAR(positionAfter[3 * k + 1], s * v[0] + c * v[1], 3e-4f);
        float r[3][3], expected[3][3], actual[3][3];
        QuaternionMatrix(&orientationBefore[4 * k], r);
        ConjugateByRotation(rotate, r, expected);
        QuaternionMatrix(&orientationAfter[4 * k], actual);
        float m[3][3], expectedScale[3][3];
        std::memcpy(m, &scaleBefore[9 * k], sizeof(m));
        ConjugateByRotation(rotate, m, expectedScale);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(actual[i / 3][i % 3], expected[i / 3][i % 3], 1e-4f);
            EXPECT_NEAR(scaleAfter[9 * k + i], expectedScale[i / 3][i % 3], 1e-3f);
        }
    }
}

TEST(TrackGroupTransform, IdentityCurvesAndWrongDimensions) {
    track_group_builder* builder = TrackGroupBuilderCreate("still", false);
    TrackGroupBuilderOpenTransform(builder, "Root");
    TrackGroupBuilderSetPosition(builder, 2, 4, Knots.data(), Positions.data(),
                                 CurveFormatType(CurveFormatD3K16uC16u));
    TrackGroupBuilderSetOrientation(builder, 0, 0, nullptr, nullptr,
                                    CurveFormatType(CurveFormatDaIdentity));
    TrackGroupBuilderCloseTransform(builder);
    auto finished = Finish(builder);
    track_group& group = *finished.Group;
    group.LoopTranslation[2] = 4.0f;
    periodic_loop loop{2.0f, 1.0f, 3.0f, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The group points at this local loop and the transform updates it in place, so the checks
    // below read the result straight from loop, which has to outlive the call.
    group.PeriodicLoop = &loop;
    const float t[3] = {0, 0, 0};
    kovalt_test::log_capture log;
    TransformTrackGroup(group, t, ZUpToYUp, YUpToZUp, 0.001f, 0.001f);
    // The scale-shear curve was never set for this track, and it too must pass without a message.
    EXPECT_TRUE(log.Messages().empty()); // the identity orientation is skipped
    // The map sends z to y, so the 4 moves from index 2 to index 1. The loop's directions turn the
    // same way, (0, 1, 0) becoming (0, 0, -1), while its radius is a length and stays 2.
    EXPECT_EQ(group.LoopTranslation[1], 4.0f);
    EXPECT_EQ(loop.Axis[1], 1.0f);
    EXPECT_EQ(loop.BasisY[2], -1.0f);
    EXPECT_EQ(loop.Radius, 2.0f);
    EXPECT_NEAR(Decoded(group.TransformTracks.Items[0].PositionCurve)[2], -1.0f, 1e-4f);
    // Called directly on a single curve, the transform reports an identity value instead of
    // passing over it as the group transform did.
    TransformOrientationCurve(t, ZUpToYUp, YUpToZUp, 0.001f, 0.001f,
                              group.TransformTracks.Items[0].OrientationCurve);
    EXPECT_TRUE(log.Contains("Curve is the identity value - can't transform it"));
    // Hands over the three-component position curve on purpose, where nine components are
    // required.
    TransformScaleShearCurve(t, ZUpToYUp, YUpToZUp, 0.001f, 0.001f,
                             group.TransformTracks.Items[0].PositionCurve);
    EXPECT_TRUE(log.Contains("Curve does not have dimension=9"));
}

namespace {

// Hamilton product in x, y, z, w order. As a rotation, a * b applies b first and then a. out must
// be separate from both inputs, since they are read after out[0] is written.
void QuaternionProduct(const float* a, const float* b, float* out) {
    out[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    out[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    out[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    out[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
}

// q has to be a unit quaternion, and out must not overlap v, whose components are all needed for
// each row.
void RotateVector(const float* q, const float* v, float* out) {
    float m[3][3];
    QuaternionMatrix(q, m);
    for (int i = 0; i < 3; ++i) {
        out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    }
}

struct root_walk {
    std::vector<float> Positions, Orientations;
};

// A root moving from p0 to p1 while turning from q0 by `angle` about `axis`.
root_walk Walk(int count, const float* p0, const float* p1, const float* q0, const float* axis,
               float angle) {
    root_walk walk;
    for (int k = 0; k < count; ++k) {
        // Dividing by count - 1 puts the first sample at 0 and the last at 1, so both ends are
        // included. count must be at least 2, or this divides zero by zero.
        const float f = static_cast<float>(k) / (count - 1);
        for (int i = 0; i < 3; ++i) {
            walk.Positions.push_back(p0[i] + f * (p1[i] - p0[i]));
        }
        // A quaternion holds the sine and cosine of half the angle it turns by.
        const float half = 0.5f * angle * f;
        const float turn[4] = {axis[0] * std::sin(half), axis[1] * std::sin(half),
                               axis[2] * std::sin(half), std::cos(half)};
        float q[4];
        // The turn is on the right, so it is applied before q0 and its axis is in the root's own
        // starting frame.
        QuaternionProduct(q0, turn, q);
        walk.Orientations.insert(walk.Orientations.end(), q, q + 4);
    }
    return walk;
}

} // namespace

TEST(ConstantMotion, StraightLineBecomesTheLoopTranslation) {
    const float p0[3] = {1, 2, 0}, p1[3] = {5, 2, 3}, q0[4] = {0, 0, 0, 1}, z[3] = {0, 0, 1};
    // 31 samples have 30 steps between them, which at 1/30 s lasts the 1 second passed below. With
    // angle 0 the root does not turn, so a plain translation describes the whole motion.
    auto walk = Walk(31, p0, p1, q0, z, 0.0f);
    const float positionTolerance[3] = {0.01f, 0.01f, 0.01f};
    const float rotationTolerance[3] = {0.001f, 0.001f, 0.001f};
    const auto result =
        ExtractConstantMotion(walk.Positions.data(), walk.Orientations.data(), 31, 1 / 30.0f, 1.0f,
                              positionTolerance, rotationTolerance);
    EXPECT_FALSE(result.HasPeriodicLoop);
    EXPECT_FLOAT_EQ(result.LoopTranslation[0], 4.0f);
    EXPECT_FLOAT_EQ(result.LoopTranslation[1], 0.0f);
    EXPECT_FLOAT_EQ(result.LoopTranslation[2], 3.0f);
    for (int k = 0; k < 31; ++k) {
        for (int i = 0; i < 3; ++i) {
            // The extraction rewrites the samples: number 15 was at (3, 2, 1.5) and must now be
            // back at (1, 2, 0).
            EXPECT_NEAR(walk.Positions[3 * k + i], p0[i], 1e-5f); // no drift is left
        }
    }
}

TEST(ConstantMotion, TurningLoopCarriesTheFirstSampleToTheLast) {
    struct turn_case {
        float Step[3];
        float Axis[3];
        float Angle;
        float Q0[4];
    };
    // Half-angle terms for a start already turned by 0.5 radians about z.
    const float s = std::sin(0.25f), w = std::cos(0.25f);
    const turn_case cases[] = {
        {{2, 0, 0}, {0, 0, 1}, 1.5707964f, {0, 0, 0, 1}}, // 90 degrees about z, step (2, 0, 0)
        {{2, 0, 0.5f}, {0, 0, 1}, -1.5707964f, {0, 0, 0, 1}},
        {{1, 3, 0}, {0, 0, 1}, 3.5f, {0, 0, 0, 1}},     // beyond half a turn
        {{0.5f, -1, 2}, {0, 0, 1}, 1.0f, {0, 0, s, w}}, // a start facing elsewhere, climbing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.Angle);
        const float p0[3] = {1, 1, 0};
        const float p1[3] = {p0[0] + c.Step[0], p0[1] + c.Step[1], p0[2] + c.Step[2]};
        auto walk = Walk(61, p0, p1, c.Q0, c.Axis, c.Angle);
        // The last of the 61 samples begins at 60 * 4 = 240. It is copied now because the
        // extraction overwrites the orientations.
        const float q1[4] = {walk.Orientations[240], walk.Orientations[241], walk.Orientations[242],
                             walk.Orientations[243]};
        const float positionTolerance[3] = {0.01f, 0.01f, 0.01f};
        const float rotationTolerance[3] = {0.0001f, 0.0001f, 0.0001f};
        const auto result =
            ExtractConstantMotion(walk.Positions.data(), walk.Orientations.data(), 61, 1 / 30.0f,
                                  2.0f, positionTolerance, rotationTolerance);
        ASSERT_TRUE(result.HasPeriodicLoop);
        // The sideways step must be carried by the loop alone; leaving it in the translation as
        // well would count it twice.
        EXPECT_EQ(result.LoopTranslation[0], 0.0f);
        EXPECT_EQ(result.LoopTranslation[1], 0.0f);
        // Over the duration the loop moves (p0, q0) onto (p1, q1).
        float offset[3], rotation[4], moved[3], turned[4];
        EvaluatePeriodicLoop(result.Loop, 2.0f, offset, rotation);
        // The loop's offset is relative to the starting orientation, so it is turned by Q0 before
        // being added to p0. The rotation is likewise multiplied on the right of Q0.
        RotateVector(c.Q0, offset, moved);
        QuaternionProduct(c.Q0, rotation, turned);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(p0[i] + moved[i], p1[i], 1e-4f) << "axis " << i;
        }
        const float dot =
            turned[0] * q1[0] + turned[1] * q1[1] + turned[2] * q1[2] + turned[3] * q1[3];
        // q and -q describe the same rotation, so the dot product may be near 1 or -1.
        EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
        // The stored orientations no longer turn.
        for (int k = 0; k < 61; k += 20) {
            // A w of 1 or -1 is the identity rotation. It is expected in the fourth case too,
            // although that walk began with w = cos 0.25, about 0.969.
            EXPECT_NEAR(std::fabs(walk.Orientations[4 * k + 3]), 1.0f, 1e-4f) << "sample " << k;
        }
    }
    // The worked case: the loop of a 90-degree turn with a step of (2, 0, 0) ends at (2, 0, 0).
    const float p0[3] = {0, 0, 0}, p1[3] = {2, 0, 0}, q0[4] = {0, 0, 0, 1}, z[3] = {0, 0, 1};
    auto walk = Walk(31, p0, p1, q0, z, 1.5707964f);
    const float tolerance[3] = {0.01f, 0.01f, 0.01f};
    const float rotationTolerance[3] = {0.0001f, 0.0001f, 0.0001f};
    const auto result = ExtractConstantMotion(walk.Positions.data(), walk.Orientations.data(), 31,
                                              1 / 30.0f, 1.0f, tolerance, rotationTolerance);
    // A chord of length 2 across a 90-degree arc gives a radius of 2 / (2 * sin 45°), which is the
    // square root of 2.
    EXPECT_NEAR(result.Loop.Radius, std::sqrt(2.0f), 1e-5f);
    float end[3];
    EvaluatePeriodicLoop(result.Loop, 1.0f, end, nullptr);
    // The start is the origin with no rotation, so the offset can be compared with the step
    // directly.
    EXPECT_NEAR(end[0], 2.0f, 1e-5f);
    EXPECT_NEAR(end[1], 0.0f, 1e-5f);
}
