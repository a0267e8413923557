// Curves of loaded files: decoding every curve format into float knots and controls, and
// evaluating the B-spline (or the raw keyframes) at a time, as a game would play a track back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kovalt2/lib/kovalt2_records.h"

namespace kovalt2 {

enum curve_format : int {
    DaKeyframes32f = 0,
    DaK32fC32f = 1,
    DaIdentity = 2,
    DaConstant32f = 3,
    D3Constant32f = 4,
    D4Constant32f = 5,
    DaK16uC16u = 6,
    DaK8uC8u = 7,
    D4nK16uC15u = 8,
    D4nK8uC7u = 9,
    D3K16uC16u = 10,
    D3K8uC8u = 11,
};

// "DaK32fC32f" and so on; null for a number that is not a format.
const char* CurveFormatName(int format);

struct decoded_curve {
    int Format = -1;
    int Degree = 0;
    int Dimension = 0;
    bool Identity = false;       // the track's identity value
    bool Keyframes = false;      // raw samples, one per time step, held until the next
    std::vector<float> Knots;    // seconds; keyframes get j x the time step
    std::vector<float> Controls; // Knots.size() x Dimension
    // Quantised formats: the knot scale and the stored knot integers, which the knot search
    // compares the scaled, truncated time against (as the format defines it).
    float KnotScale = 0.0f;
    std::vector<uint32_t> StoredKnots;

    int KnotCount() const { return int(Knots.size()); }
};

// Decodes a curve; false (with the reason) when the curve is empty, its type was left out of
// the file or is not one of the curve formats, or its data is inconsistent. `keyframeSpacing` is
// the animation's TimeStep, used to place the keys of raw keyframe curves.
bool DecodeCurve(const curve2& curve, float keyframeSpacing, decoded_curve* out,
                 std::string* error);

// The value at `time` seconds: `identity` for identity curves, the control of constant
// curves, the key in force for keyframes, else the B-spline (quaternion windows made
// sign-continuous and the result renormalised when `quaternion` is set). Writes Dimension
// values (the identity's dimension for identity curves).
void EvaluateCurve(const decoded_curve& curve, float time, bool quaternion, const float* identity,
                   int identityDimension, float* out);

} // namespace kovalt2
