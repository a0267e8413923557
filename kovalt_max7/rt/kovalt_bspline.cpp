/*
 * Evaluates B-spline curves of degree 0 to 3 at one time. EvaluateDecodedCurve, on plain arrays,
 * and SampleCurve, on a curve2, both gather a window of 2 * degree knots and degree + 1 controls
 * around the knot interval and hand it to EvaluateCurveWindow, which runs de Boor's recursion and
 * renormalises quaternions. Window entries outside the curve are clamped to its ends or, in
 * SampleCurve, wrapped round a loop. Nothing is kept between calls, and a rejected degree or
 * dimension leaves the output as it was.
 */
#include "kovalt_max7/rt/kovalt_bspline.h"

#include "kovalt_max7/rt/kovalt_curve.h"
#include "kovalt_max7/rt/kovalt_log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kovalt {

namespace {

constexpr int EvaluationLogCategory = 21;

// de Boor's recursion over the window; `work` receives (degree + 1) * dimension values.
void DeBoor(int degree, int dimension, const float* knots, const float* controls, float time,
            float* work) {
    // The blend overwrites its input, so it runs on a copy. At degree 0 the copy is already the
    // result and no knot is read.
    std::memcpy(work, controls, sizeof(float) * (degree + 1) * dimension);
    for (int level = 1; level <= degree; ++level) {
        // j runs downwards because slot j needs slot j - 1 from the previous level. The result
        // ends in slot `degree`.
        for (int j = degree; j >= level; --j) {
            const float left = knots[j - 1];
            const float span = knots[j + degree - level] - left;
            // Coincident knots (a jump or a collapsed quantised interval) give no blend.
            const float alpha = span > 0.0f ? (time - left) / span : 0.0f;
            float* target = work + j * dimension;
            const float* previous = work + (j - 1) * dimension;
            for (int c = 0; c < dimension; ++c) {
                // With degree 1, knots 0 and 2, controls 10 and 20 and time 0.5, alpha is 0.25 and
                // the result 12.5.
                target[c] = previous[c] + alpha * (target[c] - previous[c]);
            }
        }
    }
}

// One Newton step towards unit length: v * (3 - |v|^2) / 2.
void RenormaliseNewton(int dimension, float* value) {
    // Good only near unit length: a squared length of 0.98 gives the factor 1.01 and a length of
    // about 0.9998, while a zero vector stays zero.
    float lengthSquared = 0.0f;
    for (int c = 0; c < dimension; ++c) {
        lengthSquared += value[c] * value[c];
    }
    const float factor = (3.0f - lengthSquared) * 0.5f;
    for (int c = 0; c < dimension; ++c) {
        value[c] *= factor;
    }
}

bool CombinationIsImplemented(int degree, int dimension, bool quaternion) {
    if (quaternion && degree > 0 && (dimension == 3 || dimension == 4)) {
        return true;
    }
    if (quaternion && degree > 0) {
        return false;
    }
    // Degree 0 quaternions end here too: nothing is blended, so they need no renormalising.
    return dimension == 1 || dimension == 2 || dimension == 3 || dimension == 4 || dimension == 9;
}

} // namespace

// Logs and returns false for a degree/dimension pair the evaluator cannot handle.
static bool CheckEvaluationCombination(int degree, int dimension, bool quaternion) {
    if (degree < 0 || degree > MaximumBSplineDegree) {
        Log(3, EvaluationLogCategory, "%s(%d): Degree %d is out of range [0, %d)", __FILE__,
            __LINE__, degree, MaximumBSplineDegree + 1);
        return false;
    }
    // Dimension 0 passes this range test but is turned away by CombinationIsImplemented.
    if (dimension < 0 || dimension > MaximumBSplineDimension) {
        Log(3, EvaluationLogCategory, "%s(%d): Dimension %d is out of range [0, %d)", __FILE__,
            __LINE__, dimension, MaximumBSplineDimension + 1);
        return false;
    }
    if (!CombinationIsImplemented(degree, dimension, quaternion)) {
        Log(3, EvaluationLogCategory, "%s(%d): Unrecognized degree/dimension combination (%d/%d)",
            __FILE__, __LINE__, degree, dimension);
        return false;
    }
    return true;
}

bool EvaluateCurveWindow(int degree, int dimension, bool quaternion, const float* knots,
                         const float* controls, float time, float* output) {
    if (!CheckEvaluationCombination(degree, dimension, quaternion)) {
        return false;
    }
    float work[(MaximumBSplineDegree + 1) * MaximumBSplineDimension];
    DeBoor(degree, dimension, knots, controls, time, work);
    std::memcpy(output, work + degree * dimension, sizeof(float) * dimension);
    if (quaternion && degree > 0) {
        RenormaliseNewton(dimension, output);
    }
    return true;
}

namespace {

// Source index of window entry `index` (which may lie outside [0, count)), and the time
// shift that goes with it.
int WindowSource(int index, int count, bool loopBefore, bool loopAfter, float loopDuration,
                 float* shift) {
    *shift = 0.0f;
    const int period = count - 1; // knot count - 1 and knot 0 are the same point of a loop
    if (index < 0) {
        // The period test keeps a one-knot curve out of the loop, which would never end with a
        // period of 0. With 5 knots, index -1 becomes 3 with one loop duration subtracted, and
        // index 5 becomes 1 with one added.
        if (loopBefore && period > 0) {
            while (index < 0) {
                index += period;
                *shift -= loopDuration;
            }
            return index;
        }
        return 0;
    }
    if (index >= count) {
        if (loopAfter && period > 0) {
            while (index >= count) {
                index -= period;
                *shift += loopDuration;
            }
            return index;
        }
        return count - 1;
    }
    return index;
}

// q and -q are the same rotation, but blending them cancels out. Each entry is compared with its
// already adjusted neighbour, so one flip carries on through the window.
void MakeSignContinuous(int count, float* controls) {
    for (int i = 1; i < count; ++i) {
        float* q = controls + 4 * i;
        const float* previous = q - 4;
        const float dot =
            q[0] * previous[0] + q[1] * previous[1] + q[2] * previous[2] + q[3] * previous[3];
        if (dot < 0.0f) {
            for (int c = 0; c < 4; ++c) {
                q[c] = -q[c];
            }
        }
    }
}

} // namespace

void EvaluateDecodedCurve(int degree, int dimension, bool quaternion, const float* knots,
                          const float* controls, int knotCount, int knotIndex, float time,
                          float* output) {
    if (knotCount <= 0 || !CheckEvaluationCombination(degree, dimension, quaternion)) {
        return;
    }
    // k is the knot that ends the interval holding `time`; a search result past the end uses the
    // last interval.
    const int k = knotIndex >= knotCount ? knotCount - 1 : knotIndex;
    float windowKnots[2 * MaximumBSplineDegree];
    float windowControls[(MaximumBSplineDegree + 1) * MaximumBSplineDimension];
    float shift;
    for (int w = 0; w < 2 * degree; ++w) {
        // With degree 2, k = 1 and knots 0, 4, 8, the window knots are 0, 0, 4, 8 and the controls
        // 0, 0, 1.
        windowKnots[w] = knots[WindowSource(k - degree + w, knotCount, false, false, 0.0f, &shift)];
    }
    for (int w = 0; w <= degree; ++w) {
        const int source = WindowSource(k - degree + w, knotCount, false, false, 0.0f, &shift);
        std::memcpy(windowControls + w * dimension, controls + source * dimension,
                    sizeof(float) * dimension);
    }
    if (quaternion && dimension == 4) {
        MakeSignContinuous(degree + 1, windowControls);
    }
    EvaluateCurveWindow(degree, dimension, quaternion, windowKnots, windowControls, time, output);
}

void SampleCurve(int dimension, bool quaternion, bool loopBefore, bool loopAfter,
                 const curve2& curve, float loopDuration, int knotIndex, float time, float* output,
                 const float* identityValue) {
    (void)knotIndex; // the knot search is a binary search; a hint would not pay for itself
    // Curves that need no blending are answered first. An identity curve without an
    // `identityValue` leaves the output untouched.
    if (CurveIsIdentityValue(curve)) {
        if (identityValue) {
            std::memcpy(output, identityValue, sizeof(float) * dimension);
        }
        return;
    }
    const int knotCount = CurveKnotCountOf(curve);
    if (CurveHoldsConstant(curve) || knotCount <= 1) {
        if (knotCount >= 1) {
            CurveReadKnots(curve, 0, 1, nullptr, output, identityValue);
        }
        return;
    }
    if (CurveUsesKeyframes(curve)) {
        // Raw keys hold from one keyframe to the next; the tolerance absorbs the rounding of
        // a time that was divided by the time step.
        const int key = std::clamp(static_cast<int>(std::floor(time + 0.001f)), 0, knotCount - 1);
        // A time of 2.9995 counts as key 3; times outside the curve hold its first or last key.
        CurveReadKnots(curve, key, 1, nullptr, output, identityValue);
        return;
    }
    const int degree = CurveDegreeOf(curve);
    if (!CheckEvaluationCombination(degree, dimension, quaternion)) {
        return;
    }
    // The window packs its controls `dimension` floats apart, so a curve stored with another
    // dimension cannot be read into it.
    if (dimension != CurveDimensionOf(curve)) {
        Log(3, EvaluationLogCategory, "%s(%d): Unrecognized degree/dimension combination (%d/%d)",
            __FILE__, __LINE__, degree, CurveDimensionOf(curve));
        return;
    }
    int k = CurveKnotSearch(curve, time);
    if (k >= knotCount) {
        k = knotCount - 1;
    }
    float windowKnots[2 * MaximumBSplineDegree];
    float windowControls[(MaximumBSplineDegree + 1) * MaximumBSplineDimension];
    for (int w = 0; w < 2 * degree; ++w) {
        float shift;
        const int source =
            WindowSource(k - degree + w, knotCount, loopBefore, loopAfter, loopDuration, &shift);
        // The shift keeps wrapped knots ascending: in a loop of 4 seconds with knots 0 to 4, the
        // entry before knot 0 is knot 3 moved to -1.
        windowKnots[w] = CurveKnotValue(curve, source) + shift;
    }
    for (int w = 0; w <= degree; ++w) {
        float shift;
        const int source =
            WindowSource(k - degree + w, knotCount, loopBefore, loopAfter, loopDuration, &shift);
        // Controls wrap without a shift: a loop repeats its values and only its times move on.
        CurveReadKnots(curve, source, 1, nullptr, windowControls + w * dimension, identityValue);
    }
    if (quaternion && dimension == 4) {
        MakeSignContinuous(degree + 1, windowControls);
    }
    EvaluateCurveWindow(degree, dimension, quaternion, windowKnots, windowControls, time, output);
}

} // namespace kovalt
