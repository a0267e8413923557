#pragma once
// The adaptive order-0 model of Pakko-1 section compression (encoder side).
//
// Symbols get slots 1, 2, ... in order of first appearance; slot 0 is the escape. The
// cumulative table is rebuilt on a growing schedule only, so symbols added since the last
// rebuild are still coded through the escape (with a flag and their slot). A decoder must
// reproduce every step, so nothing here may change without changing the stored format.

#include "kovalt_max7/rt/kovalt_code_length.h"
#include "kovalt_max7/rt/kovalt_range_coder.h"

#include <cstdint>

namespace kovalt {

constexpr uint32_t Pakko1CumZero = 0x8000;
constexpr uint32_t Pakko1CumWhole = 0xC000;
constexpr int Pakko1TotalShift = 14;

// Alphabet size N and sizing value A (which sets the rescale limit and the rebuild interval).
template <int N, int A> struct pakko1_model {
    static constexpr uint32_t Limit = A * 32 < 256 ? 256 : (A * 32 > 15160 ? 15160 : A * 32);
    static constexpr uint32_t MaxInterval =
        2 * A < 128 ? 128 : (2 * A < int(Limit / 2 - 32) ? 2 * A : Limit / 2 - 32);
    static constexpr int CumSize = N + 2 < 6 ? 6 : N + 2;

    uint16_t SlotOfSymbol[N];
    uint16_t SymbolOfSlot[N + 1];
    uint32_t Count[N + 1];
    uint16_t Cum[CumSize];
    uint32_t Total;
    uint32_t Top;
    uint32_t Mark;
    uint32_t NextRebuild;
    uint32_t Interval;
    uint32_t MostHeld; // largest Top of this content, for the content header

    void Reset() {
        for (auto& Slot : SlotOfSymbol) {
            Slot = 0;
        }
        Count[0] = 4;
        Total = 4;
        Top = 0;
        Mark = 0;
        Cum[0] = Pakko1CumZero;
        for (int i = 1; i < 6; ++i) {
            Cum[i] = Pakko1CumWhole;
        }
        NextRebuild = 8;
        Interval = 4;
        MostHeld = 0;
    }

    void Rebuild() {
        uint32_t Scale = 0x20000 / Total;
        Cum[0] = Pakko1CumZero;
        for (uint32_t i = 0; i <= Top; ++i) {
            Cum[i + 1] = static_cast<uint16_t>(Cum[i] + (Count[i] * Scale) / 8);
        }
        Cum[Top + 1] = Pakko1CumWhole;
        if (2 * Interval > MaxInterval) {
            NextRebuild = Total + MaxInterval;
        } else {
            Interval *= 2;
            NextRebuild = Total + Interval;
        }
        Mark = Top;
    }

    void MoveSlot(uint32_t From, uint32_t To) {
        SymbolOfSlot[To] = SymbolOfSlot[From];
        Count[To] = Count[From];
        SlotOfSymbol[SymbolOfSlot[To]] = static_cast<uint16_t>(To);
    }

    // Halves the counts, drops the symbols seen at most once and moves the most frequent
    // symbol into the last slot.
    void Rescale() {
        Count[0] /= 2;
        Total = Count[0];
        uint32_t Largest = 0, LargestCount = 0;
        uint32_t j = 1;
        while (j <= Top) {
            if (Count[j] <= 1) {
                SlotOfSymbol[SymbolOfSlot[j]] = 0;
                if (j == Top) {
                    Count[j] = 0;
                    --Top;
                    break;
                }
                MoveSlot(Top, j);
                Count[Top] = 0;
                --Top;
                continue;
            }
            Count[j] /= 2;
            Total += Count[j];
            if (Count[j] > LargestCount) {
                Largest = j;
                LargestCount = Count[j];
            }
            ++j;
        }
        if (Largest && Largest != Top) {
            uint16_t Symbol = SymbolOfSlot[Largest];
            uint32_t SymbolCount = Count[Largest];
            MoveSlot(Top, Largest);
            SymbolOfSlot[Top] = Symbol;
            Count[Top] = SymbolCount;
            SlotOfSymbol[Symbol] = static_cast<uint16_t>(Top);
        }
        if (Top < N && Count[0] == 0) {
            Count[0] = 1;
            Total += 1;
        }
    }

    // Codes Symbol. True when it was new to the model: the caller then codes it uniformly
    // over its escape range.
    bool Encode(range_encoder& Coder, uint32_t Symbol) {
        if (Total >= NextRebuild) {
            if (NextRebuild >= Limit) {
                Rescale();
            }
            Rebuild();
        }
        uint32_t Slot = SlotOfSymbol[Symbol];
        uint32_t k = Slot > Mark ? 0 : Slot;
        RangeEncodeShift(Coder, Cum[k] - Pakko1CumZero, Cum[k + 1] - Cum[k], Pakko1TotalShift);
        ++Count[k];
        ++Total;
        if (k) {
            return false;
        }
        bool IsNew = Slot == 0;
        if (!IsNew) {
            RangeEncodeUniform(Coder, 1, 2);
            RangeEncodeUniform(Coder, Slot - Mark - 1, Top - Mark);
        } else {
            if (Top != Mark) {
                RangeEncodeUniform(Coder, 0, 2);
            }
            Slot = ++Top;
            SlotOfSymbol[Symbol] = static_cast<uint16_t>(Slot);
            SymbolOfSlot[Slot] = static_cast<uint16_t>(Symbol);
            Count[Slot] = 0;
            if (Top == N) {
                Total -= Count[0];
                Count[0] = 0;
            }
            if (Top > MostHeld) {
                MostHeld = Top;
            }
        }
        Count[Slot] += 2;
        Total += 2;
        return IsNew;
    }

    // Estimated bits of coding Symbol, EscapeRange being its uniform range when it is new.
    float Cost(uint32_t Symbol, uint32_t EscapeRange) const {
        uint32_t Slot = SlotOfSymbol[Symbol];
        return Slot ? HeldCost(Count[Slot], Total) : NewCost(Count[0], Total, EscapeRange);
    }
    uint32_t HeldCount(uint32_t Symbol) const {
        uint32_t Slot = SlotOfSymbol[Symbol];
        return Slot ? Count[Slot] : 0;
    }
    uint32_t EscapeCount() const { return Count[0]; }
    static float HeldCost(uint32_t SymbolCount, uint32_t ModelTotal) {
        return Log2Of(ModelTotal) - Log2Of(SymbolCount);
    }
    static float NewCost(uint32_t EscapeCount, uint32_t ModelTotal, uint32_t EscapeRange) {
        return Log2Of(ModelTotal) - Log2Of(EscapeCount) + Log2Of(EscapeRange);
    }
};

} // namespace kovalt
