#pragma once
// Curve formats: the twelve data layouts a curve2 can refer to, the generic operations over
// them and the curve builder through which curves are made.
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

#include <cstdint>

namespace kovalt {

enum curve_format_index {
    CurveFormatDaKeyframes32f = 0,
    CurveFormatDaK32fC32f = 1,
    CurveFormatDaIdentity = 2,
    CurveFormatDaConstant32f = 3,
    CurveFormatD3Constant32f = 4,
    CurveFormatD4Constant32f = 5,
    CurveFormatDaK16uC16u = 6,
    CurveFormatDaK8uC8u = 7,
    CurveFormatD4nK16uC15u = 8,
    CurveFormatD4nK8uC7u = 9,
    CurveFormatD3K16uC16u = 10,
    CurveFormatD3K8uC8u = 11
};

// The header record type of a format index, or null when the index is not a format.
const kovalt_member_definition* CurveFormatType(int formatIndex);
// The index of a format's header record type, or -1 (type equality, then structural match).
int CurveFormatIndexOf(const kovalt_member_definition* formatType);
// "DaK32fC32f" and so on; null for an invalid index.
const char* CurveFormatName(int formatIndex);
// The format's index found by name ("D3K16uC16u"), or -1.
int CurveFormatIndexByName(const char* name);
// How many distinct knot times a curve of the format can hold: the quantised formats store
// knots as 256 or 65536 levels over the curve; 0 for formats without such a limit.
int CurveFormatKnotTimeCount(int formatIndex);

// Generic operations; an invalid curve answers 0 / false.
int CurveFormatOf(const curve2& curve); // -1 when the type is not a curve format
int CurveDegreeOf(const curve2& curve);
int CurveKnotCountOf(const curve2& curve);
int CurveDimensionOf(const curve2& curve);
bool CurveUsesKeyframes(const curve2& curve);
bool CurveIsIdentityValue(const curve2& curve);
bool CurveHoldsConstant(const curve2& curve);
// Index of the first knot greater than `time`; the last index when none is.
int CurveKnotSearch(const curve2& curve, float time);
int CurveKnotSearchWithHint(const curve2& curve, float time, int hint);
// Decodes `count` knots from `firstKnot` into `knots` and their controls (count * dimension
// values) into `controls`; either output may be null. Identity curves copy `identityValue`.
void CurveReadKnots(const curve2& curve, int firstKnot, int count, float* knots, float* controls,
                    const float* identityValue);
float CurveKnotValue(const curve2& curve, int knotIndex);
// v'[i] = v[order[i]] * scales[i] + offsets[i] for every control vector; quantised data keeps
// its stored integers where the format allows (see the format notes in kovalt_curve.cpp).
void CurveRemapControls(curve2& curve, const float* scales, const float* offsets, const int* order);
// Bytes of the data block a curve refers to (header and arrays).
int64_t CurveDataSize(const curve2& curve);

struct curve_builder {
    bool Owned;
    const kovalt_member_definition* FormatType;
    int FormatIndex;
    int Degree;
    int Dimension;
    int KnotCount;
    const float* Knots;    // borrowed
    const float* Controls; // borrowed
    const curve2* SourceCurve;
};

void CurveBuilderInit(curve_builder* builder, const kovalt_member_definition* formatType,
                      int degree, int dimension, int knotCount);
void CurveBuilderInitFrom(curve_builder* builder, const curve2& source);
curve_builder* CurveBuilderCreate(const kovalt_member_definition* formatType, int degree,
                                  int dimension, int knotCount);
void CurveBuilderSetKnots(curve_builder* builder, const float* knots);
void CurveBuilderSetControls(curve_builder* builder, const float* controls);
int64_t CurveBuilderResultSize(const curve_builder* builder);
// Lays the curve out in `memory` (CurveBuilderResultSize bytes, pointer-aligned) and points
// `destination` at it; releases an owned builder. Null after a logged failure.
curve2* CurveBuilderWrite(curve_builder* builder, curve2* destination, void* memory);
void CurveBuilderRelease(curve_builder* builder);

// Quantisation arithmetic shared by the encoders, exposed for the fitter and for tests.
// The knot scale actually used by a "Trunc" format: the float of the upper 16 bits of
// `levels` / `lastKnot`.
uint16_t TruncatedKnotScaleBits(float levels, float lastKnot);
float KnotScaleFromTruncatedBits(uint16_t bits);

struct quaternion_table_entry {
    float Scale;
    float Offset;
};
// The 16 scale/offset entries of the normalised-quaternion formats.
quaternion_table_entry QuaternionTableEntry(int entry);
// The entry chosen for a component ranging over [minimum, maximum].
int ChooseQuaternionTableEntry(float minimum, float maximum);

} // namespace kovalt
