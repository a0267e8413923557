#pragma once
// Carrying curves and track groups through a change of coordinate system: v -> L v + t.
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

namespace kovalt {

// L and its inverse are 3x3, row by row (linear[row][column]).
void TransformPositionCurve(const float* translation, const float linear[3][3],
                            const float inverseLinear[3][3], float positionTolerance,
                            float scaleTolerance, curve2& curve);
void TransformOrientationCurve(const float* translation, const float linear[3][3],
                               const float inverseLinear[3][3], float positionTolerance,
                               float scaleTolerance, curve2& curve);
void TransformScaleShearCurve(const float* translation, const float linear[3][3],
                              const float inverseLinear[3][3], float positionTolerance,
                              float scaleTolerance, curve2& curve);
void TransformTrackGroup(track_group& group, const float* translation, const float linear[3][3],
                         const float inverseLinear[3][3], float positionTolerance,
                         float scaleTolerance);

// Whether L is, within `tolerance`, a signed permutation with one common magnitude; `columns`
// receives the column chosen for each row and `entries` its signed value.
bool IsSignedPermutation(const float linear[3][3], float tolerance, int columns[3],
                         float entries[3]);

} // namespace kovalt
