// Curves of every format written into a container file and read back through kovalt2.
#include "curve_test_support.h"

#include "kovalt_max7/rt/kovalt_data_type_io.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_file_format.h"
#include "kovalt_max7/rt/kovalt_track_group.h"

#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace kovalt;

namespace {

// Drives both halves of the test: the values given to the builder are also the ones expected in
// the header read back.
struct curve_shape {
    int Format;
    int Degree;
    int Dimension;
};

// Four tracks whose twelve curves use the twelve formats.
const curve_shape TrackCurves[4][3] = {
    {{CurveFormatDaK32fC32f, 2, 3}, {CurveFormatD4nK16uC15u, 2, 4}, {CurveFormatDaK16uC16u, 1, 9}},
    {{CurveFormatD3K16uC16u, 2, 3}, {CurveFormatD4nK8uC7u, 2, 4}, {CurveFormatDaK8uC8u, 1, 9}},
    {{CurveFormatD3K8uC8u, 3, 3},
     {CurveFormatD4Constant32f, 0, 4},
     {CurveFormatDaConstant32f, 0, 9}},
    {{CurveFormatD3Constant32f, 0, 3},
     {CurveFormatDaIdentity, 0, 4},
     {CurveFormatDaKeyframes32f, 0, 9}},
};

// Relies on the three constant formats having adjacent enum values. An identity curve stores
// nothing and a constant one a single knot; the other formats, keyframes included, get six.
int KnotCountFor(int format) {
    if (format == CurveFormatDaIdentity) {
        return 0;
    }
    if (format >= CurveFormatDaConstant32f && format <= CurveFormatD4Constant32f) {
        return 1;
    }
    return 6;
}

// Appends to both vectors, so they must be empty on entry. Knot times grow as 0.2 * k * k, giving
// 0, 0.2, 0.8, 1.8, 3.2 and 5, so the spacing is uneven. Four-dimensional curves get unit
// quaternions, because the D4n formats drop one component and rebuild it from unit length.
void MakeCurve(const curve_shape& shape, std::vector<float>* knots, std::vector<float>* controls) {
    const int count = KnotCountFor(shape.Format);
    for (int k = 0; k < count; ++k) {
        knots->push_back(0.2f * k * k);
        float q[4] = {std::sin(0.4f * k), 0.3f, std::cos(0.9f * k), 1.0f};
        // The fixed 0.3 and 1.0 keep the squared length at 1.09 or more, so the division below
        // never meets zero.
        const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (int c = 0; c < shape.Dimension; ++c) {
            controls->push_back(shape.Dimension == 4 ? q[c] / length : std::sin(k + 0.7f * c) * 5);
        }
    }
}

} // namespace

TEST(CurveFile, EveryFormatReadsBackThroughTheReader) {
    track_group_builder* builder = TrackGroupBuilderCreate("all formats", false);
    // Declared outside the loop so that the addresses passed to the setters stay valid until the
    // group is finished.
    std::vector<float> knots[4][3], controls[4][3];
    for (int t = 0; t < 4; ++t) {
        // The names "a" to "d" are already in ascending order, so index t means the same track in
        // the table, the written group and the loaded one.
        const char name[2] = {static_cast<char>('a' + t), 0};
        TrackGroupBuilderOpenTransform(builder, name);
        for (int c = 0; c < 3; ++c) {
            const curve_shape& shape = TrackCurves[t][c];
            MakeCurve(shape, &knots[t][c], &controls[t][c]);
            const int count = KnotCountFor(shape.Format);
            // data() of an empty vector need not be null, so the identity curve's missing arrays
            // are passed as explicit nulls.
            const float* k = knots[t][c].empty() ? nullptr : knots[t][c].data();
            const float* v = controls[t][c].empty() ? nullptr : controls[t][c].data();
            auto set = c == 0 ? TrackGroupBuilderSetPosition
                              : (c == 1 ? TrackGroupBuilderSetOrientation
                                        : TrackGroupBuilderSetScaleShear);
            set(builder, shape.Degree, count, k, v, CurveFormatType(shape.Format));
        }
        TrackGroupBuilderCloseTransform(builder);
    }
    // Eight-byte elements give pointer alignment, and the extra one covers the remainder: 20 bytes
    // need 20 / 8 + 1 = 3 elements. The storage must outlive the comparison at the end, which
    // still reads the group.
    std::vector<unsigned long long> memory(TrackGroupBuilderSize(builder) / 8 + 1);
    track_group* group = TrackGroupBuilderFinish(builder, memory.data());
    ASSERT_NE(group, nullptr);

    file_info root;
    // Clears the members that are not set below, so that the tree walk finds nulls and zero counts
    // there.
    ResetObject(FileInfoType, &root);
    root.FromFileName = "curves";
    track_group* groups[1] = {group};
    root.TrackGroups = {1, groups};
    const auto folder = std::filesystem::path(KOVALT_BINARY_DIR) / "test-scratch" / "CurveFile";
    std::filesystem::create_directories(folder);
    const auto path = folder / "curves.kv2";
    kovalt_file_builder* file = BeginFile(8, ExporterTypeTag, folder.c_str(), "KovaltExport");
    ASSERT_NE(file, nullptr);
    kovalt_file_data_tree* tree = BeginFileDataTree(FileInfoType, &root, 0, 1);
    ASSERT_TRUE(WriteFileDataTree(tree, file));
    EndFileDataTree(tree);
    ASSERT_TRUE(EndFileToPath(file, path.c_str()));

    kovalt2::File* read = KovaltReadEntireFile(path.c_str());
    ASSERT_NE(read, nullptr) << KovaltGetLastError();
    const kovalt2::file_info* info = KovaltGetFileInfo(read);
    ASSERT_EQ(info->TrackGroupCount, 1);
    const kovalt2::track_group* loaded = info->TrackGroups[0];
    EXPECT_STREQ(loaded->Name, "all formats");
    ASSERT_EQ(loaded->TransformTrackCount, 4);
    for (int t = 0; t < 4; ++t) {
        const kovalt2::transform_track& track = loaded->TransformTracks[t];
        const kovalt2::curve2* curves[3] = {&track.PositionCurve, &track.OrientationCurve,
                                            &track.ScaleShearCurve};
        // The reference is the group as built, not the input arrays: quantised formats lose
        // precision when built, but the trip through the file must lose nothing more.
        const transform_track& written = group->TransformTracks.Items[t];
        const curve2* originals[3] = {&written.PositionCurve, &written.OrientationCurve,
                                      &written.ScaleShearCurve};
        for (int c = 0; c < 3; ++c) {
            const curve_shape& shape = TrackCurves[t][c];
            SCOPED_TRACE(CurveFormatName(shape.Format));
            ASSERT_NE(curves[c]->CurveData.Object, nullptr);
            // Each format's record starts with the header, so the format can be read before the
            // record's type is known.
            const auto* header = static_cast<const curve_data_header*>(curves[c]->CurveData.Object);
            ASSERT_EQ(header->Format, shape.Format);
            EXPECT_EQ(header->Degree, shape.Degree);
            // The reader's record of this format, decoded by the curve code.
            curve2 reread{{CurveFormatType(header->Format), curves[c]->CurveData.Object}};
            std::vector<float> readKnots, readControls, writtenKnots, writtenControls;
            kovalt_test::ReadAll(reread, &readKnots, &readControls);
            kovalt_test::ReadAll(*originals[c], &writtenKnots, &writtenControls);
            EXPECT_EQ(CurveKnotCountOf(reread), KnotCountFor(shape.Format));
            // Exact equality is intended here, since both sides decode the same stored integers or
            // floats. For the identity curve both vectors are empty.
            EXPECT_EQ(readKnots, writtenKnots);
            EXPECT_EQ(readControls, writtenControls);
        }
    }
    // The loaded curves point into the reader's file, so it is freed after the last comparison.
    KovaltFreeFile(read);
    std::filesystem::remove_all(folder);
}
