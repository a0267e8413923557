#include "kovalt_max7/rt/kovalt_s3tc_high_quality.h"

#include "kovalt_max7/rt/kovalt_byte_lanes.h"

#include "kovalt_max7/rt/kovalt_image_operations.h"
#include "kovalt_max7/rt/kovalt_parallel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Loops over a block's rows, lanes, channels and palette entries (and over the two blocks
// fitted side by side) run a fixed, small number of times: unrolled, the arrays they index
// stay in registers. Left as loops at -O2, GCC keeps those arrays in memory, which costs about
// a quarter of the colour encoders' time.
#if defined(__GNUC__)
#define KOVALT_UNROLLED _Pragma("GCC unroll 16")
#else
#define KOVALT_UNROLLED
#endif

namespace kovalt {

namespace {

// ---- Tables --------------------------------------------------------------------------------

int Widen5(int V) {
    return (V << 3) | (V >> 2);
}
int Widen6(int V) {
    return (V << 2) | (V >> 4);
}

// One channel of 5 or 6 bits: the widened values, the endpoint nearest each 8-bit value, and
// for a block of one colour the endpoint pairs whose third (2a + b) / 3, or half (a + b) / 2,
// decodes nearest each 8-bit value.
struct channel_table {
    uint8_t Widened[64];
    uint8_t Nearest[256];
    uint8_t Below[256]; // the largest endpoint whose widened value is at most the value
    uint8_t Third[256][2];
    uint8_t Half[256][2];

    explicit channel_table(int Bits) {
        int Steps = 1 << Bits;
        for (int V = 0; V < Steps; ++V) {
            Widened[V] = uint8_t(Bits == 5 ? Widen5(V) : Widen6(V));
        }
        for (int Value = 0; Value < 256; ++Value) {
            int BestNear = INT_MAX;
            Below[Value] = 0;
            for (int A = 0; A < Steps; ++A) {
                Below[Value] = Widened[A] <= Value ? uint8_t(A) : Below[Value];
                int Near = std::abs(Widened[A] - Value);
                if (Near < BestNear) {
                    BestNear = Near;
                    Nearest[Value] = uint8_t(A);
                }
            }
        }
        FillPairs(Steps, false, Third);
        FillPairs(Steps, true, Half);
    }

    // For every value the pair whose third (or half) decodes nearest; among those the closest
    // endpoints (they suit a block's neighbours best), then the first in (a, b) order.
    void FillPairs(int Steps, bool Halves, uint8_t (*Pairs)[2]) {
        // The best pair decoding to each value exactly: its spread and its place in the order.
        int Exact[256];
        for (int& E : Exact) {
            E = INT_MAX;
        }
        for (int A = 0; A < Steps; ++A) {
            for (int B = 0; B < Steps; ++B) {
                int V = Halves ? (Widened[A] + Widened[B]) / 2 : (2 * Widened[A] + Widened[B]) / 3;
                Exact[V] = std::min(Exact[V], std::abs(A - B) * 4096 + A * Steps + B);
            }
        }
        for (int Value = 0; Value < 256; ++Value) {
            int Best = INT_MAX;
            for (int D = 0; Best == INT_MAX && D < 256; ++D) {
                Best = std::min(Value - D >= 0 ? Exact[Value - D] : INT_MAX,
                                Value + D < 256 ? Exact[Value + D] : INT_MAX);
            }
            int Order = Best % 4096;
            Pairs[Value][0] = uint8_t(Order / Steps);
            Pairs[Value][1] = uint8_t(Order % Steps);
        }
    }
};

struct quality_tables {
    channel_table Channels[3] = {channel_table(5), channel_table(6), channel_table(5)};
};

const quality_tables& Tables() {
    static const quality_tables Built;
    return Built;
}

void Write16(uint8_t* Out, uint32_t Value) {
    Out[0] = uint8_t(Value);
    Out[1] = uint8_t(Value >> 8);
}

// ---- Colour blocks -------------------------------------------------------------------------

// A quantised endpoint: R5, G6, B5.
struct endpoint {
    int C[3];
};

uint32_t Pack(const endpoint& E) {
    return uint32_t(E.C[0] << 11 | E.C[1] << 5 | E.C[2]);
}

// The 16 pixels of a block in two layouts: red and green of each pixel side by side and blue
// beside a zero (one multiply-add then gives r² + g², another b²), and one plane per channel
// for the sums. Excluded (transparent) pixels are zero in the planes.
struct colour_block {
    alignas(16) int16_t RedGreen[32];
    alignas(16) int16_t BlueZero[32];
    alignas(16) int16_t Plane[3][16];
    alignas(16) int16_t Included[16]; // -1 for the pixels that take part, else 0
    // The SSE2 code's copies: the planes in bytes, the channel sums with the count after, and
    // the sums of products by column (rr rg rb, rg gg gb, rb gb bb, each with a zero after).
    alignas(16) uint8_t Bytes[3][16];
    alignas(16) int32_t SumsAndCount[4];
    alignas(16) int32_t ProductColumns[3][4];
    int IncludedCount = 0;
    bool OneColour = false; // all included pixels alike
    // Of the included pixels: channel sums, and sums of products (rr, rg, rb, gg, gb, bb).
    int Sum[3] = {};
    int Product[6] = {};
};

#if defined(__SSE2__)
inline __m128i Load128(const void* P) {
    return _mm_load_si128(static_cast<const __m128i*>(P));
}
inline void Store128(void* P, __m128i V) {
    _mm_store_si128(static_cast<__m128i*>(P), V);
}
inline int HorizontalSum32(__m128i V) {
    V = _mm_add_epi32(V, _mm_srli_si128(V, 8));
    V = _mm_add_epi32(V, _mm_srli_si128(V, 4));
    return _mm_cvtsi128_si32(V);
}
// The sums of the lanes of A, B, C and D, in that order.
inline __m128i SumEach(__m128i A, __m128i B, __m128i C, __m128i D) {
    __m128i AB = _mm_add_epi32(_mm_unpacklo_epi32(A, B), _mm_unpackhi_epi32(A, B));
    __m128i CD = _mm_add_epi32(_mm_unpacklo_epi32(C, D), _mm_unpackhi_epi32(C, D));
    return _mm_add_epi32(_mm_unpacklo_epi64(AB, CD), _mm_unpackhi_epi64(AB, CD));
}
#else
// Sum of the products of two planes of 16 lanes (the SSE2 code sums while loading).
inline int PlaneDot(const int16_t* A, const int16_t* B) {
    int S = 0;
    for (int I = 0; I < 16; ++I) {
        S += A[I] * B[I];
    }
    return S;
}

const int16_t OnePlane[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
#endif

void LoadColourBlock(const uint8_t* Pixels, int Stride, int MinimumAlpha, colour_block* Out) {
#if defined(__SSE2__)
    const __m128i Colour = _mm_set1_epi32(0x00FFFFFF), Byte = _mm_set1_epi32(0xFF);
    const __m128i Zero = _mm_setzero_si128();
    const __m128i Threshold = _mm_set1_epi32(MinimumAlpha);
    __m128i First = _mm_set1_epi32(int(*reinterpret_cast<const uint32_t*>(Pixels)) & 0x00FFFFFF);
    __m128i Planes[3][4], In[4], Alike = _mm_set1_epi32(-1);
    KOVALT_UNROLLED
    for (int Row = 0; Row < 4; ++Row) {
        __m128i P =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pixels + int64_t(Row) * Stride));
        In[Row] =
            _mm_xor_si128(_mm_cmpgt_epi32(Threshold, _mm_srli_epi32(P, 24)), _mm_set1_epi32(-1));
        P = _mm_and_si128(_mm_and_si128(P, Colour), In[Row]);
        __m128 Low = _mm_castsi128_ps(_mm_unpacklo_epi8(P, Zero));
        __m128 High = _mm_castsi128_ps(_mm_unpackhi_epi8(P, Zero));
        Store128(Out->RedGreen + 8 * Row,
                 _mm_castps_si128(_mm_shuffle_ps(Low, High, _MM_SHUFFLE(2, 0, 2, 0))));
        Store128(Out->BlueZero + 8 * Row,
                 _mm_castps_si128(_mm_shuffle_ps(Low, High, _MM_SHUFFLE(3, 1, 3, 1))));
        KOVALT_UNROLLED
        for (int Ch = 0; Ch < 3; ++Ch) {
            Planes[Ch][Row] = _mm_and_si128(_mm_srli_epi32(P, 8 * Ch), Byte);
        }
        // Alike: every included pixel has the first pixel's colour (checked below when the
        // first pixel is excluded).
        Alike = _mm_and_si128(Alike, _mm_or_si128(_mm_cmpeq_epi32(P, First),
                                                  _mm_xor_si128(In[Row], _mm_set1_epi32(-1))));
    }
    __m128i Words[3][2], Included[2];
    KOVALT_UNROLLED
    for (int Half = 0; Half < 2; ++Half) {
        KOVALT_UNROLLED
        for (int Ch = 0; Ch < 3; ++Ch) {
            Words[Ch][Half] = _mm_packs_epi32(Planes[Ch][2 * Half], Planes[Ch][2 * Half + 1]);
            Store128(Out->Plane[Ch] + 8 * Half, Words[Ch][Half]);
        }
        Included[Half] = _mm_packs_epi32(In[2 * Half], In[2 * Half + 1]);
        Store128(Out->Included + 8 * Half, Included[Half]);
    }
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        Store128(Out->Bytes[Ch], _mm_packus_epi16(Words[Ch][0], Words[Ch][1]));
    }
    Out->OneColour = _mm_movemask_epi8(Alike) == 0xFFFF && (Out->Included[0] != 0);
    // Channel sums, the count (-1 × -1 per included pixel) and sums of products, their lanes
    // added up four at a time.
    __m128i Partial[10];
    const int Pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    const __m128i One = _mm_set1_epi16(1);
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        Partial[Ch] =
            _mm_add_epi32(_mm_madd_epi16(Words[Ch][0], One), _mm_madd_epi16(Words[Ch][1], One));
    }
    Partial[3] = _mm_add_epi32(_mm_madd_epi16(Included[0], Included[0]),
                               _mm_madd_epi16(Included[1], Included[1]));
    KOVALT_UNROLLED
    for (int K = 0; K < 6; ++K) {
        const __m128i* A = Words[Pairs[K][0]];
        const __m128i* B = Words[Pairs[K][1]];
        Partial[4 + K] = _mm_add_epi32(_mm_madd_epi16(A[0], B[0]), _mm_madd_epi16(A[1], B[1]));
    }
    Store128(Out->SumsAndCount, SumEach(Partial[0], Partial[1], Partial[2], Partial[3]));
    const __m128i None = _mm_setzero_si128();
    Store128(Out->ProductColumns[0], SumEach(Partial[4], Partial[5], Partial[6], None));
    Store128(Out->ProductColumns[1], SumEach(Partial[5], Partial[7], Partial[8], None));
    Store128(Out->ProductColumns[2], SumEach(Partial[6], Partial[8], Partial[9], None));
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        Out->Sum[Ch] = Out->SumsAndCount[Ch];
    }
    Out->IncludedCount = Out->SumsAndCount[3];
    const int(*Columns)[4] = Out->ProductColumns;
    const int Products[6] = {Columns[0][0], Columns[0][1], Columns[0][2],
                             Columns[1][1], Columns[1][2], Columns[2][2]};
    KOVALT_UNROLLED
    for (int K = 0; K < 6; ++K) {
        Out->Product[K] = Products[K];
    }
#else
    uint32_t First = 0;
    bool Alike = true;
    Out->IncludedCount = 0;
    for (int Index = 0; Index < 16; ++Index) {
        const uint8_t* P = Pixels + int64_t(Index >> 2) * Stride + 4 * (Index & 3);
        bool In = P[3] >= MinimumAlpha;
        int C[3] = {In ? P[0] : 0, In ? P[1] : 0, In ? P[2] : 0};
        for (int Ch = 0; Ch < 3; ++Ch) {
            Out->Plane[Ch][Index] = int16_t(C[Ch]);
        }
        Out->RedGreen[2 * Index] = int16_t(C[0]);
        Out->RedGreen[2 * Index + 1] = int16_t(C[1]);
        Out->BlueZero[2 * Index] = int16_t(C[2]);
        Out->BlueZero[2 * Index + 1] = 0;
        Out->Included[Index] = In ? -1 : 0;
        Out->IncludedCount += In ? 1 : 0;
        uint32_t Key = uint32_t(C[0] | C[1] << 8 | C[2] << 16);
        First = Index == 0 ? Key : First;
        Alike = Alike && (!In || Key == First);
    }
    Out->OneColour = Alike && Out->Included[0] != 0;
    for (int Ch = 0; Ch < 3; ++Ch) {
        Out->Sum[Ch] = PlaneDot(Out->Plane[Ch], OnePlane);
    }
    const int Pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    for (int K = 0; K < 6; ++K) {
        Out->Product[K] = PlaneDot(Out->Plane[Pairs[K][0]], Out->Plane[Pairs[K][1]]);
    }
#endif
    if (!Out->OneColour && Out->IncludedCount > 0) {
        int N = Out->IncludedCount;
        Out->OneColour = int64_t(N) * Out->Product[0] == int64_t(Out->Sum[0]) * Out->Sum[0] &&
                         int64_t(N) * Out->Product[3] == int64_t(Out->Sum[1]) * Out->Sum[1] &&
                         int64_t(N) * Out->Product[5] == int64_t(Out->Sum[2]) * Out->Sum[2];
    }
}

// A candidate: endpoints in stored order, each pixel's palette entry by rank (0 colour0, then
// the in-between entries nearer colour0 first, last colour1), and the squared error of the
// included pixels.
struct colour_fit {
    int Error = INT_MAX;
    bool ThreeColour = false;
    endpoint Colour0 = {}, Colour1 = {};
    alignas(16) int16_t Rank[16] = {}; // 0 for excluded pixels
    bool Settled = false;              // refitting to these ranks gives the same endpoints
};

bool SameRanks(const colour_fit& A, const colour_fit& B) {
    return std::memcmp(A.Rank, B.Rank, sizeof A.Rank) == 0;
}

#if defined(__SSE2__)
// Widened values of 5-bit (red, blue) and 6-bit (green) endpoints in 16-bit lanes:
// (v << 3) | (v >> 2), or (v << 2) | (v >> 4), shifts by lane taken as multiplications.
struct channel_lanes {
    __m128i Left, Right, Down, Top;
    channel_lanes()
        : Left(_mm_set_epi16(8, 8, 4, 8, 8, 8, 4, 8)),
          Right(_mm_set_epi16(1 << 14, 1 << 14, 1 << 12, 1 << 14, 1 << 14, 1 << 14, 1 << 12,
                              1 << 14)),
          Down(_mm_set_epi16(1 << 13, 1 << 13, 1 << 14, 1 << 13, 1 << 13, 1 << 13, 1 << 14,
                             1 << 13)),
          Top(_mm_set_epi16(31, 31, 63, 31, 31, 31, 63, 31)) {}
    __m128i Widen(__m128i V) const {
        return _mm_or_si128(_mm_mullo_epi16(V, Left), _mm_mulhi_epu16(V, Right));
    }
    // The largest endpoint whose widened value is at most V (0 to 255): V >> 3 (or >> 2), or
    // the one below it when that widens past V.
    __m128i Below(__m128i V) const {
        __m128i Guess = _mm_mulhi_epu16(V, Down);
        return _mm_add_epi16(Guess, _mm_cmpgt_epi16(Widen(Guess), V));
    }
};

// The decoded palette of two endpoints in stored order, by rank: 16-bit lanes red, green, blue
// and 0 (then the same again).
struct palette {
    int Entries;
    __m128i Entry[4];
};

palette DecodedPalette(const quality_tables&, const endpoint& E0, const endpoint& E1,
                       bool ThreeColour) {
    __m128i Ends = _mm_setr_epi16(int16_t(E0.C[0]), int16_t(E0.C[1]), int16_t(E0.C[2]), 0,
                                  int16_t(E1.C[0]), int16_t(E1.C[1]), int16_t(E1.C[2]), 0);
    __m128i Wide = channel_lanes().Widen(Ends);
    __m128i A = _mm_unpacklo_epi64(Wide, Wide), B = _mm_unpackhi_epi64(Wide, Wide);
    palette P;
    P.Entries = ThreeColour ? 3 : 4;
    P.Entry[0] = A;
    if (ThreeColour) {
        P.Entry[1] = _mm_srli_epi16(_mm_add_epi16(A, B), 1);
        P.Entry[2] = B;
        P.Entry[3] = B;
    } else {
        const __m128i Third = _mm_set1_epi16(int16_t(0xAAAB)); // x / 3 for x below 2^16
        P.Entry[1] =
            _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(A, A), B), Third), 1);
        P.Entry[2] =
            _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(B, B), A), Third), 1);
        P.Entry[3] = B;
    }
    return P;
}

// Every included pixel on its nearest palette entry (the lower rank on equal distances); the
// summed squared error. Each distance is kept as 4 × distance + rank, so that one minimum
// finds both; the keys stay below 2^23, so that with the exponent of 1.0 put above them they
// are floats between 1 and 2 that order as the keys do, whose minimum SSE2 has.
// Entries is the palette's entry count, fixed so that the loops unroll.
template <int Entries>
int NearestEntriesOf(const colour_block& Block, const palette& P, int16_t* Rank) {
    __m128i RedGreen[4], BlueZero[4];
    KOVALT_UNROLLED
    for (int Q = 0; Q < 4; ++Q) {
        RedGreen[Q] = Load128(Block.RedGreen + 8 * Q);
        BlueZero[Q] = Load128(Block.BlueZero + 8 * Q);
    }
    const int One = 0x3F800000;
    __m128 Best[4];
    KOVALT_UNROLLED
    for (int E = 0; E < Entries; ++E) {
        __m128i EntryRedGreen = _mm_shuffle_epi32(P.Entry[E], _MM_SHUFFLE(0, 0, 0, 0));
        __m128i EntryBlue = _mm_shuffle_epi32(P.Entry[E], _MM_SHUFFLE(1, 1, 1, 1));
        __m128i Code = _mm_set1_epi32(One | E);
        KOVALT_UNROLLED
        for (int Q = 0; Q < 4; ++Q) {
            __m128i D1 = _mm_sub_epi16(RedGreen[Q], EntryRedGreen);
            __m128i D2 = _mm_sub_epi16(BlueZero[Q], EntryBlue);
            __m128i Squared = _mm_add_epi32(_mm_madd_epi16(D1, D1), _mm_madd_epi16(D2, D2));
            __m128 Key = _mm_castsi128_ps(_mm_add_epi32(_mm_slli_epi32(Squared, 2), Code));
            Best[Q] = E == 0 ? Key : _mm_min_ps(Best[Q], Key);
        }
    }
    __m128i Keys[4];
    KOVALT_UNROLLED
    for (int Q = 0; Q < 4; ++Q) {
        Keys[Q] = _mm_castps_si128(Best[Q]);
    }
    KOVALT_UNROLLED
    for (int Half = 0; Half < 2; ++Half) {
        __m128i In = Load128(Block.Included + 8 * Half);
        __m128i K0 = Keys[2 * Half], K1 = Keys[2 * Half + 1];
        __m128i Ranks = _mm_packs_epi32(_mm_and_si128(K0, _mm_set1_epi32(3)),
                                        _mm_and_si128(K1, _mm_set1_epi32(3)));
        Store128(Rank + 8 * Half, _mm_and_si128(Ranks, In));
    }
    __m128i Sum = _mm_setzero_si128();
    const __m128i Distance = _mm_set1_epi32((1 << 21) - 1);
    KOVALT_UNROLLED
    for (int Q = 0; Q < 4; ++Q) {
        // The included mask of four pixels, widened to 32-bit lanes.
        __m128i In16 = Load128(Block.Included + 8 * (Q >> 1));
        __m128i In = (Q & 1) ? _mm_unpackhi_epi16(In16, In16) : _mm_unpacklo_epi16(In16, In16);
        Sum = _mm_add_epi32(Sum,
                            _mm_and_si128(_mm_and_si128(_mm_srli_epi32(Keys[Q], 2), Distance), In));
    }
    return HorizontalSum32(Sum);
}
#else
// The decoded palette of two endpoints in stored order, by rank.
struct palette {
    int Entries;
    int32_t Value[4][3];
};

palette DecodedPalette(const quality_tables& T, const endpoint& E0, const endpoint& E1,
                       bool ThreeColour) {
    palette P;
    P.Entries = ThreeColour ? 3 : 4;
    for (int Ch = 0; Ch < 3; ++Ch) {
        int A = T.Channels[Ch].Widened[E0.C[Ch]], B = T.Channels[Ch].Widened[E1.C[Ch]];
        P.Value[0][Ch] = A;
        if (ThreeColour) {
            P.Value[1][Ch] = (A + B) / 2;
            P.Value[2][Ch] = B;
        } else {
            P.Value[1][Ch] = (2 * A + B) / 3;
            P.Value[2][Ch] = (A + 2 * B) / 3;
            P.Value[3][Ch] = B;
        }
    }
    return P;
}

// Every included pixel on its nearest palette entry (the lower rank on equal distances); the
// summed squared error. Each distance is kept as 4 × distance + rank, so that one minimum
// finds both.
// Entries is the palette's entry count, fixed so that the loops unroll.
template <int Entries>
int NearestEntriesOf(const colour_block& Block, const palette& P, int16_t* Rank) {
    int Error = 0;
    for (int Index = 0; Index < 16; ++Index) {
        int BestKey = INT_MAX;
        for (int E = 0; E < Entries; ++E) {
            int Squared = 0;
            for (int Ch = 0; Ch < 3; ++Ch) {
                int D = Block.Plane[Ch][Index] - P.Value[E][Ch];
                Squared += D * D;
            }
            BestKey = std::min(BestKey, 4 * Squared + E);
        }
        bool In = Block.Included[Index] != 0;
        Error += In ? BestKey >> 2 : 0;
        Rank[Index] = int16_t(In ? BestKey & 3 : 0);
    }
    return Error;
}
#endif

int NearestEntries(const colour_block& Block, const palette& P, int16_t* Rank) {
    return P.Entries == 3 ? NearestEntriesOf<3>(Block, P, Rank)
                          : NearestEntriesOf<4>(Block, P, Rank);
}

// Measures two endpoints in one mode. Four-colour mode stores the larger endpoint first,
// three-colour mode the smaller; the palette is the same either way round.
colour_fit Evaluate(const quality_tables& T, const colour_block& Block, endpoint A, endpoint B,
                    bool ThreeColour) {
    uint32_t KeyA = Pack(A), KeyB = Pack(B);
    // Without a branch: which way round is as good as random.
    bool Swap = ThreeColour ? KeyA > KeyB : KeyA < KeyB;
    colour_fit Fit;
    Fit.ThreeColour = ThreeColour;
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        Fit.Colour0.C[Ch] = Swap ? B.C[Ch] : A.C[Ch];
        Fit.Colour1.C[Ch] = Swap ? A.C[Ch] : B.C[Ch];
    }
    A = Fit.Colour0;
    B = Fit.Colour1;
    Fit.Error = NearestEntries(Block, DecodedPalette(T, A, B, ThreeColour), Fit.Rank);
    return Fit;
}

// Whether a fit has the endpoints A and B (either way round) in the given mode: Evaluate would
// give it again.
bool SameEndpoints(const colour_fit& Fit, const endpoint& A, const endpoint& B, bool ThreeColour) {
    uint32_t KeyA = Pack(A), KeyB = Pack(B), Key0 = Pack(Fit.Colour0), Key1 = Pack(Fit.Colour1);
    return Fit.Error != INT_MAX && Fit.ThreeColour == ThreeColour &&
           ((KeyA == Key0 && KeyB == Key1) || (KeyA == Key1 && KeyB == Key0));
}

void KeepBetter(colour_fit* Best, const colour_fit& Candidate) {
    if (Candidate.Error < Best->Error) {
        *Best = Candidate;
    }
}

int Clamp255(float V) {
    return int(std::min(std::max(V, 0.0f), 255.0f) + 0.5f);
}

endpoint Quantise(const quality_tables& T, const float* Colour) {
    endpoint E;
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        E.C[Ch] = T.Channels[Ch].Nearest[Clamp255(Colour[Ch])];
    }
    return E;
}

// The normal equations of the least-squares endpoints for N pixels, N1, N2 and N3 of them of
// ranks 1 to 3: weights in units of 1 / Scale, colour0 taking Scale − rank and colour1 rank.
// With BX the sum of rank × value and AX = Scale × sum − BX, colour0 is (AX × BB − BX × AB) ×
// Factor and colour1 (BX × AA − AX × AB) × Factor. False when every pixel has the same rank.
struct rank_system {
    int Scale, AA, AB, BB;
    float Factor;
};

bool SolveRanks(int N, int N1, int N2, int N3, bool ThreeColour, rank_system* S) {
    int Scale = ThreeColour ? 2 : 3;
    int RankSum = N1 + 2 * N2 + 3 * N3;
    int RankSquares = N1 + 4 * N2 + 9 * N3;
    S->Scale = Scale;
    S->AA = N * Scale * Scale - 2 * Scale * RankSum + RankSquares;
    S->AB = Scale * RankSum - RankSquares;
    S->BB = RankSquares;
    int64_t Determinant = int64_t(S->AA) * S->BB - int64_t(S->AB) * S->AB;
    if (Determinant == 0) {
        return false;
    }
    S->Factor = float(Scale) / float(Determinant);
    return true;
}

// Least-squares endpoints for the ranks of a fit: each included pixel is modelled as
// w × colour0 + (1 − w) × colour1, w falling evenly with the rank from 1 to 0; then quantised
// with the ranks held. False when every pixel has the same rank.
//
// With the ranks held, the squared error splits into one sum per channel. Each channel takes
// the pair of quantised endpoints, each just below or just above its least-squares value, whose
// decoded entries give the smallest sum (the constant sum of squared pixel values left out).
#if defined(__SSE2__)
// The three channels side by side: 32-bit lanes red, green, blue and a fourth (the count, or
// nothing), and 16-bit lanes the same twice (colour0's four, then colour1's).

// The channel sums and the count of the pixels whose rank byte is Rank.
inline __m128i SumsOfRank(const __m128i* Bytes, __m128i Ranks, int Rank) {
    const __m128i Zero = _mm_setzero_si128();
    __m128i M = _mm_cmpeq_epi8(Ranks, _mm_set1_epi8(char(Rank)));
    __m128i Red = _mm_and_si128(M, Bytes[0]), Green = _mm_and_si128(M, Bytes[1]);
    __m128i Blue = _mm_and_si128(M, Bytes[2]), Count = _mm_and_si128(M, _mm_set1_epi8(1));
    // Sums of absolute differences add eight bytes at a time: the low halves of two planes
    // side by side, then the high halves.
    __m128i RedGreen = _mm_add_epi64(_mm_sad_epu8(_mm_unpacklo_epi64(Red, Green), Zero),
                                     _mm_sad_epu8(_mm_unpackhi_epi64(Red, Green), Zero));
    __m128i BlueCount = _mm_add_epi64(_mm_sad_epu8(_mm_unpacklo_epi64(Blue, Count), Zero),
                                      _mm_sad_epu8(_mm_unpackhi_epi64(Blue, Count), Zero));
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(RedGreen), _mm_castsi128_ps(BlueCount),
                                           _MM_SHUFFLE(2, 0, 2, 0)));
}

inline int FourthLane(__m128i V) {
    return _mm_cvtsi128_si32(_mm_shuffle_epi32(V, _MM_SHUFFLE(3, 3, 3, 3)));
}

inline __m128 ClampTo255(__m128 V) {
    return _mm_add_ps(_mm_min_ps(_mm_max_ps(V, _mm_setzero_ps()), _mm_set1_ps(255.0f)),
                      _mm_set1_ps(0.5f));
}

bool LeastSquaresEndpoints(const quality_tables&, const colour_block& Block, const colour_fit& Fit,
                           endpoint* E0, endpoint* E1) {
    __m128i Ranks = _mm_packs_epi16(Load128(Fit.Rank), Load128(Fit.Rank + 8));
    const __m128i Bytes[3] = {Load128(Block.Bytes[0]), Load128(Block.Bytes[1]),
                              Load128(Block.Bytes[2])};
    // Excluded pixels have rank 0 and nothing in the planes: rank 0 takes what the others
    // leave of the totals.
    __m128i Totals = Load128(Block.SumsAndCount);
    __m128i ByRank[4];
    KOVALT_UNROLLED
    for (int R = 1; R < 4; ++R) {
        ByRank[R] = SumsOfRank(Bytes, Ranks, R);
    }
    ByRank[0] =
        _mm_sub_epi32(_mm_sub_epi32(Totals, ByRank[1]), _mm_add_epi32(ByRank[2], ByRank[3]));
    int N1 = FourthLane(ByRank[1]), N2 = FourthLane(ByRank[2]), N3 = FourthLane(ByRank[3]);
    int N0 = Block.IncludedCount - N1 - N2 - N3;
    bool Three = Fit.ThreeColour;
    rank_system System;
    if (!SolveRanks(Block.IncludedCount, N1, N2, N3, Three, &System)) {
        return false;
    }
    int AA = System.AA, AB = System.AB, BB = System.BB;
    // BX = sum of rank × value, AX = Scale × sum − BX; both below 2^15, so that one
    // multiply-add of (AX, BX) gives each numerator.
    __m128i BX = _mm_add_epi32(_mm_add_epi32(ByRank[1], ByRank[3]),
                               _mm_slli_epi32(_mm_add_epi32(ByRank[2], ByRank[3]), 1));
    __m128i ScaledTotals =
        _mm_add_epi32(_mm_slli_epi32(Totals, 1), Three ? _mm_setzero_si128() : Totals);
    __m128i AX = _mm_sub_epi32(ScaledTotals, BX);
    __m128i Packed = _mm_packs_epi32(AX, BX);
    __m128i AXBX = _mm_unpacklo_epi16(Packed, _mm_unpackhi_epi64(Packed, Packed));
    auto Lanes16 = [](int Low, int High) {
        return _mm_set1_epi32(int(uint32_t(High) << 16 | (uint32_t(Low) & 0xFFFF)));
    };
    __m128 Scaling = _mm_set1_ps(System.Factor);
    __m128 C0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(AXBX, Lanes16(BB, -AB))), Scaling);
    __m128 C1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(AXBX, Lanes16(-AB, AA))), Scaling);
    __m128i Values =
        _mm_packs_epi32(_mm_cvttps_epi32(ClampTo255(C0)), _mm_cvttps_epi32(ClampTo255(C1)));
    // Each endpoint just below or just above its value, widened.
    const channel_lanes Channels;
    __m128i Low = Channels.Below(Values);
    __m128i High = _mm_min_epi16(_mm_add_epi16(Low, _mm_set1_epi16(1)), Channels.Top);
    __m128i WideLow = Channels.Widen(Low), WideHigh = Channels.Widen(High);
    // The four pairs (A0, B0), (A0, B1), (A1, B0), (A1, B1): per channel in 32-bit lanes, the
    // decoded values of ranks 0 and 1 in X, 2 and 3 in Y, so that one multiply-add sums two
    // ranks of value × (count × value − 2 × sum).
    __m128i CountX = Lanes16(N0, N1), CountY = Lanes16(N2, N3);
    __m128i SumX = _mm_add_epi32(_mm_slli_epi32(ByRank[0], 1), _mm_slli_epi32(ByRank[1], 17));
    __m128i SumY = _mm_add_epi32(_mm_slli_epi32(ByRank[2], 1), _mm_slli_epi32(ByRank[3], 17));
    const __m128i As[2] = {WideLow, WideHigh};
    const __m128i Bs[2] = {_mm_srli_si128(WideLow, 8), _mm_srli_si128(WideHigh, 8)};
    const __m128i Third = _mm_set1_epi16(int16_t(0xAAAB)); // x / 3 for x below 2^16
    __m128 Best = _mm_setzero_ps();
    KOVALT_UNROLLED
    for (int K = 0; K < 4; ++K) {
        __m128i A = As[K >> 1], B = Bs[K & 1];
        __m128i X, Y;
        if (Three) {
            X = _mm_unpacklo_epi16(A, _mm_srli_epi16(_mm_add_epi16(A, B), 1));
            Y = _mm_unpacklo_epi16(B, _mm_setzero_si128());
        } else {
            __m128i Near =
                _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(A, A), B), Third), 1);
            __m128i Far =
                _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(B, B), A), Third), 1);
            X = _mm_unpacklo_epi16(A, Near);
            Y = _mm_unpacklo_epi16(Far, B);
        }
        __m128i TX = _mm_sub_epi16(_mm_mullo_epi16(CountX, X), SumX);
        __m128i TY = _mm_sub_epi16(_mm_mullo_epi16(CountY, Y), SumY);
        __m128i Errors = _mm_add_epi32(_mm_madd_epi16(X, TX), _mm_madd_epi16(Y, TY));
        // Sums stay within ±2^21: 4 × sum + pair is exact as a float, whose minimum SSE2 has;
        // on equal sums the first pair wins.
        __m128 Keys = _mm_cvtepi32_ps(_mm_add_epi32(_mm_slli_epi32(Errors, 2), _mm_set1_epi32(K)));
        Best = K == 0 ? Keys : _mm_min_ps(Best, Keys);
    }
    alignas(16) int32_t Pair[4];
    alignas(16) int16_t Lows[8], Highs[8];
    Store128(Pair, _mm_cvttps_epi32(Best));
    Store128(Lows, Low);
    Store128(Highs, High);
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        E0->C[Ch] = Pair[Ch] & 2 ? Highs[Ch] : Lows[Ch];
        E1->C[Ch] = Pair[Ch] & 1 ? Highs[4 + Ch] : Lows[4 + Ch];
    }
    return true;
}
#else
// The included pixels of each rank: their count and channel sums.
struct rank_sums {
    int Count[4];
    int Sum[4][3];
};

rank_sums SumsByRank(const colour_block& Block, const colour_fit& Fit) {
    rank_sums S;
    int Last = Fit.ThreeColour ? 2 : 3;
    for (int R = 0; R < Last; ++R) {
        S.Count[R] = 0;
        S.Sum[R][0] = S.Sum[R][1] = S.Sum[R][2] = 0;
        for (int Index = 0; Index < 16; ++Index) {
            if (Block.Included[Index] && Fit.Rank[Index] == R) {
                S.Count[R] += 1;
                for (int Ch = 0; Ch < 3; ++Ch) {
                    S.Sum[R][Ch] += Block.Plane[Ch][Index];
                }
            }
        }
    }
    // The last rank holds the rest.
    S.Count[Last] = Block.IncludedCount;
    for (int Ch = 0; Ch < 3; ++Ch) {
        S.Sum[Last][Ch] = Block.Sum[Ch];
    }
    for (int R = 0; R < Last; ++R) {
        S.Count[Last] -= S.Count[R];
        for (int Ch = 0; Ch < 3; ++Ch) {
            S.Sum[Last][Ch] -= S.Sum[R][Ch];
        }
    }
    if (Last == 2) {
        S.Count[3] = 0;
        S.Sum[3][0] = S.Sum[3][1] = S.Sum[3][2] = 0;
    }
    return S;
}

// Which of the four endpoint pairs (A0, B0), (A0, B1), (A1, B0), (A1, B1) of one channel,
// given as widened values, has the smallest rank-held error sum (the first on equal sums).
int BestOfFourPairs(const rank_sums& S, int Ch, bool Three, int A0, int A1, int B0, int B1) {
    const int Pairs[4][2] = {{A0, B0}, {A0, B1}, {A1, B0}, {A1, B1}};
    int Best = 0, BestError = INT_MAX;
    for (int K = 0; K < 4; ++K) {
        int VA = Pairs[K][0], VB = Pairs[K][1];
        int Values[4] = {VA, Three ? (VA + VB) / 2 : (2 * VA + VB) / 3,
                         Three ? VB : (VA + 2 * VB) / 3, VB};
        int Error = 0;
        for (int R = 0; R < 4; ++R) {
            Error += Values[R] * (S.Count[R] * Values[R] - 2 * S.Sum[R][Ch]);
        }
        Best = Error < BestError ? K : Best;
        BestError = std::min(Error, BestError);
    }
    return Best;
}

void SearchQuantised(const quality_tables& T, const rank_sums& S, bool Three, const float* C0,
                     const float* C1, endpoint* E0, endpoint* E1) {
    for (int Ch = 0; Ch < 3; ++Ch) {
        const channel_table& C = T.Channels[Ch];
        int Top = Ch == 1 ? 63 : 31;
        int Low0 = C.Below[Clamp255(C0[Ch])], Low1 = C.Below[Clamp255(C1[Ch])];
        int High0 = std::min(Low0 + 1, Top), High1 = std::min(Low1 + 1, Top);
        int BestPair = BestOfFourPairs(S, Ch, Three, C.Widened[Low0], C.Widened[High0],
                                       C.Widened[Low1], C.Widened[High1]);
        E0->C[Ch] = BestPair & 2 ? High0 : Low0;
        E1->C[Ch] = BestPair & 1 ? High1 : Low1;
    }
}

bool LeastSquaresEndpoints(const quality_tables& T, const colour_block& Block,
                           const colour_fit& Fit, endpoint* E0, endpoint* E1) {
    rank_sums S = SumsByRank(Block, Fit);
    rank_system R;
    if (!SolveRanks(Block.IncludedCount, S.Count[1], S.Count[2], S.Count[3], Fit.ThreeColour, &R)) {
        return false;
    }
    float C0[3], C1[3];
    for (int Ch = 0; Ch < 3; ++Ch) {
        int BX = S.Sum[1][Ch] + 2 * S.Sum[2][Ch] + 3 * S.Sum[3][Ch];
        int AX = R.Scale * Block.Sum[Ch] - BX;
        C0[Ch] = float(int64_t(AX) * R.BB - int64_t(BX) * R.AB) * R.Factor;
        C1[Ch] = float(int64_t(BX) * R.AA - int64_t(AX) * R.AB) * R.Factor;
    }
    SearchQuantised(T, S, Fit.ThreeColour, C0, C1, E0, E1);
    return true;
}
#endif

// Least-squares passes from a fit, each kept while it measures better.
void Refine(const quality_tables& T, const colour_block& Block, int Passes, colour_fit* Fit) {
    for (int Pass = 0; Pass < Passes && Fit->Error > 0; ++Pass) {
        endpoint E0, E1;
        if (!LeastSquaresEndpoints(T, Block, *Fit, &E0, &E1)) {
            return;
        }
        colour_fit Candidate = Evaluate(T, Block, E0, E1, Fit->ThreeColour);
        if (Candidate.Error >= Fit->Error) {
            return;
        }
        *Fit = Candidate;
    }
}

#if defined(__SSE2__)
// The principal axis of the included pixels by power iteration, from the covariance column of
// the widest channel: lanes x, y, z and 0; false when there is no spread. The covariance, scaled
// by N², is computed in floats: its terms stay below 2^24, so every one is exact.
bool PrincipalAxis(const colour_block& Block, __m128* Axis) {
    __m128 Sums = _mm_cvtepi32_ps(Load128(Block.SumsAndCount));
    __m128 N = _mm_shuffle_ps(Sums, Sums, _MM_SHUFFLE(3, 3, 3, 3));
    __m128 Channels =
        _mm_castsi128_ps(_mm_and_si128(_mm_castps_si128(Sums), _mm_set_epi32(0, -1, -1, -1)));
    __m128 Column[3];
    alignas(16) float Columns[3][4];
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        __m128 Products = _mm_cvtepi32_ps(Load128(Block.ProductColumns[Ch]));
        __m128 Sum = Ch == 0   ? _mm_shuffle_ps(Sums, Sums, _MM_SHUFFLE(0, 0, 0, 0))
                     : Ch == 1 ? _mm_shuffle_ps(Sums, Sums, _MM_SHUFFLE(1, 1, 1, 1))
                               : _mm_shuffle_ps(Sums, Sums, _MM_SHUFFLE(2, 2, 2, 2));
        Column[Ch] = _mm_sub_ps(_mm_mul_ps(N, Products), _mm_mul_ps(Sum, Channels));
        _mm_store_ps(Columns[Ch], Column[Ch]);
    }
    // Then scaled by its largest diagonal entry so that four iterations stay well inside the
    // float range without normalising each one.
    float Diagonal = std::max(Columns[0][0], std::max(Columns[1][1], Columns[2][2]));
    if (Diagonal <= 0.0f) {
        return false;
    }
    __m128 Unit = _mm_set1_ps(1.0f / Diagonal);
    KOVALT_UNROLLED
    for (__m128& C : Column) {
        C = _mm_mul_ps(C, Unit);
    }
    // Start from the covariance column of the widest channel.
    __m128 V = Columns[1][1] == Diagonal   ? Column[1]
               : Columns[2][2] == Diagonal ? Column[2]
                                           : Column[0];
    KOVALT_UNROLLED
    for (int Iteration = 0; Iteration < 4; ++Iteration) {
        V = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Column[0], _mm_shuffle_ps(V, V, 0x00)),
                                  _mm_mul_ps(Column[1], _mm_shuffle_ps(V, V, 0x55))),
                       _mm_mul_ps(Column[2], _mm_shuffle_ps(V, V, 0xAA)));
    }
    __m128 Magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), V);
    Magnitude =
        _mm_max_ps(Magnitude, _mm_shuffle_ps(Magnitude, Magnitude, _MM_SHUFFLE(0, 0, 0, 1)));
    Magnitude = _mm_max_ps(Magnitude, _mm_movehl_ps(Magnitude, Magnitude));
    float Largest = _mm_cvtss_f32(Magnitude);
    if (!(Largest > 0.0f)) {
        return false;
    }
    *Axis = _mm_mul_ps(V, _mm_set1_ps(1.0f / Largest));
    return true;
}
#else
// The principal axis of the included pixels by power iteration, from the covariance column of
// the widest channel; false when there is no spread.
bool PrincipalAxis(const colour_block& Block, float* Axis) {
    const int* P = Block.Product;
    const int* S = Block.Sum;
    int64_t N = Block.IncludedCount;
    // Covariance scaled by N², then by its largest diagonal entry so that four iterations
    // stay well inside the float range without normalising each one.
    int64_t C[6] = {N * P[0] - int64_t(S[0]) * S[0], N * P[1] - int64_t(S[0]) * S[1],
                    N * P[2] - int64_t(S[0]) * S[2], N * P[3] - int64_t(S[1]) * S[1],
                    N * P[4] - int64_t(S[1]) * S[2], N * P[5] - int64_t(S[2]) * S[2]};
    int64_t Diagonal = std::max(C[0], std::max(C[3], C[5]));
    if (Diagonal <= 0) {
        return false;
    }
    float Unit = 1.0f / float(Diagonal);
    float RR = float(C[0]) * Unit, RG = float(C[1]) * Unit, RB = float(C[2]) * Unit;
    float GG = float(C[3]) * Unit, GB = float(C[4]) * Unit, BB = float(C[5]) * Unit;
    // Start from the covariance column of the widest channel.
    float X = RR, Y = RG, Z = RB;
    if (C[3] == Diagonal) {
        X = RG, Y = GG, Z = GB;
    } else if (C[5] == Diagonal) {
        X = RB, Y = GB, Z = BB;
    }
    for (int Iteration = 0; Iteration < 4; ++Iteration) {
        float NX = RR * X + RG * Y + RB * Z;
        float NY = RG * X + GG * Y + GB * Z;
        float NZ = RB * X + GB * Y + BB * Z;
        X = NX, Y = NY, Z = NZ;
    }
    float Largest = std::max(std::fabs(X), std::max(std::fabs(Y), std::fabs(Z)));
    if (!(Largest > 0.0f)) {
        return false;
    }
    float Scale = 1.0f / Largest;
    Axis[0] = X * Scale;
    Axis[1] = Y * Scale;
    Axis[2] = Z * Scale;
    return true;
}
#endif

// The included pixels along the principal axis: their projections in integers (the axis
// scaled to 1024 at its largest component), the extent, and the quantised ends.
struct axis_projection {
    alignas(16) int32_t T[16];
    int Lowest = INT_MAX, Highest = INT_MIN;
    int Axis[3];
};

axis_projection ProjectOnAxis(const colour_block& Block) {
    axis_projection P;
#if defined(__SSE2__)
    __m128 Axis;
    if (!PrincipalAxis(Block, &Axis)) {
        Axis = _mm_set_ps(0.0f, 1.0f, 1.0f, 1.0f);
    }
    // Rounded to the nearest (even on ties), as lrint does; the fourth lane stays 0.
    __m128i Rounded = _mm_cvtps_epi32(_mm_mul_ps(Axis, _mm_set1_ps(1024.0f)));
    alignas(16) int32_t A[4];
    Store128(A, Rounded);
    __m128i Words = _mm_packs_epi32(Rounded, Rounded);
    __m128i AxisRedGreen = _mm_shuffle_epi32(Words, _MM_SHUFFLE(0, 0, 0, 0));
    __m128i AxisBlue = _mm_shuffle_epi32(Words, _MM_SHUFFLE(1, 1, 1, 1));
    // Projections stay within ±2^20, exact as floats, whose minimum and maximum SSE2 has;
    // excluded pixels take values beyond either end.
    const __m128 Beyond = _mm_set1_ps(float(1 << 24));
    __m128 Lowest = Beyond, Highest = _mm_sub_ps(_mm_setzero_ps(), Beyond);
    KOVALT_UNROLLED
    for (int Q = 0; Q < 4; ++Q) {
        __m128i Projection =
            _mm_add_epi32(_mm_madd_epi16(Load128(Block.RedGreen + 8 * Q), AxisRedGreen),
                          _mm_madd_epi16(Load128(Block.BlueZero + 8 * Q), AxisBlue));
        Store128(P.T + 4 * Q, Projection);
        __m128i In16 = Load128(Block.Included + 8 * (Q >> 1));
        __m128 In = _mm_castsi128_ps((Q & 1) ? _mm_unpackhi_epi16(In16, In16)
                                             : _mm_unpacklo_epi16(In16, In16));
        __m128 Value = _mm_cvtepi32_ps(Projection);
        Lowest = _mm_min_ps(Lowest, _mm_or_ps(_mm_and_ps(In, Value), _mm_andnot_ps(In, Beyond)));
        Highest =
            _mm_max_ps(Highest, _mm_or_ps(_mm_and_ps(In, Value),
                                          _mm_andnot_ps(In, _mm_sub_ps(_mm_setzero_ps(), Beyond))));
    }
    Lowest = _mm_min_ps(Lowest, _mm_shuffle_ps(Lowest, Lowest, _MM_SHUFFLE(1, 0, 3, 2)));
    Lowest = _mm_min_ps(Lowest, _mm_shuffle_ps(Lowest, Lowest, _MM_SHUFFLE(2, 3, 0, 1)));
    Highest = _mm_max_ps(Highest, _mm_shuffle_ps(Highest, Highest, _MM_SHUFFLE(1, 0, 3, 2)));
    Highest = _mm_max_ps(Highest, _mm_shuffle_ps(Highest, Highest, _MM_SHUFFLE(2, 3, 0, 1)));
    // Blocks always hold an included pixel here.
    P.Lowest = _mm_cvtss_si32(Lowest);
    P.Highest = _mm_cvtss_si32(Highest);
#else
    float Axis[3];
    if (!PrincipalAxis(Block, Axis)) {
        Axis[0] = Axis[1] = Axis[2] = 1.0f;
    }
    int A[3];
    for (int Ch = 0; Ch < 3; ++Ch) {
        A[Ch] = int(std::lrint(Axis[Ch] * 1024.0f));
    }
    for (int Index = 0; Index < 16; ++Index) {
        P.T[Index] = A[0] * Block.Plane[0][Index] + A[1] * Block.Plane[1][Index] +
                     A[2] * Block.Plane[2][Index];
    }
    for (int Index = 0; Index < 16; ++Index) {
        bool In = Block.Included[Index] != 0;
        P.Lowest = std::min(P.Lowest, In ? P.T[Index] : INT_MAX);
        P.Highest = std::max(P.Highest, In ? P.T[Index] : INT_MIN);
    }
#endif
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        P.Axis[Ch] = A[Ch];
    }
    return P;
}

// The quantised points of the axis at both ends of the extent: high end first.
void AxisEnds(const quality_tables& T, const colour_block& Block, const axis_projection& P,
              endpoint* E0, endpoint* E1) {
    float Mean[3], MeanProjection = 0.0f, Length = 0.0f;
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        Mean[Ch] = float(Block.Sum[Ch]) / float(Block.IncludedCount);
        MeanProjection += Mean[Ch] * float(P.Axis[Ch]);
        Length += float(P.Axis[Ch]) * float(P.Axis[Ch]);
    }
    float High[3], Low[3];
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        High[Ch] = Mean[Ch] + (float(P.Highest) - MeanProjection) / Length * float(P.Axis[Ch]);
        Low[Ch] = Mean[Ch] + (float(P.Lowest) - MeanProjection) / Length * float(P.Axis[Ch]);
    }
    *E0 = Quantise(T, High);
    *E1 = Quantise(T, Low);
}

// Endpoints fitted to the ranks of a fit, measured.
colour_fit MeasureFitted(const quality_tables& T, const colour_block& Block,
                         const colour_fit& Ranked, const endpoint& E0, const endpoint& E1) {
    colour_fit Fit = Evaluate(T, Block, E0, E1, Ranked.ThreeColour);
    // Endpoints fitted again to the ranks they gave would only come back: nothing to refine.
    Fit.Settled = SameRanks(Fit, Ranked);
    return Fit;
}

// Endpoints fitted to the ranks of a fit and measured; false when the ranks give no system to
// solve.
bool FitToRanks(const quality_tables& T, const colour_block& Block, const colour_fit& Ranked,
                colour_fit* Fit) {
    endpoint E0, E1;
    if (!LeastSquaresEndpoints(T, Block, Ranked, &E0, &E1)) {
        return false;
    }
    *Fit = MeasureFitted(T, Block, Ranked, E0, E1);
    return true;
}

// The included pixels ranked by where they fall between the ends of the axis.
colour_fit RanksAlongAxis(const colour_block& Block, const axis_projection& P, bool Three) {
    colour_fit Ranked;
    Ranked.ThreeColour = Three;
    float Span = float(P.Highest - P.Lowest);
    float Scale = Span > 0.0f ? (Three ? 2.0f : 3.0f) / Span : 0.0f;
#if defined(__SSE2__)
    __m128 Top = _mm_set1_ps(float(P.Highest)), Step = _mm_set1_ps(Scale);
    KOVALT_UNROLLED
    for (int Half = 0; Half < 2; ++Half) {
        __m128i Ranks[2];
        KOVALT_UNROLLED
        for (int Q = 0; Q < 2; ++Q) {
            __m128 T32 = _mm_cvtepi32_ps(Load128(P.T + 8 * Half + 4 * Q));
            Ranks[Q] = _mm_cvttps_epi32(
                _mm_add_ps(_mm_mul_ps(_mm_sub_ps(Top, T32), Step), _mm_set1_ps(0.5f)));
        }
        Store128(Ranked.Rank + 8 * Half, _mm_and_si128(_mm_packs_epi32(Ranks[0], Ranks[1]),
                                                       Load128(Block.Included + 8 * Half)));
    }
#else
    for (int Index = 0; Index < 16; ++Index) {
        int Rank = int(float(P.Highest - P.T[Index]) * Scale + 0.5f);
        Ranked.Rank[Index] = int16_t(Block.Included[Index] & Rank);
    }
#endif
    return Ranked;
}

// The axis ends measured: the fit of a block whose ranks along the axis give no system to solve.
colour_fit FitAxisEnds(const quality_tables& T, const colour_block& Block, const axis_projection& P,
                       bool Three) {
    endpoint E0, E1;
    AxisEnds(T, Block, P, &E0, &E1);
    return Evaluate(T, Block, E0, E1, Three);
}

// A first fit from the axis: endpoints fitted to the ranks along it, or its ends.
colour_fit FitAlongAxis(const quality_tables& T, const colour_block& Block,
                        const axis_projection& P, bool Three) {
    colour_fit Fit;
    if (!FitToRanks(T, Block, RanksAlongAxis(Block, P, Three), &Fit)) {
        Fit = FitAxisEnds(T, Block, P, Three);
    }
    return Fit;
}

// Whether the 16 pixels of a block (all included) hold exactly two colours; Second is then -1
// in the lanes of the pixels of the other colour than the first pixel's.
bool TwoColours(const colour_block& Block, int16_t* Second) {
    if (Block.IncludedCount != 16) {
        return false;
    }
#if defined(__SSE2__)
    // One key per pixel: red, blue and green in bits 0, 8 and 16.
    __m128i Keys[4], Firsts[4];
    KOVALT_UNROLLED
    for (int Q = 0; Q < 4; ++Q) {
        Keys[Q] = _mm_add_epi32(Load128(Block.RedGreen + 8 * Q),
                                _mm_slli_epi32(Load128(Block.BlueZero + 8 * Q), 8));
    }
    __m128i First = _mm_shuffle_epi32(Keys[0], 0);
    int Other = 0;
    KOVALT_UNROLLED
    for (int Q = 0; Q < 4; ++Q) {
        Firsts[Q] = _mm_cmpeq_epi32(Keys[Q], First);
        Other |= (~_mm_movemask_ps(_mm_castsi128_ps(Firsts[Q])) & 0xF) << (4 * Q);
    }
    if (Other == 0) {
        return false;
    }
    alignas(16) int32_t All[16];
    KOVALT_UNROLLED
    for (int Q = 0; Q < 4; ++Q) {
        Store128(All + 4 * Q, Keys[Q]);
    }
    __m128i Next = _mm_set1_epi32(All[__builtin_ctz(unsigned(Other))]);
    __m128i Both = _mm_set1_epi32(-1);
    __m128i Seconds[4];
    KOVALT_UNROLLED
    for (int Q = 0; Q < 4; ++Q) {
        Seconds[Q] = _mm_cmpeq_epi32(Keys[Q], Next);
        Both = _mm_and_si128(Both, _mm_or_si128(Firsts[Q], Seconds[Q]));
    }
    if (_mm_movemask_epi8(Both) != 0xFFFF) {
        return false;
    }
    Store128(Second, _mm_packs_epi32(Seconds[0], Seconds[1]));
    Store128(Second + 8, _mm_packs_epi32(Seconds[2], Seconds[3]));
    return true;
#else
    int Keys[16];
    for (int Index = 0; Index < 16; ++Index) {
        Keys[Index] =
            Block.Plane[0][Index] | Block.Plane[2][Index] << 8 | Block.Plane[1][Index] << 16;
    }
    int Next = -1;
    for (int Index = 0; Index < 16; ++Index) {
        if (Keys[Index] != Keys[0]) {
            Next = Next < 0 ? Keys[Index] : Next;
            if (Keys[Index] != Next) {
                return false;
            }
        }
        Second[Index] = int16_t(Next >= 0 && Keys[Index] == Next ? -1 : 0);
    }
    return Next >= 0;
#endif
}

// The ranks of a block of two colours: the first pixel's colour on colour0, the other on
// colour1 (the axis would rank them so anyway).
colour_fit TwoColourRanks(const int16_t* Second, bool Three) {
    colour_fit Ranked;
    Ranked.ThreeColour = Three;
    int16_t Last = Three ? 2 : 3;
    KOVALT_UNROLLED
    for (int Index = 0; Index < 16; ++Index) {
        Ranked.Rank[Index] = int16_t(Second[Index] & Last);
    }
    return Ranked;
}

// The endpoint pair whose third (four-colour mode) or half (three-colour mode) decodes nearest
// Colour, channel by channel; returns the squared error of that colour.
int OneColourEndpoints(const quality_tables& T, const int* Colour, bool Three, endpoint* E0,
                       endpoint* E1) {
    int Error = 0;
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        const channel_table& C = T.Channels[Ch];
        const uint8_t* Pair = Three ? C.Half[Colour[Ch]] : C.Third[Colour[Ch]];
        E0->C[Ch] = Pair[0];
        E1->C[Ch] = Pair[1];
        int A = C.Widened[Pair[0]], B = C.Widened[Pair[1]];
        int D = (Three ? (A + B) / 2 : (2 * A + B) / 3) - Colour[Ch];
        Error += D * D;
    }
    return Error;
}

// All included pixels of one colour: the best pair of the allowed modes, every included pixel
// on its in-between entry.
colour_fit FitOneColour(const quality_tables& T, const colour_block& Block, const int* Colour,
                        bool FourColour, bool ThreeColour) {
    colour_fit Fit;
    endpoint E0, E1;
    if (FourColour) {
        Fit.Error = OneColourEndpoints(T, Colour, false, &E0, &E1);
        Fit.ThreeColour = false;
    }
    if (ThreeColour && Fit.Error > 0) {
        endpoint H0, H1;
        int Error = OneColourEndpoints(T, Colour, true, &H0, &H1);
        if (Error < Fit.Error) {
            Fit.Error = Error;
            Fit.ThreeColour = true;
            E0 = H0;
            E1 = H1;
        }
    }
    bool Three = Fit.ThreeColour;
    uint32_t Key0 = Pack(E0), Key1 = Pack(E1);
    if (Three ? Key0 > Key1 : Key0 < Key1) {
        std::swap(E0, E1);
    }
    Fit.Colour0 = E0;
    Fit.Colour1 = E1;
    Fit.Error *= Block.IncludedCount;
    // Rank 1 is the in-between entry nearer colour0: (2a + b) / 3 taken from a, or the half;
    // after a swap the same third is rank 2. Equal endpoints decode as colour0.
    int16_t Rank = int16_t(Key0 == Key1 ? 0 : Three || Key0 > Key1 ? 1 : 2);
    KOVALT_UNROLLED
    for (int Index = 0; Index < 16; ++Index) {
        Fit.Rank[Index] = int16_t(Block.Included[Index] & Rank);
    }
    return Fit;
}

void RoundedMean(const colour_block& Block, int* Mean) {
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        Mean[Ch] = (2 * Block.Sum[Ch] + Block.IncludedCount) / (2 * Block.IncludedCount);
    }
}

// Whether the included pixels spread so little that the mean's own pair is worth a try:
// summed channel variances below 16 (wider blocks gain next to nothing from it).
bool NearlyFlat(const colour_block& Block) {
    int64_t N = Block.IncludedCount;
    int64_t Spread = 0;
    const int Diagonal[3] = {0, 3, 5};
    KOVALT_UNROLLED
    for (int Ch = 0; Ch < 3; ++Ch) {
        Spread += N * Block.Product[Diagonal[Ch]] - int64_t(Block.Sum[Ch]) * Block.Sum[Ch];
    }
    return Spread < 16 * N * N;
}

// Least-squares passes after the first fit along the axis, for blocks whose mean squared
// error per pixel is above RefineAbove; three-colour mode is tried for blocks whose best
// four-colour fit is above ThreeColourAbove. Blocks below either gain little (0.01 to 0.16 dB
// on the benchmark's images) for much of the time (up to a third on normal maps).
constexpr int RefinePasses = 1;
constexpr int ThreeRefinePasses = 0;
constexpr int RefineAbove = 16;
constexpr int ThreeColourAbove = 32;

// The search of a block of more than one colour: the first fit of each mode from its two
// colours or along its principal axis, a refit where it fits poorly, three-colour mode where
// allowed and needed, and the mean's own pair for nearly flat blocks.
class colour_search {
public:
    colour_search(const quality_tables& T, const colour_block& Block, bool FourColour,
                  bool ThreeColour)
        : T(T), Block(Block), FourColour(FourColour), ThreeColour(ThreeColour) {
        // Blocks of two colours are ranked without the axis.
        Two = TwoColours(Block, Second);
        if (!Two) {
            Axis = ProjectOnAxis(Block);
        }
    }

    // The first fit of a mode: endpoints fitted to Ranks(Three), measured, or Unsolved(Three)
    // when those ranks give no system to solve.
    colour_fit FirstFit(bool Three) {
        colour_fit Ranked = Ranks(Three);
        endpoint E0, E1;
        if (LeastSquaresEndpoints(T, Block, Ranked, &E0, &E1)) {
            return MeasureFitted(T, Block, Ranked, E0, E1);
        }
        return Unsolved(Three);
    }

    // The ranks of the block's two colours, or along its axis.
    colour_fit Ranks(bool Three) const {
        return Two ? TwoColourRanks(Second, Three) : RanksAlongAxis(Block, Axis, Three);
    }

    // A block of two colours goes along the axis from then on; one along the axis takes the
    // axis ends.
    colour_fit Unsolved(bool Three) {
        if (Two) {
            Axis = ProjectOnAxis(Block);
            Two = false;
            return FitAlongAxis(T, Block, Axis, Three);
        }
        return FitAxisEnds(T, Block, Axis, Three);
    }

    // The best fit, from the first four-colour fit when four-colour mode is allowed: the three
    // steps below in turn.
    colour_fit Finish(const colour_fit& Four) {
        colour_fit Best;
        RefineFour(Four, &Best);
        TryThreeColour(&Best);
        TryMeanPair(&Best);
        return Best;
    }

    // The four-colour fit refitted once where it fits poorly, into Best.
    void RefineFour(colour_fit Four, colour_fit* Best) {
        if (FourColour) {
            if (!Four.Settled && Four.Error > RefineAbove * Block.IncludedCount) {
                Refine(T, Block, RefinePasses, &Four);
            }
            KeepBetter(Best, Four);
        }
    }

    void TryThreeColour(colour_fit* Best) {
        if (ThreeColour && Best->Error > ThreeColourAbove * Block.IncludedCount) {
            colour_fit Three = FirstFit(true);
            Refine(T, Block, ThreeRefinePasses, &Three);
            KeepBetter(Best, Three);
        }
    }

    // Nearly flat blocks: the mean's own best pair often wins over any spread.
    void TryMeanPair(colour_fit* Best) {
        if (Best->Error > 0 && NearlyFlat(Block)) {
            endpoint F0, F1;
            bool Three = !FourColour;
            int Mean[3];
            RoundedMean(Block, Mean);
            OneColourEndpoints(T, Mean, Three, &F0, &F1);
            // The best fit's own endpoints would measure the same again.
            if (!SameEndpoints(*Best, F0, F1, Three)) {
                KeepBetter(Best, Evaluate(T, Block, F0, F1, Three));
            }
        }
    }

    colour_fit Run() { return Finish(FourColour ? FirstFit(false) : colour_fit()); }

private:
    const quality_tables& T;
    const colour_block& Block;
    bool FourColour, ThreeColour;
    alignas(16) int16_t Second[16];
    bool Two;
    axis_projection Axis;
};

// The best fit of the included pixels in the allowed modes.
colour_fit FitColours(const quality_tables& T, const colour_block& Block, bool FourColour,
                      bool ThreeColour) {
    if (Block.OneColour) {
        int Mean[3];
        RoundedMean(Block, Mean);
        return FitOneColour(T, Block, Mean, FourColour, ThreeColour);
    }
    return colour_search(T, Block, FourColour, ThreeColour).Run();
}

// Two blocks of more than one colour in four-colour mode (and three-colour mode where allowed),
// the steps of their first fits taken in turn: each step of one block waits on the one before,
// so the processor overlaps the two blocks' steps. Fits are those of FitColours.
void FitColourPair(const quality_tables& T, const colour_block* Blocks, bool ThreeColour,
                   colour_fit* Fits) {
    colour_search Searches[2] = {colour_search(T, Blocks[0], true, ThreeColour),
                                 colour_search(T, Blocks[1], true, ThreeColour)};
    colour_fit Ranked[2], First[2];
    endpoint E0[2], E1[2];
    bool Solved[2];
    KOVALT_UNROLLED
    for (int B = 0; B < 2; ++B) {
        Ranked[B] = Searches[B].Ranks(false);
    }
    KOVALT_UNROLLED
    for (int B = 0; B < 2; ++B) {
        Solved[B] = LeastSquaresEndpoints(T, Blocks[B], Ranked[B], &E0[B], &E1[B]);
    }
    KOVALT_UNROLLED
    for (int B = 0; B < 2; ++B) {
        First[B] = Solved[B] ? MeasureFitted(T, Blocks[B], Ranked[B], E0[B], E1[B])
                             : Searches[B].Unsolved(false);
    }
    KOVALT_UNROLLED
    for (int B = 0; B < 2; ++B) {
        Searches[B].RefineFour(First[B], &Fits[B]);
    }
    KOVALT_UNROLLED
    for (int B = 0; B < 2; ++B) {
        Searches[B].TryThreeColour(&Fits[B]);
    }
    KOVALT_UNROLLED
    for (int B = 0; B < 2; ++B) {
        Searches[B].TryMeanPair(&Fits[B]);
    }
}

// Stored code of each rank: four-colour mode 0, 2, 3, 1; three-colour mode 0, 2, 1; excluded
// pixels take code 3.
uint32_t IndexBits(const colour_block& Block, const colour_fit& Fit) {
#if defined(__SSE2__)
    // Rank bits r0, r1 of every pixel give the code bits: bit 0 is r1 in both modes, bit 1 is
    // r0 xor r1 in four-colour mode and r0 in three-colour mode; excluded pixels take both.
    __m128i Ranks = _mm_packs_epi16(Load128(Fit.Rank), Load128(Fit.Rank + 8));
    uint32_t Low = uint32_t(_mm_movemask_epi8(_mm_slli_epi16(Ranks, 7)));
    uint32_t High = uint32_t(_mm_movemask_epi8(_mm_slli_epi16(Ranks, 6)));
    uint32_t Excluded = ~uint32_t(_mm_movemask_epi8(_mm_packs_epi16(Load128(Block.Included),
                                                                    Load128(Block.Included + 8)))) &
                        0xFFFF;
    uint32_t Bit0 = High | Excluded;
    uint32_t Bit1 = (Fit.ThreeColour ? Low : Low ^ High) | Excluded;
    return SpreadBits(Bit0) | SpreadBits(Bit1) << 1;
#else
    static const uint32_t FourCodes[4] = {0, 2, 3, 1};
    static const uint32_t ThreeCodes[4] = {0, 2, 1, 3};
    const uint32_t* Codes = Fit.ThreeColour ? ThreeCodes : FourCodes;
    uint32_t Bits = 0;
    for (int Index = 0; Index < 16; ++Index) {
        uint32_t Code = Block.Included[Index] ? Codes[Fit.Rank[Index]] : 3u;
        Bits |= Code << (2 * Index);
    }
    return Bits;
#endif
}

void WriteColourFit(const colour_block& Colours, const colour_fit& Fit, uint8_t* Block) {
    uint32_t Indices = IndexBits(Colours, Fit);
    Write16(Block, Pack(Fit.Colour0));
    Write16(Block + 2, Pack(Fit.Colour1));
    Write16(Block + 4, Indices);
    Write16(Block + 6, Indices >> 16);
}

// ---- Alpha blocks --------------------------------------------------------------------------

struct alpha_block {
    alignas(16) uint8_t Values[16];
    int Minimum = 255, Maximum = 0;
    int InnerMinimum = 255, InnerMaximum = 0; // among the alphas strictly between 0 and 255
    bool HasInner = false;
};

void LoadAlphaBlock(const uint8_t* Alphas, int Stride, alpha_block* Out) {
#if defined(__SSE2__)
    // Alphas point at the alpha byte of the first pixel: its row of four pixels starts 3 bytes
    // before.
    const uint8_t* Pixels = Alphas - 3;
    __m128i Rows[4];
    KOVALT_UNROLLED
    for (int Row = 0; Row < 4; ++Row) {
        Rows[Row] = _mm_srli_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pixels + int64_t(Row) * Stride)), 24);
    }
    __m128i Values =
        _mm_packus_epi16(_mm_packs_epi32(Rows[0], Rows[1]), _mm_packs_epi32(Rows[2], Rows[3]));
    _mm_store_si128(reinterpret_cast<__m128i*>(Out->Values), Values);
    // Alphas of 0 and 255 stand aside for the inner extent: 255 for its minimum, 0 for its
    // maximum.
    __m128i Ends = _mm_or_si128(_mm_cmpeq_epi8(Values, _mm_setzero_si128()),
                                _mm_cmpeq_epi8(Values, _mm_set1_epi8(char(0xFF))));
    Out->Minimum = MinimumByte(Values);
    Out->Maximum = MaximumByte(Values);
    Out->InnerMinimum = MinimumByte(_mm_or_si128(Values, Ends));
    Out->InnerMaximum = MaximumByte(_mm_andnot_si128(Ends, Values));
    Out->HasInner = _mm_movemask_epi8(Ends) != 0xFFFF;
#else
    for (int Index = 0; Index < 16; ++Index) {
        int A = Alphas[int64_t(Index >> 2) * Stride + 4 * (Index & 3)];
        Out->Values[Index] = uint8_t(A);
        Out->Minimum = std::min(Out->Minimum, A);
        Out->Maximum = std::max(Out->Maximum, A);
        if (A > 0 && A < 255) {
            Out->HasInner = true;
            Out->InnerMinimum = std::min(Out->InnerMinimum, A);
            Out->InnerMaximum = std::max(Out->InnerMaximum, A);
        }
    }
#endif
}

struct alpha_fit {
    int Error = INT_MAX;
    int Alpha0 = 0, Alpha1 = 0;
    uint8_t Codes[16] = {};
};

void AlphaCodeValues(int Alpha0, int Alpha1, int* Values) {
    Values[0] = Alpha0;
    Values[1] = Alpha1;
    if (Alpha0 > Alpha1) {
        KOVALT_UNROLLED
        for (int K = 1; K <= 6; ++K) {
            Values[1 + K] = ((7 - K) * Alpha0 + K * Alpha1) / 7;
        }
    } else {
        KOVALT_UNROLLED
        for (int K = 1; K <= 4; ++K) {
            Values[1 + K] = ((5 - K) * Alpha0 + K * Alpha1) / 5;
        }
        Values[6] = 0;
        Values[7] = 255;
    }
}

// Each alpha on its nearest code value (the lower code on equal distances); the summed
// squared error.
alpha_fit EvaluateAlpha(const alpha_block& Block, int Alpha0, int Alpha1) {
    int Values[8];
    AlphaCodeValues(Alpha0, Alpha1, Values);
    alpha_fit Fit;
    Fit.Alpha0 = Alpha0;
    Fit.Alpha1 = Alpha1;
#if defined(__SSE2__)
    __m128i Alphas = _mm_load_si128(reinterpret_cast<const __m128i*>(Block.Values));
    __m128i Best = _mm_set1_epi8(char(0xFF));
    __m128i Codes = _mm_setzero_si128();
    const __m128i Zero = _mm_setzero_si128();
    KOVALT_UNROLLED
    for (int C = 0; C < 8; ++C) {
        __m128i Value = _mm_set1_epi8(char(Values[C]));
        __m128i D = _mm_or_si128(_mm_subs_epu8(Alphas, Value), _mm_subs_epu8(Value, Alphas));
        // Strictly nearer: Best − D is above zero.
        __m128i Nearer =
            _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(Best, D), Zero), _mm_set1_epi8(char(0xFF)));
        Codes = _mm_or_si128(_mm_and_si128(Nearer, _mm_set1_epi8(char(C))),
                             _mm_andnot_si128(Nearer, Codes));
        Best = _mm_min_epu8(Best, D);
    }
    __m128i Low = _mm_unpacklo_epi8(Best, Zero), High = _mm_unpackhi_epi8(Best, Zero);
    __m128i Sum = _mm_add_epi32(_mm_madd_epi16(Low, Low), _mm_madd_epi16(High, High));
    Sum = _mm_add_epi32(Sum, _mm_srli_si128(Sum, 8));
    Sum = _mm_add_epi32(Sum, _mm_srli_si128(Sum, 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Fit.Codes), Codes);
    Fit.Error = _mm_cvtsi128_si32(Sum);
#else
    Fit.Error = 0;
    for (int Index = 0; Index < 16; ++Index) {
        int Best = INT_MAX;
        for (int C = 0; C < 8; ++C) {
            int D = std::abs(int(Block.Values[Index]) - Values[C]);
            if (D < Best) {
                Best = D;
                Fit.Codes[Index] = uint8_t(C);
            }
        }
        Fit.Error += Best * Best;
    }
#endif
    return Fit;
}

void KeepBetter(alpha_fit* Best, const alpha_fit& Candidate) {
    if (Candidate.Error < Best->Error) {
        *Best = Candidate;
    }
}

int RoundAlpha(float V) {
    return V <= 0.0f ? 0 : V >= 255.0f ? 255 : int(V + 0.5f);
}

// Least-squares ends for the codes of a fit, the fixed codes 0 and 255 of the six-value family
// left out. False when the interpolated codes give no system to solve.
bool LeastSquaresAlphas(const alpha_block& Block, const alpha_fit& Fit, int* Alpha0, int* Alpha1) {
    bool Eight = Fit.Alpha0 > Fit.Alpha1;
    static const int EightWeights[8] = {7, 0, 6, 5, 4, 3, 2, 1};
    static const int SixWeights[6] = {5, 0, 4, 3, 2, 1};
    int Scale = Eight ? 7 : 5;
    int AA = 0, AB = 0, BB = 0, AX = 0, BX = 0;
#if defined(__SSE2__)
    (void)EightWeights;
    (void)SixWeights;
    // The weights of both tables in lanes: code 0 takes Scale, code 1 none, code c from 2 on
    // takes Scale + 1 - c; the six-value family leaves codes 6 and 7 out.
    const __m128i Zero = _mm_setzero_si128();
    __m128i Codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Fit.Codes));
    __m128i Alphas = _mm_load_si128(reinterpret_cast<const __m128i*>(Block.Values));
    __m128i Sums[5] = {Zero, Zero, Zero, Zero, Zero};
    KOVALT_UNROLLED
    for (int Half = 0; Half < 2; ++Half) {
        __m128i C = Half ? _mm_unpackhi_epi8(Codes, Zero) : _mm_unpacklo_epi8(Codes, Zero);
        __m128i X = Half ? _mm_unpackhi_epi8(Alphas, Zero) : _mm_unpacklo_epi8(Alphas, Zero);
        __m128i ScaleLanes = _mm_set1_epi16(int16_t(Scale));
        __m128i W =
            _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi16(C, _mm_set1_epi16(1)),
                                       _mm_sub_epi16(_mm_set1_epi16(int16_t(Scale + 1)), C)),
                         _mm_and_si128(_mm_cmpeq_epi16(C, Zero), ScaleLanes));
        __m128i In = Eight ? _mm_set1_epi16(-1) : _mm_cmplt_epi16(C, _mm_set1_epi16(6));
        __m128i V = _mm_and_si128(_mm_sub_epi16(ScaleLanes, W), In);
        W = _mm_and_si128(W, In);
        Sums[0] = _mm_add_epi32(Sums[0], _mm_madd_epi16(W, W));
        Sums[1] = _mm_add_epi32(Sums[1], _mm_madd_epi16(W, V));
        Sums[2] = _mm_add_epi32(Sums[2], _mm_madd_epi16(V, V));
        Sums[3] = _mm_add_epi32(Sums[3], _mm_madd_epi16(W, X));
        Sums[4] = _mm_add_epi32(Sums[4], _mm_madd_epi16(V, X));
    }
    alignas(16) int32_t Totals[4];
    Store128(Totals, SumEach(Sums[0], Sums[1], Sums[2], Sums[3]));
    AA = Totals[0];
    AB = Totals[1];
    BB = Totals[2];
    AX = Totals[3];
    BX = HorizontalSum32(Sums[4]);
#else
    for (int Index = 0; Index < 16; ++Index) {
        int Code = Fit.Codes[Index];
        if (!Eight && Code >= 6) {
            continue;
        }
        int W = Eight ? EightWeights[Code] : SixWeights[Code];
        int V = Scale - W;
        int X = Block.Values[Index];
        AA += W * W;
        AB += W * V;
        BB += V * V;
        AX += W * X;
        BX += V * X;
    }
#endif
    int64_t Determinant = int64_t(AA) * BB - int64_t(AB) * AB;
    if (Determinant == 0) {
        return false;
    }
    float Factor = float(Scale) / float(Determinant);
    *Alpha0 = RoundAlpha(float(int64_t(AX) * BB - int64_t(BX) * AB) * Factor);
    *Alpha1 = RoundAlpha(float(int64_t(BX) * AA - int64_t(AX) * AB) * Factor);
    return true;
}

// Least-squares passes of each alpha family after its first fit.
constexpr int AlphaPasses = 1;

// Eight-value family: alpha0 > alpha1. The ends stay on 0 and 255 when the block holds them.
void SearchEightValues(const alpha_block& Block, alpha_fit* Best) {
    alpha_fit Fit = EvaluateAlpha(Block, Block.Maximum, Block.Minimum);
    for (int Pass = 0; Pass < AlphaPasses && Fit.Error > 0; ++Pass) {
        int High, Low;
        if (!LeastSquaresAlphas(Block, Fit, &High, &Low)) {
            break;
        }
        High = Block.Maximum == 255 ? 255 : High;
        Low = Block.Minimum == 0 ? 0 : Low;
        if (High <= Low) {
            break;
        }
        alpha_fit Candidate = EvaluateAlpha(Block, High, Low);
        if (Candidate.Error >= Fit.Error) {
            break;
        }
        Fit = Candidate;
    }
    KeepBetter(Best, Fit);
}

// Six-value family: alpha0 <= alpha1 span the alphas between 0 and 255, which decode exactly.
void SearchSixValues(const alpha_block& Block, alpha_fit* Best) {
    alpha_fit Fit = EvaluateAlpha(Block, Block.InnerMinimum, Block.InnerMaximum);
    for (int Pass = 0; Pass < AlphaPasses && Fit.Error > 0; ++Pass) {
        int Low, High;
        if (!LeastSquaresAlphas(Block, Fit, &Low, &High) || Low > High) {
            break;
        }
        alpha_fit Candidate = EvaluateAlpha(Block, Low, High);
        if (Candidate.Error >= Fit.Error) {
            break;
        }
        Fit = Candidate;
    }
    KeepBetter(Best, Fit);
}

void WriteAlphaFit(const alpha_fit& Fit, uint8_t* Block) {
#if defined(__SSE2__)
    // 3-bit codes joined two by two: pairs of 6 bits in 16-bit lanes, then 12 bits in 32-bit
    // lanes, the four of them put together last.
    __m128i Codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Fit.Codes));
    __m128i Pairs = _mm_or_si128(_mm_and_si128(Codes, _mm_set1_epi16(0xFF)),
                                 _mm_slli_epi16(_mm_srli_epi16(Codes, 8), 3));
    alignas(16) uint32_t Quads[4];
    Store128(Quads, _mm_madd_epi16(Pairs, _mm_set1_epi32(64 << 16 | 1)));
    uint64_t Indices = uint64_t(Quads[0]) | uint64_t(Quads[1]) << 12 | uint64_t(Quads[2]) << 24 |
                       uint64_t(Quads[3]) << 36;
#else
    uint64_t Indices = 0;
    for (int Index = 0; Index < 16; ++Index) {
        Indices |= uint64_t(Fit.Codes[Index]) << (3 * Index);
    }
#endif
    Block[0] = uint8_t(Fit.Alpha0);
    Block[1] = uint8_t(Fit.Alpha1);
    KOVALT_UNROLLED
    for (int Byte = 0; Byte < 6; ++Byte) {
        Block[2 + Byte] = uint8_t(Indices >> (8 * Byte));
    }
}

// Whether the 16 pixels of a block share one colour (alpha aside).
bool UniformColour(const uint8_t* Pixels, int Stride) {
    uint32_t First;
    std::memcpy(&First, Pixels, 4);
#if defined(__SSE2__)
    const __m128i Colour = _mm_set1_epi32(0x00FFFFFF);
    __m128i Want = _mm_and_si128(_mm_set1_epi32(int(First)), Colour);
    __m128i Same = _mm_set1_epi32(-1);
    KOVALT_UNROLLED
    for (int Row = 0; Row < 4; ++Row) {
        __m128i P =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pixels + int64_t(Row) * Stride));
        Same = _mm_and_si128(Same, _mm_cmpeq_epi32(_mm_and_si128(P, Colour), Want));
    }
    return _mm_movemask_epi8(Same) == 0xFFFF;
#else
    for (int Index = 0; Index < 16; ++Index) {
        uint32_t P;
        std::memcpy(&P, Pixels + int64_t(Index >> 2) * Stride + 4 * (Index & 3), 4);
        if (((P ^ First) & 0x00FFFFFF) != 0) {
            return false;
        }
    }
    return true;
#endif
}

// ---- Levels --------------------------------------------------------------------------------

// The last block of one colour along a row and what it was encoded to: flat textures repeat it
// along their rows, and its encoding depends on the colour alone.
struct uniform_memo {
    uint32_t Colour = 0xFFFFFFFFu; // none yet: colours have 24 bits
    uint8_t Block[8] = {};
    int Error = 0;
};

// A thread is worth starting for about a thousand blocks (a fraction of a millisecond of
// work); small levels run on fewer threads, or on the caller's alone.
int WorkersForBlocks(int Rows, int Columns) {
    constexpr int64_t BlocksPerWorker = 1024;
    const int64_t Wanted = std::max<int64_t>(1, int64_t(Rows) * Columns / BlocksPerWorker);
    return ParallelWorkerCount(Rows, int(std::min<int64_t>(Wanted, Rows)));
}

// Walks the whole blocks of a level, rows of blocks spread over the worker threads; EncodeTwo
// gets a block's first pixel, its output and the row's memo, encodes that block and the next
// one, and returns their errors; Encode does the same for the last block of an odd row. Blocks
// are independent (the memo only spares recomputing one) and the total adds whole numbers, so
// the result is the same for any thread count.
template <typename F, typename G>
int64_t ForEachBlock(uint8_t* Output, int BlockBytes, const uint8_t* Pixels, int Stride, int Width,
                     int Height, F Encode, G EncodeTwo) {
    int Rows = Height / 4, Columns = Width / 4;
    if (Rows <= 0 || Columns <= 0) {
        return 0;
    }
    std::vector<int64_t> RowTotals(size_t(Rows), 0);
    ParallelFor(Rows, WorkersForBlocks(Rows, Columns), [&](int64_t BlockY, int) {
        const uint8_t* Row = Pixels + BlockY * 4 * Stride;
        uint8_t* Out = Output + BlockY * Columns * BlockBytes;
        int64_t Total = 0;
        uniform_memo Memo;
        int BlockX = 0;
        for (; BlockX + 2 <= Columns; BlockX += 2) {
            Total += EncodeTwo(Row + 16 * BlockX, Out, Memo);
            Out += 2 * BlockBytes;
        }
        if (BlockX < Columns) {
            Total += Encode(Row + 16 * BlockX, Out, Memo);
        }
        RowTotals[size_t(BlockY)] = Total;
    });
    int64_t Total = 0;
    for (int64_t RowTotal : RowTotals) {
        Total += RowTotal;
    }
    return Total;
}

// Blocks one at a time.
template <typename F>
int64_t ForEachBlock(uint8_t* Output, int BlockBytes, const uint8_t* Pixels, int Stride, int Width,
                     int Height, F Encode) {
    return ForEachBlock(Output, BlockBytes, Pixels, Stride, Width, Height, Encode,
                        [&](const uint8_t* P, uint8_t* Out, uniform_memo& Memo) {
                            return Encode(P, Out, Memo) + Encode(P + 16, Out + BlockBytes, Memo);
                        });
}

// Memo, when given, holds the last block of one colour encoded with the same AllowThreeColour.
int EncodeColour(const quality_tables& T, const uint8_t* Pixels, int Stride, bool AllowThreeColour,
                 uint8_t* Block, uniform_memo* Memo = nullptr) {
    colour_block Colours;
    if (UniformColour(Pixels, Stride)) {
        // Sixteen pixels of one colour, common in flat textures: straight to the tables.
        uint32_t Key = uint32_t(Pixels[0] | Pixels[1] << 8 | Pixels[2] << 16);
        if (Memo && Memo->Colour == Key) {
            std::memcpy(Block, Memo->Block, 8);
            return Memo->Error;
        }
        std::memset(Colours.Included, 0xFF, sizeof Colours.Included);
        Colours.IncludedCount = 16;
        const int Colour[3] = {Pixels[0], Pixels[1], Pixels[2]};
        colour_fit Fit = FitOneColour(T, Colours, Colour, true, AllowThreeColour);
        WriteColourFit(Colours, Fit, Block);
        if (Memo) {
            Memo->Colour = Key;
            std::memcpy(Memo->Block, Block, 8);
            Memo->Error = Fit.Error;
        }
        return Fit.Error;
    }
    LoadColourBlock(Pixels, Stride, 0, &Colours);
    colour_fit Fit = FitColours(T, Colours, true, AllowThreeColour);
    WriteColourFit(Colours, Fit, Block);
    return Fit.Error;
}

// The block at Pixels and the next one (16 bytes on), written to First and Second: the blocks
// EncodeColour writes one at a time, blocks of more than one colour fitted side by side.
int EncodeColourPair(const quality_tables& T, const uint8_t* Pixels, int Stride,
                     bool AllowThreeColour, uint8_t* First, uint8_t* Second, uniform_memo* Memo) {
    if (UniformColour(Pixels, Stride) || UniformColour(Pixels + 16, Stride)) {
        return EncodeColour(T, Pixels, Stride, AllowThreeColour, First, Memo) +
               EncodeColour(T, Pixels + 16, Stride, AllowThreeColour, Second, Memo);
    }
    colour_block Colours[2];
    LoadColourBlock(Pixels, Stride, 0, &Colours[0]);
    LoadColourBlock(Pixels + 16, Stride, 0, &Colours[1]);
    colour_fit Fits[2];
    if (Colours[0].OneColour || Colours[1].OneColour) {
        KOVALT_UNROLLED
        for (int B = 0; B < 2; ++B) {
            Fits[B] = FitColours(T, Colours[B], true, AllowThreeColour);
        }
    } else {
        FitColourPair(T, Colours, AllowThreeColour, Fits);
    }
    WriteColourFit(Colours[0], Fits[0], First);
    WriteColourFit(Colours[1], Fits[1], Second);
    return Fits[0].Error + Fits[1].Error;
}

// DXT1 with 1-bit alpha: three-colour mode with the transparent code once a pixel is below
// 128; a block without transparent pixels is fitted as opaque DXT1.
int EncodeColourAlpha(const quality_tables& T, const uint8_t* Pixels, int Stride, uint8_t* Block) {
    colour_block Colours;
    LoadColourBlock(Pixels, Stride, 128, &Colours);
    if (Colours.IncludedCount == 0) {
        Write16(Block, 0);
        Write16(Block + 2, 0xFFFF);
        Write16(Block + 4, 0xFFFF);
        Write16(Block + 6, 0xFFFF);
        return 0;
    }
    bool Opaque = Colours.IncludedCount == 16;
    colour_fit Fit = FitColours(T, Colours, Opaque, true);
    WriteColourFit(Colours, Fit, Block);
    return Fit.Error;
}

constexpr int AlphaByte = 3;

// DXT3 or DXT5 blocks: the alpha half of each block by EncodeAlpha, the colour half after it.
int64_t EncodeAlphaAndColourLevel(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width,
                                  int Height, int (*EncodeAlpha)(const uint8_t*, int, uint8_t*)) {
    const quality_tables& T = Tables();
    return ForEachBlock(
        Output, 16, Pixels, Stride, Width, Height,
        [&](const uint8_t* P, uint8_t* Out, uniform_memo& Memo) {
            return EncodeAlpha(P + AlphaByte, Stride, Out) +
                   EncodeColour(T, P, Stride, false, Out + 8, &Memo);
        },
        [&](const uint8_t* P, uint8_t* Out, uniform_memo& Memo) {
            return EncodeAlpha(P + AlphaByte, Stride, Out) +
                   EncodeAlpha(P + 16 + AlphaByte, Stride, Out + 16) +
                   EncodeColourPair(T, P, Stride, false, Out + 8, Out + 24, &Memo);
        });
}

} // namespace

int EncodeHighQualityColourBlock(const uint8_t* Pixels, int Stride, bool AllowThreeColour,
                                 uint8_t* Block) {
    return EncodeColour(Tables(), Pixels, Stride, AllowThreeColour, Block);
}

int EncodeHighQualityColourAlphaBlock(const uint8_t* Pixels, int Stride, uint8_t* Block) {
    return EncodeColourAlpha(Tables(), Pixels, Stride, Block);
}

int EncodeHighQualityAlphaBlock(const uint8_t* Alphas, int Stride, uint8_t* Block) {
    alpha_block A;
    LoadAlphaBlock(Alphas, Stride, &A);
    alpha_fit Best;
    if (A.Minimum == A.Maximum) {
        Best = EvaluateAlpha(A, A.Minimum, 0);
    } else {
        SearchEightValues(A, &Best);
        // The six-value family spends two codes on 0 and 255: worth a try only for blocks
        // that hold one of them (it then keeps them exact while spanning the rest).
        if (Best.Error > 0 && A.HasInner && (A.Minimum == 0 || A.Maximum == 255)) {
            SearchSixValues(A, &Best);
        }
    }
    WriteAlphaFit(Best, Block);
    return Best.Error;
}

int EncodeHighQualityExplicitAlphaBlock(const uint8_t* Alphas, int Stride, uint8_t* Block) {
    int Error = 0;
    KOVALT_UNROLLED
    for (int Row = 0; Row < 4; ++Row) {
        uint32_t Bits = 0;
        KOVALT_UNROLLED
        for (int Column = 0; Column < 4; ++Column) {
            int Alpha = Alphas[int64_t(Row) * Stride + 4 * Column];
            int Nibble = (2 * Alpha + 17) / 34; // the nearest multiple of 17
            int D = Alpha - 17 * Nibble;
            Error += D * D;
            Bits |= uint32_t(Nibble) << (4 * Column);
        }
        Write16(Block + 2 * Row, Bits);
    }
    return Error;
}

int64_t EncodeHighQualityDXT1Level(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width,
                                   int Height) {
    const quality_tables& T = Tables();
    return ForEachBlock(
        Output, 8, Pixels, Stride, Width, Height,
        [&](const uint8_t* P, uint8_t* Out, uniform_memo& Memo) {
            return EncodeColour(T, P, Stride, true, Out, &Memo);
        },
        [&](const uint8_t* P, uint8_t* Out, uniform_memo& Memo) {
            return EncodeColourPair(T, P, Stride, true, Out, Out + 8, &Memo);
        });
}

int64_t EncodeHighQualityDXT1AlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride,
                                        int Width, int Height) {
    const quality_tables& T = Tables();
    return ForEachBlock(Output, 8, Pixels, Stride, Width, Height,
                        [&](const uint8_t* P, uint8_t* Out, uniform_memo&) {
                            return EncodeColourAlpha(T, P, Stride, Out);
                        });
}

int64_t EncodeHighQualityExplicitAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride,
                                            int Width, int Height) {
    return EncodeAlphaAndColourLevel(Output, Pixels, Stride, Width, Height,
                                     EncodeHighQualityExplicitAlphaBlock);
}

int64_t EncodeHighQualityInterpolatedAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride,
                                                int Width, int Height) {
    return EncodeAlphaAndColourLevel(Output, Pixels, Stride, Width, Height,
                                     EncodeHighQualityAlphaBlock);
}

int64_t EncodeHighQualityBestAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride,
                                        int Width, int Height, int* KeptAlpha) {
    const quality_tables& T = Tables();
    int64_t ColourError = ForEachBlock(
        Output, 16, Pixels, Stride, Width, Height,
        [&](const uint8_t* P, uint8_t* Out, uniform_memo& Memo) {
            return EncodeColour(T, P, Stride, false, Out + 8, &Memo);
        },
        [&](const uint8_t* P, uint8_t* Out, uniform_memo& Memo) {
            return EncodeColourPair(T, P, Stride, false, Out + 8, Out + 24, &Memo);
        });
    int64_t ExplicitError =
        ForEachBlock(Output, 16, Pixels, Stride, Width, Height,
                     [&](const uint8_t* P, uint8_t* Out, uniform_memo&) {
                         return EncodeHighQualityExplicitAlphaBlock(P + AlphaByte, Stride, Out);
                     });
    *KeptAlpha = KeptExplicitAlpha;
    if (ExplicitError == 0 || Height < 4) {
        return ColourError + ExplicitError;
    }
    // Both forms measured the same way: squared error of every pixel's decoded alpha.
    int64_t InterpolatedError = ForEachBlock(
        Output, 16, Pixels, Stride, Width, Height, [&](const uint8_t* P, uint8_t*, uniform_memo&) {
            uint8_t Scratch[8];
            return EncodeHighQualityAlphaBlock(P + AlphaByte, Stride, Scratch);
        });
    if (ExplicitError <= InterpolatedError) {
        return ColourError + ExplicitError;
    }
    ForEachBlock(Output, 16, Pixels, Stride, Width, Height,
                 [&](const uint8_t* P, uint8_t* Out, uniform_memo&) {
                     return EncodeHighQualityAlphaBlock(P + AlphaByte, Stride, Out);
                 });
    *KeptAlpha = KeptInterpolatedAlpha;
    return ColourError + InterpolatedError;
}

} // namespace kovalt
