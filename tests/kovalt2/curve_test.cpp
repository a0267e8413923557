// Curves of every format written by the exporter's track group builder into a real file, read
// back and decoded by the reader: the same knots and controls, and the same values at any time.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_curve.h"
#include "kovalt2/lib/kovalt2_types.h"
#include "kovalt_max7/rt/kovalt_bspline.h"
#include "kovalt_max7/rt/kovalt_curve.h"
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_data_type_io.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_file_format.h"
#include "kovalt_max7/rt/kovalt_track_group.h"
#include "tests/kovalt2/scratch_folder.h"

namespace {

namespace k = kovalt;

// One curve to write: the format's name, values per knot, spline degree and number of knots. A
// KnotCount of 0 leaves both arrays empty, and the builder is then given no controls.
struct format_case {
    const char* Format;
    int Dimension;
    int Degree;
    int KnotCount;
};

// Every format, with dimensions and degrees that exercise its decoder.
const format_case Cases[] = {
    {"DaKeyframes32f", 3, 0, 6}, {"DaK32fC32f", 2, 2, 6},    {"DaIdentity", 3, 0, 0},
    {"DaConstant32f", 2, 0, 1},  {"D3Constant32f", 3, 0, 1}, {"D4Constant32f", 4, 0, 1},
    {"DaK16uC16u", 9, 3, 7},     {"DaK8uC8u", 1, 1, 5},      {"D4nK16uC15u", 4, 2, 7},
    {"D4nK8uC7u", 4, 3, 7},      {"D3K16uC16u", 3, 2, 6},    {"D3K8uC8u", 3, 1, 5},
};

// Knots over one second and controls that move in every component; quaternion controls are
// unit length, change sign, and include (0, 0, 0, -1), whose dropped component is w.
void MakeCurveData(const format_case& c, std::vector<float>& knots, std::vector<float>& controls) {
    knots.clear();
    controls.clear();
    for (int i = 0; i < c.KnotCount; ++i) {
        // Knots are evenly spaced from 0 to 1: with 5 knots they are 0, 0.25, 0.5, 0.75 and 1. A
        // single knot sits at 0, which avoids dividing by zero.
        knots.push_back(c.KnotCount > 1 ? float(i) / float(c.KnotCount - 1) : 0.0f);
        if (c.Dimension == 4) {
            const float angle = 0.9f * float(i) - 1.3f;
            float q[4] = {std::sin(angle) * 0.6f, std::cos(angle) * 0.3f, -0.2f * float(i % 3),
                          std::cos(0.5f * angle)};
            // Reached only by the quaternion cases with more than two knots; the single-knot
            // D4Constant32f stops at i = 0.
            if (i == 2) {
                q[0] = q[1] = q[2] = 0.0f;
                q[3] = -1.0f;
            }
            // Dividing by the length makes the four components a unit quaternion. The forced value
            // at i = 2 already has length 1 and passes through unchanged.
            const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            for (float v : q) {
                controls.push_back(v / length);
            }
            continue;
        }
        for (int d = 0; d < c.Dimension; ++d) {
            // The sine is scaled by d + 1, so components have different ranges: component 0 stays
            // within -1.25 to 0.75, component 8 within -9.25 to 8.75.
            controls.push_back(std::sin(1.7f * float(i) + float(d)) * float(d + 1) - 0.25f);
        }
    }
}

// Keeps both sides of the comparison alive for the whole test: the curves as the builder made them
// in memory and the same curves as read back from the file.
class CurveReadBack : public ::testing::Test {
protected:
    void SetUp() override { dir_ = kv2_test::MakeScratchFolder("kovalt2_curves_"); }
    void TearDown() override {
        KovaltFreeFile(file_);
        // This block comes from std::aligned_alloc, so std::free releases it. The track group in
        // written_ was finished into it and has no release of its own.
        std::free(groupMemory_);
        std::filesystem::remove_all(dir_);
    }

    // A track group with one vector track per case, named by its index, in a file.
    const kovalt2::track_group* WriteAndRead(uint32_t flags) {
        k::track_group_builder* builder = k::TrackGroupBuilderCreate("curves", false);
        for (size_t i = 0; i < std::size(Cases); ++i) {
            const format_case& c = Cases[i];
            std::vector<float> knots, controls;
            MakeCurveData(c, knots, controls);
            // Starting at 10 keeps the numbers at two digits, so sorting by name keeps the case
            // order. With plain indices, track10 would sort before track2 and the tests would pair
            // tracks with the wrong cases.
            const std::string name = "track" + std::to_string(10 + i);
            // Keyframes carry no knot times, so the builder gets null for them. Their spacing is
            // given later, as the 0.25 passed to DecodeCurve.
            const bool keyframes = std::string(c.Format) == "DaKeyframes32f";
            k::TrackGroupBuilderAddVector(
                builder, name.c_str(), k::CurveFormatType(k::CurveFormatIndexByName(c.Format)),
                c.Dimension, c.Degree, c.KnotCount, keyframes ? nullptr : knots.data(),
                controls.empty() ? nullptr : controls.data());
        }
        // std::aligned_alloc wants a size that is a multiple of the alignment, so the size is
        // rounded up to 16: 100 bytes become (100 + 15) / 16 * 16 = 112.
        groupMemory_ =
            std::aligned_alloc(16, (size_t(k::TrackGroupBuilderSize(builder)) + 15) / 16 * 16);
        written_ = k::TrackGroupBuilderFinish(builder, groupMemory_);
        // This function returns a value, so the fatal ASSERT macros cannot be used in it. It
        // records the failure, returns null, and leaves the callers to stop on that.
        EXPECT_NE(written_, nullptr);
        if (!written_) {
            return nullptr;
        }
        k::track_group* list[1] = {written_};
        k::file_info root{};
        // The reset comes before TrackGroups is set, so that it cannot undo the assignment.
        k::ResetObject(k::FileInfoType, &root);
        root.TrackGroups = {1, list};
        k::kovalt_file_builder* file =
            k::BeginFile(8, k::ExporterTypeTag, dir_.c_str(), "KovaltExport");
        k::kovalt_file_data_tree* tree = k::BeginFileDataTree(k::FileInfoType, &root, 6, 0);
        // The flags have to be in place before the tree is written; this is how a test leaves the
        // variant types out.
        k::SetFileDataTreeFlags(tree, flags);
        EXPECT_TRUE(k::WriteFileDataTree(tree, file));
        k::EndFileDataTree(tree);
        const std::filesystem::path path = dir_ / "curves.kv2";
        EXPECT_TRUE(k::EndFileToPath(file, path.c_str()));
        file_ = KovaltReadEntireFile(path.c_str());
        EXPECT_NE(file_, nullptr) << KovaltGetLastError();
        const kovalt2::file_info* info = file_ ? KovaltGetFileInfo(file_) : nullptr;
        // Null stands for any failure on the way, including a file whose track group count is not
        // one.
        return info && info->TrackGroupCount == 1 ? info->TrackGroups[0] : nullptr;
    }

    std::filesystem::path dir_;
    kovalt2::File* file_ = nullptr;
    void* groupMemory_ = nullptr;
    k::track_group* written_ = nullptr;
};

TEST_F(CurveReadBack, EveryFormatDecodesAsWrittenAndEvaluatesAlike) {
    {
        const kovalt2::track_group* group = WriteAndRead(0);
        ASSERT_NE(group, nullptr);
        ASSERT_EQ(group->VectorTrackCount, int32_t(std::size(Cases)));
        for (int32_t t = 0; t < group->VectorTrackCount; ++t) {
            const format_case& c = Cases[t]; // names sort in case order
            SCOPED_TRACE(c.Format);
            const kovalt2::vector_track& track = group->VectorTracks[t];
            // The same curve as the builder left it in memory. It is valid until TearDown frees
            // groupMemory_.
            const k::curve2& source = written_->VectorTracks.Items[t].ValueCurve;
            kovalt2::decoded_curve curve;
            std::string error;
            // The 0.25 is the time between keyframes in seconds, which the keyframe sampling below
            // has to match.
            ASSERT_TRUE(kovalt2::DecodeCurve(track.ValueCurve, 0.25f, &curve, &error)) << error;
            EXPECT_STREQ(kovalt2::CurveFormatName(curve.Format), c.Format);
            EXPECT_EQ(curve.Degree, c.Degree);
            EXPECT_EQ(curve.KnotCount(), k::CurveKnotCountOf(source));
            EXPECT_EQ(curve.Dimension, c.Dimension);
            const int count = k::CurveKnotCountOf(source);
            std::vector<float> knots(static_cast<size_t>(count));
            std::vector<float> controls(static_cast<size_t>(count) * c.Dimension);
            // Expected values are read from the written curve, not from MakeCurveData. Packed
            // formats have already lost their precision there, so the tolerances need not allow
            // for it.
            k::CurveReadKnots(source, 0, count, knots.data(), controls.data(), nullptr);
            // Keyframe curves skip this check because their source was built without knot times.
            for (int i = 0; i < count && !curve.Keyframes; ++i) {
                EXPECT_FLOAT_EQ(curve.Knots[size_t(i)], knots[size_t(i)]) << "knot " << i;
            }
            // Both sizes bound the loop, so a wrong knot count, already reported above, cannot
            // lead to a read past either array.
            for (size_t i = 0; i < controls.size() && i < curve.Controls.size(); ++i) {
                EXPECT_NEAR(curve.Controls[i], controls[i], 1e-6f) << "control " << i;
            }
            const bool quaternion = c.Dimension == 4;
            // Both evaluators receive this as the identity value. Sevens differ from the
            // zero-filled outputs, so an evaluator that ignored the argument would not match one
            // that used it.
            const float identity[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
            // Starts before the first knot at 0 and runs past the last one at 1, so behaviour
            // outside the knot range is compared too.
            for (float time = -0.1f; time <= 1.15f; time += 0.05f) {
                float expected[9] = {}, actual[9] = {};
                if (curve.Keyframes) {
                    // The written keyframe curve is sampled by frame number and the decoded one by
                    // seconds: time 0.5 is frame 0.5 / 0.25 = 2.
                    k::SampleCurve(c.Dimension, false, false, false, source, 0, -1, time / 0.25f,
                                   expected, identity);
                } else {
                    k::SampleCurve(c.Dimension, quaternion, false, false, source, 0, -1, time,
                                   expected, identity);
                }
                kovalt2::EvaluateCurve(curve, time, quaternion, identity, c.Dimension, actual);
                for (int d = 0; d < c.Dimension; ++d) {
                    // Wider than the tolerance for controls, because two separate evaluators each
                    // add rounding of their own.
                    EXPECT_NEAR(actual[d], expected[d], 2e-5f)
                        << "time " << time << " [" << d << "]";
                }
            }
        }
    }
}

// A file written without its variant types gives the reader nothing to size the curve data
// by: every curve is refused instead of read past its record.
TEST_F(CurveReadBack, CurvesWithoutTheirTypeAreRefused) {
    // The file is still written and loaded normally, with all tracks present; only decoding their
    // curves fails.
    const kovalt2::track_group* group = WriteAndRead(k::WriteVariantTypesAsEmpty);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->VectorTrackCount, int32_t(std::size(Cases)));
    for (int32_t t = 0; t < group->VectorTrackCount; ++t) {
        kovalt2::decoded_curve curve;
        std::string error;
        EXPECT_FALSE(
            kovalt2::DecodeCurve(group->VectorTracks[t].ValueCurve, 0.25f, &curve, &error));
        EXPECT_EQ(error, "curve type left out of the file");
    }
}

// Calls DecodeCurve on hand-made curves, without a file, to reach the refusals that come before
// any curve data is decoded.
TEST(CurveDecode, EmptyAndForeignCurvesAreRefused) {
    kovalt2::decoded_curve curve;
    std::string error;
    EXPECT_FALSE(kovalt2::DecodeCurve(kovalt2::curve2{}, 0.1f, &curve, &error));
    EXPECT_EQ(error, "empty curve");
    // The first byte is the format number. Here the type is a known one, so the refusal comes from
    // the number 12 alone.
    uint8_t data[32] = {12, 0};
    kovalt2::curve2 unknown{{kovalt2::BuiltinType("D3Constant32f"), data}};
    EXPECT_FALSE(kovalt2::DecodeCurve(unknown, 0.1f, &curve, &error));
    EXPECT_EQ(error, "unknown curve format 12");
    data[0] = kovalt2::D3Constant32f; // but described by another format's type
    // The format byte and the type must agree. Each is valid by itself here, yet the pair is
    // refused.
    kovalt2::curve2 mismatched{{kovalt2::BuiltinType("D4Constant32f"), data}};
    EXPECT_FALSE(kovalt2::DecodeCurve(mismatched, 0.1f, &curve, &error));
    EXPECT_EQ(error, "curve type does not match format D3Constant32f");
}

} // namespace
