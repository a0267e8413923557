#pragma once
// Least-squares B-spline fitting of uniformly spaced samples, and the track fitter that
// reduces curves and picks the smallest format that meets the tolerance.
#include "kovalt_max7/rt/kovalt_curve.h"

#include <cstdint>

namespace kovalt {

// Fit flags.
enum bspline_fit_flags {
    FitQuaternion = 1,      // samples are unit quaternions: errors are measured by 1 - dot
    FitAllowJumps = 2,      // degree + 1 coincident knots where the samples jump
    FitAllowCreases = 4,    // degree coincident knots where the samples kink
    FitStartKnots = 16,     // add the start knots 1/8 .. (degree - 1)/8
    FitMatchEndPoints = 32, // the first and last controls equal the first and last samples
    // Where an interval too narrow to split misses the tolerance, a knot goes in at its worst
    // sample instead (up to degree of them there, a crease), so that the curve may bend where
    // the motion does rather than fail the whole fit.
    FitKnotsAtMisses = 64,
};

struct bspline_solver;

// One allocation sized for the largest track; every fit reuses it. Null after a logged
// failure.
bspline_solver* CreateBSplineSolver(int maximumDegree, int maximumSampleCount,
                                    int maximumDimension);
void FreeBSplineSolver(bspline_solver* solver);
int BSplineMaximumKnotCount(int degree, int sampleCount);

// Fits `sampleCount` samples (sampleCount x dimension reals, spaced `sampleSpacing` seconds)
// with a curve in `format` (null: "DaK32fC32f"). Knots (seconds) and controls of the last
// curve built go to the outputs, which must hold BSplineMaximumKnotCount knots (and that many
// control vectors). A positive `sizeLimit` fails fits whose curve would be larger. Returns the
// knot count; `success` and `size` (bytes, -1 on failure) may be null.
int FitCurve(bspline_solver* solver, float sampleSpacing, int sampleCount, const float* samples,
             int flags, float tolerance, float jumpTolerance, float creaseTolerance, int dimension,
             int degree, const kovalt_member_definition* format, float* knotOutput,
             float* controlOutput, int64_t sizeLimit, bool* success, int64_t* size);

// Largest distance of the controls from `identityValue` (zeros when null; 1.9e38 without one)
// and from the first control: |1 - dot| with `quaternion`, else Euclidean with `euclidean`,
// else the sum of absolute differences.
void CurveMaxDeviation(int dimension, int knotCount, const float* controls,
                       const float* identityValue, bool euclidean, bool quaternion,
                       float* fromIdentity, float* fromFirst);

// Error of a quaternion curve value against a unit sample (q and -q alike), as 1 - cos(a / 2)
// of a rotation angle a computed without cancellation: the angle between their directions,
// plus the angle that moves a point as far as a value of length L does by scaling it by L^2
// when taken as a rotation without normalising.
double QuaternionMiss(const float* value, const float* sample, int dimension);

struct fit_track_input {
    float TrackDuration;
    bspline_solver* Solver;
    float SampleSpacing;
    int SampleCount;
    const float* Samples;
    int Flags;
    float Tolerance;
    float JumpTolerance;
    float CreaseTolerance;
    bool Reduce;
    const float* IdentityValue; // or null
    int Dimension;
    int Degree;
    const kovalt_member_definition* const* CandidateFormats; // the first is "DaK32fC32f"
    int CandidateFormatCount;
    const kovalt_member_definition* ConstantFormat;
    const kovalt_member_definition* IdentityFormat;
    float* SpareKnots;    // BSplineMaximumKnotCount entries
    float* SpareControls; // BSplineMaximumKnotCount x Dimension entries
};

struct fit_track_output {
    int Degree;
    int KnotCount;
    float* Knots; // caller's arrays, sized like the spares
    float* Controls;
    const kovalt_member_definition* Format;
};

// Fits a track, reduces it to the identity or a constant when allowed, then keeps the
// smallest candidate format that still meets the tolerance.
void FitTrack(const fit_track_input& input, fit_track_output* output);

} // namespace kovalt
