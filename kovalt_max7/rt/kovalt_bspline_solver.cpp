#include "kovalt_max7/rt/kovalt_bspline_solver.h"

#include "kovalt_max7/rt/kovalt_bspline.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kovalt {

struct bspline_solver {
    int MaximumDegree;
    int MaximumSampleCount;
    int MaximumDimension;
    int MaximumKnotCount;
    int KnotCapacity;
    float* Knots;      // current knot list in samples
    float* NextKnots;  // the list being refined
    float* BuildKnots; // the current list in seconds, for the curve builder
    double* Matrix;    // banded normal equations, (degree + 1) columns per row
    double* RightHandSides;
    float* Controls;
    uint8_t* SkippedRows;
    uint8_t* SplitIntervals; // per interval: 1 split at the middle, 2 a knot at MissKnots
    float* MissKnots;
    void* CurveMemory;
    int64_t CurveMemorySize;
};

namespace {

// Diagonals at or below this are left unscaled and their rows skipped: no sample weighs on
// that control.
constexpr double SingularDiagonal = 0.00001;

// Bits of 1.9e38: the distance reported when there is no identity value to compare with.
float NoIdentityDistance() {
    const uint32_t bits = 0x7F0FFFFF;
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Hands out `count` elements and advances the cursor by a multiple of 16 bytes: 5 floats take 20
// bytes and move it by 32. Nothing checks the end of the block, so its size must cover every call.
template <typename T> T* Carve(char*& cursor, int64_t count) {
    T* result = reinterpret_cast<T*>(cursor);
    cursor += (static_cast<int64_t>(sizeof(T)) * count + 15) / 16 * 16;
    return result;
}

// The knot list extended by phantom knots -1, -2, ... before the start and copies of the last
// knot after the end.
float ExtendedKnot(const float* knots, int knotCount, int index) {
    // The evaluator repeats knot 0 here instead, yet the curve is the same: a knot before the
    // start only blends copies of the first control.
    if (index < 0) {
        return static_cast<float>(index);
    }
    return knots[std::min(index, knotCount - 1)];
}

// Index of the first knot greater than `time`, clamped to the last knot.
int FirstKnotAfter(const float* knots, int knotCount, float time) {
    // With knots 0, 4, 8, time 4 gives index 2, and time 8, past every knot, gives 2 as well, so
    // the last sample falls in the last interval.
    const int index = static_cast<int>(std::upper_bound(knots, knots + knotCount, time) - knots);
    return std::min(index, knotCount - 1);
}

// Cox-de Boor basis values of the degree + 1 controls k - degree .. k at `time`, which lies
// between window knots degree - 1 and degree.
void BasisValues(int degree, const float* window, float time, double* basis) {
    double left[MaximumBSplineDegree + 1];
    double right[MaximumBSplineDegree + 1];
    basis[0] = 1.0;
    for (int j = 1; j <= degree; ++j) {
        left[j] = time - window[degree - j];
        right[j] = window[degree - 1 + j] - time;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            const double denominator = right[r + 1] + left[j - r];
            // Coincident knots would divide by zero; their term counts as zero instead.
            const double temp = denominator > 0.0 ? basis[r] / denominator : 0.0;
            basis[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        // With degree 1, window knots 0 and 4 and time 1, the weights come out as 0.75 and 0.25.
        basis[j] = saved;
    }
}

// The caller must leave room for the copies. Inserting 3 twice into 0, 7 gives 0, 3, 3, 7; the
// moved ranges can overlap, hence memmove.
void InsertKnotSorted(float* knots, int* knotCount, float knot, int copies) {
    int position = static_cast<int>(std::upper_bound(knots, knots + *knotCount, knot) - knots);
    std::memmove(knots + position + copies, knots + position,
                 sizeof(float) * (*knotCount - position));
    for (int c = 0; c < copies; ++c) {
        knots[position + c] = knot;
    }
    *knotCount += copies;
}

float SquaredDistance(const float* a, const float* b, int dimension) {
    float sum = 0.0f;
    for (int c = 0; c < dimension; ++c) {
        const float d = a[c] - b[c];
        sum += d * d;
    }
    return sum;
}

// Chooses the knots the refinement starts from: both ends, optional extra knots near the start,
// and repeated knots where the samples crease or jump. Knot times are in samples, not seconds.
int InitialKnots(const bspline_solver& solver, int sampleCount, const float* samples, int flags,
                 float jumpTolerance, float creaseTolerance, int dimension, int degree,
                 float* knots) {
    const float last = static_cast<float>(sampleCount - 1);
    int knotCount = 2;
    knots[0] = 0.0f;
    knots[1] = last;
    if ((flags & FitStartKnots) && degree > 1) {
        // Degree 3 adds knots at 0.25 and 0.125 of a sample, degree 2 only at 0.125.
        for (int j = degree - 1; j >= 1; --j) {
            InsertKnotSorted(knots, &knotCount, static_cast<float>(j) / 8.0f, 1);
        }
    }
    const float jumpLimit = jumpTolerance * jumpTolerance;
    const float creaseLimit = creaseTolerance * creaseTolerance;
    for (int i = 1; i + 1 < sampleCount; ++i) {
        const float* previous = samples + (i - 1) * dimension;
        const float* current = samples + i * dimension;
        const float* next = samples + (i + 1) * dimension;
        // Taking the larger step marks both sides of a jump: samples 0, 0, 5, 5 give 25 at the
        // second and at the third.
        const float step = std::max(SquaredDistance(next, current, dimension),
                                    SquaredDistance(current, previous, dimension));
        float kink = 0.0f;
        for (int c = 0; c < dimension; ++c) {
            // The second difference is zero on a straight line, so steady motion makes no crease:
            // 1, 2, 3 gives 0, while 0, 0, 5 gives -5.
            const float d = 2.0f * current[c] - previous[c] - next[c];
            kink += d * d;
        }
        int copies = 0;
        if ((flags & FitAllowCreases) && creaseLimit < kink) {
            // A knot repeated `degree` times lets the slope break; one more copy lets the value
            // itself break. The jump test comes second so that it wins when both apply.
            copies = degree;
        }
        if ((flags & FitAllowJumps) && jumpLimit < step) {
            copies = degree + 1;
        }
        // A break that would exceed the solver's knot limit is left out whole, not given fewer
        // copies.
        if (copies > 0 && knotCount + copies <= solver.MaximumKnotCount) {
            InsertKnotSorted(knots, &knotCount, static_cast<float>(i), copies);
        }
    }
    // With nothing inserted, the knots are spread evenly: 10 samples at degree 3 give 0, 3, 6, 9.
    if (knotCount == 2) {
        knotCount = std::max(degree + 1, 2);
        const float spacing = last / static_cast<float>(knotCount - 1);
        for (int j = 0; j < knotCount; ++j) {
            knots[j] = static_cast<float>(j) * spacing;
        }
        knots[knotCount - 1] = last;
    }
    return knotCount;
}

// Adds up, for each sample, the products of its basis weights in the matrix and weight times
// sample in the right-hand sides. The matrix is symmetric, so only its upper band is stored: entry
// (row, row + d) sits at row * band + d.
void AccumulateNormalEquations(bspline_solver& solver, int sampleCount, const float* samples,
                               int dimension, int degree, int knotCount) {
    const int band = degree + 1;
    std::memset(solver.Matrix, 0, sizeof(double) * knotCount * band);
    std::memset(solver.RightHandSides, 0, sizeof(double) * knotCount * dimension);
    float window[2 * MaximumBSplineDegree];
    double basis[MaximumBSplineDegree + 1];
    double folded[MaximumBSplineDegree + 1];
    for (int i = 0; i < sampleCount; ++i) {
        const float time = static_cast<float>(i);
        const int k = FirstKnotAfter(solver.Knots, knotCount, time);
        for (int w = 0; w < 2 * degree; ++w) {
            window[w] = ExtendedKnot(solver.Knots, knotCount, k - degree + w);
        }
        BasisValues(degree, window, time, basis);
        // Weights of the phantom controls before the start fall on the first control.
        const int first = std::max(0, k - degree);
        // Near the start fewer than degree + 1 real controls are reached. With degree 3 and k = 1,
        // controls -2, -1 and 0 fold onto control 0, leaving two weights.
        const int count = k - first + 1;
        std::fill(folded, folded + count, 0.0);
        for (int b = 0; b <= degree; ++b) {
            folded[std::max(0, k - degree + b) - first] += basis[b];
        }
        const float* sample = samples + i * dimension;
        for (int a = 0; a < count; ++a) {
            const int row = first + a;
            double* matrixRow = solver.Matrix + row * band;
            for (int b = a; b < count; ++b) {
                matrixRow[b - a] += folded[a] * folded[b];
            }
            double* rhs = solver.RightHandSides + row * dimension;
            for (int c = 0; c < dimension; ++c) {
                rhs[c] += folded[a] * sample[c];
            }
        }
    }
}

// Holds the first and last controls at the end samples: their rows become identities and their
// weight on the other rows moves to the right-hand sides, so the other controls are solved
// around them instead of being disturbed afterwards.
void FixEndControls(bspline_solver& solver, int knotCount, const float* samples, int sampleCount,
                    int dimension, int degree) {
    const int band = degree + 1;
    double* a = solver.Matrix;
    double* rhs = solver.RightHandSides;
    // For degrees 1 to 3 the curve starts at its first control and ends at its last, so fixing
    // these two fixes its ends.
    const int fixedRows[2] = {0, knotCount - 1};
    const float* fixedValues[2] = {samples, samples + (sampleCount - 1) * dimension};
    for (int f = 0; f < 2; ++f) {
        const int fixed = fixedRows[f];
        for (int row = std::max(0, fixed - degree); row <= std::min(knotCount - 1, fixed + degree);
             ++row) {
            if (row == fixed) {
                continue;
            }
            const int lower = std::min(row, fixed);
            // The pair is stored once, under its smaller index: with degree 3, rows 0 and 2 meet
            // at element 2.
            double& coupling = a[lower * band + (std::max(row, fixed) - lower)];
            for (int c = 0; c < dimension; ++c) {
                rhs[row * dimension + c] -= coupling * fixedValues[f][c];
            }
            // Cleared only after its weight has moved across. In a short list where both end rows
            // meet, this also keeps the second pass from changing the first fixed row.
            coupling = 0.0;
        }
        a[fixed * band] = 1.0;
        for (int c = 0; c < dimension; ++c) {
            rhs[fixed * dimension + c] = fixedValues[f][c];
        }
    }
}

// In-place banded Cholesky A = U^T U of the upper band, then forward and backward
// substitution of every right-hand side.
void SolveBanded(bspline_solver& solver, int knotCount, int dimension, int degree) {
    const int band = degree + 1;
    double* u = solver.Matrix;
    uint8_t* skipped = solver.SkippedRows;
    for (int i = 0; i < knotCount; ++i) {
        skipped[i] = 0;
        // Entries more than `degree` above the diagonal are zero, so each column starts there and
        // the cost grows linearly with the knot count.
        const int start = std::max(0, i - degree);
        for (int j = start; j <= i; ++j) {
            double sum = u[j * band + (i - j)];
            for (int m = start; m < j; ++m) {
                if (j - m < band) {
                    sum -= u[m * band + (j - m)] * u[m * band + (i - m)];
                }
            }
            if (j < i) {
                // A skipped row's couplings become zero, which cuts its control out of the
                // remaining equations and avoids dividing by a tiny pivot.
                u[j * band + (i - j)] = skipped[j] ? 0.0 : sum / u[j * band];
            } else if (sum <= SingularDiagonal) {
                skipped[i] = 1;
                u[i * band] = sum;
            } else {
                u[i * band] = std::sqrt(sum);
            }
        }
    }
    // Both substitutions work in place: the forward one solves U^T y = b from the top, then the
    // backward one solves U x = y from the bottom.
    double* y = solver.RightHandSides;
    for (int i = 0; i < knotCount; ++i) {
        for (int c = 0; c < dimension; ++c) {
            if (skipped[i]) {
                y[i * dimension + c] = 0.0;
                continue;
            }
            double sum = y[i * dimension + c];
            for (int m = std::max(0, i - degree); m < i; ++m) {
                sum -= u[m * band + (i - m)] * y[m * dimension + c];
            }
            y[i * dimension + c] = sum / u[i * band];
        }
    }
    for (int i = knotCount - 1; i >= 0; --i) {
        for (int c = 0; c < dimension; ++c) {
            if (skipped[i]) {
                y[i * dimension + c] = 0.0;
                continue;
            }
            double sum = y[i * dimension + c];
            for (int m = i + 1; m <= std::min(knotCount - 1, i + degree); ++m) {
                sum -= u[i * band + (m - i)] * y[m * dimension + c];
            }
            y[i * dimension + c] = sum / u[i * band];
        }
    }
    for (int i = 0; i < knotCount * dimension; ++i) {
        solver.Controls[i] = static_cast<float>(y[i]);
    }
    // A control no sample reaches takes its neighbour's value rather than zero.
    for (int i = 0; i < knotCount; ++i) {
        if (!skipped[i]) {
            continue;
        }
        // Rows are filled in ascending order, so a run of skipped rows passes one value along.
        // Only row 0 has to look ahead: with rows 0 and 1 skipped, both take row 2's value.
        int source = i - 1;
        if (source < 0) {
            source = i + 1;
            while (source < knotCount && skipped[source]) {
                ++source;
            }
        }
        if (source >= 0 && source < knotCount) {
            std::memcpy(solver.Controls + i * dimension, solver.Controls + source * dimension,
                        sizeof(float) * dimension);
        }
    }
}

// Squared in both cases, to match the squared tolerance in MarkIntervals.
float SampleError(const float* value, const float* sample, int dimension, bool quaternion) {
    if (quaternion) {
        const double miss = QuaternionMiss(value, sample, dimension);
        return static_cast<float>(miss * miss);
    }
    return SquaredDistance(value, sample, dimension);
}

// Marks the intervals to split; returns the number marked and sets `unfixable` when an
// interval too narrow to split misses the tolerance.
int MarkIntervals(bspline_solver& solver, const curve2& curve, float sampleSpacing, int sampleCount,
                  const float* samples, int flags, float tolerance, int dimension, int degree,
                  int knotCount, const float* decodedKnots, const float* decodedControls,
                  bool* unfixable) {
    const bool quaternion = (flags & FitQuaternion) != 0;
    const float limit = tolerance * tolerance;
    const bool knotsAtMisses = (flags & FitKnotsAtMisses) != 0;
    std::memset(solver.SplitIntervals, 0, knotCount);
    float value[MaximumBSplineDimension];
    int currentInterval = -1;
    float worst = 0.0f;
    int worstSample = 0;
    int marked = 0;
    // A knot at the worst sample of interval a, unless it would lie outside the solver's own
    // interval or make more than a crease there.
    auto knotAtMiss = [&](int a) {
        const float at = static_cast<float>(worstSample);
        if (at < solver.Knots[a] || at > solver.Knots[a + 1]) {
            return false;
        }
        int copies = 0;
        for (int k = a; k >= 0 && solver.Knots[k] == at; --k) {
            ++copies;
        }
        for (int k = a + 1; k < knotCount && solver.Knots[k] == at; ++k) {
            ++copies;
        }
        if (copies >= degree) {
            return false;
        }
        solver.MissKnots[a] = at;
        return true;
    };
    auto closeInterval = [&]() {
        if (currentInterval < 0 || worst <= limit) {
            return;
        }
        const int a = currentInterval;
        // An interval is split while both halves keep samples of their own (two each for the
        // first interval and after coincident knots), so that fast or noisy motion, and the
        // start, where the curve leaves its first control with zero slope, can be followed
        // without creating controls that no sample pins down.
        const float start = decodedKnots[a] / sampleSpacing;
        const float end = decodedKnots[a + 1] / sampleSpacing;
        const float middle = 0.5f * (start + end);
        const bool coincidesWithPrevious = a > 0 && decodedKnots[a] == decodedKnots[a - 1];
        const float needed = (a == 0 || coincidesWithPrevious) ? 2.0f : 1.0f;
        // Samples at integer times in [from, to); knots carry rounding from the seconds.
        auto samplesIn = [](float from, float to) {
            return std::ceil(to - 0.001f) - std::ceil(from - 0.001f);
        };
        const float inFirstHalf = samplesIn(start, middle);
        const float inSecondHalf = samplesIn(middle, end);
        const float width = std::min(inFirstHalf, inSecondHalf);
        if (width >= needed) {
            solver.SplitIntervals[a] = 1;
            ++marked;
        } else if (knotsAtMisses && knotAtMiss(a)) {
            solver.SplitIntervals[a] = 2;
            ++marked;
        } else {
            *unfixable = true;
        }
    };
    for (int j = 0; j < sampleCount; ++j) {
        const float time = static_cast<float>(j) * sampleSpacing;
        const int interval = std::max(0, CurveKnotSearch(curve, time) - 1);
        if (interval != currentInterval) {
            closeInterval();
            currentInterval = interval;
            worst = 0.0f;
        }
        // The stored curve's own knot search, evaluated from its decoded data: what a reader
        // sampling the curve gets.
        EvaluateDecodedCurve(degree, dimension, quaternion, decodedKnots, decodedControls,
                             knotCount, interval + 1, time, value);
        const float error = SampleError(value, samples + j * dimension, dimension, quaternion);
        if (error > worst) {
            worst = error;
            worstSample = j;
        }
    }
    closeInterval();
    return marked;
}

int DistinctKnotTimes(const float* knots, int knotCount) {
    int distinct = knotCount > 0 ? 1 : 0;
    for (int k = 1; k < knotCount; ++k) {
        distinct += knots[k] != knots[k - 1] ? 1 : 0;
    }
    return distinct;
}

int SplitMarkedIntervals(bspline_solver& solver, int knotCount) {
    int next = 0;
    for (int a = 0; a < knotCount; ++a) {
        solver.NextKnots[next++] = solver.Knots[a];
        if (a + 1 < knotCount && solver.SplitIntervals[a] == 1) {
            solver.NextKnots[next++] = 0.5f * (solver.Knots[a] + solver.Knots[a + 1]);
        } else if (a + 1 < knotCount && solver.SplitIntervals[a] == 2) {
            solver.NextKnots[next++] = solver.MissKnots[a];
        }
    }
    std::swap(solver.Knots, solver.NextKnots);
    return next;
}

} // namespace

double QuaternionMiss(const float* value, const float* sample, int dimension) {
    constexpr double UnitLengthRounding = 2.4e-7; // two float steps below 1
    // 1 - cos(a / 2) of the angle a between the two rotations, from half the squared distance
    // of the unit directions: in double and without the cancellation of 1 - dot, which in
    // single precision cannot tell apart rotations closer than about 0.03 degrees.
    double valueLength = 0.0, sampleLength = 0.0, dot = 0.0;
    for (int c = 0; c < dimension; ++c) {
        valueLength += double(value[c]) * value[c];
        sampleLength += double(sample[c]) * sample[c];
        dot += double(value[c]) * sample[c];
    }
    if (valueLength <= 0.0 || sampleLength <= 0.0) {
        return 1.0;
    }
    const double squaredLength = valueLength;
    valueLength = std::sqrt(valueLength);
    const double valueScale = 1.0 / valueLength;
    const double sampleScale = (dot < 0.0 ? -1.0 : 1.0) / std::sqrt(sampleLength);
    double squared = 0.0;
    for (int c = 0; c < dimension; ++c) {
        const double d = value[c] * valueScale - sample[c] * sampleScale;
        squared += d * d;
    }
    // A quaternion of length L turns a point as its direction does and, taken as a rotation
    // without normalising, scales it by L^2: a point at distance r moves by r |1 - L^2|, as
    // far as a turn by that many radians would take it. That turn adds to the turn between the
    // directions. A float quaternion is unit only to a few units in the last place; departures
    // below that are rounding, not scaling.
    const double scaling = std::max(0.0, std::fabs(1.0 - squaredLength) - 2.0 * UnitLengthRounding);
    if (scaling == 0.0) {
        return valueLength * 0.5 * squared;
    }
    const double turn = 4.0 * std::asin(std::min(1.0, 0.5 * std::sqrt(squared)));
    const double half = 0.25 * std::min(turn + scaling, M_PI * 2.0);
    return 2.0 * std::sin(half) * std::sin(half);
}

// Room for every sample to be a jump with its degree + 1 copies: 10 samples at degree 3 allow 40
// knots.
int BSplineMaximumKnotCount(int degree, int sampleCount) {
    return sampleCount * (degree + 1);
}

bspline_solver* CreateBSplineSolver(int maximumDegree, int maximumSampleCount,
                                    int maximumDimension) {
    maximumDegree = std::clamp(maximumDegree, 0, MaximumBSplineDegree);
    maximumSampleCount = std::max(maximumSampleCount, 1);
    maximumDimension = std::clamp(maximumDimension, 1, MaximumBSplineDimension);
    const int maximumKnots = BSplineMaximumKnotCount(maximumDegree, maximumSampleCount);
    const int band = maximumDegree + 1;
    const int capacity = maximumKnots + 2 * band + 1;
    const int spare = band; // room for the knots before the start
    curve_builder sizing;
    CurveBuilderInit(&sizing, CurveFormatType(CurveFormatDaK32fC32f), maximumDegree,
                     maximumDimension, maximumKnots);
    const int64_t curveSize = CurveBuilderResultSize(&sizing);
    const int64_t bytes = 16 * 16 + sizeof(bspline_solver) + 3 * 4 * int64_t(spare + capacity) +
                          8 * int64_t(capacity) * band + 8 * int64_t(capacity) * maximumDimension +
                          4 * int64_t(capacity) * maximumDimension + 2 * int64_t(capacity) +
                          4 * int64_t(capacity) + curveSize;
    auto* block = static_cast<char*>(KOVALT_ALLOCATE(bytes));
    if (!block) {
        return nullptr;
    }
    char* cursor = block;
    auto* solver = Carve<bspline_solver>(cursor, 1);
    solver->MaximumDegree = maximumDegree;
    solver->MaximumSampleCount = maximumSampleCount;
    solver->MaximumDimension = maximumDimension;
    solver->MaximumKnotCount = maximumKnots;
    solver->KnotCapacity = capacity;
    solver->Knots = Carve<float>(cursor, spare + capacity) + spare;
    solver->NextKnots = Carve<float>(cursor, spare + capacity) + spare;
    solver->BuildKnots = Carve<float>(cursor, spare + capacity) + spare;
    solver->Matrix = Carve<double>(cursor, int64_t(capacity) * band);
    solver->RightHandSides = Carve<double>(cursor, int64_t(capacity) * maximumDimension);
    solver->Controls = Carve<float>(cursor, int64_t(capacity) * maximumDimension);
    solver->SkippedRows = Carve<uint8_t>(cursor, capacity);
    solver->SplitIntervals = Carve<uint8_t>(cursor, capacity);
    solver->MissKnots = Carve<float>(cursor, capacity);
    solver->CurveMemory = Carve<char>(cursor, curveSize);
    solver->CurveMemorySize = curveSize;
    return solver;
}

void FreeBSplineSolver(bspline_solver* solver) {
    KOVALT_DEALLOCATE(solver);
}

int FitCurve(bspline_solver* solver, float sampleSpacing, int sampleCount, const float* samples,
             int flags, float tolerance, float jumpTolerance, float creaseTolerance, int dimension,
             int degree, const kovalt_member_definition* format, float* knotOutput,
             float* controlOutput, int64_t sizeLimit, bool* success, int64_t* size) {
    bool fitted = false;
    int64_t curveSize = -1;
    int knotCount = 0;
    if (!format) {
        format = CurveFormatType(CurveFormatDaK32fC32f);
    }
    const bool usable = solver && sampleCount >= 1 && sampleCount <= solver->MaximumSampleCount &&
                        degree >= 0 && degree <= solver->MaximumDegree && dimension >= 1 &&
                        dimension <= solver->MaximumDimension;
    if (!usable) {
        Log(LogLevelError, LogCategoryCurve,
            "%s(%d): Curve fit of %d samples of dimension %d at degree %d exceeds the solver",
            KOVALT_LOCATION, sampleCount, dimension, degree);
    } else if (sampleCount == 1) {
        // A single sample is a single knot.
        knotCount = 1;
        knotOutput[0] = 0.0f;
        std::memcpy(controlOutput, samples, sizeof(float) * dimension);
        fitted = true;
        curve_builder builder;
        CurveBuilderInit(&builder, format, degree, dimension, 1);
        curveSize = CurveBuilderResultSize(&builder);
    } else {
        knotCount = InitialKnots(*solver, sampleCount, samples, flags, jumpTolerance,
                                 creaseTolerance, dimension, degree, solver->Knots);
        const int heldKnotTimes = CurveFormatKnotTimeCount(CurveFormatIndexOf(format));
        curve2 curve{};
        for (;;) {
            AccumulateNormalEquations(*solver, sampleCount, samples, dimension, degree, knotCount);
            if (flags & FitMatchEndPoints) {
                FixEndControls(*solver, knotCount, samples, sampleCount, dimension, degree);
            }
            SolveBanded(*solver, knotCount, dimension, degree);
            if (flags & FitMatchEndPoints) {
                std::memcpy(solver->Controls, samples, sizeof(float) * dimension);
                std::memcpy(solver->Controls + (knotCount - 1) * dimension,
                            samples + (sampleCount - 1) * dimension, sizeof(float) * dimension);
            }
            for (int k = 0; k < knotCount; ++k) {
                solver->BuildKnots[k] = solver->Knots[k] * sampleSpacing;
            }
            curve_builder builder;
            CurveBuilderInit(&builder, format, degree, dimension, knotCount);
            CurveBuilderSetKnots(&builder, solver->BuildKnots);
            CurveBuilderSetControls(&builder, solver->Controls);
            curveSize = CurveBuilderResultSize(&builder);
            if (curveSize <= 0 || curveSize > solver->CurveMemorySize ||
                !CurveBuilderWrite(&builder, &curve, solver->CurveMemory)) {
                fitted = false;
                break;
            }
            CurveReadKnots(curve, 0, knotCount, knotOutput, controlOutput, nullptr);
            if ((sizeLimit > 0 && curveSize > sizeLimit) || knotCount >= solver->MaximumKnotCount) {
                fitted = false;
                break;
            }
            bool unfixable = false;
            const int marked =
                MarkIntervals(*solver, curve, sampleSpacing, sampleCount, samples, flags, tolerance,
                              dimension, degree, knotCount, knotOutput, controlOutput, &unfixable);
            if (marked == 0 || knotCount + marked > solver->MaximumKnotCount) {
                fitted = marked == 0 && !unfixable;
                break;
            }
            const int builtKnots = knotCount;
            knotCount = SplitMarkedIntervals(*solver, knotCount);
            // Refinement only adds knots. A quantised format holds a fixed number of knot times,
            // each of use up to degree + 1 times (a jump there); knots beyond that add controls
            // that no time reaches. Once the solver's knots take more distinct times than the
            // format can hold so, the curve being solved for cannot be stored any more, and
            // every later pass folds more knots onto the same levels until the size limit ends
            // the fit (the 8-bit formats on long tracks ran up to thousands of knots so). The
            // fit fails here instead, with the curve last built.
            if (heldKnotTimes > 0 &&
                DistinctKnotTimes(solver->Knots, knotCount) > heldKnotTimes * (degree + 1)) {
                knotCount = builtKnots;
                fitted = false;
                break;
            }
        }
    }
    if (success) {
        *success = fitted;
    }
    if (size) {
        *size = fitted ? curveSize : -1;
    }
    return knotCount;
}

// Finds the largest distance of the vectors from the identity and from the first vector.
// `quaternion` wins over `euclidean`; with neither set the distance is the sum of absolute
// differences.
void CurveMaxDeviation(int dimension, int knotCount, const float* controls,
                       const float* identityValue, bool euclidean, bool quaternion,
                       float* fromIdentity, float* fromFirst) {
    const float zeros[MaximumBSplineDimension] = {};
    const float* identity = identityValue ? identityValue : zeros;
    auto distance = [&](const float* v, const float* reference) {
        if (quaternion) {
            float dot = 0.0f;
            for (int c = 0; c < dimension; ++c) {
                dot += v[c] * reference[c];
            }
            // The sign matters here, unlike in QuaternionMiss: q against -q has a dot of -1 and
            // gives 2.
            return std::fabs(1.0f - dot);
        }
        if (euclidean) {
            return std::sqrt(SquaredDistance(v, reference, dimension));
        }
        float sum = 0.0f;
        for (int c = 0; c < dimension; ++c) {
            sum += std::fabs(v[c] - reference[c]);
        }
        return sum;
    };
    float largestFromIdentity = 0.0f;
    float largestFromFirst = 0.0f;
    for (int k = 0; k < knotCount; ++k) {
        const float* v = controls + k * dimension;
        largestFromIdentity = std::max(largestFromIdentity, distance(v, identity));
        largestFromFirst = std::max(largestFromFirst, distance(v, controls));
    }
    *fromIdentity = identityValue ? largestFromIdentity : NoIdentityDistance();
    *fromFirst = largestFromFirst;
}

// Fits the first candidate format, then tries to reduce the track to an identity or a constant,
// and otherwise lets the remaining formats compete on size. The first fit is the fallback, whether
// or not it met the tolerance.
void FitTrack(const fit_track_input& in, fit_track_output* out) {
    const kovalt_member_definition* first = in.CandidateFormatCount > 0
                                                ? in.CandidateFormats[0]
                                                : CurveFormatType(CurveFormatDaK32fC32f);
    bool fitted = false;
    int64_t size = -1;
    int knotCount = FitCurve(in.Solver, in.SampleSpacing, in.SampleCount, in.Samples, in.Flags,
                             in.Tolerance, in.JumpTolerance, in.CreaseTolerance, in.Dimension,
                             in.Degree, first, out->Knots, out->Controls, 0, &fitted, &size);
    out->Degree = in.Degree;
    if (in.Reduce && knotCount > 0) {
        // Measured over the samples, not the fitted controls: the controls of a least-squares
        // fit lie closer together than the samples, so a reduction judged on them could miss
        // the tolerance by up to a factor of two.
        float fromIdentity = 0.0f;
        float fromFirst = 0.0f;
        CurveMaxDeviation(in.Dimension, in.SampleCount, in.Samples, in.IdentityValue, true,
                          (in.Flags & FitQuaternion) != 0, &fromIdentity, &fromFirst);
        // The identity is tried first as it needs no knots at all. With a null IdentityValue the
        // distance is about 1.9e38, so this fails for ordinary tolerances.
        if (fromIdentity < in.Tolerance) {
            out->Degree = 0;
            knotCount = 0;
        } else if (fromFirst < in.Tolerance) {
            out->Degree = 0;
            knotCount = 1;
            out->Knots[0] = 0.0f;
            std::memcpy(out->Controls, in.Samples, sizeof(float) * in.Dimension);
        }
    }
    out->KnotCount = knotCount;
    // Also taken when FitCurve refused the input and returned no knots.
    if (knotCount == 0) {
        out->Format = in.IdentityFormat;
        return;
    }
    if (knotCount == 1) {
        out->Format = in.ConstantFormat;
        return;
    }
    // The decoded last knot can carry rounding from the spacing and the format; this makes the
    // curve end exactly with the track.
    out->Knots[knotCount - 1] = in.TrackDuration;
    out->Format = first;
    curve_builder sizing;
    CurveBuilderInit(&sizing, first, out->Degree, in.Dimension, knotCount);
    int64_t bestSize = CurveBuilderResultSize(&sizing);
    for (int f = 1; f < in.CandidateFormatCount; ++f) {
        bool candidateFitted = false;
        int64_t candidateSize = -1;
        // Fits into the spare arrays so that the best curve so far survives a failed or larger
        // attempt. With bestSize as the limit, a candidate is dropped as soon as it outgrows that
        // curve.
        const int candidateKnots = FitCurve(
            in.Solver, in.SampleSpacing, in.SampleCount, in.Samples, in.Flags, in.Tolerance,
            in.JumpTolerance, in.CreaseTolerance, in.Dimension, out->Degree, in.CandidateFormats[f],
            in.SpareKnots, in.SpareControls, bestSize, &candidateFitted, &candidateSize);
        // On equal size the earlier format stays.
        if (!candidateFitted || candidateSize >= bestSize) {
            continue;
        }
        bestSize = candidateSize;
        out->Format = in.CandidateFormats[f];
        out->KnotCount = candidateKnots;
        std::memcpy(out->Knots, in.SpareKnots, sizeof(float) * candidateKnots);
        std::memcpy(out->Controls, in.SpareControls, sizeof(float) * candidateKnots * in.Dimension);
        out->Knots[candidateKnots - 1] = in.TrackDuration;
    }
}

} // namespace kovalt
