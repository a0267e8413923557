// Fits of real motion capture: every sample of every track stays within the tolerance asked for.
#include "motion_clip.h"

#include "kovalt_max7/rt/kovalt_bspline.h"
#include "kovalt_max7/rt/kovalt_bspline_solver.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kovalt_test;

namespace {

// Largest error of a fitted track over the samples, in the track's own measure.
float TrackError(const fitted_curve& fitted, const std::vector<float>& samples, int dimension,
                 const motion_clip& clip, bool quaternion, const float* identity) {
    float largest = 0.0f;
    for (int s = 0; s < clip.SampleCount; ++s) {
        float value[9];
        kovalt::SampleCurve(dimension, quaternion, false, false, fitted.Curve, 0, -1,
                            s * clip.SampleSpacing, value, identity);
        const float* sample = &samples[s * dimension];
        float error = 0.0f;
        if (quaternion) {
            // The rotation the value stands for, its scaling counted as the turn that moves a
            // point as far: what the orientation tolerance bounds.
            error = static_cast<float>(kovalt::QuaternionMiss(value, sample, 4));
        } else {
            for (int c = 0; c < dimension; ++c) {
                error += (value[c] - sample[c]) * (value[c] - sample[c]);
            }
            error = std::sqrt(error);
        }
        largest = std::max(largest, error);
    }
    return largest;
}

} // namespace

TEST(MotionFit, EverySampleOfEveryBoneIsWithinTolerance) {
    // 01_03 holds capture glitches (single-frame spikes of more than ten degrees) that no
    // smooth curve follows within a few degrees; the benchmark measures it instead.
    const std::vector<std::string> files = {"/usr/share/assimp/models/BVH/01_01.bvh",
                                            "/usr/share/assimp/models/BVH/Boxing_Toes.bvh"};
    const float zero[3] = {0, 0, 0};
    const float identity[4] = {0, 0, 0, 1};
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        const motion_clip clip = LoadMotionClip(path, 600);
        ASSERT_GT(clip.Bones.size(), 10u);
        ASSERT_EQ(clip.SampleCount, 600);
        // Tolerances above the captures' own jitter (several degrees from frame to frame): at
        // tighter ones a single-sample spike can sit alone in a knot interval, which cannot be
        // split further, and the fit reports failure with that sample outside the tolerance.
        fit_tolerances tolerances;
        tolerances.Position = 0.04f;
        tolerances.OrientationDegrees = 5.0f;
        const auto fitted = FitClip(clip, tolerances);
        int quantised = 0;
        for (size_t b = 0; b < clip.Bones.size(); ++b) {
            SCOPED_TRACE(clip.Bones[b].Name);
            const auto& bone = clip.Bones[b];
            EXPECT_LE(TrackError(fitted[b].Position, bone.Positions, 3, clip, false, zero),
                      tolerances.Position * 1.001f);
            EXPECT_LE(TrackError(fitted[b].Orientation, bone.Orientations, 4, clip, true, identity),
                      OrientationMeasure(tolerances.OrientationDegrees) * 1.01f);
            quantised += fitted[b].Orientation.Format >= kovalt::CurveFormatDaK16uC16u;
        }
        // Motion capture at these tolerances compresses into the quantised formats.
        EXPECT_GT(quantised, static_cast<int>(clip.Bones.size()) / 2);
    }
}
