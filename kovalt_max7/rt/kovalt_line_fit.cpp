#include "kovalt_max7/rt/kovalt_line_fit.h"

#include "kovalt_max7/rt/kovalt_bspline.h"
#include "kovalt_max7/rt/kovalt_bspline_solver.h"

#include <algorithm>
#include <cmath>

namespace kovalt {

namespace {

// The longest piece tried from one knot: keeps the search linear in the sample count on
// motion that barely changes.
constexpr int32_t LongestPiece = 512;

// Sample times and the knot times and levels of knots placed on samples.
struct sample_grid {
    const line_knot_grid& Grid;
    int32_t Last;
    float Time(int32_t j) const {
        return j == Last ? Grid.Duration : float(j) * Grid.SampleSpacing;
    }
    float Level(float time) const { return std::floor(time * Grid.KnotScale); }
    float KnotLevel(int32_t j) const { return std::floor(Grid.KnotScale * Time(j) + 0.5f); }
    float KnotTime(int32_t j) const {
        return Grid.KnotScale > 0.0f ? KnotLevel(j) * (1.0f / Grid.KnotScale) : Time(j);
    }
    // Whether the knot search puts sample j in the piece from knot a to knot b.
    bool InPiece(int32_t j, int32_t a, int32_t b) const {
        const float t = float(j) * Grid.SampleSpacing;
        if (Grid.KnotScale > 0.0f) {
            const float level = Level(t);
            return level >= KnotLevel(a) && (level < KnotLevel(b) || b == Last);
        }
        return t >= Time(a) && (t < Time(b) || b == Last);
    }
};

// The value of the piece from sample a to sample b at sample j's time, as the evaluator gives
// it: linear blend, quaternion ends made sign-continuous and the blend renormalised by one
// Newton step.
void PieceValue(const float* samples, int dimension, bool quaternion, const sample_grid& grid,
                int32_t a, int32_t b, int32_t j, float* value) {
    const float* A = samples + int64_t(a) * dimension;
    const float* B = samples + int64_t(b) * dimension;
    const float start = grid.KnotTime(a), end = grid.KnotTime(b);
    const float u = end > start ? (float(j) * grid.Grid.SampleSpacing - start) / (end - start) : 0;
    float sign = 1.0f;
    if (quaternion) {
        float dot = 0.0f;
        for (int c = 0; c < dimension; ++c) {
            dot += A[c] * B[c];
        }
        sign = dot < 0.0f ? -1.0f : 1.0f;
    }
    float squared = 0.0f;
    for (int c = 0; c < dimension; ++c) {
        value[c] = (1.0f - u) * A[c] + u * sign * B[c];
        squared += value[c] * value[c];
    }
    if (quaternion) {
        const float newton = 0.5f * (3.0f - squared);
        for (int c = 0; c < dimension; ++c) {
            value[c] *= newton;
        }
    }
}

float Miss(const float* value, const float* sample, int dimension, bool quaternion) {
    if (quaternion) {
        return float(QuaternionMiss(value, sample, dimension));
    }
    float squared = 0.0f;
    for (int c = 0; c < dimension; ++c) {
        squared += (value[c] - sample[c]) * (value[c] - sample[c]);
    }
    return std::sqrt(squared);
}

bool PieceHolds(const float* samples, int dimension, bool quaternion, float tolerance,
                const sample_grid& grid, int32_t a, int32_t b) {
    float value[MaximumBSplineDimension];
    for (int32_t j = a; j <= b; ++j) {
        if (!grid.InPiece(j, a, b)) {
            continue;
        }
        PieceValue(samples, dimension, quaternion, grid, a, b, j, value);
        if (Miss(value, samples + int64_t(j) * dimension, dimension, quaternion) > tolerance) {
            return false;
        }
    }
    return true;
}

// The piece (index of its first knot) that the knot search gives time t, with its position u
// in it, for knots on the given samples.
int32_t PieceAt(const sample_grid& on, const int32_t* knotSamples, int32_t count, int32_t k,
                float* u) {
    const float t = on.Time(knotSamples[k]);
    int32_t piece = k;
    if (k + 1 >= count ||
        (k > 0 && !on.InPiece(knotSamples[k], knotSamples[k], knotSamples[k + 1]))) {
        piece = k - 1; // the knot lies after its sample's time: the piece before covers it
    }
    const float start = on.KnotTime(knotSamples[piece]);
    const float end = on.KnotTime(knotSamples[piece + 1]);
    *u = end > start ? (t - start) / (end - start) : 0.0f;
    return piece;
}

} // namespace

void PlaceLineControls(const float* samples, int32_t sampleCount, int dimension,
                       const line_knot_grid& grid, const int32_t* knotSamples, int32_t count,
                       float* controls) {
    for (int32_t k = 0; k < count; ++k) {
        std::copy(samples + int64_t(knotSamples[k]) * dimension,
                  samples + int64_t(knotSamples[k] + 1) * dimension,
                  controls + int64_t(k) * dimension);
    }
    if (grid.KnotScale <= 0.0f || count < 2) {
        return; // knots at their samples' times: the samples are the controls
    }
    const sample_grid on{grid, sampleCount - 1};
    // Each chosen sample lies a little way into a piece next to its knot: its control is solved
    // from the sample and the piece's other control; the others move far less, so a few sweeps
    // settle them.
    constexpr int Sweeps = 4;
    for (int sweep = 0; sweep < Sweeps; ++sweep) {
        for (int32_t k = 0; k < count; ++k) {
            float u = 0.0f;
            const int32_t piece = PieceAt(on, knotSamples, count, k, &u);
            const float own = piece == k ? 1.0f - u : u; // the weight of control k there
            if (own < 0.5f) {
                continue;
            }
            const int32_t other = piece == k ? k + 1 : k - 1;
            const float weight = 1.0f - own;
            const float* sample = samples + int64_t(knotSamples[k]) * dimension;
            for (int c = 0; c < dimension; ++c) {
                controls[int64_t(k) * dimension + c] =
                    (sample[c] - weight * controls[int64_t(other) * dimension + c]) / own;
            }
        }
    }
}

int32_t ChooseLineKnots(const float* samples, int32_t sampleCount, int dimension, bool quaternion,
                        float tolerance, const line_knot_grid& grid, int32_t* knotSamples) {
    if (sampleCount <= 0 || dimension < 1 || dimension > MaximumBSplineDimension) {
        return 0;
    }
    const sample_grid on{grid, sampleCount - 1};
    int32_t count = 0;
    knotSamples[count++] = 0;
    int32_t a = 0;
    while (a < sampleCount - 1) {
        int32_t b = a + 1;
        const int32_t farthest = std::min(sampleCount - 1, a + LongestPiece);
        while (b < farthest &&
               PieceHolds(samples, dimension, quaternion, tolerance, on, a, b + 1)) {
            ++b;
        }
        knotSamples[count++] = b;
        a = b;
    }
    return count;
}

} // namespace kovalt
