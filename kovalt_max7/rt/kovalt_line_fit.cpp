#include "kovalt_max7/rt/kovalt_line_fit.h"

#include "kovalt_max7/rt/kovalt_bspline.h"
#include "kovalt_max7/rt/kovalt_bspline_solver.h"
#include "kovalt_max7/rt/kovalt_memory.h"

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

// The largest miss of the piece from sample a to sample b over the samples it covers; the
// first miss above `limit` ends the walk.
float PieceMiss(const float* samples, int dimension, bool quaternion, float limit,
                const sample_grid& grid, int32_t a, int32_t b) {
    float value[MaximumBSplineDimension];
    float largest = 0.0f;
    for (int32_t j = a; j <= b && largest <= limit; ++j) {
        if (!grid.InPiece(j, a, b)) {
            continue;
        }
        PieceValue(samples, dimension, quaternion, grid, a, b, j, value);
        largest =
            std::max(largest, Miss(value, samples + int64_t(j) * dimension, dimension, quaternion));
    }
    return largest;
}

bool PieceHolds(const float* samples, int dimension, bool quaternion, float tolerance,
                const sample_grid& grid, int32_t a, int32_t b) {
    return PieceMiss(samples, dimension, quaternion, tolerance, grid, a, b) <= tolerance;
}

// The knots of chosen samples as the format stores them: a level per knot, or its time where
// knots are stored exactly.
struct placed_knots {
    const sample_grid& On;
    const int32_t* Samples; // the chosen samples
    const float* Levels;    // null: each at the level nearest its sample's time
    int32_t Count;
    bool Quantised() const { return On.Grid.KnotScale > 0.0f; }
    float Level(int32_t k) const { return Levels ? Levels[k] : On.KnotLevel(Samples[k]); }
    float Time(int32_t k) const {
        return Quantised() ? Level(k) * (1.0f / On.Grid.KnotScale) : Level(k);
    }
    // Where the knot search puts chosen sample k's time: the piece (index of its first knot),
    // with the position u in it; -1 when it lies in neither piece next to knot k.
    int32_t PieceOf(int32_t k, float* u) const {
        const float t = On.Time(Samples[k]);
        const float at = Quantised() ? On.Level(t) : t;
        int32_t piece = k;
        if (k + 1 >= Count || (k > 0 && at < Level(k))) {
            piece = k - 1; // the knot lies after its sample's time: the piece before covers it
        } else if (k + 2 < Count && at >= Level(k + 1)) {
            return -1;
        }
        const float start = Time(piece), end = Time(piece + 1);
        *u = end > start ? (t - start) / (end - start) : 0.0f;
        return piece;
    }
};

float Dot(const float* a, const float* b, int dimension) {
    float dot = 0.0f;
    for (int c = 0; c < dimension; ++c) {
        dot += a[c] * b[c];
    }
    return dot;
}

// Control k such that the piece's blend `own` x control k + (1 - own) x `other` at the sample
// gives the sample: for quaternions a unit control whose blend points at the sample, since the
// quantised quaternion formats keep controls at unit length and the evaluator renormalises.
void SolveControl(const float* sample, const float* other, float own, int dimension,
                  bool quaternion, float* control) {
    const float weight = 1.0f - own;
    if (!quaternion) {
        for (int c = 0; c < dimension; ++c) {
            control[c] = (sample[c] - weight * other[c]) / own;
        }
        return;
    }
    // The blend lambda x sample of length lambda: |lambda sample - weight other| = own.
    const float sign = Dot(sample, other, dimension) < 0.0f ? -1.0f : 1.0f;
    const float along = weight * sign * Dot(sample, other, dimension);
    const float lambda =
        along + std::sqrt(std::max(0.0f, along * along - weight * weight + own * own));
    for (int c = 0; c < dimension; ++c) {
        control[c] = (lambda * sample[c] - weight * sign * other[c]) / own;
    }
}

// Each chosen sample lies a little way into a piece next to its knot: its control is solved
// from the sample and the piece's other control; the others move far less, so a few sweeps
// settle them.
void CorrectControls(const float* samples, int dimension, bool quaternion,
                     const placed_knots& knots, float* controls) {
    constexpr int Sweeps = 4;
    for (int sweep = 0; sweep < Sweeps; ++sweep) {
        for (int32_t k = 0; k < knots.Count; ++k) {
            float u = 0.0f;
            const int32_t piece = knots.PieceOf(k, &u);
            const float own = piece == k ? 1.0f - u : u; // the weight of control k there
            if (piece < 0 || own < 0.5f) {
                continue;
            }
            const int32_t other = piece == k ? k + 1 : k - 1;
            SolveControl(samples + int64_t(knots.Samples[k]) * dimension,
                         controls + int64_t(other) * dimension, own, dimension, quaternion,
                         controls + int64_t(k) * dimension);
        }
    }
}

void CopyChosenSamples(const float* samples, int dimension, const int32_t* knotSamples,
                       int32_t count, float* controls) {
    for (int32_t k = 0; k < count; ++k) {
        std::copy(samples + int64_t(knotSamples[k]) * dimension,
                  samples + int64_t(knotSamples[k] + 1) * dimension,
                  controls + int64_t(k) * dimension);
    }
}

// How far the motion moves from chosen sample a to chosen sample b.
float Step(const float* samples, int dimension, bool quaternion, int32_t a, int32_t b) {
    const float* A = samples + int64_t(a) * dimension;
    const float* B = samples + int64_t(b) * dimension;
    const float sign = quaternion && Dot(A, B, dimension) < 0.0f ? -1.0f : 1.0f;
    float squared = 0.0f;
    for (int c = 0; c < dimension; ++c) {
        squared += (B[c] * sign - A[c]) * (B[c] * sign - A[c]);
    }
    return std::sqrt(squared);
}

// Whether a unit quaternion control can hold the curve on sample b when the piece to
// `neighbour` covers b with the neighbour's control at `weight`: the control must lean away
// from the neighbour, and once its blend with it passes a quarter turn in quaternion space (a
// half turn of the rotation) the evaluator turns the neighbour round. That is, with the
// control's own weight w = 1 - weight and the cosine d between sample and neighbour: the
// unit lambda x sample - weight x neighbour of length w needs lambda |d| >= weight.
bool CanHoldBeside(const float* samples, int dimension, int32_t b, int32_t neighbour,
                   float weight) {
    const float along = std::fabs(
        Dot(samples + int64_t(b) * dimension, samples + int64_t(neighbour) * dimension, dimension));
    const float own = 1.0f - weight;
    const float lambda =
        weight * along + std::sqrt(std::max(0.0f, (weight * along) * (weight * along) -
                                                      weight * weight + own * own));
    return lambda * along >= weight;
}

// The level for the knot of chosen sample b (between chosen samples a and c) whose time lies
// between two levels. On the level before it, the sample falls into the piece to c a fraction
// of the knot's offset over that piece's length along: the control that holds the curve on the
// sample there overshoots by that fraction of the step to c, and the piece from a carries the
// overshoot to its samples next to the knot (none when it holds no sample between its knots).
// On the level after, the same the other way round. The level with the smaller stray is taken,
// the one before of equal strays (pieces of one sample on both sides stray nowhere) unless a
// quaternion sample half a turn from c could not be held there and can from a.
float KnotLevelBetween(const float* samples, int dimension, bool quaternion, int32_t a, int32_t b,
                       int32_t c, float exact, float levelsPerSample) {
    const float before = std::floor(exact);
    const float after = before + 1.0f;
    const float fromA = float(b - a), toC = float(c - b); // piece lengths in samples
    const float strayBefore =
        (1.0f - 1.0f / fromA) * (exact - before) / toC * Step(samples, dimension, quaternion, b, c);
    const float strayAfter =
        (1.0f - 1.0f / toC) * (after - exact) / fromA * Step(samples, dimension, quaternion, a, b);
    if (strayBefore != strayAfter || !quaternion) {
        return strayBefore <= strayAfter ? before : after;
    }
    const float weightOfC = (exact - before) / (toC * levelsPerSample);
    const float weightOfA = (after - exact) / (fromA * levelsPerSample);
    return !CanHoldBeside(samples, dimension, b, c, weightOfC) &&
                   CanHoldBeside(samples, dimension, b, a, weightOfA)
               ? after
               : before;
}

} // namespace

void PlaceLineControls(const float* samples, int32_t sampleCount, int dimension,
                       const line_knot_grid& grid, const int32_t* knotSamples, int32_t count,
                       float* controls) {
    CopyChosenSamples(samples, dimension, knotSamples, count, controls);
    if (grid.KnotScale <= 0.0f || count < 2) {
        return; // knots at their samples' times: the samples are the controls
    }
    const sample_grid on{grid, sampleCount - 1};
    CorrectControls(samples, dimension, false, {on, knotSamples, nullptr, count}, controls);
}

void PlaceLinePieces(const float* samples, int32_t sampleCount, int dimension, bool quaternion,
                     const line_knot_grid& grid, const int32_t* knotSamples, int32_t count,
                     float* knots, float* controls) {
    const sample_grid on{grid, sampleCount - 1};
    CopyChosenSamples(samples, dimension, knotSamples, count, controls);
    for (int32_t k = 0; k < count; ++k) {
        knots[k] = on.Time(knotSamples[k]);
    }
    if (grid.KnotScale <= 0.0f || count < 2) {
        return; // knots at their samples' times: the samples are the controls
    }
    // A knot the format cannot put on its sample goes to the level before or after it where the
    // controls that hold the curve on the samples stray least. The levels are kept in `knots`
    // until the controls are placed.
    float* levels = knots;
    levels[0] = on.KnotLevel(knotSamples[0]);
    levels[count - 1] = on.KnotLevel(knotSamples[count - 1]);
    for (int32_t k = 1; k + 1 < count; ++k) {
        const float exact = on.Time(knotSamples[k]) * grid.KnotScale;
        float level = exact;
        if (knotSamples[k] == knotSamples[k + 1]) {
            level = std::floor(exact); // a held sample: the level at or before its time ...
        } else if (knotSamples[k] == knotSamples[k - 1]) {
            level = std::floor(exact) + 1.0f; // ... and the one after
        } else if (std::floor(exact) != exact) {
            level =
                KnotLevelBetween(samples, dimension, quaternion, knotSamples[k - 1], knotSamples[k],
                                 knotSamples[k + 1], exact, grid.SampleSpacing * grid.KnotScale);
        }
        levels[k] = std::clamp(level, levels[k - 1], levels[count - 1]);
    }
    CorrectControls(samples, dimension, quaternion, {on, knotSamples, levels, count}, controls);
    for (int32_t k = 1; k + 1 < count; ++k) {
        knots[k] = levels[k] * (1.0f / grid.KnotScale);
    }
    knots[0] = 0.0f;
    knots[count - 1] = grid.Duration;
}

namespace {

// Each piece as long as every sample it covers stays within the tolerance, from the first
// sample on.
int32_t ChooseLineKnotsInTurn(const float* samples, int32_t sampleCount, int dimension,
                              bool quaternion, float tolerance, const sample_grid& on,
                              int32_t* knotSamples) {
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

// Work of the fewest-pieces choice, per sample.
struct piece_choice {
    int32_t* Reach;  // the farthest sample a piece from this one was found to reach
    int32_t* Pieces; // fewest pieces from sample 0 to this one
    int32_t* Before; // the knot before this one on that way
    float* Largest;  // its largest miss
    // A piece from a to b that misses by at most `miss`: of ways with as many pieces, the one
    // whose largest miss is smallest, which leaves the most room to whoever loosens the track
    // afterwards.
    void Offer(int32_t a, int32_t b, float miss) {
        if (Pieces[a] + 1 > Pieces[b]) {
            return;
        }
        const float largest = std::max(Largest[a], miss);
        if (Pieces[a] + 1 < Pieces[b] || largest < Largest[b]) {
            Pieces[b] = Pieces[a] + 1;
            Before[b] = a;
            Largest[b] = largest;
        }
    }
};

} // namespace

int32_t ChooseLineKnots(const float* samples, int32_t sampleCount, int dimension, bool quaternion,
                        float tolerance, const line_knot_grid& grid, int32_t* knotSamples) {
    if (sampleCount <= 0 || dimension < 1 || dimension > MaximumBSplineDimension) {
        return 0;
    }
    const sample_grid on{grid, sampleCount - 1};
    const int32_t n = sampleCount;
    void* block = KOVALT_ALLOCATE(int64_t(n) * (3 * sizeof(int32_t) + sizeof(float)));
    if (!block || n < 2) {
        KOVALT_DEALLOCATE(block);
        return ChooseLineKnotsInTurn(samples, n, dimension, quaternion, tolerance, on, knotSamples);
    }
    piece_choice c;
    c.Reach = static_cast<int32_t*>(block);
    c.Pieces = c.Reach + n;
    c.Before = c.Pieces + n;
    c.Largest = reinterpret_cast<float*>(c.Before + n);
    for (int32_t b = 0; b < n; ++b) {
        c.Pieces[b] = b == 0 ? 0 : n;
        c.Before[b] = -1;
        c.Largest[b] = 0.0f;
    }
    // The fewest pieces to every sample, from the pieces that start at each sample in turn
    // (every sample before it settled by then), each found reaching one sample further at a
    // time. A piece from sample a starts where the one from a - 1 ended when it still holds
    // from a, so that long pieces are not walked again from every sample.
    auto miss = [&](float limit, int32_t a, int32_t b) {
        return PieceMiss(samples, dimension, quaternion, limit, on, a, b);
    };
    for (int32_t a = 0; a + 1 < n; ++a) {
        const int32_t farthest = std::min(n - 1, a + LongestPiece);
        c.Offer(a, a + 1, miss(3.0e38f, a, a + 1));
        int32_t b = a + 1;
        if (a > 0 && c.Reach[a - 1] > b && c.Reach[a - 1] <= farthest) {
            const float m = miss(tolerance, a, c.Reach[a - 1]);
            if (m <= tolerance) {
                b = c.Reach[a - 1];
                c.Offer(a, b, m);
            }
        }
        for (; b < farthest; ++b) {
            const float m = miss(tolerance, a, b + 1);
            if (m > tolerance) {
                break;
            }
            c.Offer(a, b + 1, m);
        }
        c.Reach[a] = b;
    }
    const int32_t count = c.Pieces[n - 1] + 1;
    for (int32_t k = count - 1, b = n - 1; k >= 0; --k, b = c.Before[b]) {
        knotSamples[k] = b;
    }
    KOVALT_DEALLOCATE(block);
    return count;
}

} // namespace kovalt
