// Curve fitting on real motion capture, one clip at a time: the size of the fitted curves
// against raw samples (10 floats per bone per sample), the largest error of a point 3 cm from
// each bone over every sample, and the seconds per clip, at the default tolerances and at
// tolerances tightened until that error is under 0.01 cm.
//
//     build/bench/bench_curves [clip.bvh ...]
#include "motion_clip.h"

#include "kovalt_max7/rt/kovalt_curve.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace kovalt_test;

namespace {

// Bytes of a curve in the file: its header record plus the arrays it points to.
long long FileBytes(const fitted_curve& curve) {
    using namespace kovalt;
    const int format = curve.Format;
    const int knots = kovalt::CurveKnotCountOf(curve.Curve);
    const int dimension = kovalt::CurveDimensionOf(curve.Curve);
    const long long word = (format == CurveFormatDaK8uC8u || format == CurveFormatD4nK8uC7u ||
                            format == CurveFormatD3K8uC8u)
                               ? 1
                               : 2;
    long long arrays = 0;
    switch (format) {
    case CurveFormatDaKeyframes32f:
        arrays = 4LL * knots * dimension;
        break;
    case CurveFormatDaK32fC32f:
        arrays = 4LL * knots * (dimension + 1);
        break;
    case CurveFormatDaConstant32f:
        arrays = 4LL * dimension;
        break;
    case CurveFormatDaK16uC16u:
    case CurveFormatDaK8uC8u:
        arrays = 8LL * dimension + word * knots * (dimension + 1);
        break;
    case CurveFormatD4nK16uC15u:
    case CurveFormatD4nK8uC7u:
    case CurveFormatD3K16uC16u:
    case CurveFormatD3K8uC8u:
        arrays = word * 4 * knots;
        break;
    default:
        break;
    }
    return TypeObjectSize(CurveFormatType(format)) + arrays;
}

struct measurement {
    long long Bytes = 0;
    long long RawBytes = 0;
    float ErrorCm = 0.0f;      // object space: errors of the parents add up
    float LocalErrorCm = 0.0f; // each bone in its parent's space
    double Seconds = 0.0;
};

measurement Measure(const motion_clip& clip, const fit_tolerances& tolerances) {
    measurement m;
    const auto start = std::chrono::steady_clock::now();
    const auto fitted = FitClip(clip, tolerances);
    m.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& bone : fitted) {
        m.Bytes +=
            FileBytes(bone.Position) + FileBytes(bone.Orientation) + FileBytes(bone.ScaleShear);
    }
    m.RawBytes = 10LL * 4 * clip.SampleCount * static_cast<long long>(clip.Bones.size());
    m.ErrorCm = LargestPointError(clip, fitted);
    m.LocalErrorCm = LargestLocalPointError(clip, fitted);
    return m;
}

void Report(const char* label, const fit_tolerances& t, const measurement& m) {
    std::printf("  %-8s pos %.5g, rot %.5g deg: %9lld bytes, ratio %6.2f : 1, largest error "
                "%.4f cm (object space), %.4f cm (parent space), %.2f s\n",
                label, t.Position, t.OrientationDegrees, m.Bytes,
                static_cast<double>(m.RawBytes) / static_cast<double>(m.Bytes), m.ErrorCm,
                m.LocalErrorCm, m.Seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files(argv + 1, argv + argc);
    if (files.empty()) {
        files = MotionCaptureFiles();
    }
    for (const auto& path : files) {
        const motion_clip clip = LoadMotionClip(path);
        if (clip.Bones.empty()) {
            std::printf("%s: cannot be read\n", path.c_str());
            continue;
        }
        std::printf("%s: %zu bones, %d samples at %.1f Hz, raw %lld bytes\n", path.c_str(),
                    clip.Bones.size(), clip.SampleCount, 1.0 / clip.SampleSpacing,
                    10LL * 4 * clip.SampleCount * static_cast<long long>(clip.Bones.size()));
        std::fflush(stdout);
        const fit_tolerances defaults;
        Report("default", defaults, Measure(clip, defaults));
        // Tighten position (in file units) and orientation together until the error of a
        // point 3 cm from each bone is under 0.01 cm (in parent space, then object space).
        fit_tolerances tuned = defaults;
        bool localReached = false;
        for (int step = 1; step <= 10; ++step) {
            tuned.Position *= 0.5f;
            tuned.OrientationDegrees *= 0.5f;
            const measurement m = Measure(clip, tuned);
            Report("tighter", tuned, m);
            if (!localReached && m.LocalErrorCm < 0.01f) {
                localReached = true;
                std::printf("  -> parent-space error under 0.01 cm at the line above\n");
            }
            if (m.ErrorCm < 0.01f) {
                std::printf("  -> object-space error under 0.01 cm at the line above\n");
                break;
            }
        }
    }
    return 0;
}
