// Pakko-1 stream decoder: byte-wise range decoder, adaptive models with lagging cumulative
// tables, and the token grammar. Every model step mirrors the encoder exactly.

#include "kovalt2/lib/kovalt2_pakko_decoders.h"

#include <algorithm>

namespace kovalt2 {

namespace {

// Run caps B with this, so the high offset symbol has at most 262143 / 1024 + 1 = 256 values,
// which is exactly the alphabet of OffsetHigh.
constexpr uint32_t Window = 0x3FFFF;
// Cumulative tables run from CumZero to CumWhole, a span of 0x4000 that matches the 14-bit
// frequencies the coder returns.
constexpr uint32_t CumZero = 0x8000;
constexpr uint32_t CumWhole = 0xC000;

// Keeps D = code value - Low, which stays below Range whatever the input holds.
struct range_decoder {
    const uint8_t* Input;
    size_t Size;
    size_t Position; // next byte whose top 7 bits enter D
    uint32_t Range;
    uint32_t D;
    uint32_t Step;
    bool Overrun;

    // Reading past the end yields zeros and sets Overrun instead of failing, so the arithmetic
    // stays defined and Run can report the short stream at its next check.
    uint8_t ByteAt(size_t Index) {
        if (Index < Size) {
            return Input[Index];
        }
        Overrun = true;
        return 0;
    }
    void Begin(const uint8_t* Bytes, size_t ByteCount) {
        Input = Bytes;
        Size = ByteCount;
        Overrun = false;
        // The coder's Low has 31 bits: the first three bytes and the top 7 bits of the fourth.
        D = uint32_t(ByteAt(0)) << 23 | uint32_t(ByteAt(1)) << 15 | uint32_t(ByteAt(2)) << 7 |
            uint32_t(ByteAt(3)) >> 1;
        // The lowest bit of byte 3 has not entered D yet; Normalise picks it up through Position -
        // 1.
        Position = 4;
        Range = 0x80000000u;
    }
    void Normalise() {
        // On exit Range exceeds 0x800000, so Range >> 14 is at least 512 and Step cannot be zero.
        // Each pass shifts in eight bits: the last bit of the previous byte, then the top seven of
        // the next.
        while (Range <= 0x800000) {
            uint32_t Next = uint32_t(ByteAt(Position - 1) & 1) << 7 | ByteAt(Position) >> 1;
            ++Position;
            Range <<= 8;
            D = (D << 8) | Next;
        }
    }
    uint32_t DecodeFrequency14() {
        Normalise();
        Step = Range >> 14;
        // The division drops a remainder, so the quotient can overshoot. With Range 0x1000001 Step
        // is 1024, and D = 0x1000000 gives 16384, which is clamped to 16383.
        return std::min<uint32_t>(D / Step, 0x3FFF);
    }
    // Relies on the Step left by the division just before it, so it must follow DecodeFrequency14
    // or a division by the same Total.
    void Consume(uint32_t Start, uint32_t Size, uint32_t Total) {
        D -= Start * Step;
        // The last interval also takes the division's remainder, which keeps D below Range. For
        // Range 0x1000000 split in three, Step is 5592405 but the third value leaves a Range of
        // 5592406.
        Range = Start + Size == Total ? Range - Start * Step : Size * Step;
    }
    uint32_t DecodeUniform(uint32_t Total) {
        Normalise();
        Step = Range / Total;
        uint32_t Value = std::min(D / Step, Total - 1);
        Consume(Value, 1, Total);
        return Value;
    }
    // Bytes the encoder wrote: what was consumed, the flush's renormalisation and four more.
    size_t ExpectedSize() const {
        // Position starts at 4, so the four extra bytes are already counted. The loop works on a
        // copy of Range and leaves the decoder's state alone.
        size_t Expected = Position;
        for (uint32_t R = Range; R <= 0x800000; R <<= 8) {
            ++Expected;
        }
        return Expected;
    }
};

// Both results are negative so that they cannot collide with a symbol, which is zero or more.
constexpr int NeedsNewSymbol = -1;
constexpr int Corrupt = -2;

template <int N, int A> struct model {
    // For A = 64 this gives a Limit of 2048 and a MaxInterval of 128; for A = 255 it gives 8160
    // and 510.
    static constexpr uint32_t Limit = std::clamp(A * 32, 256, 15160);
    static constexpr uint32_t MaxInterval =
        2 * A < 128 ? 128 : std::min<uint32_t>(2 * A, Limit / 2 - 32);

    // Zero means the symbol is not held, because slot 0 belongs to the escape.
    uint16_t SlotOfSymbol[N];
    uint16_t SymbolOfSlot[N + 1];
    uint32_t Count[N + 1];
    // Where the search for the slot of a coded value starts: the slot whose interval holds the
    // first value of each of the 2^LookupBits equal parts of the range.
    static constexpr int LookupBits = N > 64 ? 8 : (N > 8 ? 6 : 2);
    uint16_t Cum[std::max(N + 2, 6)];
    uint16_t Lookup[1 << LookupBits];
    // Mark is the Top of the last Rebuild. Slots above Mark have counts but no interval in Cum
    // yet, so Decode reaches them through the escape.
    uint32_t Total, Top, Mark, NextRebuild, Interval, MostHeld;

    // Only the escape exists at first and it owns the whole range, so the first Decode after a
    // reset returns NeedsNewSymbol.
    void Reset() {
        std::fill(std::begin(SlotOfSymbol), std::end(SlotOfSymbol), 0);
        Count[0] = 4;
        Total = 4;
        Top = Mark = 0;
        Cum[0] = CumZero;
        std::fill(Cum + 1, Cum + 6, CumWhole);
        NextRebuild = 8;
        Interval = 4;
        MostHeld = 0;
        std::fill(std::begin(Lookup), std::end(Lookup), 0);
    }
    // Part starts only rise, so Slot never has to go back. The search stops because the last end
    // is pinned at CumWhole, above every part start.
    void BuildLookup() {
        uint32_t Slot = 0;
        for (uint32_t Part = 0; Part < (1u << LookupBits); ++Part) {
            uint32_t First = CumZero + (Part << (14 - LookupBits));
            while (Cum[Slot + 1] <= First) {
                ++Slot;
            }
            Lookup[Part] = static_cast<uint16_t>(Slot);
        }
    }
    // Turns counts into shares of 0x4000. With counts 6 and 4, Scale is 131072 / 10 = 13107, the
    // ends fall at 32768 + 9830 = 42598 and then 49151, and the second is pinned to 49152.
    void Rebuild() {
        uint32_t Scale = 0x20000 / Total;
        for (uint32_t i = 0; i <= Top; ++i) {
            Cum[i + 1] = static_cast<uint16_t>(Cum[i] + (Count[i] * Scale) / 8);
        }
        Cum[Top + 1] = CumWhole;
        // The gap between rebuilds doubles until doubling would pass MaxInterval, then stays
        // there: 8, 16, 32, 64, 128 for the length models.
        if (2 * Interval > MaxInterval) {
            NextRebuild = Total + MaxInterval;
        } else {
            Interval *= 2;
            NextRebuild = Total + Interval;
        }
        Mark = Top;
        BuildLookup();
    }
    void Place(uint32_t Slot, uint16_t Symbol, uint32_t SymbolCount) {
        SymbolOfSlot[Slot] = Symbol;
        Count[Slot] = SymbolCount;
        SlotOfSymbol[Symbol] = static_cast<uint16_t>(Slot);
    }
    // Halves the counts and forgets symbols seen too rarely, which may later return through an
    // escape. Decode must call Rebuild straight afterwards, since slots move and Cum no longer
    // describes them.
    void Rescale() {
        Count[0] /= 2;
        Total = Count[0];
        uint32_t Largest = 0, LargestCount = 0;
        for (uint32_t j = 1; j <= Top;) {
            if (Count[j] <= 1) {
                SlotOfSymbol[SymbolOfSlot[j]] = 0;
                // The dropped symbol is itself the last one here; calling Place would register it
                // again.
                if (j == Top) {
                    Count[Top--] = 0;
                    break;
                }
                // The last slot fills the gap with its count not yet halved, so j stays put and
                // the moved entry is examined next.
                Place(j, SymbolOfSlot[Top], Count[Top]);
                Count[Top--] = 0;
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
        // The most frequent symbol moves to the top slot, whose interval also absorbs the rounding
        // slack when Rebuild pins its end.
        if (Largest && Largest != Top) {
            uint16_t Symbol = SymbolOfSlot[Largest];
            Place(Largest, SymbolOfSlot[Top], Count[Top]);
            Place(Top, Symbol, LargestCount);
        }
        // While some symbol is still missing, the escape needs a nonzero count, or the next table
        // would give it no interval.
        if (Top < uint32_t(N) && Count[0] == 0) {
            Count[0] = 1;
            Total += 1;
        }
    }
    // A held symbol, NeedsNewSymbol (the caller reads it and calls AddNew) or Corrupt.
    int Decode(range_decoder& Coder) {
        // Rescaling has to precede the rebuild because the table is computed from the reduced
        // counts.
        if (Total >= NextRebuild) {
            if (NextRebuild >= Limit) {
                Rescale();
            }
            Rebuild();
        }
        uint32_t Frequency = Coder.DecodeFrequency14();
        uint32_t Value = Frequency + CumZero;
        // The slot (at most Mark, whose end is 0xC000) whose interval holds Value.
        uint32_t k = Lookup[Frequency >> (14 - LookupBits)];
        while (Cum[k + 1] <= Value) {
            ++k;
        }
        Coder.Consume(Cum[k] - CumZero, Cum[k + 1] - Cum[k], 0x4000);
        ++Count[k];
        ++Total;
        if (k) {
            return SymbolOfSlot[k];
        }
        // Symbols added since the last rebuild are coded as an escape, a flag of 1 and a uniform
        // index into the slots above Mark. The escape's own count has already grown by one.
        if (Top != Mark && Coder.DecodeUniform(2) == 1) {
            uint32_t Slot = Mark + 1 + Coder.DecodeUniform(Top - Mark);
            Count[Slot] += 2;
            Total += 2;
            return SymbolOfSlot[Slot];
        }
        return Top == uint32_t(N) ? Corrupt : NeedsNewSymbol;
    }
    // Symbol must be below N. The new symbol gets a count of 2 but no interval until the next
    // Rebuild.
    bool AddNew(uint32_t Symbol) {
        if (SlotOfSymbol[Symbol]) {
            return false; // an encoder never escapes a symbol it holds
        }
        uint32_t Slot = ++Top;
        Place(Slot, static_cast<uint16_t>(Symbol), 0);
        // With the whole alphabet held, the escape loses its count, so the next Rebuild gives it
        // an empty interval. Until then the old table can still yield it to reach recent slots.
        if (Top == uint32_t(N)) {
            Total -= Count[0];
            Count[0] = 0;
        }
        MostHeld = std::max(MostHeld, Top);
        Count[Slot] += 2;
        Total += 2;
        return true;
    }
};

using length_model = model<65, 64>;
using byte_model = model<256, 255>;

struct models {
    length_model Length[65];
    byte_model Literal[4];
    model<4, 3> OffsetLow;
    byte_model OffsetHigh;
    byte_model OffsetMid[256];
    bool MidReady[256]; // the offset-mid models are reset when first used, most never are

    // Go through this rather than OffsetMid directly: Reset only clears the flags, so an unused
    // entry still holds the state of an earlier content.
    byte_model& Mid(uint32_t High) {
        if (!MidReady[High]) {
            OffsetMid[High].Reset();
            MidReady[High] = true;
        }
        return OffsetMid[High];
    }

    void Reset() {
        for (auto& M : Length) {
            M.Reset();
        }
        for (auto& M : Literal) {
            M.Reset();
        }
        OffsetLow.Reset();
        OffsetHigh.Reset();
        std::fill(std::begin(MidReady), std::end(MidReady), false);
    }
};

// Decodes one content: Run expands the tokens, then HeaderMatches compares the stored words with
// what the models held. The coder outlives it and carries on into the next content, while the
// models are reset.
struct content_decoder {
    range_decoder& Coder;
    models& M;
    section_decode_trace* Trace;
    uint32_t Content;
    std::string& Error;

    // Decodes one symbol of Model, reading a new one over EscapeRange; -1 when corrupt.
    template <class Model>
    int Symbol(Model& Target, model_kind Kind, uint32_t Index, uint32_t EscapeRange) {
        int Result = Target.Decode(Coder);
        if (Result == NeedsNewSymbol) {
            uint32_t New = Coder.DecodeUniform(EscapeRange);
            if (!Target.AddNew(New)) {
                Error = "an escape repeats a symbol the model holds";
                return -1;
            }
            if (Trace) {
                Trace->Escapes.push_back({Content, Kind, Index, New, Target.Top});
            }
            return int(New);
        }
        if (Result == Corrupt) {
            Error = "an escape in a model that holds its whole alphabet";
            return -1;
        }
        return Result;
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
            // Before may replace the output pointer, so it is fetched again for each token.
            uint8_t* const Output = Out.Output;
            // A stream that ran out cannot be valid; stop before it expands any further.
            if (Coder.Overrun) {
                Error = "the coded stream ends early";
                return false;
            }
            // The context is the previous token's length symbol, or 0 after a literal. Symbol 0
            // announces a literal; 1 to 64 stand for length codes 0 to 63.
            int Symbol0 = Symbol(M.Length[Ctx], model_kind::Length, Ctx, 65);
            if (Symbol0 < 0) {
                return false;
            }
            if (Symbol0 == 0) {
                int Byte = Symbol(M.Literal[P & 3], model_kind::Literal, P & 3, 256);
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
            // New offset symbols are read over ranges limited by the bytes already written. At P =
            // 100 the high part can only be 0 and the mid part at most 25, yet the distance can
            // still reach 104, so MatchFits has to check it.
            uint32_t B = std::min(P, Window);
            // The order is fixed by the stream: low, high, then mid, whose model is chosen by
            // high. A failure skips the remaining reads and surfaces as a negative Mid.
            int Low = Symbol(M.OffsetLow, model_kind::OffsetLow, 0, 4);
            int High = Low < 0 ? -1 : Symbol(M.OffsetHigh, model_kind::OffsetHigh, 0, B / 1024 + 1);
            int Mid = High < 0 ? -1
                               : Symbol(M.Mid(uint32_t(High)), model_kind::OffsetMid,
                                        uint32_t(High), B < 1024 ? B / 4 + 1 : 256);
            if (Mid < 0) {
                return false;
            }
            // High 1, mid 2 and low 3 give 1024 + 8 + 3 + 1 = 1036.
            uint32_t Distance = uint32_t(High) * 1024 + uint32_t(Mid) * 4 + uint32_t(Low) + 1;
            uint32_t Length = MatchLengthOfCode(uint32_t(Symbol0) - 1);
            if (!MatchFits(P, Distance, Length, Size, Error)) {
                return false;
            }
            if (Trace) {
                Trace->Tokens.push_back({Content, P, Length, Distance});
            }
            CopyMatch(Output + P, Distance, Length);
            P += Length;
            Ctx = uint32_t(Symbol0);
        }
        // The last symbols may have been decoded from bytes past the end.
        if (Coder.Overrun) {
            Error = "the coded stream ends early";
            return false;
        }
        return true;
    }

    // Must run before the models are reset for the next content, because Reset clears MostHeld.
    bool HeaderMatches(const uint8_t* Header) {
        uint32_t Literals = 0;
        for (const auto& Model : M.Literal) {
            Literals = std::max(Literals, Model.MostHeld);
        }
        // With at most 80 literals and 3 high offsets held, the second word is 81 + 4096 * 512 =
        // 2097233.
        uint32_t Expected[3] = {256 + Window * 512,
                                std::min<uint32_t>(256, 1 + Literals) +
                                    std::min<uint32_t>(Window, (M.OffsetHigh.MostHeld + 1) * 1024) *
                                        512,
                                ExpectedLengthModelsWordOf(M.Length)};
        return HeaderWordsMatch(Header, Expected, Content, Error);
    }
};

} // namespace

bool DecodePakko1(const content_plan& Plan, std::string& Error, section_decode_trace* Trace) {
    return DecodeContents<range_decoder, models, content_decoder>(Plan, Error, Trace);
}

} // namespace kovalt2
