#pragma once
// The LZ77 parser shared by both section compressors.
//
// At every position the candidates of the run tracker and the hash chains are priced with the
// coder's own models (estimated cost divided by length, cheapest per byte wins, the nearer one
// on a tie). A short match is kept only when coding its bytes as literals is not cheaper and
// the match one byte later does not give more bytes for the cost. The parse decides the file
// bytes, not their validity: any token sequence of the grammar decodes.
//
// A codec provides: Window, MatchCost(Ctx, LengthCode, O, B), LiteralCost(Ctx, P, Byte,
// simulation), CodeLiteral(Ctx, P, Byte) and CodeMatch(Ctx, LengthCode, O, B).

#include "kovalt_max7/rt/kovalt_match_finder.h"

#include <cfloat>
#include <cstdint>

namespace kovalt {

// Lengths that a length code expresses: 2 to 61, 128, 192, 256 and 512.
constexpr uint32_t CutMatchLength(uint32_t Length) {
    if (Length < 2) {
        return 0;
    }
    if (Length <= 61) {
        return Length;
    }
    if (Length <= 128) {
        return 61;
    }
    if (Length <= 191) {
        return 128;
    }
    if (Length <= 255) {
        return 192;
    }
    if (Length <= 511) {
        return 256;
    }
    return 512;
}

// Length code e of an expressible length; the length symbol is e + 1.
constexpr uint32_t MatchLengthCode(uint32_t Length) {
    switch (Length) {
    case 128:
        return 60;
    case 192:
        return 61;
    case 256:
        return 62;
    case 512:
        return 63;
    default:
        return Length - 2;
    }
}

// Models touched while pricing a few literals as if they had been coded: per model the added
// total and escape count, per symbol its added count (or its whole count when it is new).
struct cost_simulation {
    static constexpr int MaxEntries = 24;
    struct model_entry {
        const void* Model;
        uint32_t AddedTotal;
        uint32_t AddedEscape;
    };
    struct symbol_entry {
        const void* Model;
        uint32_t Symbol;
        uint32_t AddedCount;
    };
    model_entry Models[MaxEntries];
    symbol_entry Symbols[MaxEntries];
    int ModelCount = 0;
    int SymbolCount = 0;

    model_entry& ModelOf(const void* Model) {
        for (int i = 0; i < ModelCount; ++i) {
            if (Models[i].Model == Model) {
                return Models[i];
            }
        }
        Models[ModelCount] = {Model, 0, 0};
        return Models[ModelCount++];
    }
    symbol_entry* SymbolOf(const void* Model, uint32_t Symbol) {
        for (int i = 0; i < SymbolCount; ++i) {
            if (Symbols[i].Model == Model && Symbols[i].Symbol == Symbol) {
                return &Symbols[i];
            }
        }
        return nullptr;
    }

    // Cost of coding Symbol with Model after the simulated codings, then simulates it.
    template <class Model> float Code(const Model& M, uint32_t Symbol, uint32_t EscapeRange) {
        model_entry& Entry = ModelOf(&M);
        uint32_t Total = M.Total + Entry.AddedTotal;
        symbol_entry* Added = SymbolOf(&M, Symbol);
        uint32_t Held = M.HeldCount(Symbol);
        float Cost;
        if (Held || Added) {
            Cost = Model::HeldCost(Held + (Added ? Added->AddedCount : 0), Total);
            if (Added) {
                ++Added->AddedCount;
            } else {
                Symbols[SymbolCount++] = {&M, Symbol, 1};
            }
            Entry.AddedTotal += 1;
        } else {
            Cost = Model::NewCost(M.EscapeCount() + Entry.AddedEscape, Total, EscapeRange);
            Entry.AddedEscape += 1;
            Entry.AddedTotal += 3;
            Symbols[SymbolCount++] = {&M, Symbol, 2};
        }
        return Cost;
    }
};

struct match_choice {
    uint32_t Length; // expressible length, 0 for none
    uint32_t Distance;
    float Cost;    // of the whole match
    float PerByte; // Cost / Length
};

constexpr int Chain4Depth = 48;
constexpr int Chain3Depth = 16;
constexpr int Chain2Depth = 8;

template <class Codec> struct lz_parser {
    static constexpr uint32_t Window = Codec::Window;
    using finder = match_finder<Window>;

    Codec& Coder;
    finder& Finder;
    const uint8_t* Data;
    uint32_t Size;

    static void Consider(match_choice& Best, const Codec& Coder, uint32_t Ctx, uint32_t P,
                         uint32_t RawLength, uint32_t Distance) {
        uint32_t Length = CutMatchLength(RawLength);
        if (Length < 2) {
            return;
        }
        uint32_t B = P < Window ? P : Window;
        float Cost = Coder.MatchCost(Ctx, MatchLengthCode(Length), Distance - 1, B);
        float PerByte = Cost / float(Length);
        if (PerByte < Best.PerByte || (PerByte == Best.PerByte && Distance < Best.Distance)) {
            Best = {Length, Distance, Cost, PerByte};
        }
    }

    template <int Depth>
    void WalkChain(match_choice& Best, uint32_t Ctx, uint32_t P, int32_t Candidate,
                   const int32_t* Previous, uint32_t Limit) const {
        Finder.template WalkChain<Depth>(P, Candidate, Previous, Limit,
                                         [&](uint32_t Length, uint32_t Distance) {
                                             Consider(Best, Coder, Ctx, P, Length, Distance);
                                             return Best.Length != MaxMatchLength;
                                         });
    }

    // The cheapest match at P, its length 0 when there is none.
    match_choice FindMatch(uint32_t P, uint32_t Ctx) {
        match_choice Best = {0, 0, 0.0f, FLT_MAX};
        uint32_t Left = Size - P;
        uint32_t Limit = Left < MaxMatchLength ? Left : MaxMatchLength;
        if (Limit < 2) {
            return Best;
        }
        if (uint32_t Run = Finder.RunLength(P)) {
            Consider(Best, Coder, Ctx, P, Run < Limit ? Run : Limit, 1);
            if (Run >= Limit) {
                return Best;
            }
        }
        if (P + 4 <= Size) {
            WalkChain<Chain4Depth>(Best, Ctx, P, Finder.Head4[Finder.Hash4(P)], Finder.Previous4,
                                   Limit);
        }
        if (Best.Length <= 3 && P + 3 <= Size) {
            WalkChain<Chain3Depth>(Best, Ctx, P, Finder.Head3[Finder.Hash3(P)], Finder.Previous3,
                                   3);
        }
        if (Best.Length <= 2) {
            WalkChain<Chain2Depth>(Best, Ctx, P, Finder.Head2[Finder.Hash2(P)], Finder.Previous2,
                                   2);
        }
        return Best;
    }

    // Whether a short match at P loses to literals or to the match one byte later.
    bool LiteralBeatsShortMatch(uint32_t P, uint32_t Ctx, const match_choice& Match) {
        cost_simulation Simulation;
        float LiteralsCost = 0.0f;
        for (uint32_t i = 0; i < Match.Length; ++i) {
            LiteralsCost += Coder.LiteralCost(i == 0 ? Ctx : 0, P + i, Data[P + i], Simulation);
        }
        if (LiteralsCost < Match.Cost) {
            return true;
        }
        Finder.IndexUpTo(P + 1);
        match_choice Later = FindMatch(P + 1, 0);
        return Later.Length && Later.PerByte < Match.PerByte;
    }

    void Run() {
        Finder.Begin(Data, Size);
        uint32_t Ctx = 0;
        uint32_t P = 0;
        while (P < Size) {
            Finder.IndexUpTo(P);
            match_choice Match = FindMatch(P, Ctx);
            if (Match.Length >= 2 && Match.Length <= 5 && LiteralBeatsShortMatch(P, Ctx, Match)) {
                Match.Length = 0;
            }
            if (Match.Length) {
                uint32_t Code = MatchLengthCode(Match.Length);
                uint32_t B = P < Window ? P : Window;
                Coder.CodeMatch(Ctx, Code, Match.Distance - 1, B);
                Ctx = Code + 1;
                P += Match.Length;
            } else {
                Coder.CodeLiteral(Ctx, P, Data[P]);
                Ctx = 0;
                P += 1;
            }
        }
    }
};

// Codes one content with Coder (whose models were reset for it).
template <class Codec>
void ParseContent(Codec& Coder, match_finder<Codec::Window>& Finder, const uint8_t* Data,
                  uint32_t Size) {
    lz_parser<Codec> Parser{Coder, Finder, Data, Size};
    Parser.Run();
}

} // namespace kovalt
