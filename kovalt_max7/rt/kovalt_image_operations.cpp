#include "kovalt_max7/rt/kovalt_image_operations.h"

#include "kovalt_max7/rt/kovalt_byte_lanes.h"

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kovalt {

// ---- Resampling ----------------------------------------------------------------------------

namespace {

double FilterSupport(int Filter) {
    static const double Supports[] = {2.0, 1.0, 0.5};
    return Supports[Filter];
}

double FilterWeight(int Filter, double X) {
    double A = std::fabs(X);
    switch (Filter) {
    case MitchellFilter:
        if (A < 1.0) {
            return (7.0 / 6.0) * A * A * A - 2.0 * A * A + 8.0 / 9.0;
        }
        if (A < 2.0) {
            return -(7.0 / 18.0) * A * A * A + 2.0 * A * A - (10.0 / 3.0) * A + 16.0 / 9.0;
        }
        return 0.0;
    case TentFilter:
        return A < 1.0 ? 1.0 - A : 0.0;
    default:
        return (X > -0.5 && X <= 0.5) ? 1.0 : 0.0;
    }
}

// Reflects an index into [0, Size - 1] about the edge: -1 is 0, Size is Size - 1 (pixel
// centres one pixel beyond the edge mirror the edge pixel itself).
int MirrorAboutEdge(int Index, int Size) {
    int Period = 2 * Size;
    int J = Index % Period;
    J = J < 0 ? J + Period : J;
    return J < Size ? J : Period - 1 - J;
}

// Reflects an index into [0, Size - 1] without repeating the edge sample.
int MirrorIndex(int Index, int Size) {
    if (Index < 0) {
        return (-Index) % Size;
    }
    if (Index >= Size) {
        return Size - 1 - ((Index - Size + 1) % Size);
    }
    return Index;
}

} // namespace

bool BuildResampleAxis(int Filter, int DestSize, int SourceSize, resample_axis* Axis,
                       resample_alignment Alignment) {
    *Axis = {};
    if (Filter < 0 || Filter > 2 || DestSize <= 0 || SourceSize <= 0) {
        return false;
    }
    bool Centres = Alignment == ResamplePixelCentres;
    double Support = FilterSupport(Filter);
    double Scale = (Centres || DestSize == 1 || SourceSize == 1)
                       ? double(DestSize) / SourceSize
                       : double(DestSize - 1) / double(SourceSize - 1);
    bool Shrinking = Scale < 1.0;
    // How far from its centre a sample reaches, in source samples.
    double Reach = Shrinking ? Support / Scale : Support;
    int TableWidth = Shrinking ? int(std::ceil(2.0 * Support / Scale + 1.0))
                               : int(std::floor(2.0 * Support + 1.0));

    Axis->SampleCount = DestSize;
    Axis->TableWidth = TableWidth;
    Axis->TapCounts = KOVALT_ALLOCATE_ARRAY(DestSize, int32_t);
    Axis->Taps = KOVALT_ALLOCATE_ARRAY(int64_t(DestSize) * TableWidth, resample_tap);
    if (!Axis->TapCounts || !Axis->Taps) {
        FreeResampleAxis(Axis);
        return false;
    }

    for (int Sample = 0; Sample < DestSize; ++Sample) {
        double Centre = Centres ? (Sample + 0.5) / Scale - 0.5 : Sample / Scale;
        int First = int(std::ceil(Centre - Reach));
        int Last = int(std::floor(Centre + Reach));
        resample_tap* Taps = Axis->Taps + int64_t(Sample) * TableWidth;
        int Count = 0;
        double Sum = 0.0;
        for (int J = First; J <= Last && Count < TableWidth; ++J, ++Count) {
            double Distance = Shrinking ? Scale * (Centre - J) : Centre - J;
            double Weight = FilterWeight(Filter, Distance);
            Sum += Weight;
            Taps[Count].Weight = float(Weight);
            Taps[Count].SourceIndex =
                Centres ? MirrorAboutEdge(J, SourceSize) : MirrorIndex(J, SourceSize);
        }
        if (Sum != 0.0) {
            for (int Tap = 0; Tap < Count; ++Tap) {
                Taps[Tap].Weight =
                    float(FilterWeight(Filter, Shrinking ? Scale * (Centre - (First + Tap))
                                                         : Centre - (First + Tap)) /
                          Sum);
            }
        }
        Axis->TapCounts[Sample] = Count;
    }
    return true;
}

void FreeResampleAxis(resample_axis* Axis) {
    KOVALT_DEALLOCATE(Axis->TapCounts);
    KOVALT_DEALLOCATE(Axis->Taps);
    *Axis = {};
}

namespace {

struct float4 {
    float V[4];
};

uint8_t RoundChannel(float Value) {
    if (!(Value > 0.0f)) {
        return 0;
    }
    if (Value >= 254.5f) {
        return 255;
    }
    return uint8_t(int(Value + 0.5f));
}

const float* ByteToFloat() {
    static const struct table {
        float Values[256];
        table() {
            for (int I = 0; I < 256; ++I) {
                Values[I] = float(I);
            }
        }
    } Table;
    return Table.Values;
}

} // namespace

void ResampleImage(int Filter, int SourceWidth, int SourceHeight, int SourceStride,
                   const uint8_t* SourcePixels, int DestWidth, int DestHeight, int DestStride,
                   uint8_t* DestPixels, resample_alignment Alignment) {
    if (Filter < 0 || Filter > 2) {
        KOVALT_LOG_ERROR(LogCategoryTexture, "Invalid pixel filter specified (%d)", Filter);
        return;
    }
    if (SourceWidth <= 0 || SourceHeight <= 0 || DestWidth <= 0 || DestHeight <= 0) {
        return;
    }
    resample_axis Across = {}, Down = {};
    bool Built = BuildResampleAxis(Filter, DestWidth, SourceWidth, &Across, Alignment) &&
                 BuildResampleAxis(Filter, DestHeight, SourceHeight, &Down, Alignment);
    float4* Column = Built ? KOVALT_ALLOCATE_ARRAY(SourceHeight, float4) : nullptr;
    if (Column) {
        const float* AsFloat = ByteToFloat();
        for (int X = 0; X < DestWidth; ++X) {
            const resample_tap* RowTaps = Across.Taps + int64_t(X) * Across.TableWidth;
            int RowTapCount = Across.TapCounts[X];
            // Every source row filtered horizontally at this column.
            for (int Y = 0; Y < SourceHeight; ++Y) {
                const uint8_t* Row = SourcePixels + int64_t(Y) * SourceStride;
                float R = 0, G = 0, B = 0, A = 0;
                for (int Tap = 0; Tap < RowTapCount; ++Tap) {
                    const uint8_t* Pixel = Row + 4 * RowTaps[Tap].SourceIndex;
                    float W = RowTaps[Tap].Weight;
                    R += W * AsFloat[Pixel[0]];
                    G += W * AsFloat[Pixel[1]];
                    B += W * AsFloat[Pixel[2]];
                    A += W * AsFloat[Pixel[3]];
                }
                Column[Y] = {{R, G, B, A}};
            }
            // Then the column filtered vertically for every destination row.
            for (int Y = 0; Y < DestHeight; ++Y) {
                const resample_tap* ColumnTaps = Down.Taps + int64_t(Y) * Down.TableWidth;
                int ColumnTapCount = Down.TapCounts[Y];
                float R = 0, G = 0, B = 0, A = 0;
                for (int Tap = 0; Tap < ColumnTapCount; ++Tap) {
                    const float4& Value = Column[ColumnTaps[Tap].SourceIndex];
                    float W = ColumnTaps[Tap].Weight;
                    R += W * Value.V[0];
                    G += W * Value.V[1];
                    B += W * Value.V[2];
                    A += W * Value.V[3];
                }
                uint8_t* Out = DestPixels + int64_t(Y) * DestStride + 4 * X;
                Out[0] = RoundChannel(R);
                Out[1] = RoundChannel(G);
                Out[2] = RoundChannel(B);
                Out[3] = RoundChannel(A);
            }
        }
    }
    KOVALT_DEALLOCATE(Column);
    FreeResampleAxis(&Across);
    FreeResampleAxis(&Down);
}

// ---- S3TC ----------------------------------------------------------------------------------

namespace {

// Lookup tables of the encoders, built once on first use.
struct s3tc_tables {
    uint8_t AbsoluteValue[511]; // |k| for k in -255..255, at k + 255
    uint8_t Third[768];         // k / 3
    uint8_t Times17[16];        // 4-bit alpha expanded to 8 bits

    s3tc_tables() {
        for (int K = -255; K <= 255; ++K) {
            AbsoluteValue[K + 255] = uint8_t(K < 0 ? -K : K);
        }
        for (int K = 0; K < 768; ++K) {
            Third[K] = uint8_t(K / 3);
        }
        for (int K = 0; K < 16; ++K) {
            Times17[K] = uint8_t(K * 17);
        }
    }
};

const s3tc_tables& Tables() {
    static const s3tc_tables Built;
    return Built;
}

inline int Distance(const s3tc_tables& T, int A, int B) {
    return T.AbsoluteValue[A - B + 255];
}

// Sixteen byte lanes, one per pixel of a block, with the few operations the colour searches
// need. Distances in 5-6-5 units are at most 125 summed over the three channels, so they fit
// a byte; 255 marks "no such palette entry" and saturates.
#if defined(__SSE2__)
using lanes = __m128i;
inline lanes LoadLanes(const uint8_t* P) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(P));
}
inline void StoreLanes(uint8_t* P, lanes A) {
    _mm_store_si128(reinterpret_cast<__m128i*>(P), A);
}
inline lanes Broadcast(int V) {
    return _mm_set1_epi8(char(V));
}
inline lanes AbsoluteDifference(lanes A, lanes B) {
    return _mm_or_si128(_mm_subs_epu8(A, B), _mm_subs_epu8(B, A));
}
inline lanes AddSaturated(lanes A, lanes B) {
    return _mm_adds_epu8(A, B);
}
inline lanes Minimum(lanes A, lanes B) {
    return _mm_min_epu8(A, B);
}
inline lanes Masked(lanes A, lanes Mask) {
    return _mm_and_si128(A, Mask);
}
inline lanes Equal(lanes A, lanes B) {
    return _mm_cmpeq_epi8(A, B);
}
inline lanes SubtractSaturated(lanes A, lanes B) {
    return _mm_subs_epu8(A, B);
}
// Lanes of A where Mask is set, of B elsewhere.
inline lanes Select(lanes Mask, lanes A, lanes B) {
    return _mm_or_si128(_mm_and_si128(Mask, A), _mm_andnot_si128(Mask, B));
}
// Bit Bit (0 to 6) of every lane, lane 0 in bit 0.
inline uint32_t LaneBits(lanes A, int Bit) {
    return uint32_t(_mm_movemask_epi8(_mm_sll_epi16(A, _mm_cvtsi32_si128(7 - Bit)))) & 0xFFFF;
}
inline int LaneMinimum(lanes A) {
    return MinimumByte(A);
}
inline int LaneMaximum(lanes A) {
    return MaximumByte(A);
}
inline int LaneSum(lanes A) {
    __m128i Sums = _mm_sad_epu8(A, _mm_setzero_si128());
    return _mm_cvtsi128_si32(_mm_add_epi32(Sums, _mm_srli_si128(Sums, 8)));
}
#else
struct lanes {
    uint8_t V[16];
};
template <typename F> inline lanes EachLane(lanes A, lanes B, F Op) {
    lanes R;
    for (int I = 0; I < 16; ++I) {
        R.V[I] = uint8_t(Op(A.V[I], B.V[I]));
    }
    return R;
}
inline lanes LoadLanes(const uint8_t* P) {
    lanes R;
    std::memcpy(R.V, P, 16);
    return R;
}
inline void StoreLanes(uint8_t* P, lanes A) {
    std::memcpy(P, A.V, 16);
}
inline lanes Broadcast(int V) {
    lanes R;
    std::memset(R.V, V, 16);
    return R;
}
inline lanes AbsoluteDifference(lanes A, lanes B) {
    return EachLane(A, B, [](int X, int Y) { return X > Y ? X - Y : Y - X; });
}
inline lanes AddSaturated(lanes A, lanes B) {
    return EachLane(A, B, [](int X, int Y) { return X + Y > 255 ? 255 : X + Y; });
}
inline lanes Minimum(lanes A, lanes B) {
    return EachLane(A, B, [](int X, int Y) { return X < Y ? X : Y; });
}
inline lanes Masked(lanes A, lanes Mask) {
    return EachLane(A, Mask, [](int X, int Y) { return X & Y; });
}
inline lanes Equal(lanes A, lanes B) {
    return EachLane(A, B, [](int X, int Y) { return X == Y ? 0xFF : 0; });
}
inline lanes SubtractSaturated(lanes A, lanes B) {
    return EachLane(A, B, [](int X, int Y) { return X > Y ? X - Y : 0; });
}
inline lanes Select(lanes Mask, lanes A, lanes B) {
    lanes R;
    for (int I = 0; I < 16; ++I) {
        R.V[I] = Mask.V[I] ? A.V[I] : B.V[I];
    }
    return R;
}
inline uint32_t LaneBits(lanes A, int Bit) {
    uint32_t Bits = 0;
    for (int I = 0; I < 16; ++I) {
        Bits |= uint32_t((A.V[I] >> Bit) & 1) << I;
    }
    return Bits;
}
inline int LaneMinimum(lanes A) {
    int M = 255;
    for (int I = 0; I < 16; ++I) {
        M = A.V[I] < M ? A.V[I] : M;
    }
    return M;
}
inline int LaneMaximum(lanes A) {
    int M = 0;
    for (int I = 0; I < 16; ++I) {
        M = A.V[I] > M ? A.V[I] : M;
    }
    return M;
}
inline int LaneSum(lanes A) {
    int Sum = 0;
    for (int I = 0; I < 16; ++I) {
        Sum += A.V[I];
    }
    return Sum;
}
#endif

// Sum over the pixels that take part of the distance to the nearest of four levels. This is
// the sum over the distinct colours of count x distance, the form the searches are defined in.
inline int NearestSum(lanes D0, lanes D1, lanes D2, lanes D3, lanes Mask) {
    return LaneSum(Masked(Minimum(Minimum(D0, D1), Minimum(D2, D3)), Mask));
}

#if !defined(__SSE2__)
uint32_t ReadPixel(const uint8_t* Pixels, int Stride, int Index) {
    const uint8_t* P = Pixels + int64_t(Index >> 2) * Stride + 4 * (Index & 3);
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
#endif

void Write16(uint8_t* Out, uint32_t Value) {
    Out[0] = uint8_t(Value);
    Out[1] = uint8_t(Value >> 8);
}

void Write32(uint8_t* Out, uint32_t Value) {
    Write16(Out, Value);
    Write16(Out + 2, Value >> 16);
}

void WriteColourBlock(uint8_t* Block, uint32_t Colour0, uint32_t Colour1, uint32_t Indices) {
    Write16(Block, Colour0);
    Write16(Block + 2, Colour1);
    Write32(Block + 4, Indices);
}

uint32_t Pack565(int R, int G, int B) {
    return uint32_t(R << 11 | G << 5 | B);
}

// The quantised colours of a block: per pixel (lanes), and the first distinct values met.
// The encoders only tell one, two, or three and more distinct colours apart.
struct block_colours {
    alignas(16) uint8_t Channel[3][16]; // R5, G6, B5 of every pixel (used where Included)
    alignas(16) uint8_t Included[16];   // 0xFF for the pixels that take part, else 0
    uint16_t PixelKey[16];              // 5-6-5 value of every pixel
    uint16_t Keys[2];                   // the first two distinct 5-6-5 values
    int Count = 0;                      // distinct values, counted up to 3
};

// Counts the distinct keys among the included pixels (up to 3) and keeps the first two.
void CountDistinct(block_colours* C) {
    C->Count = 0;
    for (int Index = 0; Index < 16 && C->Count < 3; ++Index) {
        if (!C->Included[Index]) {
            continue;
        }
        uint16_t Key = C->PixelKey[Index];
        if (C->Count == 0 || (Key != C->Keys[0] && (C->Count == 1 || Key != C->Keys[1]))) {
            if (C->Count < 2) {
                C->Keys[C->Count] = Key;
            }
            ++C->Count;
        }
    }
}

// Quantises the pixels; those with alpha below MinimumAlpha take no part.
void CollectColours(const uint8_t* Pixels, int Stride, int MinimumAlpha, block_colours* C) {
#if defined(__SSE2__)
    __m128i R[4], G[4], B[4], In[4];
    const __m128i Five = _mm_set1_epi32(0x1F), Six = _mm_set1_epi32(0x3F);
    const __m128i Threshold = _mm_set1_epi32(MinimumAlpha - 1);
    for (int Row = 0; Row < 4; ++Row) {
        __m128i P =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pixels + int64_t(Row) * Stride));
        R[Row] = _mm_and_si128(_mm_srli_epi32(P, 3), Five);
        G[Row] = _mm_and_si128(_mm_srli_epi32(P, 10), Six);
        B[Row] = _mm_and_si128(_mm_srli_epi32(P, 19), Five);
        In[Row] = _mm_cmpgt_epi32(_mm_srli_epi32(P, 24), Threshold);
    }
    auto PackBytes = [](const __m128i* V) {
        return _mm_packus_epi16(_mm_packs_epi32(V[0], V[1]), _mm_packs_epi32(V[2], V[3]));
    };
    _mm_store_si128(reinterpret_cast<__m128i*>(C->Channel[0]), PackBytes(R));
    _mm_store_si128(reinterpret_cast<__m128i*>(C->Channel[1]), PackBytes(G));
    _mm_store_si128(reinterpret_cast<__m128i*>(C->Channel[2]), PackBytes(B));
    _mm_store_si128(reinterpret_cast<__m128i*>(C->Included),
                    _mm_packs_epi16(_mm_packs_epi32(In[0], In[1]), _mm_packs_epi32(In[2], In[3])));
    for (int Half = 0; Half < 2; ++Half) {
        // Keys reach 0xFFFF: pack them offset by 0x8000 through the signed saturation.
        const __m128i Bias = _mm_set1_epi32(0x8000);
        __m128i Keys[2];
        for (int Row = 0; Row < 2; ++Row) {
            int I = 2 * Half + Row;
            __m128i Key =
                _mm_or_si128(_mm_or_si128(_mm_slli_epi32(R[I], 11), _mm_slli_epi32(G[I], 5)), B[I]);
            Keys[Row] = _mm_sub_epi32(Key, Bias);
        }
        __m128i Packed =
            _mm_xor_si128(_mm_packs_epi32(Keys[0], Keys[1]), _mm_set1_epi16(int16_t(0x8000)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(C->PixelKey + 8 * Half), Packed);
    }
#else
    for (int Index = 0; Index < 16; ++Index) {
        uint32_t Pixel = ReadPixel(Pixels, Stride, Index);
        int R = (Pixel & 0xFF) >> 3, G = ((Pixel >> 8) & 0xFF) >> 2,
            B = ((Pixel >> 16) & 0xFF) >> 3;
        C->Channel[0][Index] = uint8_t(R);
        C->Channel[1][Index] = uint8_t(G);
        C->Channel[2][Index] = uint8_t(B);
        C->Included[Index] = int(Pixel >> 24) >= MinimumAlpha ? 0xFF : 0;
        C->PixelKey[Index] = uint16_t(Pack565(R, G, B));
    }
#endif
    CountDistinct(C);
}

// Chooses the low and high candidates of one channel from its range [Low, High].
void RefineEndpoints(const s3tc_tables& T, const block_colours& C, int Ch, int Low, int High,
                     int Limit, int* OutLow, int* OutHigh) {
    if (High - Low < 2) {
        *OutLow = Low;
        *OutHigh = High;
        return;
    }
    if (High - Low == 2) {
        if (Low < Limit - 3) {
            High = Low + 3;
        } else {
            Low = Limit - 3;
            High = Limit;
        }
    }
    const int Pairs[6][2] = {{Low, Low + 1},      {Low, High - 1}, {Low, High},
                             {Low + 1, High - 1}, {Low + 1, High}, {High - 1, High}};
    lanes Values = LoadLanes(C.Channel[Ch]);
    lanes Mask = LoadLanes(C.Included);
    int Best = INT_MAX;
    *OutLow = Low;
    *OutHigh = Low + 1;
    for (const auto& Pair : Pairs) {
        int G = Pair[0], H = Pair[1];
        // Whole sums: they pick the same pair as sums that give up once they reach Best.
        int Error = NearestSum(AbsoluteDifference(Values, Broadcast(G)),
                               AbsoluteDifference(Values, Broadcast(T.Third[2 * G + H])),
                               AbsoluteDifference(Values, Broadcast(T.Third[G + 2 * H])),
                               AbsoluteDifference(Values, Broadcast(H)), Mask);
        if (Error < Best) {
            Best = Error;
            *OutLow = G;
            *OutHigh = H;
            if (Best == 0) {
                break;
            }
        }
    }
}

struct channel_candidates {
    int Low[3], High[3]; // red, green, blue
};

void ChannelCandidates(const s3tc_tables& T, const block_colours& C, channel_candidates* Out) {
    const int Limits[3] = {31, 63, 31};
    lanes Mask = LoadLanes(C.Included);
    for (int Ch = 0; Ch < 3; ++Ch) {
        lanes Values = LoadLanes(C.Channel[Ch]);
        int Low = LaneMinimum(Select(Mask, Values, Broadcast(255)));
        int High = LaneMaximum(Masked(Values, Mask));
        RefineEndpoints(T, C, Ch, Low, High, Limits[Ch], &Out->Low[Ch], &Out->High[Ch]);
    }
}

// The endpoints of a combination, per channel (red, green, blue).
struct endpoints {
    int C0[3], C1[3];
};

uint32_t PackEndpoint(const int* C) {
    return Pack565(C[0], C[1], C[2]);
}

// Distances of every pixel to the palette entries of one channel, for each of the four ways
// the channel takes its two endpoints from the low and high candidates (way bit 1: colour0
// takes the high one, bit 0: colour1 does).
struct block_distances {
    alignas(16) uint8_t Lanes[3][4][4][16]; // [channel][way][entry][pixel]
};

void ComputeDistances(const s3tc_tables& T, const block_colours& C, const channel_candidates& Cand,
                      bool ThreeColour, block_distances* Out) {
    for (int Ch = 0; Ch < 3; ++Ch) {
        lanes Values = LoadLanes(C.Channel[Ch]);
        int Low = Cand.Low[Ch], High = Cand.High[Ch];
        // A channel's palette takes at most four values whichever way round the endpoints
        // are: low, high and the two thirds (or the midpoint) between them.
        lanes ToLow = AbsoluteDifference(Values, Broadcast(Low));
        lanes ToHigh = AbsoluteDifference(Values, Broadcast(High));
        lanes Missing = Broadcast(255);
        lanes NearLow, NearHigh;
        if (ThreeColour) {
            NearLow = NearHigh = AbsoluteDifference(Values, Broadcast((Low + High) >> 1));
        } else {
            NearLow = AbsoluteDifference(Values, Broadcast(T.Third[2 * Low + High]));
            NearHigh = AbsoluteDifference(Values, Broadcast(T.Third[Low + 2 * High]));
        }
        // Entries colour0, colour1, then the in-between values nearer colour0 first.
        const lanes Ways[4][4] = {
            {ToLow, ToLow, ToLow, ThreeColour ? Missing : ToLow},
            {ToLow, ToHigh, NearLow, ThreeColour ? Missing : NearHigh},
            {ToHigh, ToLow, NearHigh, ThreeColour ? Missing : NearLow},
            {ToHigh, ToHigh, ToHigh, ThreeColour ? Missing : ToHigh},
        };
        for (int Way = 0; Way < 4; ++Way) {
            for (int E = 0; E < 4; ++E) {
                StoreLanes(Out->Lanes[Ch][Way][E], Ways[Way][E]);
            }
        }
    }
}

struct combination {
    endpoints Ends;
    int8_t Ways[3];
};

// The channel ways of combination K. In four-colour mode bits 0, 2, 4 choose colour1's red,
// green, blue and bits 1, 3, 5 colour0's; three-colour mode mirrors the roles.
struct combination_ways {
    int8_t Ways[2][64][3]; // [three-colour][K][channel]
    constexpr combination_ways() : Ways() {
        for (int Mode = 0; Mode < 2; ++Mode) {
            for (int K = 0; K < 64; ++K) {
                for (int Ch = 0; Ch < 3; ++Ch) {
                    int EvenBit = (K >> (2 * Ch)) & 1;
                    int OddBit = (K >> (2 * Ch + 1)) & 1;
                    int Colour0High = Mode ? EvenBit : OddBit;
                    int Colour1High = Mode ? OddBit : EvenBit;
                    Ways[Mode][K][Ch] = int8_t(Colour0High << 1 | Colour1High);
                }
            }
        }
    }
};
constexpr combination_ways CombinationWays;

combination MakeCombination(const int8_t* Ways, const channel_candidates& Cand) {
    combination Out;
    for (int Ch = 0; Ch < 3; ++Ch) {
        Out.Ways[Ch] = Ways[Ch];
        Out.Ends.C0[Ch] = (Ways[Ch] & 2) ? Cand.High[Ch] : Cand.Low[Ch];
        Out.Ends.C1[Ch] = (Ways[Ch] & 1) ? Cand.High[Ch] : Cand.Low[Ch];
    }
    return Out;
}

// The combinations worth trying, in order, for each mode and each set of channels whose low
// and high candidates differ (bit 0 red, 1 green, 2 blue). A combination is admitted when
// colour0 >= colour1 (four-colour mode) or colour1 >= colour0 (three-colour mode), comparing
// red, then green, then blue. A channel without spread gives the same colours whichever way it
// is taken; of such twins only the first in order can win, so the others are left out.
struct admitted_combinations {
    int8_t K[2][8][64];
    int8_t Count[2][8];
    constexpr admitted_combinations() : K(), Count() {
        for (int Mode = 0; Mode < 2; ++Mode) {
            for (int Spread = 0; Spread < 8; ++Spread) {
                int N = 0;
                for (int Combination = 0; Combination < 64; ++Combination) {
                    int Order = 0;
                    bool Twin = false;
                    for (int Ch = 0; Ch < 3; ++Ch) {
                        int Way = CombinationWays.Ways[Mode][Combination][Ch];
                        bool Spreads = (Spread >> Ch) & 1;
                        Twin = Twin || (!Spreads && Way != 0);
                        // colour0 - colour1 in this channel: way 2 high/low, way 1 low/high.
                        int Sign = !Spreads ? 0 : Way == 2 ? 1 : Way == 1 ? -1 : 0;
                        Order = Order != 0 ? Order : Sign;
                    }
                    bool Admitted = Mode ? Order <= 0 : Order >= 0;
                    if (Admitted && !Twin) {
                        K[Mode][Spread][N++] = int8_t(Combination);
                    }
                }
                Count[Mode][Spread] = int8_t(N);
            }
        }
    }
};
constexpr admitted_combinations AdmittedCombinations;

// Tries the admitted combinations in order and keeps the first with the smallest error; an
// error of 0 ends the search. Each sum is computed whole, which picks the same combination as
// sums abandoned once they reach the best so far.
int SearchCombinations(const block_colours& C, const block_distances& D,
                       const channel_candidates& Cand, bool ThreeColour, combination* Best) {
    // Bit per channel (red, green, blue) whose candidates differ.
    int Spread = (Cand.High[0] > Cand.Low[0] ? 1 : 0) | (Cand.High[1] > Cand.Low[1] ? 2 : 0) |
                 (Cand.High[2] > Cand.Low[2] ? 4 : 0);
    int Mode = ThreeColour ? 1 : 0;
    // Red plus green distances for every pair of ways.
    alignas(16) uint8_t RedGreen[4][4][4][16]; // [red way][green way][entry][pixel]
    for (int WR = 0; WR < 4; ++WR) {
        for (int WG = 0; WG < 4; ++WG) {
            for (int E = 0; E < 4; ++E) {
                StoreLanes(RedGreen[WR][WG][E], AddSaturated(LoadLanes(D.Lanes[0][WR][E]),
                                                             LoadLanes(D.Lanes[1][WG][E])));
            }
        }
    }
    lanes Mask = LoadLanes(C.Included);
    const int8_t(*Ways)[3] = CombinationWays.Ways[Mode];
    const int8_t* Order = AdmittedCombinations.K[Mode][Spread];
    int BestError = INT_MAX;
    int BestK = Order[0];
    for (int N = 0; N < AdmittedCombinations.Count[Mode][Spread]; ++N) {
        const int8_t* W = Ways[Order[N]];
        lanes Sums[4];
        for (int E = 0; E < 4; ++E) {
            Sums[E] =
                AddSaturated(LoadLanes(RedGreen[W[0]][W[1]][E]), LoadLanes(D.Lanes[2][W[2]][E]));
        }
        int Error = NearestSum(Sums[0], Sums[1], Sums[2], Sums[3], Mask);
        if (Error < BestError) {
            BestError = Error;
            BestK = Order[N];
            if (BestError == 0) {
                break;
            }
        }
    }
    *Best = MakeCombination(Ways[BestK], Cand);
    return BestError;
}

// Index bits of every pixel: the nearest palette entry (the lower code on equal distances),
// or Missing for a pixel that takes no part.
uint32_t PaletteIndices(const block_colours& C, const block_distances& D, const int8_t* Ways,
                        uint32_t Missing) {
    lanes Sums[4];
    for (int E = 0; E < 4; ++E) {
        Sums[E] = AddSaturated(
            AddSaturated(LoadLanes(D.Lanes[0][Ways[0]][E]), LoadLanes(D.Lanes[1][Ways[1]][E])),
            LoadLanes(D.Lanes[2][Ways[2]][E]));
    }
    lanes Nearest = Minimum(Minimum(Sums[0], Sums[1]), Minimum(Sums[2], Sums[3]));
    lanes Codes = Broadcast(3);
    for (int E = 2; E >= 0; --E) {
        Codes = Select(Equal(Sums[E], Nearest), Broadcast(E), Codes);
    }
    Codes = Select(LoadLanes(C.Included), Codes, Broadcast(int(Missing)));
    return SpreadBits(LaneBits(Codes, 0)) | SpreadBits(LaneBits(Codes, 1)) << 1;
}

// Code 0 for the pixels of colour Code0Key, 1 for the other included pixels, Missing for the
// rest.
uint32_t EndpointIndices(const block_colours& C, int Code0Key, uint32_t Missing) {
    uint32_t Indices = 0;
    for (int Index = 0; Index < 16; ++Index) {
        uint32_t Code = !C.Included[Index] ? Missing : (C.PixelKey[Index] == Code0Key ? 0u : 1u);
        Indices |= Code << (2 * Index);
    }
    return Indices;
}

constexpr uint32_t AllCodes(uint32_t Code) {
    return Code * 0x55555555u;
}

// Three or more colours: refine each channel's range, then search the combinations.
int EncodeSearchedBlock(const s3tc_tables& T, const block_colours& C, bool ThreeColour,
                        uint32_t Missing, uint8_t* Block) {
    channel_candidates Cand;
    ChannelCandidates(T, C, &Cand);
    block_distances D;
    ComputeDistances(T, C, Cand, ThreeColour, &D);
    combination Best = {};
    int Error = SearchCombinations(C, D, Cand, ThreeColour, &Best);
    WriteColourBlock(Block, PackEndpoint(Best.Ends.C0), PackEndpoint(Best.Ends.C1),
                     PaletteIndices(C, D, Best.Ways, Missing));
    return Error;
}

int EncodeFourColourBlock(const s3tc_tables& T, const block_colours& C, uint8_t* Block) {
    if (C.Count == 1) {
        uint32_t Colour = C.Keys[0];
        if (Colour == 0) {
            WriteColourBlock(Block, 0xFFFF, 0, AllCodes(1));
        } else {
            WriteColourBlock(Block, Colour, 0, AllCodes(0));
        }
        return 0;
    }
    if (C.Count == 2) {
        int Larger = C.Keys[0] > C.Keys[1] ? C.Keys[0] : C.Keys[1];
        int Smaller = C.Keys[0] > C.Keys[1] ? C.Keys[1] : C.Keys[0];
        WriteColourBlock(Block, Larger, Smaller, EndpointIndices(C, Larger, 0));
        return 0;
    }
    return EncodeSearchedBlock(T, C, false, 0, Block);
}

} // namespace

int EncodeColourBlock(const uint8_t* Pixels, int Stride, uint8_t* Block) {
    const s3tc_tables& T = Tables();
    block_colours Colours;
    CollectColours(Pixels, Stride, 0, &Colours);
    return EncodeFourColourBlock(T, Colours, Block);
}

int EncodeColourAlphaBlock(const uint8_t* Pixels, int Stride, uint8_t* Block) {
    const s3tc_tables& T = Tables();
    block_colours Colours;
    CollectColours(Pixels, Stride, 128, &Colours);
    bool AllOpaque = true;
    for (int Index = 0; Index < 16; ++Index) {
        AllOpaque = AllOpaque && Colours.Included[Index];
    }
    if (AllOpaque) {
        return EncodeFourColourBlock(T, Colours, Block);
    }
    const uint32_t Transparent = 3;
    if (Colours.Count <= 1) {
        uint32_t Colour = Colours.Count == 1 ? Colours.Keys[0] : 0;
        if (Colour == 0) {
            WriteColourBlock(Block, 0, 0xFFFF, EndpointIndices(Colours, 0, Transparent));
        } else {
            // The only colour sits at code 1.
            WriteColourBlock(Block, 0, Colour, EndpointIndices(Colours, -1, Transparent));
        }
        return 0;
    }
    if (Colours.Count == 2) {
        int Larger = Colours.Keys[0] > Colours.Keys[1] ? Colours.Keys[0] : Colours.Keys[1];
        int Smaller = Colours.Keys[0] > Colours.Keys[1] ? Colours.Keys[1] : Colours.Keys[0];
        WriteColourBlock(Block, Smaller, Larger, EndpointIndices(Colours, Smaller, Transparent));
        return 0;
    }
    return EncodeSearchedBlock(T, Colours, true, Transparent, Block);
}
namespace {

struct alpha_codes {
    int Values[8];
};

void EightValueCodes(int Alpha0, int Alpha1, alpha_codes* Codes) {
    Codes->Values[0] = Alpha0;
    Codes->Values[1] = Alpha1;
    for (int K = 1; K <= 6; ++K) {
        Codes->Values[1 + K] = ((7 - K) * Alpha0 + K * Alpha1) / 7;
    }
}

void SixValueCodes(int Alpha0, int Alpha1, alpha_codes* Codes) {
    Codes->Values[0] = Alpha0;
    Codes->Values[1] = Alpha1;
    for (int K = 1; K <= 4; ++K) {
        Codes->Values[1 + K] = ((5 - K) * Alpha0 + K * Alpha1) / 5;
    }
    Codes->Values[6] = 0;
    Codes->Values[7] = 255;
}

void AlphaBlockCodes(int Alpha0, int Alpha1, alpha_codes* Codes) {
    if (Alpha0 > Alpha1) {
        EightValueCodes(Alpha0, Alpha1, Codes);
    } else {
        SixValueCodes(Alpha0, Alpha1, Codes);
    }
}

// The distinct alphas of a block, one byte lane each; Mask marks the lanes in use.
// The distinct alphas of a block, one byte lane each, with their distances to every code value
// the searches can produce (filled for the values in use).
struct distinct_alphas {
    lanes Values;
    lanes Mask; // the lanes in use
    alignas(16) uint8_t DistanceTo[256][16];

    void PrepareDistances(int First, int Last) {
        for (int V = First; V <= Last; ++V) {
            StoreLanes(DistanceTo[V], Masked(AbsoluteDifference(Values, Broadcast(V)), Mask));
        }
    }
};

// Sum over the distinct alphas of the distance to the nearest code value. The sum is taken
// whole; it picks the same candidates as a sum abandoned once it reaches the best so far.
int AlphaCodesError(const distinct_alphas& A, const alpha_codes& Codes) {
    lanes Nearest = LoadLanes(A.DistanceTo[Codes.Values[0]]);
    for (int C = 1; C < 8; ++C) {
        Nearest = Minimum(Nearest, LoadLanes(A.DistanceTo[Codes.Values[C]]));
    }
    return LaneSum(Nearest);
}

void WriteAlphaBlock(uint8_t* Block, int Alpha0, int Alpha1, const uint8_t* Alphas, int Stride) {
    alpha_codes Codes;
    AlphaBlockCodes(Alpha0, Alpha1, &Codes);
    alignas(16) uint8_t Pixels[16];
    for (int Index = 0; Index < 16; ++Index) {
        Pixels[Index] = Alphas[int64_t(Index >> 2) * Stride + 4 * (Index & 3)];
    }
    lanes Values = LoadLanes(Pixels);
    lanes Zero = Broadcast(0);
    lanes BestDistance = AbsoluteDifference(Values, Broadcast(Codes.Values[0]));
    lanes BestValue = Broadcast(Codes.Values[0]);
    lanes BestCode = Zero;
    for (int C = 1; C < 8; ++C) {
        lanes Value = Broadcast(Codes.Values[C]);
        lanes D = AbsoluteDifference(Values, Value);
        // Nearer, or as near with a lower value (differences saturate at 0 otherwise).
        lanes NotNearer = Equal(SubtractSaturated(BestDistance, D), Zero);
        lanes NotLower = Equal(SubtractSaturated(BestValue, Value), Zero);
        lanes Keep = Select(Equal(D, BestDistance), NotLower, NotNearer);
        BestCode = Select(Keep, BestCode, Broadcast(C));
        BestValue = Select(Keep, BestValue, Value);
        BestDistance = Minimum(BestDistance, D);
    }
    alignas(16) uint8_t Chosen[16];
    StoreLanes(Chosen, BestCode);
    uint64_t Indices = 0;
    for (int Index = 0; Index < 16; ++Index) {
        Indices |= uint64_t(Chosen[Index]) << (3 * Index);
    }
    Block[0] = uint8_t(Alpha0);
    Block[1] = uint8_t(Alpha1);
    for (int Byte = 0; Byte < 6; ++Byte) {
        Block[2 + Byte] = uint8_t(Indices >> (8 * Byte));
    }
}

// One family of alpha endpoint searches: low ends around Start, high ends stepping by 4 up to
// the first beyond Top. Improves Best (error, alpha0, alpha1) and reports a perfect fit.
bool SearchAlphaFamily(const distinct_alphas& Distinct, int Start, int Top, bool SixValues,
                       int* Best, int* Alpha0, int* Alpha1) {
    int FirstLow = Start == 0 ? 0 : Start - 1;
    int LastLow = Start + 1 > 255 ? 255 : Start + 1;
    for (int Low = FirstLow; Low <= LastLow; ++Low) {
        for (int High = Low + 4; High <= 255; High += 4) {
            alpha_codes Codes;
            if (SixValues) {
                SixValueCodes(Low, High, &Codes);
            } else {
                EightValueCodes(High, Low, &Codes);
            }
            int Error = AlphaCodesError(Distinct, Codes);
            if (Error < *Best) {
                *Best = Error;
                *Alpha0 = SixValues ? Low : High;
                *Alpha1 = SixValues ? High : Low;
                if (Error == 0) {
                    return true;
                }
            }
            if (High > Top) {
                break;
            }
        }
    }
    return false;
}

} // namespace

int EncodeAlphaBlock(const uint8_t* Alphas, int Stride, uint8_t* Block) {
    alignas(16) uint8_t Unique[16] = {};
    alignas(16) uint8_t InUse[16] = {};
    int Count = 0;
    int Smallest = 255, Largest = 0, SmallestInner = 256, LargestBelowTop = -1;
    uint64_t Seen[4] = {0, 0, 0, 0}; // one bit per alpha value
    for (int Index = 0; Index < 16; ++Index) {
        int Alpha = Alphas[int64_t(Index >> 2) * Stride + 4 * (Index & 3)];
        uint64_t Bit = uint64_t(1) << (Alpha & 63);
        if (!(Seen[Alpha >> 6] & Bit)) {
            Seen[Alpha >> 6] |= Bit;
            InUse[Count] = 0xFF;
            Unique[Count++] = uint8_t(Alpha);
        }
        Smallest = Alpha < Smallest ? Alpha : Smallest;
        Largest = Alpha > Largest ? Alpha : Largest;
        if (Alpha >= 2 && Alpha <= 254 && Alpha < SmallestInner) {
            SmallestInner = Alpha;
        }
        if (Alpha <= 253 && Alpha > LargestBelowTop) {
            LargestBelowTop = Alpha;
        }
    }
    if (Count == 1) {
        WriteAlphaBlock(Block, Unique[0], 0, Alphas, Stride);
        return 0;
    }
    if (Count == 2) {
        WriteAlphaBlock(Block, Unique[0], Unique[1], Alphas, Stride);
        return 0;
    }
    distinct_alphas Distinct;
    Distinct.Values = LoadLanes(Unique);
    Distinct.Mask = LoadLanes(InUse);
    // Code values lie between a candidate's ends: from one below the smallest alpha up to the
    // first high end above the largest (at most 4 more), and 0 and 255 of the six-value form.
    int FirstValue = Smallest > 0 ? Smallest - 1 : 0;
    int LastValue = Largest + 5 < 255 ? Largest + 5 : 255;
    Distinct.PrepareDistances(FirstValue, LastValue);
    Distinct.PrepareDistances(0, 0);
    Distinct.PrepareDistances(255, 255);
    int Best = INT_MAX, Alpha0 = Largest, Alpha1 = Smallest;
    bool Perfect = SearchAlphaFamily(Distinct, Smallest, Largest, false, &Best, &Alpha0, &Alpha1);
    if (!Perfect && SmallestInner < LargestBelowTop) {
        SearchAlphaFamily(Distinct, SmallestInner, LargestBelowTop, true, &Best, &Alpha0, &Alpha1);
    }
    if (Best == INT_MAX) {
        // Alphas crowded at the top (253 and up) leave both families without a candidate:
        // span them with the eight-value form.
        alpha_codes Codes;
        EightValueCodes(Alpha0, Alpha1, &Codes);
        Best = AlphaCodesError(Distinct, Codes);
    }
    WriteAlphaBlock(Block, Alpha0, Alpha1, Alphas, Stride);
    return Best;
}

int EncodeExplicitAlphaBlock(const uint8_t* Alphas, int Stride, uint8_t* Block) {
    const s3tc_tables& T = Tables();
    int Error = 0;
    for (int Row = 0; Row < 4; ++Row) {
        uint32_t Bits = 0;
        for (int Column = 0; Column < 4; ++Column) {
            int Alpha = Alphas[int64_t(Row) * Stride + 4 * Column];
            int Nibble = Alpha >> 4;
            Error += Distance(T, Alpha, T.Times17[Nibble]);
            Bits |= uint32_t(Nibble) << (4 * Column);
        }
        Write16(Block + 2 * Row, Bits);
    }
    return Error;
}

namespace {

// Walks the whole blocks of a level; Encode gets the block's first pixel and its output.
template <typename F>
int64_t ForEachBlock(uint8_t* Output, int BlockBytes, const uint8_t* Pixels, int Stride, int Width,
                     int Height, F Encode) {
    int64_t Total = 0;
    for (int BlockY = 0; BlockY < Height / 4; ++BlockY) {
        const uint8_t* Row = Pixels + int64_t(BlockY) * 4 * Stride;
        for (int BlockX = 0; BlockX < Width / 4; ++BlockX) {
            Total += Encode(Row + 16 * BlockX, Output);
            Output += BlockBytes;
        }
    }
    return Total;
}

constexpr int AlphaByte = 3;

} // namespace

int64_t EncodeDXT1Level(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width, int Height) {
    return ForEachBlock(
        Output, 8, Pixels, Stride, Width, Height,
        [&](const uint8_t* P, uint8_t* Out) { return EncodeColourBlock(P, Stride, Out); });
}

int64_t EncodeDXT1AlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width,
                             int Height) {
    return ForEachBlock(
        Output, 8, Pixels, Stride, Width, Height,
        [&](const uint8_t* P, uint8_t* Out) { return EncodeColourAlphaBlock(P, Stride, Out); });
}

int64_t EncodeExplicitAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width,
                                 int Height) {
    return ForEachBlock(Output, 16, Pixels, Stride, Width, Height,
                        [&](const uint8_t* P, uint8_t* Out) {
                            return EncodeExplicitAlphaBlock(P + AlphaByte, Stride, Out) +
                                   EncodeColourBlock(P, Stride, Out + 8);
                        });
}

int64_t EncodeInterpolatedAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width,
                                     int Height) {
    return ForEachBlock(Output, 16, Pixels, Stride, Width, Height,
                        [&](const uint8_t* P, uint8_t* Out) {
                            return EncodeAlphaBlock(P + AlphaByte, Stride, Out) +
                                   EncodeColourBlock(P, Stride, Out + 8);
                        });
}

int64_t EncodeBestAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width,
                             int Height, int* KeptAlpha) {
    int64_t ExplicitError = 0;
    int64_t ColourError = ForEachBlock(
        Output, 16, Pixels, Stride, Width, Height, [&](const uint8_t* P, uint8_t* Out) {
            ExplicitError += EncodeExplicitAlphaBlock(P + AlphaByte, Stride, Out);
            return EncodeColourBlock(P, Stride, Out + 8);
        });
    *KeptAlpha = KeptExplicitAlpha;
    if (ExplicitError == 0 || Height < 4) {
        return ColourError;
    }
    int64_t InterpolatedError = ForEachBlock(
        Output, 16, Pixels, Stride, Width, Height, [&](const uint8_t* P, uint8_t* Out) {
            return EncodeAlphaBlock(P + AlphaByte, Stride, Out);
        });
    if (ExplicitError < InterpolatedError) {
        ForEachBlock(Output, 16, Pixels, Stride, Width, Height,
                     [&](const uint8_t* P, uint8_t* Out) {
                         return EncodeExplicitAlphaBlock(P + AlphaByte, Stride, Out);
                     });
    } else {
        *KeptAlpha = KeptInterpolatedAlpha;
    }
    return ColourError;
}

} // namespace kovalt
