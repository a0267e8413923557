/*
 * Turns a curve's stored data into float knots and controls, then computes values from them at a
 * given time. DecodeCurve reads the format byte, checks the curve's type against the built-in one
 * of that format, and sends the header to the decoder for its layout. Every decoder fills the same
 * decoded_curve, so EvaluateCurve mostly ignores the source format; the exceptions are raw
 * keyframes and quantised knots, which have their own searches. Decode first: evaluation uses
 * fixed-size buffers and relies on the degree and dimension limits checked there.
 */
#include "kovalt2/lib/kovalt2_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kovalt2/lib/kovalt2_types.h"

namespace kovalt2 {

namespace {

// Indexed by the format number, so the order must stay that of curve_format; the names also select
// the built-in type a curve is compared with.
const char* const FormatNames[] = {"DaKeyframes32f", "DaK32fC32f",    "DaIdentity", "DaConstant32f",
                                   "D3Constant32f",  "D4Constant32f", "DaK16uC16u", "DaK8uC8u",
                                   "D4nK16uC15u",    "D4nK8uC7u",     "D3K16uC16u", "D3K8uC8u"};
constexpr int FormatCount = 12;
constexpr int MaximumDegree = 3;
// Sizes the scale and offset arrays of the decoder and, with MaximumDegree, the stack buffers of
// EvaluateCurve.
constexpr int MaximumDimension = 9;

// The scale and offset of the 16 table entries of the normalised-quaternion formats; entries
// 8 to 15 are 0 to 7 negated.
const float QuaternionTable[8][2] = {{1.4142135f, -0.70710677f},   {0.70710677f, -0.35355338f},
                                     {0.35355338f, -0.53033006f},  {0.35355338f, -0.17677669f},
                                     {0.35355338f, 0.17677669f},   {0.17677669f, -0.17677669f},
                                     {0.17677669f, -0.088388346f}, {0.17677669f, 0.0f}};

// Reads the members of a curve's native header by name.
class header_reader {
public:
    // Keeps both pointers without copying, so the type and the curve data must outlive the reader.
    header_reader(const TypeDefinition* type, const uint8_t* data) : type_(type), data_(data) {}

    const MemberDefinition* Member(const char* name, std::string* error) const {
        const MemberDefinition* member = type_->FindMember(name);
        if (!member && error) {
            *error = std::string("curve header has no member ") + name;
        }
        return member;
    }
    template <typename T> bool Scalar(const char* name, T* value, std::string* error) const {
        const MemberDefinition* member = Member(name, error);
        if (!member) {
            return false;
        }
        // Copies sizeof(T) bytes whatever the member's size, so T must be the member's own type.
        // memcpy also avoids any demand on alignment.
        std::memcpy(value, data_ + member->nativeOffset, sizeof(T));
        return true;
    }
    bool Floats(const char* name, int count, float* values, std::string* error) const {
        const MemberDefinition* member = Member(name, error);
        // Three floats need a member of at least 12 bytes; a larger member is accepted and its
        // rest ignored.
        if (!member || member->nativeSize < sizeof(float) * count) {
            if (member && error) {
                *error = std::string("curve member ") + name + " is too small";
            }
            return false;
        }
        std::memcpy(values, data_ + member->nativeOffset, sizeof(float) * count);
        return true;
    }
    // An array member: its count and items.
    bool Array(const char* name, int32_t* count, const void** items, std::string* error) const {
        const MemberDefinition* member = Member(name, error);
        if (!member) {
            return false;
        }
        // An array member holds a 32-bit count, with the pointer to its items 8 bytes from the
        // start of the member.
        std::memcpy(count, data_ + member->nativeOffset, sizeof(int32_t));
        std::memcpy(items, data_ + member->nativeOffset + 8, sizeof(void*));
        // A null pointer is valid only together with a count of 0.
        if (*count < 0 || (*count > 0 && !*items)) {
            if (error) {
                *error = std::string("curve array ") + name + " is invalid";
            }
            return false;
        }
        return true;
    }

private:
    const TypeDefinition* type_;
    const uint8_t* data_;
};

// Rebuilds a float from its top 16 bits, the lost mantissa bits becoming zero. For example 0x41F0
// becomes 0x41F00000, which is 30.0.
float FloatFromUpperBits(uint16_t bits) {
    const uint32_t word = uint32_t(bits) << 16;
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

bool Fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

bool DecodeFloatControls(const header_reader& header, decoded_curve& out, bool withKnots,
                         std::string* error) {
    int32_t controlCount = 0;
    const void* controls = nullptr;
    if (!header.Array("Controls", &controlCount, &controls, error)) {
        return false;
    }
    const float* values = static_cast<const float*>(controls);
    out.Controls.assign(values, values + controlCount);
    // Without knots the caller has to set Dimension, and Knots as well, since a bare list of
    // floats does not tell how they are grouped.
    if (!withKnots) {
        return true;
    }
    int32_t knotCount = 0;
    const void* knots = nullptr;
    if (!header.Array("Knots", &knotCount, &knots, error)) {
        return false;
    }
    const float* times = static_cast<const float*>(knots);
    out.Knots.assign(times, times + knotCount);
    // Returns before the division below can meet a zero. A curve with neither knots nor controls
    // stands for the identity.
    if (knotCount == 0) {
        out.Dimension = 0;
        out.Identity = controlCount == 0;
        return true;
    }
    if (controlCount % knotCount != 0) {
        return Fail(error, "control count is not a multiple of the knot count");
    }
    // The dimension is not stored in this format but follows from the counts: 12 controls over 4
    // knots give 3 components.
    out.Dimension = controlCount / knotCount;
    return true;
}

// Formats 6, 7, 10 and 11: knots scaled by the truncated knot scale, controls by a scale and
// an offset per component.
template <typename Word>
bool DecodeScaledControls(const header_reader& header, decoded_curve& out, bool threeD,
                          std::string* error) {
    uint16_t scaleBits = 0;
    if (!header.Scalar("OneOverKnotScaleTrunc", &scaleBits, error)) {
        return false;
    }
    float scales[MaximumDimension], offsets[MaximumDimension];
    int dimension = 3;
    // The three-dimensional formats hold scales and offsets as fixed members; the others use one
    // array whose length also tells the dimension.
    if (threeD) {
        if (!header.Floats("ControlScales", 3, scales, error) ||
            !header.Floats("ControlOffsets", 3, offsets, error)) {
            return false;
        }
    } else {
        int32_t count = 0;
        const void* items = nullptr;
        if (!header.Array("ControlScaleOffsets", &count, &items, error)) {
            return false;
        }
        // The upper limit protects the two local arrays. A count of 6 means 3 scales followed by 3
        // offsets, an odd count cannot be split.
        if (count % 2 != 0 || count / 2 > MaximumDimension) {
            return Fail(error, "invalid scale/offset count");
        }
        dimension = count / 2;
        const float* values = static_cast<const float*>(items);
        std::copy(values, values + dimension, scales);
        std::copy(values + dimension, values + 2 * dimension, offsets);
    }
    int32_t wordCount = 0;
    const void* items = nullptr;
    if (!header.Array("KnotsControls", &wordCount, &items, error)) {
        return false;
    }
    // Each knot takes one word for its time and one for each component. With 3 components, 8 words
    // make 2 knots: words 0 and 1 are the times, words 2 to 7 the controls.
    if (wordCount % (dimension + 1) != 0) {
        return Fail(error, "knot/control word count does not fit the dimension");
    }
    const Word* words = static_cast<const Word*>(items);
    const int knotCount = wordCount / (dimension + 1);
    const float knotScale = FloatFromUpperBits(scaleBits);
    // A zero scale puts every knot at 0 instead of dividing by zero.
    const float inverseKnotScale = knotScale != 0.0f ? 1.0f / knotScale : 0.0f;
    out.Dimension = knotCount > 0 ? dimension : 0;
    out.Knots.resize(size_t(knotCount));
    out.Controls.resize(size_t(knotCount) * dimension);
    // The scale and the integers are kept beside the float knots because EvaluateCurve searches
    // the integers and uses the floats only for blending.
    out.KnotScale = knotScale;
    out.StoredKnots.assign(words, words + knotCount);
    for (int k = 0; k < knotCount; ++k) {
        // With a scale of 30, a stored 15 lands at 0.5 seconds.
        out.Knots[k] = float(words[k]) * inverseKnotScale;
        const Word* stored = words + knotCount + k * dimension;
        for (int c = 0; c < dimension; ++c) {
            out.Controls[k * dimension + c] = float(stored[c]) * scales[c] + offsets[c];
        }
    }
    return true;
}

// Formats 8 and 9: three stored components per knot, the fourth rebuilt from the unit length.
template <typename Word>
bool DecodeNormalisedQuaternions(const header_reader& header, decoded_curve& out,
                                 std::string* error) {
    uint16_t entries = 0;
    float knotScale = 0.0f;
    int32_t wordCount = 0;
    const void* items = nullptr;
    if (!header.Scalar("ScaleOffsetTableEntries", &entries, error) ||
        !header.Scalar("OneOverKnotScale", &knotScale, error) ||
        !header.Array("KnotsControls", &wordCount, &items, error)) {
        return false;
    }
    if (wordCount % 4 != 0) {
        return Fail(error, "knot/control word count is not a multiple of 4");
    }
    constexpr bool wide = sizeof(Word) == 2;
    // The top bit of every stored component carries a flag, which leaves 15 or 7 bits for the
    // value. The factor below is 1/32767 or 1/127, so the largest value maps to 1 before the table
    // scale applies.
    const Word topBit = Word(wide ? 0x8000 : 0x80);
    const float inverseLevels = wide ? 0.00003051851f : 0.007874016f;
    float steps[4], offsets[4];
    for (int c = 0; c < 4; ++c) {
        // Each component owns four bits, the lowest four belonging to component 0. Bit 3 negates
        // the row picked by the lower three: entry 9 uses row 1 with both its scale and its offset
        // negated.
        const int entry = (entries >> (4 * c)) & 15;
        const float sign = entry >= 8 ? -1.0f : 1.0f;
        steps[c] = sign * QuaternionTable[entry & 7][0] * inverseLevels;
        offsets[c] = sign * QuaternionTable[entry & 7][1];
    }
    const Word* words = static_cast<const Word*>(items);
    const int knotCount = wordCount / 4;
    const float inverseKnotScale = knotScale != 0.0f ? 1.0f / knotScale : 0.0f;
    out.Dimension = knotCount > 0 ? 4 : 0;
    out.Knots.resize(size_t(knotCount));
    out.Controls.resize(size_t(knotCount) * 4);
    out.KnotScale = knotScale;
    out.StoredKnots.assign(words, words + knotCount);
    for (int k = 0; k < knotCount; ++k) {
        out.Knots[k] = float(words[k]) * inverseKnotScale;
        // The times of all knots come first, then three words per knot.
        const Word* stored = words + knotCount + 3 * k;
        // The flags of the second and third words together give the index of the component that
        // was left out, from 0 to 3.
        const int dropped = ((stored[1] & topBit) ? 2 : 0) + ((stored[2] & topBit) ? 1 : 0);
        float* q = &out.Controls[size_t(k) * 4];
        float sum = 0.0f;
        for (int w = 0; w < 3; ++w) {
            // The stored components start just after the missing one and wrap around. If component
            // 2 is missing, the three words are components 3, 0 and 1.
            const int component = (dropped + 1 + w) % 4;
            q[component] =
                float(stored[w] & Word(topBit - 1)) * steps[component] + offsets[component];
            sum += q[component] * q[component];
        }
        // Rounding can push the sum of squares slightly above 1, and the max keeps the square root
        // from returning NaN.
        q[dropped] = std::sqrt(std::max(0.0f, 1.0f - sum));
        // The root is never negative, so the sign of the rebuilt component travels in the first
        // word's flag.
        if (stored[0] & topBit) {
            q[dropped] = -q[dropped];
        }
    }
    return true;
}

bool DecodeConstant(const header_reader& header, decoded_curve& out, int dimension,
                    std::string* error) {
    // A single knot makes EvaluateCurve take its one-knot path, which returns the controls
    // whatever the time.
    out.Knots.assign(1, 0.0f);
    if (dimension > 0) {
        out.Controls.resize(size_t(dimension));
        out.Dimension = dimension;
        return header.Floats("Controls", dimension, out.Controls.data(), error);
    }
    if (!DecodeFloatControls(header, out, false, error)) {
        return false;
    }
    out.Dimension = int(out.Controls.size());
    // No controls means no value to hold; dropping the knot makes evaluation fall back on the
    // identity.
    if (out.Dimension == 0) {
        out.Knots.clear();
    }
    return true;
}

// The source index of window entry `index`, held at the ends.
int Clamp(int index, int count) {
    return std::clamp(index, 0, count - 1);
}

// de Boor's recursion over a window of 2 * degree knots and degree + 1 controls.
void DeBoor(int degree, int dimension, const float* knots, float* work, float time) {
    for (int level = 1; level <= degree; ++level) {
        // Works in place. Going down from the highest j keeps entry j - 1 at the previous level
        // until entry j has used it; going up would blend values already updated. The result ends
        // in entry `degree`.
        for (int j = degree; j >= level; --j) {
            const float left = knots[j - 1];
            const float span = knots[j + degree - level] - left;
            // Repeated knots, which also arise when the window is clamped at an end of the curve,
            // give a zero span; alpha 0 then takes the earlier control. Between knots at 1.0 and
            // 2.0, time 1.25 gives alpha 0.25.
            const float alpha = span > 0.0f ? (time - left) / span : 0.0f;
            float* target = work + j * dimension;
            const float* previous = work + (j - 1) * dimension;
            for (int c = 0; c < dimension; ++c) {
                target[c] = previous[c] + alpha * (target[c] - previous[c]);
            }
        }
    }
}

} // namespace

const char* CurveFormatName(int format) {
    return format >= 0 && format < FormatCount ? FormatNames[format] : nullptr;
}

// On failure `out` may be partly filled, so its content counts only when the result is true.
bool DecodeCurve(const curve2& curve, float keyframeSpacing, decoded_curve* out,
                 std::string* error) {
    *out = decoded_curve{};
    const uint8_t* data = static_cast<const uint8_t*>(curve.CurveData.Object);
    if (!data) {
        return Fail(error, "empty curve");
    }
    if (!curve.CurveData.Type || curve.CurveData.Type->members.empty()) {
        // Without its type the loader could neither size nor follow the curve's data.
        return Fail(error, "curve type left out of the file");
    }
    // Every format starts with the same two bytes, format and then degree, so they can be read
    // before the type has been matched.
    const int format = data[0];
    const char* name = CurveFormatName(format);
    if (!name) {
        return Fail(error, "unknown curve format " + std::to_string(format));
    }
    const TypeDefinition* type = curve.CurveData.Type;
    // The decoders find members by name and copy them as fixed C++ types, so the layout has to
    // match the format before a reader is built.
    if (!TypesMatch(type, BuiltinType(name))) {
        return Fail(error, std::string("curve type does not match format ") + name);
    }
    out->Format = format;
    out->Degree = data[1];
    // A higher degree would overrun the window buffers in EvaluateCurve.
    if (out->Degree > MaximumDegree) {
        return Fail(error, "curve degree " + std::to_string(out->Degree) + " is out of range");
    }
    const header_reader header(type, data);
    bool decoded = false;
    switch (format) {
    case DaKeyframes32f: {
        int16_t dimension = 0;
        decoded = header.Scalar("Dimension", &dimension, error) &&
                  DecodeFloatControls(header, *out, false, error);
        // Tested before the division and the modulo get to use the dimension; the size check keeps
        // the last key whole.
        if (decoded && (dimension <= 0 || out->Controls.size() % size_t(dimension) != 0)) {
            return Fail(error, "keyframe controls do not fit the dimension");
        }
        if (decoded) {
            out->Dimension = dimension;
            out->Keyframes = true;
            const size_t keys = out->Controls.size() / size_t(dimension);
            for (size_t key = 0; key < keys; ++key) {
                // Keys store no times, so they are spaced evenly: with a spacing of 0.5, key 3
                // sits at 1.5 seconds.
                out->Knots.push_back(float(key) * keyframeSpacing);
            }
        }
        break;
    }
    case DaK32fC32f:
        decoded = DecodeFloatControls(header, *out, true, error);
        break;
    case DaIdentity: {
        int16_t dimension = 0;
        decoded = header.Scalar("Dimension", &dimension, error);
        out->Dimension = dimension;
        // No knots or controls are filled in; evaluation copies the identity given by its caller.
        out->Identity = true;
        break;
    }
    case DaConstant32f:
        decoded = DecodeConstant(header, *out, 0, error);
        break;
    case D3Constant32f:
        decoded = DecodeConstant(header, *out, 3, error);
        break;
    case D4Constant32f:
        decoded = DecodeConstant(header, *out, 4, error);
        break;
    case DaK16uC16u:
        decoded = DecodeScaledControls<uint16_t>(header, *out, false, error);
        break;
    case DaK8uC8u:
        decoded = DecodeScaledControls<uint8_t>(header, *out, false, error);
        break;
    case D4nK16uC15u:
        decoded = DecodeNormalisedQuaternions<uint16_t>(header, *out, error);
        break;
    case D4nK8uC7u:
        decoded = DecodeNormalisedQuaternions<uint8_t>(header, *out, error);
        break;
    case D3K16uC16u:
        decoded = DecodeScaledControls<uint16_t>(header, *out, true, error);
        break;
    case D3K8uC8u:
        decoded = DecodeScaledControls<uint8_t>(header, *out, true, error);
        break;
    }
    // One check after all decoders, because several of them derive the dimension from counts in
    // the file. The work buffer in EvaluateCurve has room for MaximumDimension floats per control.
    if (decoded && out->Dimension > MaximumDimension) {
        return Fail(error,
                    "curve dimension " + std::to_string(out->Dimension) + " is out of range");
    }
    return decoded;
}

void EvaluateCurve(const decoded_curve& curve, float time, bool quaternion, const float* identity,
                   int identityDimension, float* out) {
    const int count = curve.KnotCount();
    const int dimension = curve.Dimension;
    if (curve.Identity || count == 0 || dimension == 0) {
        // Without an identity array `out` is left as it was, so the caller must have set it
        // beforehand.
        if (identity) {
            std::copy(identity, identity + identityDimension, out);
        }
        return;
    }
    const float* controls = curve.Controls.data();
    // Handles constants, and any other curve with one knot, before the searches that compare
    // neighbouring knots.
    if (count == 1) {
        std::copy(controls, controls + dimension, out);
        return;
    }
    if (curve.Keyframes) {
        const float spacing = count > 1 ? curve.Knots[1] - curve.Knots[0] : 0.0f;
        // The small addition keeps a time that rounding left just below a key from selecting the
        // one before: 2.9999 steps becomes key 3. Times outside the track hold the first or last
        // key.
        const int key = spacing > 0.0f ? Clamp(int(std::floor(time / spacing + 0.001f)), count) : 0;
        std::copy(controls + key * dimension, controls + (key + 1) * dimension, out);
        return;
    }
    // The first knot greater than the time, held at the last; quantised knots are searched on
    // their stored integers with the time scaled and truncated, as the formats define it.
    int first;
    if (!curve.StoredKnots.empty()) {
        // At a scale of 30, time 0.51 becomes level 15, so a knot stored as 15 counts as reached
        // and the search returns the one after it. Both searches need knots in ascending order.
        const float level = std::floor(time * curve.KnotScale);
        first = int(std::upper_bound(curve.StoredKnots.begin(), curve.StoredKnots.end(), level,
                                     [](float t, uint32_t knot) { return t < float(knot); }) -
                    curve.StoredKnots.begin());
    } else {
        first = int(std::upper_bound(curve.Knots.begin(), curve.Knots.end(), time) -
                    curve.Knots.begin());
    }
    const int k = Clamp(first, count);
    const int degree = curve.Degree;
    float knots[2 * MaximumDegree];
    float work[(MaximumDegree + 1) * MaximumDimension];
    // The window runs around knot k, repeating the end knots where it leaves the curve. For degree
    // 2 and k = 5 it takes knots 3 to 6 and, below, controls 3 to 5.
    for (int w = 0; w < 2 * degree; ++w) {
        knots[w] = curve.Knots[Clamp(k - degree + w, count)];
    }
    for (int w = 0; w <= degree; ++w) {
        const float* source = controls + Clamp(k - degree + w, count) * dimension;
        float* target = work + w * dimension;
        std::copy(source, source + dimension, target);
        // q and -q are the same rotation, but blending them would cancel out. Each control is
        // compared with its already corrected predecessor, so one flip carries on through the
        // window.
        if (quaternion && dimension == 4 && w > 0) {
            const float* previous = target - 4;
            if (target[0] * previous[0] + target[1] * previous[1] + target[2] * previous[2] +
                    target[3] * previous[3] <
                0.0f) {
                for (int c = 0; c < 4; ++c) {
                    target[c] = -target[c];
                }
            }
        }
    }
    DeBoor(degree, dimension, knots, work, time);
    float* value = work + degree * dimension;
    if (quaternion && degree > 0 && (dimension == 3 || dimension == 4)) {
        float lengthSquared = 0.0f;
        for (int c = 0; c < dimension; ++c) {
            lengthSquared += value[c] * value[c];
        }
        // One Newton step towards 1/length, with no square root, accurate because the length is
        // near 1. A squared length of 0.98 gives factor 1.01 and a new squared length of about
        // 0.9997.
        const float factor = (3.0f - lengthSquared) * 0.5f;
        for (int c = 0; c < dimension; ++c) {
            value[c] *= factor;
        }
    }
    std::copy(value, value + dimension, out);
}

} // namespace kovalt2
