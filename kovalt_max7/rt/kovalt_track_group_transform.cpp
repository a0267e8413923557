/*
 * Applies a change of basis, given as a linear part L, its inverse and a translation, to the
 * curves, loop motion and initial placement of a track group. Positions are multiplied by L, while
 * orientations and scale/shear matrices become L M L^-1. Each curve function first asks whether L
 * merely swaps and flips axes under one common scale; if so the controls are remapped, otherwise
 * they are decoded, transformed one by one and the curve is rebuilt. The caller must pass a
 * matching inverse, as nothing here computes or checks it.
 */
#include "kovalt_max7/rt/kovalt_track_group_transform.h"

#include "kovalt_max7/rt/kovalt_curve.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"

#include <cmath>
#include <cstring>

namespace kovalt {

namespace {

using matrix3 = float[3][3];

void MultiplyMatrices(const float a[3][3], const float b[3][3], float out[3][3]) {
    float r[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
    }
    std::memcpy(out, r, sizeof(r));
}

// The result is formed in a local because callers pass the same array as v and out.
void MultiplyVector(const float m[3][3], const float* v, float* out) {
    float r[3];
    for (int i = 0; i < 3; ++i) {
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    }
    std::memcpy(out, r, sizeof(r));
}

// L M L^-1.
void Conjugate(const float linear[3][3], const float inverseLinear[3][3], const float m[3][3],
               float out[3][3]) {
    // The separate intermediate lets out be m itself, which callers use to update a matrix in
    // place.
    float lm[3][3];
    MultiplyMatrices(linear, m, lm);
    MultiplyMatrices(lm, inverseLinear, out);
}

// Expects a unit quaternion in x, y, z, w order and gives a matrix for column vectors. A quarter
// turn about z, (0, 0, 0.7071, 0.7071), gives rows (0, -1, 0), (1, 0, 0), (0, 0, 1), which send x
// to y.
void QuaternionToMatrix(const float* q, float m[3][3]) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                              {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                              {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    std::memcpy(m, rows, sizeof(rows));
}

// Divides by four times a component that is not small: w when the trace is positive, otherwise the
// one with the largest diagonal entry. A half turn about x has diagonal (1, -1, -1) and trace -1,
// so the second branch gets s = 4, x = 1 and w = 0.
void MatrixToQuaternion(const float m[3][3], float* q) {
    const float trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        q[3] = 0.25f * s;
        q[0] = (m[2][1] - m[1][2]) / s;
        q[1] = (m[0][2] - m[2][0]) / s;
        q[2] = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2.0f;
        q[3] = (m[2][1] - m[1][2]) / s;
        q[0] = 0.25f * s;
        q[1] = (m[0][1] + m[1][0]) / s;
        q[2] = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        const float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2.0f;
        q[3] = (m[0][2] - m[2][0]) / s;
        q[0] = (m[0][1] + m[1][0]) / s;
        q[1] = 0.25f * s;
        q[2] = (m[1][2] + m[2][1]) / s;
    } else {
        const float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2.0f;
        q[3] = (m[1][0] - m[0][1]) / s;
        q[0] = (m[0][2] + m[2][0]) / s;
        q[1] = (m[1][2] + m[2][1]) / s;
        q[2] = 0.25f * s;
    }
}

// The quaternion of L R(q) L^-1, scaled back to q's length.
void TransformQuaternion(const float linear[3][3], const float inverseLinear[3][3], const float* q,
                         float* out) {
    // Spline controls need not have unit length, but QuaternionToMatrix needs it, so the length is
    // divided out here and multiplied back at the end.
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (length <= 0.0f) {
        std::memcpy(out, q, sizeof(float) * 4);
        return;
    }
    float unit[4];
    for (int c = 0; c < 4; ++c) {
        unit[c] = q[c] / length;
    }
    float r[3][3], conjugated[3][3];
    QuaternionToMatrix(unit, r);
    Conjugate(linear, inverseLinear, r, conjugated);
    MatrixToQuaternion(conjugated, out);
    for (int c = 0; c < 4; ++c) {
        out[c] *= length;
    }
}

bool CheckCurve(const curve2& curve, int dimension) {
    if (CurveIsIdentityValue(curve)) {
        Log(LogLevelError, LogCategoryTrackGroup,
            "%s(%d): Curve is the identity value - can't transform it", KOVALT_LOCATION);
        return false;
    }
    if (CurveDimensionOf(curve) != dimension) {
        Log(LogLevelError, LogCategoryTrackGroup, "%s(%d): Curve does not have dimension=%d",
            KOVALT_LOCATION, dimension);
        return false;
    }
    return true;
}

// Decodes every knot and control, lets `transform` change each control vector, and rebuilds
// the curve in its own format in the memory it already occupies (same size: same format,
// dimension and knot count).
template <typename Transform> void RebuildCurve(curve2& curve, int dimension, Transform transform) {
    const int knotCount = CurveKnotCountOf(curve);
    const int degree = CurveDegreeOf(curve);
    // The extra element keeps the request above zero for a curve without knots.
    float* knots = KOVALT_ALLOCATE_ARRAY(knotCount + 1, float);
    float* controls = KOVALT_ALLOCATE_ARRAY(int64_t(knotCount + 1) * dimension, float);
    // If either allocation fails, the curve is left as it was.
    if (knots && controls) {
        CurveReadKnots(curve, 0, knotCount, knots, controls, nullptr);
        for (int k = 0; k < knotCount; ++k) {
            transform(controls + k * dimension);
        }
        curve_builder builder;
        CurveBuilderInit(&builder, curve.CurveData.Type, degree, dimension, knotCount);
        CurveBuilderSetKnots(&builder, knots);
        CurveBuilderSetControls(&builder, controls);
        // The curve's own memory can be overwritten because its knots and controls are already
        // decoded into separate arrays.
        void* memory = curve.CurveData.Object;
        CurveBuilderWrite(&builder, &curve, memory);
    }
    KOVALT_DEALLOCATE(knots);
    KOVALT_DEALLOCATE(controls);
}

} // namespace

// True when L only permutes and flips axes under one common scale. For each row, columns gets the
// index of the largest entry and entries its signed value: rows (0, 0, 1), (1, 0, 0), (0, -1, 0)
// give columns 2, 0, 1 and entries 1, 1, -1. After a false result both arrays may be partly
// filled.
bool IsSignedPermutation(const float linear[3][3], float tolerance, int columns[3],
                         float entries[3]) {
    for (int row = 0; row < 3; ++row) {
        int best = 0;
        for (int c = 1; c < 3; ++c) {
            if (std::fabs(linear[row][c]) > std::fabs(linear[row][best])) {
                best = c;
            }
        }
        columns[row] = best;
        entries[row] = linear[row][best];
        for (int c = 0; c < 3; ++c) {
            if (c != best && std::fabs(linear[row][c]) > tolerance) {
                return false;
            }
        }
    }
    // Two rows using the same column would lose an axis. An all-zero matrix also ends here, with
    // column 0 three times.
    if (columns[0] == columns[1] || columns[0] == columns[2] || columns[1] == columns[2]) {
        return false;
    }
    // Unequal scales would not cancel in L M L^-1: for a diagonal L, entry (i, j) is multiplied by
    // scale i over scale j.
    const float m0 = std::fabs(entries[0]), m1 = std::fabs(entries[1]), m2 = std::fabs(entries[2]);
    return std::fabs(m0 - m1) <= tolerance && std::fabs(m0 - m2) <= tolerance &&
           std::fabs(m1 - m2) <= tolerance;
}

void TransformPositionCurve(const float* translation, const float linear[3][3],
                            const float inverseLinear[3][3], float /*positionTolerance*/,
                            float scaleTolerance, curve2& curve) {
    (void)inverseLinear;
    if (!CheckCurve(curve, 3)) {
        return;
    }
    int columns[3];
    float entries[3];
    const float zero[3] = {0, 0, 0};
    const float* t = translation ? translation : zero;
    // Each result component then has a single term, entries[i] * v[columns[i]] + t[i], so a remap
    // can stand in for the rebuild.
    if (IsSignedPermutation(linear, scaleTolerance, columns, entries)) {
        CurveRemapControls(curve, entries, t, columns);
        return;
    }
    RebuildCurve(curve, 3, [&](float* v) {
        MultiplyVector(linear, v, v);
        for (int i = 0; i < 3; ++i) {
            v[i] += t[i];
        }
    });
}

void TransformOrientationCurve(const float* /*translation*/, const float linear[3][3],
                               const float inverseLinear[3][3], float /*positionTolerance*/,
                               float scaleTolerance, curve2& curve) {
    if (!CheckCurve(curve, 4)) {
        return;
    }
    int columns[3];
    float entries[3];
    if (IsSignedPermutation(linear, scaleTolerance, columns, entries)) {
        // Where each vector component of a quaternion goes, and with which sign.
        int order[4] = {0, 1, 2, 3};
        float scales[4] = {1, 1, 1, 1};
        const float offsets[4] = {0, 0, 0, 0};
        // Sends one test rotation per axis through the real transform instead of using columns and
        // entries, because a mirror acts differently on rotations: with L = diag(-1, 1, 1) the x
        // component keeps its sign while y and z flip.
        for (int axis = 0; axis < 3; ++axis) {
            // 0.8 and 0.6 make a unit quaternion, since 0.64 + 0.36 = 1.
            float test[4] = {0, 0, 0, 0.6f};
            test[axis] = 0.8f;
            float moved[4];
            TransformQuaternion(linear, inverseLinear, test, moved);
            // q and -q are the same rotation, so w is made positive before the sign of another
            // component is read.
            if (moved[3] < 0.0f) {
                for (float& c : moved) {
                    c = -c;
                }
            }
            for (int target = 0; target < 3; ++target) {
                // The moved component is close to 0.8 in magnitude and the other two close to 0,
                // so 0.75 picks it out. Slot 3, w, keeps its place and sign.
                if (std::fabs(moved[target]) > 0.75f) {
                    order[target] = axis;
                    scales[target] = moved[target] < 0.0f ? -1.0f : 1.0f;
                }
            }
        }
        CurveRemapControls(curve, scales, offsets, order);
        return;
    }
    RebuildCurve(curve, 4, [&](float* q) { TransformQuaternion(linear, inverseLinear, q, q); });
}

void TransformScaleShearCurve(const float* /*translation*/, const float linear[3][3],
                              const float inverseLinear[3][3], float /*positionTolerance*/,
                              float scaleTolerance, curve2& curve) {
    if (!CheckCurve(curve, 9)) {
        return;
    }
    int columns[3];
    float entries[3];
    if (IsSignedPermutation(linear, scaleTolerance, columns, entries)) {
        int order[9];
        float scales[9];
        const float offsets[9] = {};
        for (int k = 0; k < 9; ++k) {
            order[k] = k;
            scales[k] = 1.0f;
        }
        // Conjugates a matrix with a single 1 and notes where it lands. With L = diag(-1, 1, 1),
        // entry 1 (row 0, column 1) stays at entry 1 but becomes -1, so order[1] = 1 and scales[1]
        // = -1. The sign is enough, as the common scale of L cancels against its inverse.
        for (int k = 0; k < 9; ++k) {
            float unit[3][3] = {};
            unit[k / 3][k % 3] = 1.0f;
            float moved[3][3];
            Conjugate(linear, inverseLinear, unit, moved);
            int target = 0;
            for (int j = 1; j < 9; ++j) {
                if (std::fabs(moved[j / 3][j % 3]) > std::fabs(moved[target / 3][target % 3])) {
                    target = j;
                }
            }
            order[target] = k;
            scales[target] = moved[target / 3][target % 3] < 0.0f ? -1.0f : 1.0f;
        }
        CurveRemapControls(curve, scales, offsets, order);
        return;
    }
    RebuildCurve(curve, 9, [&](float* m) {
        float matrix[3][3];
        std::memcpy(matrix, m, sizeof(matrix));
        Conjugate(linear, inverseLinear, matrix, matrix);
        std::memcpy(m, matrix, sizeof(matrix));
    });
}

namespace {

float Length(const float* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// L v renormalised; returns the length of L v (a length at or below 0.00001 gives zero).
float TransformDirection(const float linear[3][3], float* v) {
    MultiplyVector(linear, v, v);
    const float length = Length(v);
    for (int i = 0; i < 3; ++i) {
        v[i] = length > 0.00001f ? v[i] / length : 0.0f;
    }
    return length;
}

// Compares the summed absolute distance from the identity with a threshold for each part. Three
// position values of 0.0004 sum to 0.0012 and set bit 1, though each alone is below 0.001.
void SetTransformFlags(kovalt_transform& transform) {
    float position = 0.0f, orientation = 0.0f, scale = 0.0f;
    for (int i = 0; i < 3; ++i) {
        position += std::fabs(transform.Position[i]);
        for (int j = 0; j < 3; ++j) {
            scale += std::fabs(transform.ScaleShear[i][j] - (i == j ? 1.0f : 0.0f));
        }
    }
    for (int i = 0; i < 4; ++i) {
        orientation += std::fabs(transform.Orientation[i] - (i == 3 ? 1.0f : 0.0f));
    }
    transform.Flags = (position >= 0.001f ? 1u : 0u) | (orientation >= 0.0001f ? 2u : 0u) |
                      (scale >= 0.001f ? 4u : 0u);
}

// The translation is added after the linear part, so it is not itself scaled or turned. The flags
// come last because they are derived from the new values.
void TransformTransform(kovalt_transform& transform, const float* translation,
                        const float linear[3][3], const float inverseLinear[3][3]) {
    MultiplyVector(linear, transform.Position, transform.Position);
    for (int i = 0; translation && i < 3; ++i) {
        transform.Position[i] += translation[i];
    }
    TransformQuaternion(linear, inverseLinear, transform.Orientation, transform.Orientation);
    Conjugate(linear, inverseLinear, transform.ScaleShear, transform.ScaleShear);
    SetTransformFlags(transform);
}

} // namespace

// Only InitialPlacement receives the translation; position curves are given zero, and
// LoopTranslation takes just the linear part. Vector and text tracks are left alone.
void TransformTrackGroup(track_group& group, const float* translation, const float linear[3][3],
                         const float inverseLinear[3][3], float positionTolerance,
                         float scaleTolerance) {
    const float zero[3] = {0, 0, 0};
    for (int i = 0; i < group.TransformTracks.Count; ++i) {
        transform_track& track = group.TransformTracks.Items[i];
        // Identity curves are passed over here because CheckCurve would log an error for them.
        if (track.PositionCurve.CurveData.Object && !CurveIsIdentityValue(track.PositionCurve)) {
            TransformPositionCurve(zero, linear, inverseLinear, positionTolerance, scaleTolerance,
                                   track.PositionCurve);
        }
        if (track.OrientationCurve.CurveData.Object &&
            !CurveIsIdentityValue(track.OrientationCurve)) {
            TransformOrientationCurve(zero, linear, inverseLinear, positionTolerance,
                                      scaleTolerance, track.OrientationCurve);
        }
        if (track.ScaleShearCurve.CurveData.Object &&
            !CurveIsIdentityValue(track.ScaleShearCurve)) {
            TransformScaleShearCurve(zero, linear, inverseLinear, positionTolerance, scaleTolerance,
                                     track.ScaleShearCurve);
        }
    }
    MultiplyVector(linear, group.LoopTranslation, group.LoopTranslation);
    if (periodic_loop* loop = group.PeriodicLoop) {
        // The returned lengths are true scale factors only if Axis and BasisX have length 1 on
        // entry. Under a uniform scale of 2 both stay unit vectors while dZ and Radius double.
        const float axisLength = TransformDirection(linear, loop->Axis);
        const float basisXLength = TransformDirection(linear, loop->BasisX);
        TransformDirection(linear, loop->BasisY);
        loop->dZ *= axisLength;
        loop->Radius *= basisXLength;
    }
    TransformTransform(group.InitialPlacement, translation, linear, inverseLinear);
}

} // namespace kovalt
