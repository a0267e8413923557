// Pakko-0 stream decoder: bit-wise arithmetic decoder over 32-bit little-endian words,
// exact-count adaptive models (Fenwick tree over the slots) and the token grammar.

#include "kovalt2/lib/kovalt2_pakko_decoders.h"

#include <algorithm>
#include <bit>

namespace kovalt2 {

namespace {

// Expands a Pakko-0 coded stream into literals and back-references. Run reads one token at a time:
// Symbol asks a model to Decode, the model turns the coder's frequency into a slot, consumes that
// slot's interval and raises its count. When the escape slot comes up, the symbol is read with
// uniform odds and added to the model. All models draw on one arithmetic_decoder, so the order of
// reads is part of the format. The figures HeaderMatches compares exist only once Run has filled
// the models.
constexpr uint32_t Window = 0x3FFF8;
constexpr uint32_t ValueMask = 0x7FFFFFFF;
constexpr uint32_t TopBit = 0x40000000;
constexpr uint32_t QuarterBit = 0x20000000;

// Low <= Value <= High holds for any input, so every decoded value lies inside the total.
struct arithmetic_decoder {
    const uint8_t* Input;
    size_t Size;
    uint64_t BitPosition;
    // Begin reads 31 bits and each later bit comes with one shift, so BitPosition stays at Shifts
    // + 31.
    uint64_t Shifts; // bits the encoder wrote before its flush
    uint32_t Low, High, Value;

    // Takes bits lowest first within each byte. The position advances past the end of the input
    // too, which is what lets Overrun notice it.
    uint32_t NextBit() {
        uint64_t Bit = BitPosition++;
        uint64_t Byte = Bit / 8;
        // The encoder's last word ends in zeros; reading on beyond it gives zeros too.
        return Byte < Size ? (Input[Byte] >> (Bit % 8)) & 1 : 0;
    }
    void Begin(const uint8_t* Bytes, size_t ByteCount) {
        Input = Bytes;
        Size = ByteCount;
        BitPosition = 0;
        Shifts = 0;
        Low = 0;
        High = ValueMask;
        Value = 0;
        for (int i = 0; i < 31; ++i) {
            Value = (Value << 1) | NextBit();
        }
    }
    // Maps Value to a frequency from 0 to Total - 1. With the full range of 2^31, Value 0x40000000
    // and Total 3, it gives (3 * 2^30 + 2) / 2^31 = 1. Nothing is consumed, so Consume must follow
    // with the interval found.
    uint32_t DecodeFrequency(uint32_t Total) const {
        uint64_t Range = uint64_t(High) - Low + 1;
        return static_cast<uint32_t>(((uint64_t(Value) - Low + 1) * Total - 1) / Range);
    }
    void Consume(uint32_t Start, uint32_t Size, uint32_t Total) {
        uint64_t Range = uint64_t(High) - Low + 1;
        // High goes first because both formulas need the old Low. For Start 1, Size 1, Total 3 on
        // the full range, High becomes 0x55555554 and Low 0x2AAAAAAA.
        High = Low + static_cast<uint32_t>(Range * (Start + Size) / Total) - 1;
        Low = Low + static_cast<uint32_t>(Range * Start / Total);
        // While both bounds share their top bit, that bit is settled and is shifted out.
        while ((Low & TopBit) == (High & TopBit)) {
            Low = (Low << 1) & ValueMask;
            High = ((High << 1) | 1) & ValueMask;
            Value = ((Value << 1) | NextBit()) & ValueMask;
            ++Shifts;
        }
        // Here Low starts with bits 01 and High with 10, so they could close in on the middle
        // without ever sharing a top bit. Taking QuarterBit from all three and doubling widens the
        // range: 0x2AAAAAAA and 0x55555554 become 0x15555554 and 0x6AAAAAA9. Afterwards the range
        // exceeds 2^29, far above the totals used here, so no interval with a nonzero count comes
        // out empty.
        while ((Low & QuarterBit) && !(High & QuarterBit)) {
            Low = (Low & (QuarterBit - 1)) << 1;
            High = ((High << 1) & ValueMask) | TopBit | 1;
            Value = (((Value - QuarterBit) << 1) | NextBit()) & ValueMask;
            ++Shifts;
        }
    }
    uint32_t DecodeUniform(uint32_t Total) {
        uint32_t V = DecodeFrequency(Total);
        Consume(V, 1, Total);
        return V;
    }
    // The decoder reads 31 bits ahead of the encoder's last bit, never a word more than that.
    bool Overrun() const { return BitPosition > uint64_t(Size) * 8 + 32; }
    // Words the encoder wrote: its shifted bits, two flush bits, padded to 32.
    size_t ExpectedSize() const { return static_cast<size_t>((Shifts + 2 + 31) / 32 * 4); }
};

struct grouping {
    uint32_t Shift, Limit;
};

// Picks the power-of-two group size that leaves the smallest worst group when V slots are split
// into at most 16 groups; a tie keeps the smaller shift. For V = 66, shifts 0 to 3 leave 51, 36, 6
// and 8, so the result is shift 2 and limit 60. Rescale uses it to place the most frequent symbol.
grouping GroupingOf(uint32_t V) {
    if (V < 6) {
        return {15, 0};
    }
    uint32_t BestShift = 0, BestRest = UINT32_MAX;
    for (uint32_t i = 0; i <= 15; ++i) {
        uint32_t E = 1u << i;
        uint32_t F = std::min<uint32_t>((V + E - 1) / E, 16);
        uint32_t Rest = std::max(V - (F - 1) * E, E);
        if (Rest < BestRest) {
            BestRest = Rest;
            BestShift = i;
        }
        if (E > V) {
            break;
        }
    }
    return {BestShift, 15u << BestShift};
}

// Slot 0 is the escape and slots 1 to Held carry symbols, so a zero in SlotOfSymbol means the
// symbol is not held. Total must equal the sum of Count, and Tree must follow each change to
// Count.
template <int N> struct model {
    static constexpr uint32_t TreeSize = N + 1;
    static constexpr uint32_t TreeTop = std::bit_floor(TreeSize);

    uint16_t SlotOfSymbol[N];
    uint16_t SymbolOfSlot[N + 1];
    uint16_t Count[N + 1];
    uint32_t Tree[TreeSize + 1];
    uint32_t Total, Held, MostHeld;
    grouping Groups;

    void TreeAdd(uint32_t Slot, uint32_t Delta) {
        // Adding the lowest set bit leads to the next node that covers this slot: slot 4 updates
        // nodes 5, 6, 8, 16 and so on. Nodes count from 1, hence Slot + 1.
        for (uint32_t i = Slot + 1; i <= TreeSize; i += i & (0u - i)) {
            Tree[i] += Delta;
        }
    }
    uint32_t CumulativeBefore(uint32_t Slot) const {
        uint32_t Sum = 0;
        for (uint32_t i = Slot; i; i &= i - 1) {
            Sum += Tree[i];
        }
        return Sum;
    }
    // The slot whose interval holds Value (Value below Total).
    uint32_t SlotAt(uint32_t Value) const {
        // Descends by halving steps, skipping a node when its whole sum fits in Value. With counts
        // 3 and 2, Value 3 passes node 1 and lands in slot 1. Slots with a zero count are passed
        // over.
        uint32_t Position = 0;
        for (uint32_t Step = TreeTop; Step; Step >>= 1) {
            uint32_t Next = Position + Step;
            if (Next <= TreeSize && Tree[Next] <= Value) {
                Position = Next;
                Value -= Tree[Next];
            }
        }
        return Position;
    }
    void RebuildTree() {
        for (uint32_t i = 1; i <= TreeSize; ++i) {
            Tree[i] = Count[i - 1];
        }
        // Ascending order matters: a node has received all its children by the time it adds itself
        // to its parent, so one pass is enough.
        for (uint32_t i = 1; i <= TreeSize; ++i) {
            uint32_t Parent = i + (i & (0u - i));
            if (Parent <= TreeSize) {
                Tree[Parent] += Tree[i];
            }
        }
    }
    // SymbolOfSlot needs no clearing, since it is read only for slots up to Held.
    void Reset() {
        std::fill(std::begin(SlotOfSymbol), std::end(SlotOfSymbol), 0);
        std::fill(std::begin(Count), std::end(Count), 0);
        Count[0] = 3;
        Total = 3;
        Held = 0;
        MostHeld = 0;
        Groups = GroupingOf(N + 1);
        RebuildTree();
    }
    void Place(uint32_t Slot, uint16_t Symbol, uint16_t SymbolCount) {
        SymbolOfSlot[Slot] = Symbol;
        Count[Slot] = SymbolCount;
        SlotOfSymbol[Symbol] = static_cast<uint16_t>(Slot);
    }
    // Halves the counts and drops symbols seen too rarely. This changes slot numbers, so it has to
    // run before a slot is looked up, as Decode does.
    void Rescale() {
        // The grouping comes from the held count before any symbol is dropped.
        Groups = GroupingOf(Held + 1);
        Count[0] /= 2;
        uint32_t Largest = 0, LargestCount = 0;
        // A dropped symbol's slot takes the last held one, which is then looked at in turn.
        for (uint32_t j = 1; j <= Held;) {
            if (Count[j] <= 1) {
                // Cleared before Place moves the last symbol in, so that a later escape can add
                // the dropped symbol again.
                SlotOfSymbol[SymbolOfSlot[j]] = 0;
                if (j == Held) {
                    Count[Held--] = 0;
                    break;
                }
                Place(j, SymbolOfSlot[Held], Count[Held]);
                Count[Held--] = 0;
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
            // The most frequent symbol moves to the start of the last group in use, swapping with
            // its occupant. If 65 symbols were held and 37 remain, shift 2 gives slot 36. The
            // result never exceeds Held, and the minimum of 1 keeps it off the escape slot.
            uint32_t Target =
                Held < Groups.Limit ? (Held >> Groups.Shift) << Groups.Shift : Groups.Limit;
            Target = std::max<uint32_t>(Target, 1);
            if (Largest != Target) {
                uint16_t Symbol = SymbolOfSlot[Largest];
                Place(Largest, SymbolOfSlot[Target], Count[Target]);
                Place(Target, Symbol, static_cast<uint16_t>(LargestCount));
            }
        }
        Total = 0;
        for (uint32_t j = 0; j <= Held; ++j) {
            Total += Count[j];
        }
        // A model that is not full must be able to signal a new symbol, so an escape count that
        // halved to zero, or was removed while the model was full, comes back as 2.
        if (Held < uint32_t(N) && Count[0] == 0) {
            Count[0] = 2;
            Total += 2;
        }
        RebuildTree();
    }
    // The held symbol, or -1 when the escape was decoded.
    int Decode(arithmetic_decoder& Coder) {
        if (Total >= 0x4000) {
            Rescale();
        }
        uint32_t Slot = SlotAt(Coder.DecodeFrequency(Total));
        // The interval is consumed with the counts as they stood at lookup; raising them first
        // would lose step with the encoder.
        Coder.Consume(CumulativeBefore(Slot), Count[Slot], Total);
        ++Count[Slot];
        ++Total;
        TreeAdd(Slot, 1);
        return Slot ? SymbolOfSlot[Slot] : -1;
    }
    bool AddNew(uint32_t Symbol) {
        // The escape's uniform draw covers held symbols as well, so a repeat is possible in the
        // input and is refused here.
        if (SlotOfSymbol[Symbol] || Held == uint32_t(N)) {
            return false;
        }
        uint32_t Slot = ++Held;
        Place(Slot, static_cast<uint16_t>(Symbol), 2);
        Total += 2;
        TreeAdd(Slot, 2);
        // With every symbol held, no escape can follow, so its share is taken out. The unsigned
        // wrap in TreeAdd acts as a subtraction.
        if (Held == uint32_t(N)) {
            Total -= Count[0];
            TreeAdd(0, 0u - Count[0]);
            Count[0] = 0;
        }
        // Rescale may lower Held but not this peak, which HeaderMatches needs.
        MostHeld = std::max(MostHeld, Held);
        return true;
    }
};

struct models {
    // One length model for each preceding length symbol: 0 after a literal, 1 to 64 after a match.
    model<65> Length[65];
    model<256> Literal;
    model<4> OffsetLow;
    model<65535> OffsetHigh;

    void Reset() {
        for (auto& M : Length) {
            M.Reset();
        }
        Literal.Reset();
        OffsetLow.Reset();
        OffsetHigh.Reset();
    }
};

struct content_decoder {
    arithmetic_decoder& Coder;
    models& M;
    section_decode_trace* Trace;
    uint32_t Content;
    std::string& Error;

    template <class Model>
    int64_t Symbol(Model& Target, model_kind Kind, uint32_t Index, uint32_t EscapeRange) {
        int Result = Target.Decode(Coder);
        if (Result >= 0) {
            return Result;
        }
        uint32_t New = Coder.DecodeUniform(EscapeRange);
        if (!Target.AddNew(New)) {
            Error = "an escape repeats a symbol the model holds";
            return -1;
        }
        if (Trace) {
            Trace->Escapes.push_back({Content, Kind, Index, New, Target.Held});
        }
        return New;
    }

    bool Run(content_output& Out) {
        const uint32_t Size = Out.Size;
        uint32_t Ctx = 0;
        uint32_t P = 0;
        while (P < Size) {
            if (!Out.Before(P)) {
                Error = "out of memory at byte " + std::to_string(Out.Base + P) +
                        " of the expanded section";
                return false;
            }
            // Fetched again for each token, after Before, so no pointer from an earlier pass is
            // used.
            uint8_t* const Output = Out.Output;
            // A stream that ran out cannot be valid; stop before it expands any further.
            if (Coder.Overrun()) {
                Error = "the coded stream ends early";
                return false;
            }
            int64_t LengthSymbol = Symbol(M.Length[Ctx], model_kind::Length, Ctx, 65);
            if (LengthSymbol < 0) {
                return false;
            }
            if (LengthSymbol == 0) {
                int64_t Byte = Symbol(M.Literal, model_kind::Literal, 0, 256);
                if (Byte < 0) {
                    return false;
                }
                if (Trace) {
                    Trace->Tokens.push_back({Content, P, 1, 0});
                }
                Output[P++] = static_cast<uint8_t>(Byte);
                Ctx = 0;
                continue;
            }
            // Caps the range of the high part at 65535 values, exactly the size of OffsetHigh.
            uint32_t B = std::min(P, Window);
            int64_t Low = Symbol(M.OffsetLow, model_kind::OffsetLow, 0, 4);
            int64_t High =
                Low < 0 ? -1 : Symbol(M.OffsetHigh, model_kind::OffsetHigh, 0, B / 4 + 1);
            if (High < 0) {
                return false;
            }
            // Low 3 and high 2 give distance 12. At P = 10 the ranges alone allow that, so
            // MatchFits has to pass before CopyMatch runs.
            uint64_t Distance = uint64_t(High) * 4 + uint64_t(Low) + 1;
            uint32_t Length = MatchLengthOfCode(uint32_t(LengthSymbol) - 1);
            if (!MatchFits(P, Distance, Length, Size, Error)) {
                return false;
            }
            if (Trace) {
                Trace->Tokens.push_back({Content, P, Length, uint32_t(Distance)});
            }
            CopyMatch(Output + P, uint32_t(Distance), Length);
            P += Length;
            Ctx = uint32_t(LengthSymbol);
        }
        return true;
    }

    bool HeaderMatches(const uint8_t* Header) {
        // The second word packs two peaks: 10 literals and 20 high parts give 11 + 21 * 512 =
        // 10763.
        uint32_t Expected[3] = {256 + Window * 512,
                                std::min<uint32_t>(256, 1 + M.Literal.MostHeld) +
                                    std::min<uint32_t>(Window, M.OffsetHigh.MostHeld + 1) * 512,
                                ExpectedLengthModelsWordOf(M.Length)};
        return HeaderWordsMatch(Header, Expected, Content, Error);
    }
};

} // namespace

// DecodeContents binds to the members of these three types by name, so changing a signature here
// can break it. Trace may be null; content_decoder tests it before each use.
bool DecodePakko0(const content_plan& Plan, std::string& Error, section_decode_trace* Trace) {
    return DecodeContents<arithmetic_decoder, models, content_decoder>(Plan, Error, Trace);
}

} // namespace kovalt2
