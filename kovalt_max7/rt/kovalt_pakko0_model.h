#pragma once
// The adaptive order-0 model of Pakko-0 section compression (encoder side).
//
// Slots as in Pakko-1 (0 is the escape, symbols in order of first appearance), but the
// cumulative counts are exact at every step: a Fenwick tree over the slots gives them in
// logarithmic time, which the offset model of 65,535 symbols needs. Rescaling at a total of
// 0x4000 halves the counts, drops symbols seen at most once and moves the most frequent
// symbol to a slot chosen by the grouping; a decoder reproduces all of it.

#include "kovalt_max7/rt/kovalt_arithmetic_coder.h"
#include "kovalt_max7/rt/kovalt_code_length.h"

#include <cstdint>

namespace kovalt {

constexpr uint32_t Pakko0RescaleTotal = 0x4000;

struct pakko0_grouping {
    uint32_t Shift;
    uint32_t Limit;
};

// The grouping of V slots: at most 16 groups of 2^Shift slots, the last as small as possible.
pakko0_grouping Pakko0Grouping(uint32_t V);

template <int N> struct pakko0_model {
    static constexpr uint32_t TreeSize = N + 1; // slots 0..N, tree indexed 1..TreeSize
    static constexpr uint32_t TreeTop = [] {
        uint32_t Bit = 1;
        while (Bit * 2 <= TreeSize) {
            Bit *= 2;
        }
        return Bit;
    }();

    uint16_t SlotOfSymbol[N];
    uint16_t SymbolOfSlot[N + 1];
    uint16_t Count[N + 1];
    uint32_t Tree[TreeSize + 1];
    uint32_t Total;
    uint32_t Held;
    uint32_t MostHeld; // largest Held of this content, for the content header
    pakko0_grouping Grouping;

    void TreeAdd(uint32_t Slot, int32_t Delta) {
        for (uint32_t i = Slot + 1; i <= TreeSize; i += i & (0u - i)) {
            Tree[i] += static_cast<uint32_t>(Delta);
        }
    }
    // Sum of the counts of slots 0 .. Slot - 1.
    uint32_t CumulativeBefore(uint32_t Slot) const {
        uint32_t Sum = 0;
        for (uint32_t i = Slot; i; i &= i - 1) {
            Sum += Tree[i];
        }
        return Sum;
    }
    void RebuildTree() {
        for (uint32_t i = 1; i <= TreeSize; ++i) {
            Tree[i] = 0;
        }
        for (uint32_t i = 1; i <= Held + 1; ++i) {
            Tree[i] += Count[i - 1];
            uint32_t Parent = i + (i & (0u - i));
            if (Parent <= TreeSize) {
                Tree[Parent] += Tree[i];
            }
        }
        // Nodes above Held + 1 only gather what was pushed into them.
        for (uint32_t i = Held + 2; i <= TreeSize; ++i) {
            uint32_t Parent = i + (i & (0u - i));
            if (Parent <= TreeSize) {
                Tree[Parent] += Tree[i];
            }
        }
    }

    void Reset() {
        for (auto& Slot : SlotOfSymbol) {
            Slot = 0;
        }
        for (auto& SlotCount : Count) {
            SlotCount = 0;
        }
        Count[0] = 3;
        Total = 3;
        Held = 0;
        MostHeld = 0;
        Grouping = Pakko0Grouping(N + 1);
        RebuildTree();
    }

    void MoveSlot(uint32_t From, uint32_t To) {
        SymbolOfSlot[To] = SymbolOfSlot[From];
        Count[To] = Count[From];
        SlotOfSymbol[SymbolOfSlot[To]] = static_cast<uint16_t>(To);
    }

    void Rescale() {
        Grouping = Pakko0Grouping(Held + 1);
        Count[0] /= 2;
        uint32_t Largest = 0, LargestCount = 0;
        // A dropped symbol's slot takes the last held one, which is then looked at in turn.
        for (uint32_t j = 1; j <= Held;) {
            if (Count[j] <= 1) {
                SlotOfSymbol[SymbolOfSlot[j]] = 0;
                if (j == Held) {
                    Count[j] = 0;
                    --Held;
                    break;
                }
                MoveSlot(Held, j);
                Count[Held] = 0;
                --Held;
                continue;
            }
            Count[j] /= 2;
            if (Count[j] > LargestCount) {
                Largest = j;
                LargestCount = Count[j];
            }
            ++j;
        }
        if (LargestCount) {
            uint32_t Target =
                Held < Grouping.Limit ? (Held >> Grouping.Shift) << Grouping.Shift : Grouping.Limit;
            if (Target == 0) {
                Target = 1;
            }
            if (Largest != Target) {
                uint16_t Symbol = SymbolOfSlot[Largest];
                uint16_t SymbolCount = Count[Largest];
                MoveSlot(Target, Largest);
                SymbolOfSlot[Target] = Symbol;
                Count[Target] = SymbolCount;
                SlotOfSymbol[Symbol] = static_cast<uint16_t>(Target);
            }
        }
        Total = 0;
        for (uint32_t j = 0; j <= Held; ++j) {
            Total += Count[j];
        }
        if (Held < N && Count[0] == 0) {
            Count[0] = 2;
            Total += 2;
        }
        RebuildTree();
    }

    // Codes Symbol. True when it was new: the caller then codes it over its escape range.
    bool Encode(arithmetic_encoder& Coder, uint32_t Symbol) {
        if (Total >= Pakko0RescaleTotal) {
            Rescale();
        }
        uint32_t Slot = SlotOfSymbol[Symbol];
        ArithmeticEncode(Coder, CumulativeBefore(Slot), Count[Slot], Total);
        ++Count[Slot];
        ++Total;
        TreeAdd(Slot, 1);
        if (Slot) {
            return false;
        }
        Slot = ++Held;
        SlotOfSymbol[Symbol] = static_cast<uint16_t>(Slot);
        SymbolOfSlot[Slot] = static_cast<uint16_t>(Symbol);
        Count[Slot] = 2;
        Total += 2;
        TreeAdd(Slot, 2);
        if (Held == N) {
            Total -= Count[0];
            TreeAdd(0, -int32_t(Count[0]));
            Count[0] = 0;
        }
        if (Held > MostHeld) {
            MostHeld = Held;
        }
        return true;
    }

    // Bits that coding Symbol takes with the counts as they stand.
    float Price(uint32_t Symbol, uint32_t EscapeRange) const {
        uint32_t Slot = SlotOfSymbol[Symbol];
        float Bits = Log2Of(Total) - Log2Of(Count[Slot]);
        return Slot ? Bits : Bits + Log2Of(EscapeRange);
    }

    // The parser's additive score of coding Symbol: minus its probability (smaller is better).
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
        return -float(SymbolCount + 1) / float(ModelTotal + 1);
    }
    static float NewCost(uint32_t, uint32_t, uint32_t EscapeRange) {
        return -1.0f / float(EscapeRange);
    }
};

} // namespace kovalt
