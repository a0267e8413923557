/*
 * Stores, reads, remaps and builds curve data in twelve record formats, from float keyframes and
 * constants to 8-bit and 16-bit quantised knots and controls. ViewOf turns a curve's typed data
 * block into a curve_view of pointers into that block, and the FormatHandlers row for the view's
 * format does the format-specific work. Building goes the other way: a curve_builder collects
 * format, shape and input, CurveBuilderResultSize gives the bytes the caller must provide, and
 * CurveBuilderWrite places an empty record there, views it and fills it through the handler.
 * CountsFor, DataSize, PlaceRecord and ViewOf must agree on one layout: record, then floats, then
 * words.
 */
#include "kovalt_max7/rt/kovalt_curve.h"

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kovalt {

namespace {

// Levels of the quantised formats and the reciprocals the encoders multiply by.
constexpr float Levels16 = 65535.0f;
constexpr float Levels8 = 255.0f;
constexpr float InverseLevels16 = 0.000015259022f;
constexpr float InverseLevels8 = 0.003921569f;
constexpr float QuaternionLevels15 = 32767.0f;
constexpr float QuaternionLevels7 = 127.0f;
constexpr float InverseQuaternionLevels15 = 0.00003051851f;
constexpr float InverseQuaternionLevels7 = 0.007874016f;

// Records hold pointers, so both the record and the whole block are rounded up to this. Blocks
// laid end to end in one allocation then stay aligned.
constexpr int64_t PointerAlignment = alignof(void*);

// Adding alignment - 1 before the truncating division rounds up: with alignment 8, 13 becomes 20 /
// 8 * 8 = 16, while 16 stays 16. The value must not be negative.
int64_t AlignUp(int64_t value, int64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// A uniform view of any format's header fields and arrays; the handlers work on views so that
// the record layouts are read in one place only.
struct curve_view {
    // While this is -1 the pointers below are null, so callers test it before they use a handler
    // or a field.
    int Format = -1;
    curve_data_header* Header = nullptr;
    int16_t* DimensionField = nullptr; // formats 0 and 2
    int32_t* KnotArrayCount = nullptr; // format 1
    float* Knots = nullptr;
    int32_t* ControlArrayCount = nullptr; // formats 0, 1, 3
    int InlineControlCount = 0;           // formats 4 and 5
    float* Controls = nullptr;
    int32_t* ScaleOffsetCount = nullptr; // formats 6 and 7
    float* Scales = nullptr;             // formats 6, 7, 10, 11
    float* Offsets = nullptr;
    uint16_t* KnotScaleTrunc = nullptr; // formats 6, 7, 10, 11
    float* KnotScale = nullptr;         // formats 8 and 9
    uint16_t* TableEntries = nullptr;   // formats 8 and 9
    int32_t* WordCount = nullptr;       // quantised formats
    uint16_t* Words16 = nullptr;
    uint8_t* Words8 = nullptr;
};

// Relies on the numbering: the quantised formats come last, as 6 to 11. A float format added after
// them would be taken for a quantised one.
bool IsQuantised(int format) {
    return format >= CurveFormatDaK16uC16u;
}
bool HasByteWords(int format) {
    return format == CurveFormatDaK8uC8u || format == CurveFormatD4nK8uC7u ||
           format == CurveFormatD3K8uC8u;
}
float KnotLevels(int format) {
    return HasByteWords(format) ? Levels8 : Levels16;
}
// The quaternion formats give the top bit of each control word to a tag, which leaves 32767 or 127
// as the highest control level. Their knots carry no tag and keep the full 65535 or 255 from
// KnotLevels.
float ControlLevels(int format) {
    if (format == CurveFormatD4nK16uC15u) {
        return QuaternionLevels15;
    }
    if (format == CurveFormatD4nK8uC7u) {
        return QuaternionLevels7;
    }
    return HasByteWords(format) ? Levels8 : Levels16;
}
float InverseControlLevels(int format) {
    if (format == CurveFormatD4nK16uC15u) {
        return InverseQuaternionLevels15;
    }
    if (format == CurveFormatD4nK8uC7u) {
        return InverseQuaternionLevels7;
    }
    return HasByteWords(format) ? InverseLevels8 : InverseLevels16;
}

// Valid for quantised formats, where ViewOf sets one of the two word pointers. The index runs over
// the knot words first and the control words after them.
uint32_t GetWord(const curve_view& view, int index) {
    return view.Words16 ? view.Words16[index] : view.Words8[index];
}
// The casts keep the low bits without a check, so a value above the word's range would wrap to a
// small one. The encoders have to bring their levels into range first.
void SetWord(curve_view& view, int index, uint32_t value) {
    if (view.Words16) {
        view.Words16[index] = static_cast<uint16_t>(value);
    } else {
        view.Words8[index] = static_cast<uint8_t>(value);
    }
}

// Reads the view of a curve's data block; Format stays -1 for an invalid curve.
curve_view ViewOf(const curve2& curve) {
    // The view points into the curve's own block even though the curve is const here. Anything
    // written through the view changes the curve itself.
    curve_view view;
    const int format = CurveFormatIndexOf(curve.CurveData.Type);
    if (format < 0 || !curve.CurveData.Object) {
        return view;
    }
    void* data = curve.CurveData.Object;
    view.Format = format;
    view.Header = static_cast<curve_data_header*>(data);
    switch (format) {
    case CurveFormatDaKeyframes32f: {
        auto* r = static_cast<curve_data_da_keyframes32f*>(data);
        view.DimensionField = &r->Dimension;
        view.ControlArrayCount = &r->Controls.Count;
        view.Controls = r->Controls.Items;
        break;
    }
    case CurveFormatDaK32fC32f: {
        auto* r = static_cast<curve_data_da_k32f_c32f*>(data);
        view.KnotArrayCount = &r->Knots.Count;
        view.Knots = r->Knots.Items;
        view.ControlArrayCount = &r->Controls.Count;
        view.Controls = r->Controls.Items;
        break;
    }
    case CurveFormatDaIdentity:
        view.DimensionField = &static_cast<curve_data_da_identity*>(data)->Dimension;
        break;
    case CurveFormatDaConstant32f: {
        auto* r = static_cast<curve_data_da_constant32f*>(data);
        view.ControlArrayCount = &r->Controls.Count;
        view.Controls = r->Controls.Items;
        break;
    }
    case CurveFormatD3Constant32f:
        view.InlineControlCount = 3;
        view.Controls = static_cast<curve_data_d3_constant32f*>(data)->Controls;
        break;
    case CurveFormatD4Constant32f:
        view.InlineControlCount = 4;
        view.Controls = static_cast<curve_data_d4_constant32f*>(data)->Controls;
        break;
    case CurveFormatDaK16uC16u:
    case CurveFormatDaK8uC8u: {
        // Both records share their layout up to the word pointer's type.
        auto* r = static_cast<curve_data_da_k16u_c16u*>(data);
        view.KnotScaleTrunc = &r->OneOverKnotScaleTrunc;
        view.ScaleOffsetCount = &r->ControlScaleOffsets.Count;
        view.Scales = r->ControlScaleOffsets.Items;
        // One array holds the scales and then the offsets, so the offsets start halfway: a count
        // of 6 means dimension 3, with offsets at index 3. The count has to be set before the view
        // is taken, which PlaceRecord does.
        view.Offsets = r->ControlScaleOffsets.Items
                           ? r->ControlScaleOffsets.Items + r->ControlScaleOffsets.Count / 2
                           : nullptr;
        view.WordCount = &r->KnotsControls.Count;
        if (format == CurveFormatDaK16uC16u) {
            view.Words16 = r->KnotsControls.Items;
        } else {
            view.Words8 = static_cast<curve_data_da_k8u_c8u*>(data)->KnotsControls.Items;
        }
        break;
    }
    case CurveFormatD4nK16uC15u:
    case CurveFormatD4nK8uC7u: {
        auto* r = static_cast<curve_data_d4n_k16u_c15u*>(data);
        view.TableEntries = &r->ScaleOffsetTableEntries;
        view.KnotScale = &r->OneOverKnotScale;
        view.WordCount = &r->KnotsControls.Count;
        if (format == CurveFormatD4nK16uC15u) {
            view.Words16 = r->KnotsControls.Items;
        } else {
            view.Words8 = static_cast<curve_data_d4n_k8u_c7u*>(data)->KnotsControls.Items;
        }
        break;
    }
    case CurveFormatD3K16uC16u:
    case CurveFormatD3K8uC8u: {
        auto* r = static_cast<curve_data_d3_k16u_c16u*>(data);
        view.KnotScaleTrunc = &r->OneOverKnotScaleTrunc;
        view.Scales = r->ControlScales;
        view.Offsets = r->ControlOffsets;
        view.WordCount = &r->KnotsControls.Count;
        if (format == CurveFormatD3K16uC16u) {
            view.Words16 = r->KnotsControls.Items;
        } else {
            view.Words8 = static_cast<curve_data_d3_k8u_c8u*>(data)->KnotsControls.Items;
        }
        break;
    }
    default:
        break;
    }
    return view;
}

// ---- Per-format shape ---------------------------------------------------------------------

struct curve_format_handler;
const curve_format_handler& HandlerOf(int format);
int ViewDimension(const curve_view& view);
int ViewKnotCount(const curve_view& view);

// The knot scale the quantised formats encode and decode with.
float ViewKnotScale(const curve_view& view) {
    // The result is 0 for the float formats and for a quantised curve whose last knot is not above
    // 0, so a caller must test it before dividing.
    if (view.KnotScale) {
        return *view.KnotScale;
    }
    return view.KnotScaleTrunc ? KnotScaleFromTruncatedBits(*view.KnotScaleTrunc) : 0.0f;
}

// Returns the knot as a time, except for keyframes, whose time is their index. The index is not
// checked against the knot count.
float DecodeKnot(const curve_view& view, int knot) {
    switch (view.Format) {
    case CurveFormatDaKeyframes32f:
        return static_cast<float>(knot); // keyframe j lies at j time steps
    case CurveFormatDaK32fC32f:
        return view.Knots[knot];
    default:
        break;
    }
    // Identity and constant records store no knots, so their knot reads as time 0.
    if (!IsQuantised(view.Format)) {
        return 0.0f;
    }
    const float scale = ViewKnotScale(view);
    // A zero scale only comes from a curve whose knots all lie at 0.
    return scale != 0.0f ? static_cast<float>(GetWord(view, knot)) * (1.0f / scale) : 0.0f;
}

// ---- Normalised quaternions ---------------------------------------------------------------

constexpr float QuaternionTable[8][2] = {{1.4142135f, -0.70710677f},   {0.70710677f, -0.35355338f},
                                         {0.35355338f, -0.53033006f},  {0.35355338f, -0.17677669f},
                                         {0.35355338f, 0.17677669f},   {0.17677669f, -0.17677669f},
                                         {0.17677669f, -0.088388346f}, {0.17677669f, 0.0f}};

// Four components share the 16-bit field, four bits each, with component 0 lowest. For 0x4081,
// component 1 gives 8 and component 3 gives 4. Bits 0 to 2 select a row of QuaternionTable and bit
// 3 negates it.
int TableEntryOf(const curve_view& view, int component) {
    return (*view.TableEntries >> (4 * component)) & 15;
}

uint32_t TopBit(int format) {
    return HasByteWords(format) ? 0x80u : 0x8000u;
}

// The dropped component's index and sign, and the three kept words' values, of knot `knot`.
struct packed_quaternion {
    int Dropped;
    bool DroppedNegative;
    uint32_t Kept[3]; // components (Dropped + 1..3) mod 4, top bits cleared
};

// The knot words come first, then three words per knot. The top bit of the first is the dropped
// component's sign; those of the second and third are the high and low bit of its index. With only
// the second top bit set, component 2 was dropped and the kept words hold components 3, 0 and 1.
packed_quaternion UnpackQuaternion(const curve_view& view, int knotCount, int knot) {
    const uint32_t top = TopBit(view.Format);
    const int base = knotCount + 3 * knot;
    const uint32_t w0 = GetWord(view, base);
    const uint32_t w1 = GetWord(view, base + 1);
    const uint32_t w2 = GetWord(view, base + 2);
    packed_quaternion packed;
    packed.Dropped = ((w1 & top) ? 2 : 0) + ((w2 & top) ? 1 : 0);
    packed.DroppedNegative = (w0 & top) != 0;
    packed.Kept[0] = w0 & (top - 1);
    packed.Kept[1] = w1 & (top - 1);
    packed.Kept[2] = w2 & (top - 1);
    return packed;
}

// The inverse of UnpackQuaternion, and the two must change together. Kept values must lie below
// the top bit, or they would run into the tags.
void PackQuaternion(curve_view& view, int knotCount, int knot, const packed_quaternion& packed) {
    const uint32_t top = TopBit(view.Format);
    const int base = knotCount + 3 * knot;
    SetWord(view, base, packed.Kept[0] | (packed.DroppedNegative ? top : 0));
    SetWord(view, base + 1, packed.Kept[1] | ((packed.Dropped & 2) ? top : 0));
    SetWord(view, base + 2, packed.Kept[2] | ((packed.Dropped & 1) ? top : 0));
}

// Rebuilds the three kept components from level, table scale and offset, then takes the fourth
// from the unit length. A remapped curve may have negated table entries, which
// QuaternionTableEntry resolves, so the code here needs no special case.
void DecodeQuaternion(const curve_view& view, int knotCount, int knot, float* q) {
    const packed_quaternion packed = UnpackQuaternion(view, knotCount, knot);
    const float inverseLevels = InverseControlLevels(view.Format);
    float sumOfSquares = 0.0f;
    for (int w = 0; w < 3; ++w) {
        const int component = (packed.Dropped + 1 + w) & 3;
        const quaternion_table_entry entry = QuaternionTableEntry(TableEntryOf(view, component));
        const float value =
            static_cast<float>(packed.Kept[w]) * (entry.Scale * inverseLevels) + entry.Offset;
        q[component] = value;
        sumOfSquares += value * value;
    }
    // The encoder drops the largest component, whose square is at least 1/4 in a unit quaternion.
    // The other three squares therefore sum to at most about 3/4, and the root stays well away
    // from 0, where it would magnify rounding errors.
    const float dropped = std::sqrt(1.0f - sumOfSquares);
    q[packed.Dropped] = packed.DroppedNegative ? -dropped : dropped;
}

// ---- Reading ------------------------------------------------------------------------------

// ---- Sizes and placement ------------------------------------------------------------------

int64_t RecordSize(int format) {
    switch (format) {
    case CurveFormatDaKeyframes32f:
        return sizeof(curve_data_da_keyframes32f);
    case CurveFormatDaK32fC32f:
        return sizeof(curve_data_da_k32f_c32f);
    case CurveFormatDaIdentity:
        return sizeof(curve_data_da_identity);
    case CurveFormatDaConstant32f:
        return sizeof(curve_data_da_constant32f);
    case CurveFormatD3Constant32f:
        return sizeof(curve_data_d3_constant32f);
    case CurveFormatD4Constant32f:
        return sizeof(curve_data_d4_constant32f);
    case CurveFormatDaK16uC16u:
        return sizeof(curve_data_da_k16u_c16u);
    case CurveFormatDaK8uC8u:
        return sizeof(curve_data_da_k8u_c8u);
    case CurveFormatD4nK16uC15u:
        return sizeof(curve_data_d4n_k16u_c15u);
    case CurveFormatD4nK8uC7u:
        return sizeof(curve_data_d4n_k8u_c7u);
    case CurveFormatD3K16uC16u:
        return sizeof(curve_data_d3_k16u_c16u);
    case CurveFormatD3K8uC8u:
        return sizeof(curve_data_d3_k8u_c8u);
    default:
        return 0;
    }
}

// The element counts of a format's arrays for a curve of the given shape.
struct array_counts {
    int Knots = 0;        // float knots (format 1)
    int Controls = 0;     // float controls
    int ScaleOffsets = 0; // formats 6 and 7
    int Words = 0;        // quantised knots and controls
};

// A scaled format stores one knot word and `dimension` control words per knot; the quaternion and
// D3 formats store one knot word and three control words, hence 4. The identity and the inline
// constants keep everything in the record and leave the counts at 0.
array_counts CountsFor(int format, int dimension, int knotCount) {
    array_counts counts;
    switch (format) {
    case CurveFormatDaKeyframes32f:
        counts.Controls = knotCount * dimension;
        break;
    case CurveFormatDaK32fC32f:
        counts.Knots = knotCount;
        counts.Controls = knotCount * dimension;
        break;
    case CurveFormatDaConstant32f:
        counts.Controls = dimension;
        break;
    case CurveFormatDaK16uC16u:
    case CurveFormatDaK8uC8u:
        counts.ScaleOffsets = 2 * dimension;
        counts.Words = knotCount * (dimension + 1);
        break;
    case CurveFormatD4nK16uC15u:
    case CurveFormatD4nK8uC7u:
    case CurveFormatD3K16uC16u:
    case CurveFormatD3K8uC8u:
        counts.Words = knotCount * 4;
        break;
    default:
        break;
    }
    return counts;
}

// Example for DaK16uC16u with dimension 3 and 5 knots: after the rounded record come 6 floats (24
// bytes) and 5 * 4 = 20 words (40 bytes), so 64 bytes follow the record.
int64_t DataSize(int format, int dimension, int knotCount) {
    const array_counts counts = CountsFor(format, dimension, knotCount);
    const int64_t wordSize = HasByteWords(format) ? 1 : 2;
    int64_t size = AlignUp(RecordSize(format), PointerAlignment);
    size += sizeof(float) * (int64_t(counts.Knots) + counts.Controls + counts.ScaleOffsets);
    size += wordSize * counts.Words;
    return AlignUp(size, PointerAlignment);
}

// Places the record and its arrays in `memory` (zeroed) and fills the counts and pointers.
void PlaceRecord(int format, int degree, int dimension, int knotCount, void* memory) {
    // `memory` must offer DataSize bytes and be aligned for a pointer, since the record sits at
    // its start.
    const int64_t size = DataSize(format, dimension, knotCount);
    std::memset(memory, 0, static_cast<size_t>(size));
    const array_counts counts = CountsFor(format, dimension, knotCount);
    // The cursor walks the arrays in layout order. Floats go before words, because a run of 8-bit
    // or 16-bit words could leave the cursor on an address that does not suit a float.
    char* cursor = static_cast<char*>(memory) + AlignUp(RecordSize(format), PointerAlignment);
    auto takeFloats = [&cursor](int count) {
        // An empty array gets a null pointer rather than one to whatever follows it; ViewOf and
        // the builders test for that.
        float* result = count > 0 ? reinterpret_cast<float*>(cursor) : nullptr;
        cursor += sizeof(float) * count;
        return result;
    };
    auto* header = static_cast<curve_data_header*>(memory);
    // Format and degree are stored in one byte each, so the degree must fit in 0 to 255.
    header->Format = static_cast<uint8_t>(format);
    header->Degree = static_cast<uint8_t>(degree);
    switch (format) {
    case CurveFormatDaKeyframes32f: {
        auto* r = static_cast<curve_data_da_keyframes32f*>(memory);
        r->Dimension = static_cast<int16_t>(dimension);
        r->Controls = {counts.Controls, takeFloats(counts.Controls)};
        break;
    }
    case CurveFormatDaK32fC32f: {
        auto* r = static_cast<curve_data_da_k32f_c32f*>(memory);
        // The order of these two calls fixes the layout, because each call moves the cursor on:
        // knots first, then controls.
        r->Knots = {counts.Knots, takeFloats(counts.Knots)};
        r->Controls = {counts.Controls, takeFloats(counts.Controls)};
        break;
    }
    case CurveFormatDaIdentity:
        static_cast<curve_data_da_identity*>(memory)->Dimension = static_cast<int16_t>(dimension);
        break;
    case CurveFormatDaConstant32f: {
        auto* r = static_cast<curve_data_da_constant32f*>(memory);
        r->Controls = {counts.Controls, takeFloats(counts.Controls)};
        break;
    }
    case CurveFormatDaK16uC16u:
    case CurveFormatDaK8uC8u: {
        auto* r = static_cast<curve_data_da_k16u_c16u*>(memory);
        r->ControlScaleOffsets = {counts.ScaleOffsets, takeFloats(counts.ScaleOffsets)};
        // takeFloats has already moved the cursor past the scales and offsets, so it now marks the
        // start of the words.
        r->KnotsControls.Count = counts.Words;
        if (format == CurveFormatDaK16uC16u) {
            r->KnotsControls.Items = counts.Words ? reinterpret_cast<uint16_t*>(cursor) : nullptr;
        } else {
            static_cast<curve_data_da_k8u_c8u*>(memory)->KnotsControls.Items =
                counts.Words ? reinterpret_cast<uint8_t*>(cursor) : nullptr;
        }
        break;
    }
    case CurveFormatD4nK16uC15u:
    case CurveFormatD4nK8uC7u: {
        auto* r = static_cast<curve_data_d4n_k16u_c15u*>(memory);
        r->KnotsControls.Count = counts.Words;
        if (format == CurveFormatD4nK16uC15u) {
            r->KnotsControls.Items = counts.Words ? reinterpret_cast<uint16_t*>(cursor) : nullptr;
        } else {
            static_cast<curve_data_d4n_k8u_c7u*>(memory)->KnotsControls.Items =
                counts.Words ? reinterpret_cast<uint8_t*>(cursor) : nullptr;
        }
        break;
    }
    case CurveFormatD3K16uC16u:
    case CurveFormatD3K8uC8u: {
        auto* r = static_cast<curve_data_d3_k16u_c16u*>(memory);
        r->KnotsControls.Count = counts.Words;
        if (format == CurveFormatD3K16uC16u) {
            r->KnotsControls.Items = counts.Words ? reinterpret_cast<uint16_t*>(cursor) : nullptr;
        } else {
            static_cast<curve_data_d3_k8u_c8u*>(memory)->KnotsControls.Items =
                counts.Words ? reinterpret_cast<uint8_t*>(cursor) : nullptr;
        }
        break;
    }
    default:
        break;
    }
}

// ---- Encoding -----------------------------------------------------------------------------

uint32_t NearestLevel(float value) {
    return static_cast<uint32_t>(std::floor(value + 0.5f));
}

// Quantised knots: the nearest integer to scale x knot, unclamped.
void EncodeKnots(curve_view& view, int knotCount, const float* knots, float scale) {
    // Without a clamp, the scale alone keeps the words in range: it is at most levels / last knot,
    // apart from rounding. Knots must therefore run from 0 or above up to the last one as the
    // largest.
    for (int k = 0; k < knotCount; ++k) {
        SetWord(view, k, NearestLevel(scale * knots[k]));
    }
}

// Maps the last knot to the highest level: with 255 levels and a last knot of 5 the scale is 51,
// and a knot at 2 is stored as 102. At least one knot is needed.
float KnotScaleFor(float levels, const float* knots, int knotCount) {
    const float last = knots[knotCount - 1];
    // A curve whose knots all lie at 0 has nothing to scale; its knots store 0.
    return last > 0.0f ? levels / last : 0.0f;
}

// Da and D3 quantised controls: per-component scale and offset over the control range.
void EncodeScaledControls(curve_view& view, int dimension, int knotCount, const float* controls) {
    const float levels = ControlLevels(view.Format);
    const float inverseLevels = InverseControlLevels(view.Format);
    for (int c = 0; c < dimension; ++c) {
        // The range starts from the first control vector, so at least one knot must exist.
        float minimum = controls[c];
        float maximum = controls[c];
        for (int k = 1; k < knotCount; ++k) {
            minimum = std::min(minimum, controls[k * dimension + c]);
            maximum = std::max(maximum, controls[k * dimension + c]);
        }
        float scale = (maximum - minimum) * inverseLevels;
        // A component with the same value at each knot has no range, and dividing by it would give
        // 0 / 0. With scale 1 its levels are 0 and it decodes to the offset, which is the value
        // itself.
        if (scale == 0.0f) {
            scale = 1.0f;
        }
        // ReadScaled computes level * scale + offset from these. For controls from 1 to 3 with 255
        // levels, the scale is about 0.00784 and the offset 1: the control 3 becomes level 255 and
        // reads back as about 3.
        view.Scales[c] = scale;
        view.Offsets[c] = minimum;
        for (int k = 0; k < knotCount; ++k) {
            // The scale comes from a rounded reciprocal, so the largest control may land slightly
            // above the top level. The clamp keeps it from wrapping to 0 in the word.
            const float level =
                std::clamp((controls[k * dimension + c] - minimum) / scale, 0.0f, levels);
            SetWord(view, knotCount + k * dimension + c, NearestLevel(level));
        }
    }
}

// The source must have a non-zero length, since the components are divided by it.
void NormaliseQuaternion(const float* source, float* q) {
    const float length = std::sqrt(source[0] * source[0] + source[1] * source[1] +
                                   source[2] * source[2] + source[3] * source[3]);
    const float inverse = 1.0f / length;
    for (int c = 0; c < 4; ++c) {
        q[c] = source[c] * inverse;
    }
}

// The component of largest magnitude; ties go to the lower index.
int DroppedComponent(const float* q) {
    int best = 0;
    for (int c = 1; c < 4; ++c) {
        if (std::fabs(q[c]) > std::fabs(q[best])) {
            best = c;
        }
    }
    return best;
}

// Works in two passes. The first finds the range each component covers at the knots where it is
// kept and picks a table entry for it; the second writes the levels. For the single control (0, 0,
// 0, 1), component 3 is dropped and the others take row 7, so the entries are 0x0777. With 16-bit
// words, the three control words are 0, 0x8000 and 0x8000, the tags for index 3.
void EncodeQuaternions(curve_view& view, int knotCount, const float* controls) {
    // The bounds start outside the range of a unit quaternion's components, so the first kept
    // value replaces both.
    float minimum[4] = {2.0f, 2.0f, 2.0f, 2.0f};
    float maximum[4] = {-2.0f, -2.0f, -2.0f, -2.0f};
    bool kept[4] = {false, false, false, false};
    for (int k = 0; k < knotCount; ++k) {
        float q[4];
        NormaliseQuaternion(controls + 4 * k, q);
        const int dropped = DroppedComponent(q);
        for (int c = 0; c < 4; ++c) {
            // The dropped component is not stored as a level, so its large value must not widen
            // the range and coarsen the steps of the knots that do keep it.
            if (c != dropped) {
                kept[c] = true;
                minimum[c] = std::min(minimum[c], q[c]);
                maximum[c] = std::max(maximum[c], q[c]);
            }
        }
    }
    const float levels = ControlLevels(view.Format);
    const float inverseLevels = InverseControlLevels(view.Format);
    float step[4];
    float offset[4];
    uint16_t entries = 0;
    for (int c = 0; c < 4; ++c) {
        // A component dropped at each knot has no range. Its entry stays 0, and the second pass
        // does not use its step, because it drops the same components again.
        if (!kept[c]) {
            step[c] = inverseLevels;
            offset[c] = 0.0f;
            continue;
        }
        const int entry = ChooseQuaternionTableEntry(minimum[c], maximum[c]);
        entries = static_cast<uint16_t>(entries | (entry << (4 * c)));
        step[c] = QuaternionTable[entry][0] * inverseLevels;
        offset[c] = QuaternionTable[entry][1];
    }
    *view.TableEntries = entries;
    for (int k = 0; k < knotCount; ++k) {
        float q[4];
        NormaliseQuaternion(controls + 4 * k, q);
        packed_quaternion packed;
        packed.Dropped = DroppedComponent(q);
        // The sign is kept so that decoding returns q and not -q. Both are the same rotation, but
        // a sign change between neighbouring controls would alter the values blended from them.
        packed.DroppedNegative = q[packed.Dropped] < 0.0f;
        for (int w = 0; w < 3; ++w) {
            const int c = (packed.Dropped + 1 + w) & 3;
            // The clamp also guards the tags: a level above 32767 or 127 would set the word's top
            // bit.
            packed.Kept[w] = NearestLevel(std::clamp((q[c] - offset[c]) / step[c], 0.0f, levels));
        }
        PackQuaternion(view, knotCount, k, packed);
    }
}

// Both views must have the same format, dimension and knot count, and the target's arrays must
// already be placed. Stored words are copied as they are, so a copy adds no quantisation error.
// The target keeps its own counts and array pointers.
void CopyFromSameFormat(curve_view& target, const curve_view& source, int dimension,
                        int knotCount) {
    target.Header->Degree = source.Header->Degree;
    if (target.DimensionField && source.DimensionField) {
        *target.DimensionField = *source.DimensionField;
    }
    const array_counts counts = CountsFor(target.Format, dimension, knotCount);
    if (counts.Knots) {
        std::memcpy(target.Knots, source.Knots, sizeof(float) * counts.Knots);
    }
    if (target.Controls && source.Controls) {
        // CountsFor reports no controls for the D3 and D4 constants because theirs lie inside the
        // record, so their number comes from the view.
        const int controls =
            target.InlineControlCount ? target.InlineControlCount : counts.Controls;
        std::memcpy(target.Controls, source.Controls, sizeof(float) * controls);
    }
    if (target.Scales && source.Scales) {
        std::memcpy(target.Scales, source.Scales, sizeof(float) * dimension);
        std::memcpy(target.Offsets, source.Offsets, sizeof(float) * dimension);
    }
    if (target.KnotScaleTrunc) {
        *target.KnotScaleTrunc = *source.KnotScaleTrunc;
    }
    if (target.KnotScale) {
        *target.KnotScale = *source.KnotScale;
    }
    if (target.TableEntries) {
        *target.TableEntries = *source.TableEntries;
    }
    for (int w = 0; w < counts.Words; ++w) {
        SetWord(target, w, GetWord(source, w));
    }
}

// ---- Remapping ----------------------------------------------------------------------------

void RemapFloatVectors(float* vectors, int count, int dimension, const float* scales,
                       const float* offsets, const int* order) {
    // Output component i is input component order[i], scaled and then offset. With order {1, 0,
    // 2}, scales {1, 1, -1} and zero offsets, (1, 2, 3) becomes (2, 1, -3). The copy is needed
    // because writing v in place would destroy components still to be read. The dimension must not
    // exceed 16.
    float original[16];
    for (int k = 0; k < count; ++k) {
        float* v = vectors + k * dimension;
        std::memcpy(original, v, sizeof(float) * dimension);
        for (int i = 0; i < dimension; ++i) {
            v[i] = original[order[i]] * scales[i] + offsets[i];
        }
    }
}

void RemapScaledQuantised(curve_view& view, int dimension, int knotCount, const float* scales,
                          const float* offsets, const int* order) {
    // Folds the remap into the stored scales and offsets, so the words only change places and lose
    // no precision. A word 10 with scale 0.5 and offset 1 means 6. Remapping by scale 2 and offset
    // 3 gives scale 1 and offset 5, and the word then means 15, which is 6 * 2 + 3. The dimension
    // must not exceed 16 here either.
    float oldScales[16];
    float oldOffsets[16];
    std::memcpy(oldScales, view.Scales, sizeof(float) * dimension);
    std::memcpy(oldOffsets, view.Offsets, sizeof(float) * dimension);
    for (int i = 0; i < dimension; ++i) {
        view.Scales[i] = oldScales[order[i]] * scales[i];
        view.Offsets[i] = oldOffsets[order[i]] * scales[i] + offsets[i];
    }
    uint32_t original[16];
    for (int k = 0; k < knotCount; ++k) {
        const int base = knotCount + k * dimension;
        for (int c = 0; c < dimension; ++c) {
            // The whole vector is read before any word is written, since the order may move a
            // component onto one not yet read.
            original[c] = GetWord(view, base + c);
        }
        for (int i = 0; i < dimension; ++i) {
            SetWord(view, base + i, original[order[i]]);
        }
    }
}

// Quaternion formats move components and flip signs only: the magnitudes of the scales and
// the offsets cannot be expressed by the table and are ignored.
void RemapQuaternions(curve_view& view, int knotCount, const float* scales, const int* order) {
    int oldEntries[4];
    for (int c = 0; c < 4; ++c) {
        oldEntries[c] = TableEntryOf(view, c);
    }
    uint16_t entries = 0;
    int newIndexOf[4] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        // Toggling bit 3 negates both scale and offset of the entry, so each level of that
        // component decodes to the negated value and the words can stay as they are.
        const int entry = oldEntries[order[i]] ^ (scales[i] < 0.0f ? 8 : 0);
        entries = static_cast<uint16_t>(entries | (entry << (4 * i)));
        // Records where each old component ends up. This needs `order` to be a permutation of 0 to
        // 3.
        newIndexOf[order[i]] = i;
    }
    *view.TableEntries = entries;
    for (int k = 0; k < knotCount; ++k) {
        const packed_quaternion old = UnpackQuaternion(view, knotCount, k);
        // Levels are indexed by old component. The slot of the dropped one stays 0 and is not read
        // below, because the new dropped component maps back to it.
        uint32_t levels[4] = {0, 0, 0, 0};
        for (int w = 0; w < 3; ++w) {
            levels[(old.Dropped + 1 + w) & 3] = old.Kept[w];
        }
        packed_quaternion packed;
        packed.Dropped = newIndexOf[old.Dropped];
        // The dropped component has no table entry to negate, so its sign is flipped in the tag:
        // the inequality acts as an exclusive or of the old sign and a negative scale.
        packed.DroppedNegative = old.DroppedNegative != (scales[packed.Dropped] < 0.0f);
        for (int w = 0; w < 3; ++w) {
            packed.Kept[w] = levels[order[(packed.Dropped + 1 + w) & 3]];
        }
        PackQuaternion(view, knotCount, k, packed);
    }
}

// ---- Format handlers ----------------------------------------------------------------------
// One row per format, in index order; the generic operations below dispatch through it.

struct curve_format_handler {
    const char* Name;
    int (*Dimension)(const curve_view& view);
    int (*KnotCount)(const curve_view& view);
    int (*KnotSearch)(const curve_view& view, float time);
    int (*KnotSearchWithHint)(const curve_view& view, float time, int hint);
    void (*ReadKnotsAndControls)(const curve_view& view, int firstKnot, int count, float* knots,
                                 float* controls, const float* identityValue);
    void (*Build)(curve_view& view, int dimension, int knotCount, const float* knots,
                  const float* controls);
    int64_t (*ReserveSize)(int dimension, int knotCount);
    void (*Copy)(curve_view& target, const curve_view& source, int dimension, int knotCount);
    void (*Remap)(curve_view& view, const float* scales, const float* offsets, const int* order);
};

// Dimensions.
int StoredDimension(const curve_view& view) {
    return *view.DimensionField;
}
// This format stores no dimension, so it is derived: 12 control floats over 4 knots give 3.
// Without knots it cannot be derived and 0 is returned.
int ControlsPerKnot(const curve_view& view) {
    return *view.KnotArrayCount > 0 ? *view.ControlArrayCount / *view.KnotArrayCount : 0;
}
int ControlArrayDimension(const curve_view& view) {
    return *view.ControlArrayCount;
}
int InlineDimension(const curve_view& view) {
    return view.InlineControlCount;
}
int ThreeComponents(const curve_view&) {
    return 3;
}
int FourComponents(const curve_view&) {
    return 4;
}
int ScaleOffsetDimension(const curve_view& view) {
    return *view.ScaleOffsetCount / 2;
}

// Knot counts.
int KeyframeCount(const curve_view& view) {
    const int dimension = *view.DimensionField;
    return dimension > 0 ? *view.ControlArrayCount / dimension : 0;
}
int KnotArrayCount(const curve_view& view) {
    return *view.KnotArrayCount;
}
int NoKnots(const curve_view&) {
    return 0;
}
int OneKnot(const curve_view&) {
    return 1;
}
// Each knot takes one knot word and one word per component, so 20 words with dimension 3 make 5
// knots.
int ScaledKnotCount(const curve_view& view) {
    return *view.WordCount / (ScaleOffsetDimension(view) + 1);
}
int FourWordKnotCount(const curve_view& view) {
    return *view.WordCount / 4;
}

// Knot searches: the first knot greater than the time, else the last index.
int SearchDecodedKnots(const curve_view& view, float time) {
    // Binary search over [first, last), which needs the knots in ascending order. For knots 0, 0,
    // 1, 2 the time 0 gives index 2, past both equal knots, and a time of 2 or later gives the
    // last index, 3. For keyframes the time counts in frames.
    const int knotCount = ViewKnotCount(view);
    int first = 0;
    int last = knotCount;
    while (first < last) {
        const int middle = (first + last) / 2;
        if (DecodeKnot(view, middle) > time) {
            last = middle;
        } else {
            first = middle + 1;
        }
    }
    // When no knot is greater, `first` equals the count and is brought back to the last index. An
    // empty curve gives 0 instead of -1.
    return std::max(0, std::min(first, knotCount - 1));
}
// Quantised knots compare against the time in knot units, truncated towards minus infinity.
int SearchQuantisedKnots(const curve_view& view, float time) {
    const int knotCount = ViewKnotCount(view);
    // Flooring does not change the outcome, since a whole number exceeds a value exactly when it
    // exceeds its floor. With scale 32640 and time 1, a knot stored as 32640 counts as not
    // greater.
    const float level = std::floor(time * ViewKnotScale(view));
    int first = 0;
    int last = knotCount;
    while (first < last) {
        const int middle = (first + last) / 2;
        if (static_cast<float>(GetWord(view, middle)) > level) {
            last = middle;
        } else {
            first = middle + 1;
        }
    }
    return std::max(0, std::min(first, knotCount - 1));
}
int SearchSingleKnot(const curve_view&, float) {
    return 0;
}
// Adapts a search to the signature that takes a hint. The hint has no influence, so both entry
// points give the same index for the same time.
template <int (*Search)(const curve_view&, float)>
int IgnoringHint(const curve_view& view, float time, int /*hint*/) {
    return Search(view, time);
}

// Reading knots and controls.
template <typename ReadOne>
void ReadEach(const curve_view& view, int firstKnot, int count, float* knots, float* controls,
              ReadOne readControl) {
    // Either output may be null and is then skipped. Outputs are indexed from 0, not from
    // firstKnot, with the controls packed at `dimension` floats per knot. The caller keeps
    // firstKnot + count within the curve's knot count.
    const int dimension = ViewDimension(view);
    for (int i = 0; i < count; ++i) {
        if (knots) {
            knots[i] = DecodeKnot(view, firstKnot + i);
        }
        if (controls) {
            readControl(firstKnot + i, controls + i * dimension, dimension);
        }
    }
}
void ReadFloatKnots(const curve_view& view, int firstKnot, int count, float* knots, float* controls,
                    const float*) {
    ReadEach(view, firstKnot, count, knots, controls, [&](int knot, float* out, int dimension) {
        std::memcpy(out, view.Controls + knot * dimension, sizeof(float) * dimension);
    });
}
// An identity curve stores just its dimension, so the controls come from the caller. Without an
// identity value the control output is left as it was, while the knots are still set to 0.
void ReadIdentity(const curve_view& view, int, int count, float* knots, float* controls,
                  const float* identityValue) {
    const int dimension = *view.DimensionField;
    for (int i = 0; i < count; ++i) {
        if (knots) {
            knots[i] = 0.0f;
        }
        if (controls && identityValue) {
            std::memcpy(controls + i * dimension, identityValue, sizeof(float) * dimension);
        }
    }
}
// The same vector is repeated for each requested knot, whatever its index, and the knots read as
// 0.
void ReadConstant(const curve_view& view, int firstKnot, int count, float* knots, float* controls,
                  const float*) {
    ReadEach(view, firstKnot, count, knots, controls, [&](int, float* out, int dimension) {
        std::memcpy(out, view.Controls, sizeof(float) * dimension);
    });
}
void ReadScaled(const curve_view& view, int firstKnot, int count, float* knots, float* controls,
                const float*) {
    const int knotCount = ViewKnotCount(view);
    ReadEach(view, firstKnot, count, knots, controls, [&](int knot, float* out, int dimension) {
        const int base = knotCount + knot * dimension;
        for (int c = 0; c < dimension; ++c) {
            out[c] = static_cast<float>(GetWord(view, base + c)) * view.Scales[c] + view.Offsets[c];
        }
    });
}
// Reads whole quaternions of four floats each, although three control words are stored per knot.
void ReadQuaternions(const curve_view& view, int firstKnot, int count, float* knots,
                     float* controls, const float*) {
    const int knotCount = ViewKnotCount(view);
    ReadEach(view, firstKnot, count, knots, controls,
             [&](int knot, float* out, int) { DecodeQuaternion(view, knotCount, knot, out); });
}

// Building from float knots and controls.
void BuildFloat(curve_view& view, int dimension, int knotCount, const float* knots,
                const float* controls) {
    // Keyframe records have no knot array, so the knots argument is ignored for them. Their
    // control count is still the knot count times the dimension.
    if (view.Knots) {
        std::memcpy(view.Knots, knots, sizeof(float) * knotCount);
    }
    if (view.Controls) {
        std::memcpy(view.Controls, controls, sizeof(float) * knotCount * dimension);
    }
}
// The identity needs no data beyond the dimension that PlaceRecord has already written.
void BuildNothing(curve_view&, int, int, const float*, const float*) {}
// Takes the first control vector alone. For the inline D3 and D4 records the builder's dimension
// must be 3 or 4 to match the space there.
void BuildConstant(curve_view& view, int dimension, int, const float*, const float* controls) {
    std::memcpy(view.Controls, controls, sizeof(float) * dimension);
}
void BuildScaled(curve_view& view, int dimension, int knotCount, const float* knots,
                 const float* controls) {
    *view.KnotScaleTrunc = TruncatedKnotScaleBits(KnotLevels(view.Format), knots[knotCount - 1]);
    // The scale is read back from the stored bits rather than reused at full precision, so the
    // knots are encoded with exactly the value that DecodeKnot will divide by.
    EncodeKnots(view, knotCount, knots, ViewKnotScale(view));
    EncodeScaledControls(view, dimension, knotCount, controls);
}
void BuildQuaternions(curve_view& view, int, int knotCount, const float* knots,
                      const float* controls) {
    // These records have room for the whole float, so the last knot reaches the top level, unlike
    // with the truncated scale in BuildScaled.
    const float scale = KnotScaleFor(KnotLevels(view.Format), knots, knotCount);
    *view.KnotScale = scale;
    EncodeKnots(view, knotCount, knots, scale);
    EncodeQuaternions(view, knotCount, controls);
}

// Binds the format index at compile time, which gives DataSize the signature the handler table
// needs.
template <int Format> int64_t ReserveSizeOf(int dimension, int knotCount) {
    return DataSize(Format, dimension, knotCount);
}

// Remapping.
void RemapFloatKnots(curve_view& view, const float* scales, const float* offsets,
                     const int* order) {
    // Only the controls change; the knots keep their times.
    RemapFloatVectors(view.Controls, ViewKnotCount(view), ViewDimension(view), scales, offsets,
                      order);
}
void RemapConstant(curve_view& view, const float* scales, const float* offsets, const int* order) {
    RemapFloatVectors(view.Controls, 1, ViewDimension(view), scales, offsets, order);
}
void RemapNothing(curve_view&, const float*, const float*, const int*) {}
void RemapScaled(curve_view& view, const float* scales, const float* offsets, const int* order) {
    RemapScaledQuantised(view, ViewDimension(view), ViewKnotCount(view), scales, offsets, order);
}
void RemapQuaternionWords(curve_view& view, const float* scales, const float*, const int* order) {
    RemapQuaternions(view, ViewKnotCount(view), scales, order);
}

constexpr auto FloatSearch = IgnoringHint<SearchDecodedKnots>;
constexpr auto QuantisedSearch = IgnoringHint<SearchQuantisedKnots>;
constexpr auto SingleSearch = IgnoringHint<SearchSingleKnot>;

// Indexed directly by format, so the row order and the number given to ReserveSizeOf must both
// match the format constants. A row in the wrong place would read one record type through
// another's layout. The names also serve lookup by name.
const curve_format_handler FormatHandlers[CurveFormatCount] = {
    {"DaKeyframes32f", StoredDimension, KeyframeCount, SearchDecodedKnots, FloatSearch,
     ReadFloatKnots, BuildFloat, ReserveSizeOf<0>, CopyFromSameFormat, RemapFloatKnots},
    {"DaK32fC32f", ControlsPerKnot, KnotArrayCount, SearchDecodedKnots, FloatSearch, ReadFloatKnots,
     BuildFloat, ReserveSizeOf<1>, CopyFromSameFormat, RemapFloatKnots},
    {"DaIdentity", StoredDimension, NoKnots, SearchSingleKnot, SingleSearch, ReadIdentity,
     BuildNothing, ReserveSizeOf<2>, CopyFromSameFormat, RemapNothing},
    {"DaConstant32f", ControlArrayDimension, OneKnot, SearchSingleKnot, SingleSearch, ReadConstant,
     BuildConstant, ReserveSizeOf<3>, CopyFromSameFormat, RemapConstant},
    {"D3Constant32f", InlineDimension, OneKnot, SearchSingleKnot, SingleSearch, ReadConstant,
     BuildConstant, ReserveSizeOf<4>, CopyFromSameFormat, RemapConstant},
    {"D4Constant32f", InlineDimension, OneKnot, SearchSingleKnot, SingleSearch, ReadConstant,
     BuildConstant, ReserveSizeOf<5>, CopyFromSameFormat, RemapConstant},
    {"DaK16uC16u", ScaleOffsetDimension, ScaledKnotCount, SearchQuantisedKnots, QuantisedSearch,
     ReadScaled, BuildScaled, ReserveSizeOf<6>, CopyFromSameFormat, RemapScaled},
    {"DaK8uC8u", ScaleOffsetDimension, ScaledKnotCount, SearchQuantisedKnots, QuantisedSearch,
     ReadScaled, BuildScaled, ReserveSizeOf<7>, CopyFromSameFormat, RemapScaled},
    {"D4nK16uC15u", FourComponents, FourWordKnotCount, SearchQuantisedKnots, QuantisedSearch,
     ReadQuaternions, BuildQuaternions, ReserveSizeOf<8>, CopyFromSameFormat, RemapQuaternionWords},
    {"D4nK8uC7u", FourComponents, FourWordKnotCount, SearchQuantisedKnots, QuantisedSearch,
     ReadQuaternions, BuildQuaternions, ReserveSizeOf<9>, CopyFromSameFormat, RemapQuaternionWords},
    {"D3K16uC16u", ThreeComponents, FourWordKnotCount, SearchQuantisedKnots, QuantisedSearch,
     ReadScaled, BuildScaled, ReserveSizeOf<10>, CopyFromSameFormat, RemapScaled},
    {"D3K8uC8u", ThreeComponents, FourWordKnotCount, SearchQuantisedKnots, QuantisedSearch,
     ReadScaled, BuildScaled, ReserveSizeOf<11>, CopyFromSameFormat, RemapScaled},
};

const curve_format_handler& HandlerOf(int format) {
    return FormatHandlers[format];
}
int ViewDimension(const curve_view& view) {
    return view.Format < 0 ? 0 : HandlerOf(view.Format).Dimension(view);
}
int ViewKnotCount(const curve_view& view) {
    return view.Format < 0 ? 0 : HandlerOf(view.Format).KnotCount(view);
}

void LogCurveError(int line, const char* message) {
    Log(LogLevelError, LogCategoryCurve, "%s(%d): %s", __FILE__, line, message);
}

} // namespace

// ---- Public operations --------------------------------------------------------------------

uint16_t TruncatedKnotScaleBits(float levels, float lastKnot) {
    // Written as a negated comparison so that NaN is caught along with zero and negative knots.
    // The resulting 0 makes the knots encode and decode as 0.
    if (!(lastKnot > 0.0f)) {
        return 0;
    }
    const float scale = levels / lastKnot;
    uint32_t bits;
    std::memcpy(&bits, &scale, sizeof(bits));
    // Keeping the upper half of a positive float rounds it down, so the last knot cannot exceed
    // the top level. With 65535 levels and a last knot of 2, the scale 32767.5 is 0x46FFFF00. The
    // stored 0x46FF means 32640, and the last knot becomes 65280.
    return static_cast<uint16_t>(bits >> 16);
}

// The lost lower half is filled with zeros, and 0 gives a scale of 0.
float KnotScaleFromTruncatedBits(uint16_t bits) {
    const uint32_t wide = static_cast<uint32_t>(bits) << 16;
    float scale;
    std::memcpy(&scale, &wide, sizeof(scale));
    return scale;
}

// Entry 12, for example, is row 4 negated: scale -0.35355338 and offset -0.17677669, so rising
// levels run from about -0.177 down to -0.530.
quaternion_table_entry QuaternionTableEntry(int entry) {
    const int row = entry & 7;
    const float sign = (entry & 8) ? -1.0f : 1.0f;
    return {sign * QuaternionTable[row][0], sign * QuaternionTable[row][1]};
}

// The rows are ordered from wide to narrow, so searching from the end finds a covering row with
// the smallest scale and thus the finest steps. The range 0.2 to 0.5 fails rows 7 to 5 and fits
// row 4, which spans about 0.177 to 0.530. Negated entries are not chosen here; they arise from
// remapping.
int ChooseQuaternionTableEntry(float minimum, float maximum) {
    for (int entry = 7; entry >= 0; --entry) {
        const float scale = QuaternionTable[entry][0];
        const float offset = QuaternionTable[entry][1];
        if (offset <= minimum && offset + scale >= maximum) {
            return entry;
        }
    }
    // Row 0 spans about -0.7071 to 0.7071, the limits of any component that is not the largest in
    // a unit quaternion. A range that rounding pushes just outside also ends here, and the
    // encoder's clamp takes care of the excess.
    return 0;
}

const kovalt_member_definition* CurveFormatType(int formatIndex) {
    if (formatIndex < 0 || formatIndex >= CurveFormatCount) {
        return nullptr;
    }
    return CurveFormatTypes[formatIndex];
}

// Types are matched by address, so a separate definition with equal contents is not recognised.
int CurveFormatIndexOf(const kovalt_member_definition* formatType) {
    if (!formatType) {
        return -1;
    }
    for (int f = 0; f < CurveFormatCount; ++f) {
        if (CurveFormatTypes[f] == formatType) {
            return f;
        }
    }
    return -1;
}

const char* CurveFormatName(int formatIndex) {
    if (formatIndex < 0 || formatIndex >= CurveFormatCount) {
        return nullptr;
    }
    return FormatHandlers[formatIndex].Name;
}

int CurveFormatIndexByName(const char* name) {
    // The loop condition also covers a null name, which gives -1. The match is exact, including
    // case.
    for (int f = 0; name && f < CurveFormatCount; ++f) {
        if (std::strcmp(FormatHandlers[f].Name, name) == 0) {
            return f;
        }
    }
    return -1;
}

int CurveFormatKnotTimeCount(int formatIndex) {
    if (formatIndex < 0 || formatIndex >= CurveFormatCount || !IsQuantised(formatIndex)) {
        return 0;
    }
    // Counts the distinct values a knot word can hold: 256 for byte formats and 65536 for the
    // others.
    return static_cast<int>(KnotLevels(formatIndex)) + 1;
}

int CurveFormatOf(const curve2& curve) {
    return ViewOf(curve).Format;
}

int CurveDegreeOf(const curve2& curve) {
    const curve_view view = ViewOf(curve);
    return view.Format < 0 ? 0 : view.Header->Degree;
}

int CurveKnotCountOf(const curve2& curve) {
    const curve_view view = ViewOf(curve);
    return view.Format < 0 ? 0 : ViewKnotCount(view);
}

int CurveDimensionOf(const curve2& curve) {
    const curve_view view = ViewOf(curve);
    // A curve without knots reports 0 even if its record stores a dimension, which is the case for
    // the identity format.
    if (view.Format < 0 || ViewKnotCount(view) == 0) {
        return 0;
    }
    return ViewDimension(view);
}

bool CurveUsesKeyframes(const curve2& curve) {
    const curve_view view = ViewOf(curve);
    if (view.Format == CurveFormatDaKeyframes32f) {
        return true;
    }
    // A DaK32fC32f record with controls but no knots counts as keyframes too.
    return view.Format == CurveFormatDaK32fC32f && *view.KnotArrayCount == 0 &&
           *view.ControlArrayCount > 0;
}

bool CurveIsIdentityValue(const curve2& curve) {
    const curve_view view = ViewOf(curve);
    if (view.Format == CurveFormatDaIdentity) {
        return true;
    }
    // The identity also has a second form: a DaK32fC32f record with both arrays empty.
    return view.Format == CurveFormatDaK32fC32f && *view.KnotArrayCount == 0 &&
           *view.ControlArrayCount == 0;
}

bool CurveHoldsConstant(const curve2& curve) {
    const curve_view view = ViewOf(curve);
    // The range test relies on the identity and the three constant formats having consecutive
    // numbers. Quantised curves are reported as not constant, even with a single knot.
    if (view.Format >= CurveFormatDaIdentity && view.Format <= CurveFormatD4Constant32f) {
        return true;
    }
    if (view.Format == CurveFormatDaK32fC32f) {
        return *view.KnotArrayCount == 1 ||
               (*view.KnotArrayCount == 0 && *view.ControlArrayCount == 0);
    }
    return false;
}

int CurveKnotSearch(const curve2& curve, float time) {
    const curve_view view = ViewOf(curve);
    // Curves without knots, such as the identity, stop here with index 0.
    if (view.Format < 0 || ViewKnotCount(view) <= 0) {
        return 0;
    }
    return HandlerOf(view.Format).KnotSearch(view, time);
}

int CurveKnotSearchWithHint(const curve2& curve, float time, int hint) {
    const curve_view view = ViewOf(curve);
    if (view.Format < 0 || ViewKnotCount(view) <= 0) {
        return 0;
    }
    return HandlerOf(view.Format).KnotSearchWithHint(view, time, hint);
}

void CurveReadKnots(const curve2& curve, int firstKnot, int count, float* knots, float* controls,
                    const float* identityValue) {
    // For an invalid curve nothing is written, so the caller's buffers keep their previous
    // contents.
    const curve_view view = ViewOf(curve);
    if (view.Format >= 0) {
        HandlerOf(view.Format)
            .ReadKnotsAndControls(view, firstKnot, count, knots, controls, identityValue);
    }
}

float CurveKnotValue(const curve2& curve, int knotIndex) {
    const curve_view view = ViewOf(curve);
    return view.Format < 0 ? 0.0f : DecodeKnot(view, knotIndex);
}

void CurveRemapControls(curve2& curve, const float* scales, const float* offsets,
                        const int* order) {
    // Changes the curve's own data block in place, so other curves that point to the same block
    // change as well.
    curve_view view = ViewOf(curve);
    if (view.Format >= 0) {
        HandlerOf(view.Format).Remap(view, scales, offsets, order);
    }
}

int64_t CurveDataSize(const curve2& curve) {
    const curve_view view = ViewOf(curve);
    if (view.Format < 0) {
        return 0;
    }
    // The size is worked out again from the dimension and the counts found in the record, with the
    // same function that sizes a new curve.
    return HandlerOf(view.Format).ReserveSize(ViewDimension(view), ViewKnotCount(view));
}

// ---- Builder ------------------------------------------------------------------------------

void CurveBuilderInit(curve_builder* builder, const kovalt_member_definition* formatType,
                      int degree, int dimension, int knotCount) {
    // Clears the ownership flag, so releasing a builder that lives in the caller's storage frees
    // nothing.
    builder->Owned = false;
    builder->FormatType = formatType;
    builder->FormatIndex = CurveFormatIndexOf(formatType);
    builder->Degree = degree;
    builder->Dimension = dimension;
    builder->KnotCount = knotCount;
    builder->Knots = nullptr;
    builder->Controls = nullptr;
    builder->SourceCurve = nullptr;
    // A bad format is only logged at this point; CurveBuilderWrite later refuses it and returns
    // null.
    if (builder->FormatIndex < 0) {
        LogCurveError(__LINE__, "Invalid format specified for a kovalt_curve2 - creating this "
                                "curve will fail");
    }
}

void CurveBuilderInitFrom(curve_builder* builder, const curve2& source) {
    const curve_view view = ViewOf(source);
    const int knotCount = view.Format < 0 ? 0 : ViewKnotCount(view);
    int dimension = view.Format < 0 ? 0 : ViewDimension(view);
    // Init clears SourceCurve, so the source is set after it. The builder keeps a pointer to the
    // curve, which must stay alive and unchanged until the write.
    CurveBuilderInit(builder, source.CurveData.Type, CurveDegreeOf(source), dimension, knotCount);
    builder->SourceCurve = &source;
}

curve_builder* CurveBuilderCreate(const kovalt_member_definition* formatType, int degree,
                                  int dimension, int knotCount) {
    auto* builder = KOVALT_ALLOCATE_TYPE(curve_builder);
    if (!builder) {
        return nullptr;
    }
    CurveBuilderInit(builder, formatType, degree, dimension, knotCount);
    // Has to follow Init, which resets the flag. From here on CurveBuilderWrite or
    // CurveBuilderRelease frees the builder.
    builder->Owned = true;
    return builder;
}

void CurveBuilderSetKnots(curve_builder* builder, const float* knots) {
    // Keeps the caller's pointer without copying, so the array must live until the write. Setting
    // an array also drops the source curve, and the write then builds from arrays alone.
    builder->Knots = knots;
    builder->SourceCurve = nullptr;
}

void CurveBuilderSetControls(curve_builder* builder, const float* controls) {
    builder->Controls = controls;
    builder->SourceCurve = nullptr;
}

// Call this before CurveBuilderWrite, to size the memory passed to it; the write frees a builder
// made by CurveBuilderCreate.
int64_t CurveBuilderResultSize(const curve_builder* builder) {
    if (!builder || builder->FormatIndex < 0) {
        LogCurveError(__LINE__,
                      "Invalid format specified for a kovalt_curve2 - returning size of 0");
        return 0;
    }
    return HandlerOf(builder->FormatIndex).ReserveSize(builder->Dimension, builder->KnotCount);
}

void CurveBuilderRelease(curve_builder* builder) {
    if (builder && builder->Owned) {
        KOVALT_DEALLOCATE(builder);
    }
}

// Consumes the builder on success and on failure alike, so a heap builder must not be used
// afterwards. The checks come before anything is written, so a failed call leaves the destination
// and the memory untouched.
curve2* CurveBuilderWrite(curve_builder* builder, curve2* destination, void* memory) {
    if (!builder) {
        LogCurveError(__LINE__, "Invalid curve_builder address - returning NULL");
        return nullptr;
    }
    const int format = builder->FormatIndex;
    if (format < 0) {
        LogCurveError(__LINE__, "Invalid format specified for a kovalt_curve2 - returning NULL");
        CurveBuilderRelease(builder);
        return nullptr;
    }
    if (!memory || !destination) {
        LogCurveError(__LINE__, "Out of memory or invalid address for curve - returning NULL");
        CurveBuilderRelease(builder);
        return nullptr;
    }
    const curve2* source = builder->SourceCurve;
    if (!source) {
        // Controls may be absent only when there are no knots, as for an identity curve.
        if (!builder->Controls && builder->KnotCount != 0) {
            LogCurveError(__LINE__, "Need either a source curve to copy, or both knot and "
                                    "control arrays - returning NULL");
            CurveBuilderRelease(builder);
            return nullptr;
        }
        // Controls without knots make sense in two cases: a single knot, as for a constant, and
        // degree 0 keyframes, whose times follow from their index.
        if (builder->Controls && !builder->Knots && builder->KnotCount != 1 &&
            !(format == CurveFormatDaKeyframes32f && builder->Degree == 0)) {
            LogCurveError(__LINE__, "Unknown curve type - returning NULL");
            CurveBuilderRelease(builder);
            return nullptr;
        }
    }
    PlaceRecord(format, builder->Degree, builder->Dimension, builder->KnotCount, memory);
    destination->CurveData.Type = builder->FormatType;
    destination->CurveData.Object = memory;
    // The type and the block must be set on the destination first, because ViewOf finds the new
    // arrays through them. The source is viewed after that, so it must be a different curve
    // object.
    curve_view view = ViewOf(*destination);
    if (source) {
        const curve_view sourceView = ViewOf(*source);
        // The copy moves stored words without decoding them, which is meaningful only between
        // equal formats.
        if (sourceView.Format == format) {
            HandlerOf(format).Copy(view, sourceView, builder->Dimension, builder->KnotCount);
        }
    } else if (builder->Controls) {
        // Stands in for missing knots. One float is enough: a single-knot build reads one entry,
        // and a keyframe build reads none.
        const float zeroKnot = 0.0f;
        const float* knots = builder->Knots ? builder->Knots : &zeroKnot;
        HandlerOf(format).Build(view, builder->Dimension, builder->KnotCount, knots,
                                builder->Controls);
    }
    CurveBuilderRelease(builder);
    return destination;
}

} // namespace kovalt
