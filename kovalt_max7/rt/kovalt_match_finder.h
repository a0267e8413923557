#pragma once
// Match search of the section compressors: three hash chains keyed by the next 2, 3 and 4
// bytes, and a run tracker that matches long runs of one byte at distance 1 without walking
// the chains. Positions are content offsets; a content is searched and indexed in one pass.

#include <cstdint>
#include <cstring>

namespace kovalt {

constexpr uint32_t MaxMatchLength = 512;

// Folds a key into [0, M) by repeatedly adding its quotient and remainder.
constexpr uint32_t FoldKey(uint32_t Key, uint32_t M) {
    while (Key >= M) {
        Key = Key / M + Key % M;
    }
    return Key;
}

// Bytes that data[A..] and data[B..] have in common, at most Limit.
inline uint32_t CommonLength(const uint8_t* A, const uint8_t* B, uint32_t Limit) {
    uint32_t Length = 0;
    while (Length + 8 <= Limit) {
        uint64_t X, Y;
        std::memcpy(&X, A + Length, 8);
        std::memcpy(&Y, B + Length, 8);
        if (uint64_t Diff = X ^ Y) {
            return Length + static_cast<uint32_t>(__builtin_ctzll(Diff) / 8);
        }
        Length += 8;
    }
    while (Length < Limit && A[Length] == B[Length]) {
        ++Length;
    }
    return Length;
}

template <uint32_t Window> struct match_finder {
    static constexpr uint32_t Table2Size = Window < 240 ? 7 : Window / 16 - 7;
    static constexpr uint32_t Table3Size = Window <= 295 ? 7 : Window / 8 - 29;
    static constexpr uint32_t Table4Size = Window < 196 ? 7 : Window / 4 - 41;
    static constexpr uint32_t RingSize = [] {
        uint32_t Size = 1;
        while (Size < Window) {
            Size *= 2;
        }
        return Size;
    }();
    static constexpr uint32_t RingMask = RingSize - 1;

    int32_t Head2[Table2Size];
    int32_t Head3[Table3Size];
    int32_t Head4[Table4Size];
    int32_t Previous2[RingSize];
    int32_t Previous3[RingSize];
    int32_t Previous4[RingSize];
    const uint8_t* Data;
    uint32_t Size;
    uint32_t Indexed; // positions below this are in the chains
    uint32_t RunBegin, RunEnd;

    void Begin(const uint8_t* ContentData, uint32_t ContentSize) {
        std::memset(Head2, 0xFF, sizeof Head2);
        std::memset(Head3, 0xFF, sizeof Head3);
        std::memset(Head4, 0xFF, sizeof Head4);
        Data = ContentData;
        Size = ContentSize;
        Indexed = 0;
        RunBegin = RunEnd = 0;
    }

    uint32_t Key2(uint32_t P) const { return Data[P] | uint32_t(Data[P + 1]) << 8; }
    uint32_t Key3(uint32_t P) const { return Key2(P) | uint32_t(Data[P + 2]) << 16; }
    uint32_t Key4(uint32_t P) const { return Key3(P) | uint32_t(Data[P + 3]) << 24; }
    uint32_t Hash2(uint32_t P) const { return FoldKey(Key2(P), Table2Size); }
    uint32_t Hash3(uint32_t P) const { return FoldKey(Key3(P), Table3Size); }
    uint32_t Hash4(uint32_t P) const { return FoldKey(Key4(P), Table4Size); }

    // Enters every position below End into the chains.
    void IndexUpTo(uint32_t End) {
        for (; Indexed < End; ++Indexed) {
            uint32_t P = Indexed;
            uint32_t Slot = P & RingMask;
            if (P + 2 > Size) {
                continue;
            }
            uint32_t H = Hash2(P);
            Previous2[Slot] = Head2[H];
            Head2[H] = int32_t(P);
            if (P + 3 > Size) {
                continue;
            }
            H = Hash3(P);
            Previous3[Slot] = Head3[H];
            Head3[H] = int32_t(P);
            if (P + 4 > Size) {
                continue;
            }
            H = Hash4(P);
            Previous4[Slot] = Head4[H];
            Head4[H] = int32_t(P);
        }
    }

    // Walks at most Depth entries of a chain from Candidate, nearest first, and calls
    // Visit(Length, Distance) for each match of 2 to Limit bytes at P within the window; the walk
    // stops when Visit returns false.
    template <int Depth, class Visitor>
    void WalkChain(uint32_t P, int32_t Candidate, const int32_t* Previous, uint32_t Limit,
                   Visitor Visit) const {
        uint32_t MaxDistance = P < Window ? P : Window;
        for (int Step = 0; Candidate >= 0 && Step < Depth; ++Step) {
            uint32_t Distance = P - uint32_t(Candidate);
            if (Distance > MaxDistance) {
                break;
            }
            uint32_t Length = CommonLength(Data + Candidate, Data + P, Limit);
            if (Length >= 2 && !Visit(Length, Distance)) {
                break;
            }
            Candidate = Previous[uint32_t(Candidate) & RingMask];
        }
    }

    // Length of the run of Data[P - 1] that continues at P (0 when Data[P] differs).
    uint32_t RunLength(uint32_t P) {
        if (P == 0 || Data[P] != Data[P - 1]) {
            return 0;
        }
        if (!(P > RunBegin && P < RunEnd)) {
            RunBegin = P - 1;
            RunEnd = P;
            while (RunEnd < Size && Data[RunEnd] == Data[RunBegin]) {
                ++RunEnd;
            }
        }
        return RunEnd - P;
    }
};

} // namespace kovalt
