#pragma once
// Root motion as a helix: the periodic loop's evaluation, and constant motion extraction, which
// finds the loop (or a straight loop translation) from a root bone's samples and takes it out of
// them.
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

namespace kovalt {

// The loop's offset at time `seconds` (in the frame the loop started in) and the rotation
// (x, y, z, w) that goes with it; either output may be null.
void EvaluatePeriodicLoop(const periodic_loop& loop, float seconds, float* offset, float* rotation);

struct constant_motion_result {
    float LoopTranslation[3];
    bool HasPeriodicLoop;
    periodic_loop Loop;
};

// Constant motion extraction over `sampleCount` root samples spaced `sampleSpacing` seconds
// (positions N x 3, sign-continuous orientations N x 4, both rewritten in place).
// Tolerances are per axis: positions in file units, rotations as 1 - cos(degrees / 2).
constant_motion_result ExtractConstantMotion(float* positions, float* orientations, int sampleCount,
                                             float sampleSpacing, float duration,
                                             const float positionTolerance[3],
                                             const float rotationTolerance[3]);

} // namespace kovalt
