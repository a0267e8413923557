#pragma once
// Curves of straight pieces between chosen samples: degree 1, each knot on a sample and its
// control that sample, so a piece runs exactly from one chosen sample to the next. Noisy motion
// at tight tolerances needs a knot nearly every sample whatever the curve; such pieces then
// store in the quantised formats, which keep unit quaternion controls as they are.
#include <cstdint>

namespace kovalt {

// Where the knots will lie: sample j at j x SampleSpacing seconds, the last at Duration; in a
// quantised format (KnotScale > 0, the format's knot scale for that duration) each knot at the
// nearest knot level and each sample in the piece that the format's knot search gives it.
struct line_knot_grid {
    float SampleSpacing;
    float Duration;
    float KnotScale; // 0: knots stored exactly
};

// Chooses the fewest pieces from the first sample to the last such that every sample a piece
// covers, as stored on `grid`, stays within `tolerance` (1 - cos of half the turn for
// quaternions, else Euclidean) of the straight piece (renormalised for quaternions, as curves
// are evaluated); of as few pieces, those whose largest miss is smallest. Writes the sample
// indices of the knots, first and last sample included, and returns their count.
int32_t ChooseLineKnots(const float* samples, int32_t sampleCount, int dimension, bool quaternion,
                        float tolerance, const line_knot_grid& grid, int32_t* knotSamples);

// The controls of the chosen knots: the samples themselves, corrected where the format moves a
// knot off its sample's time (quantised knot levels), so that the curve still passes through
// every chosen sample at that sample's time. Writes count x dimension controls.
void PlaceLineControls(const float* samples, int32_t sampleCount, int dimension,
                       const line_knot_grid& grid, const int32_t* knotSamples, int32_t count,
                       float* controls);

// The knots (seconds, the last at the duration) and controls of the pieces through the chosen
// samples. In a quantised format a knot that cannot lie on its sample goes to the knot level
// before or after it where the controls placed as above (unit quaternions for `quaternion`, as
// the quantised quaternion formats keep them) stray least from the pieces' lines, so that a
// sudden move next to a long still stretch does not carry into the stretch. A sample chosen
// twice in a row is held: its two knots go to the levels on either side of its time, both with
// the sample as control, so that the curve meets it whatever its neighbours (a quaternion half
// a turn from both, which no unit control of a piece to either could hold).
void PlaceLinePieces(const float* samples, int32_t sampleCount, int dimension, bool quaternion,
                     const line_knot_grid& grid, const int32_t* knotSamples, int32_t count,
                     float* knots, float* controls);

} // namespace kovalt
