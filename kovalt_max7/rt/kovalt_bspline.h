#pragma once
// Evaluation of B-spline curves: the windowed evaluator and curve sampling.
#include <cstdint>

namespace kovalt {

struct curve2;

constexpr int MaximumBSplineDegree = 3;    // degrees 0..3
constexpr int MaximumBSplineDimension = 9; // dimensions 0..9

// Evaluates one knot window: `knots` holds the 2 * degree knots around `time` (time lies
// between knots[degree - 1] and knots[degree]) and `controls` the degree + 1 control vectors
// that influence it. With `quaternion` set, dimensions 3 and 4 are renormalised by one
// Newton step. Unsupported combinations log and leave `output` unchanged; returns success.
bool EvaluateCurveWindow(int degree, int dimension, bool quaternion, const float* knots,
                         const float* controls, float time, float* output);

// Value at `time` of a curve already decoded into `knotCount` knots and their controls, with
// `knotIndex` the curve's knot search result; the same window rules as SampleCurve without
// looping, so both give the same values.
void EvaluateDecodedCurve(int degree, int dimension, bool quaternion, const float* knots,
                          const float* controls, int knotCount, int knotIndex, float time,
                          float* output);

// Value of a curve at `time` (seconds from the start of its track). Identity curves give
// `identityValue` (which may be null when the caller knows the curve is not one), constant
// curves their single control. The loop flags take the knots before the start and past the
// end from the other end of the curve, shifted by `loopDuration`. `knotIndex` is a search
// hint (pass -1 for none). Keyframe curves ("DaKeyframes32f") take the time in keyframes
// (seconds divided by the animation's time step) and hold each key until the next.
void SampleCurve(int dimension, bool quaternion, bool loopBefore, bool loopAfter,
                 const curve2& curve, float loopDuration, int knotIndex, float time, float* output,
                 const float* identityValue);

} // namespace kovalt
