#pragma once
// Motion capture clips read with Assimp, sampled per bone, and the helpers that fit them with
// FitTrack the way animation export does and measure the result.
#include "kovalt_max7/rt/kovalt_bspline_solver.h"

#include <string>
#include <vector>

namespace kovalt_test {

struct motion_bone {
    std::string Name;
    int Parent = -1; // index into the clip's bones, or -1
    // Transform of the chain of unanimated nodes between the parent bone and this bone's
    // node, applied before the bone's own local transform (column-major 4x4).
    float Prefix[16];
    std::vector<float> Positions;    // N x 3
    std::vector<float> Orientations; // N x 4 (x, y, z, w), sign-continuous
    std::vector<float> Scales;       // N x 9
};

struct motion_clip {
    std::string Path;
    float SampleSpacing = 0.0f; // seconds
    int SampleCount = 0;
    float UnitsPerCentimetre = 1.0f;
    std::vector<motion_bone> Bones; // parents before children
};

// Loads a BVH file; at most `maximumSamples` samples when positive. Empty Bones on failure.
motion_clip LoadMotionClip(const std::string& path, int maximumSamples = 0);

// The BVH clips of the assimp-testmodels package.
std::vector<std::string> MotionCaptureFiles();

struct fitted_curve {
    int Format = 0;
    int Degree = 0;
    std::vector<float> Knots;
    std::vector<float> Controls;
    std::vector<unsigned long long> Memory;
    kovalt::curve2 Curve{};
    long long Size = 0;
};

struct fit_tolerances {
    float Position = 0.01f;          // file units
    float OrientationDegrees = 1.0f; // converted to 1 - cos(degrees / 2)
    float ScaleShear = 0.001f;
};

struct fitted_bone {
    fitted_curve Position, Orientation, ScaleShear;
};

// Fits every bone of the clip with the exporter's flags, degrees and candidate formats.
std::vector<fitted_bone> FitClip(const motion_clip& clip, const fit_tolerances& tolerances);

// 1 - cos(degrees / 2), the measure quaternion comparisons use.
float OrientationMeasure(float degrees);

// Largest distance, over every sample and bone, between a point 3 cm from the bone (along
// each of its axes) placed by the original and by the fitted motion, in centimetres.
float LargestPointError(const motion_clip& clip, const std::vector<fitted_bone>& fitted);
// The same with each bone measured in its parent's space (its own curves' error only).
float LargestLocalPointError(const motion_clip& clip, const std::vector<fitted_bone>& fitted);

} // namespace kovalt_test
