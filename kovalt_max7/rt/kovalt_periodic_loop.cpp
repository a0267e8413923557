/*
 * Fits a helix to the first and last samples of a root bone and takes that motion out of all
 * samples in place, or subtracts a straight ramp when no axis turns beyond its tolerance.
 * ExtractConstantMotion chooses the case, FitLoop turns the two end poses into a loop, and
 * EvaluatePeriodicLoop gives the pose of one sample step, which is then chained from sample to
 * sample. Quaternions are stored x, y, z, w and taken as unit length, so the conjugate serves as
 * the inverse.
 */
#include "kovalt_max7/rt/kovalt_periodic_loop.h"

#include <cmath>
#include <cstring>

namespace kovalt {

namespace {

// Product a * b, which applies b first. The result is built in r before it is copied, so out may
// be a or b; ExtractConstantMotion relies on this.
void QuaternionMultiply(const float* a, const float* b, float* out) {
    const float r[4] = {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
                        a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                        a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
                        a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
    std::memcpy(out, r, sizeof(r));
}

void Conjugate(const float* q, float* out) {
    out[0] = -q[0];
    out[1] = -q[1];
    out[2] = -q[2];
    out[3] = q[3];
}

// q v q^-1 for a unit quaternion.
void Rotate(const float* q, const float* v, float* out) {
    const float p[4] = {v[0], v[1], v[2], 0.0f};
    float inverse[4], temp[4], result[4];
    Conjugate(q, inverse);
    QuaternionMultiply(q, p, temp);
    QuaternionMultiply(temp, inverse, result);
    std::memcpy(out, result, sizeof(float) * 3);
}

void NormaliseQuaternion(float* q) {
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (length > 0.0f) {
        for (int c = 0; c < 4; ++c) {
            q[c] /= length;
        }
    }
}

float Dot(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void Cross(const float* a, const float* b, float* out) {
    const float r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                        a[0] * b[1] - a[1] * b[0]};
    std::memcpy(out, r, sizeof(r));
}

// A zero vector stays zero, so two equal orientations give FitLoop a zero axis rather than NaN.
void Normalise(float* v) {
    const float length = std::sqrt(Dot(v, v));
    for (int i = 0; i < 3; ++i) {
        v[i] = length > 0.0f ? v[i] / length : 0.0f;
    }
}

// Axis, radius, bases and rates of the helix that carries (p0, q0) to (p1, q1) in `duration`.
periodic_loop FitLoop(const float* p0, const float* q0, const float* p1, const float* q1,
                      float duration) {
    periodic_loop loop{};
    float inverse0[4], turn[4];
    Conjugate(q0, inverse0);
    // q1 = q0 * turn: the turn is measured in the start frame, and step is rotated into the same
    // frame below.
    QuaternionMultiply(inverse0, q1, turn);
    const float vectorLength = std::sqrt(Dot(turn, turn));
    float axis[3] = {turn[0], turn[1], turn[2]};
    Normalise(axis);
    // Lies between 0 and 2 pi. A negative w means more than half a turn, so the sign of q1
    // relative to q0 decides which way round the loop goes. For turn = (0, 0, 0.7071, 0.7071) the
    // angle is pi / 2.
    const float angle = 2.0f * std::atan2(vectorLength, turn[3]);
    const float step[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    float d[3];
    Rotate(inverse0, step, d);
    const float along = Dot(d, axis);
    const float chord[3] = {d[0] - along * axis[0], d[1] - along * axis[1], d[2] - along * axis[2]};
    const float chordSquared = Dot(chord, chord);
    const float oneMinusCos = 1.0f - std::cos(angle);
    // On a circle, chord^2 = 2 r^2 (1 - cos(angle)). A quarter turn with chordSquared = 2 gives
    // sqrt(2 / 2) = 1. Without a turn the divisor is zero and the radius becomes 0.
    loop.Radius = oneMinusCos > 0.0f ? std::sqrt(chordSquared / (2.0f * oneMinusCos)) : 0.0f;
    if (loop.Radius > 0.0001f) {
        // The centre c satisfies chord - c = R(angle) (0 - c): it lies on the chord's
        // perpendicular bisector, on the side towards which the motion turns, at
        // |chord| / 2 * cot(angle / 2) from the midpoint (the far side beyond half a turn).
        float direction[3] = {chord[0], chord[1], chord[2]};
        Normalise(direction);
        float towardsTurn[3];
        Cross(axis, direction, towardsTurn);
        const float halfChord = 0.5f * std::sqrt(chordSquared);
        const float distance = std::fabs(angle - 3.14159265f) <= 0.00001f
                                   ? 0.0f
                                   : halfChord * std::cos(0.5f * angle) / std::sin(0.5f * angle);
        float centre[3];
        for (int i = 0; i < 3; ++i) {
            centre[i] = 0.5f * chord[i] + distance * towardsTurn[i];
            // The loop starts at this frame's origin, so BasisX points from the centre to the
            // start, and BasisY is BasisX turned a quarter turn about the axis.
            loop.BasisX[i] = -centre[i];
        }
        Normalise(loop.BasisX);
        Cross(axis, loop.BasisX, loop.BasisY);
        Normalise(loop.BasisY);
    }
    std::memcpy(loop.Axis, axis, sizeof(axis));
    loop.dZ = along;
    loop.dAngle = angle;
    if (duration > 0.0f) {
        loop.dAngle = angle / duration;
        loop.dZ = along / duration;
    }
    return loop;
}

} // namespace

void EvaluatePeriodicLoop(const periodic_loop& loop, float seconds, float* offset,
                          float* rotation) {
    const float angle = loop.dAngle * seconds;
    if (offset) {
        // Subtracting the start, Radius * BasisX, makes the offset zero at time 0. After a quarter
        // turn with Radius 1 the circular part is -BasisX + BasisY.
        const float c = loop.Radius * (std::cos(angle) - 1.0f);
        const float s = loop.Radius * std::sin(angle);
        for (int i = 0; i < 3; ++i) {
            offset[i] = loop.dZ * seconds * loop.Axis[i] + c * loop.BasisX[i] + s * loop.BasisY[i];
        }
    }
    if (rotation) {
        const float half = 0.5f * angle;
        for (int i = 0; i < 3; ++i) {
            rotation[i] = std::sin(half) * loop.Axis[i];
        }
        rotation[3] = std::cos(half);
    }
}

constant_motion_result ExtractConstantMotion(float* positions, float* orientations, int sampleCount,
                                             float sampleSpacing, float duration,
                                             const float positionTolerance[3],
                                             const float rotationTolerance[3]) {
    constant_motion_result result{};
    if (sampleCount < 2) {
        return result;
    }
    const int last = sampleCount - 1;
    float p0[3], p1[3], q0[4], q1[4];
    std::memcpy(p0, positions, sizeof(p0));
    std::memcpy(p1, positions + 3 * last, sizeof(p1));
    std::memcpy(q0, orientations, sizeof(q0));
    std::memcpy(q1, orientations + 4 * last, sizeof(q1));

    float inverse0[4], turn[4];
    Conjugate(q0, inverse0);
    QuaternionMultiply(inverse0, q1, turn);
    bool turning = false;
    for (int axis = 0; axis < 3; ++axis) {
        // Keeping one component and w isolates the twist about that axis; the cosine then treats
        // both directions alike.
        float single[4] = {0, 0, 0, turn[3]};
        single[axis] = turn[axis];
        NormaliseQuaternion(single);
        const float angle = 2.0f * std::atan2(single[axis], single[3]);
        if (1.0f - std::cos(angle) > rotationTolerance[axis]) {
            turning = true;
        } else {
            // The component is not lost: the moving frame below starts from this reduced q0, so it
            // stays in the samples.
            q0[axis] = 0.0f;
            q1[axis] = 0.0f;
        }
    }
    NormaliseQuaternion(q0);
    NormaliseQuaternion(q1);
    for (int axis = 0; axis < 3; ++axis) {
        if (std::fabs(p1[axis] - p0[axis]) < positionTolerance[axis]) {
            p1[axis] = p0[axis];
        }
    }

    if (!turning) {
        for (int i = 0; i < 3; ++i) {
            result.LoopTranslation[i] = p1[i] - p0[i];
        }
        // The ramp leaves the first sample alone and takes the full translation from the last.
        // With 5 samples and a translation of 8, sample 2 loses 2 / 4 * 8 = 4.
        for (int k = 0; k < sampleCount; ++k) {
            const float share = static_cast<float>(k) / static_cast<float>(last);
            for (int i = 0; i < 3; ++i) {
                positions[3 * k + i] -= share * result.LoopTranslation[i];
            }
        }
        return result;
    }

    result.HasPeriodicLoop = true;
    result.Loop = FitLoop(p0, q0, p1, q1, duration);
    // Express the samples in the frame that moves along the loop.
    float stepOffset[3], stepRotation[4];
    // A helix advances by the same relative pose in every equal time step, so one evaluation
    // serves all samples. The frame reaches the fitted end at the last sample when sampleSpacing *
    // (sampleCount - 1) equals duration.
    EvaluatePeriodicLoop(result.Loop, sampleSpacing, stepOffset, stepRotation);
    float offset[3] = {0, 0, 0};
    float rotation[4];
    std::memcpy(rotation, q0, sizeof(rotation));
    for (int k = 0; k < sampleCount; ++k) {
        float inverse[4];
        Conjugate(rotation, inverse);
        float* p = positions + 3 * k;
        const float relative[3] = {p[0] - offset[0], p[1] - offset[1], p[2] - offset[2]};
        Rotate(inverse, relative, p);
        float* q = orientations + 4 * k;
        QuaternionMultiply(inverse, q, q);
        float advance[3];
        // stepOffset is relative to the current frame, so it must be rotated before rotation
        // itself advances.
        Rotate(rotation, stepOffset, advance);
        for (int i = 0; i < 3; ++i) {
            offset[i] += advance[i];
        }
        QuaternionMultiply(rotation, stepRotation, rotation);
        // Keeps rounding errors from building up over many products, since Conjugate is an inverse
        // only at unit length.
        NormaliseQuaternion(rotation);
    }
    return result;
}

} // namespace kovalt
