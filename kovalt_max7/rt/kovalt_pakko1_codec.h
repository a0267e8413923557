#pragma once
// Pakko-1 token coding: the models of one content and the range coder they share.
//
// A token starts with a symbol of the length model chosen by Ctx (0 after a literal, else the
// previous match's symbol): 0 is a literal, whose byte follows through literal model P mod 4;
// k = 1..64 is a match of length code k - 1, followed by its distance O = D - 1 as O mod 4
// (offset-low), O / 1024 (offset-high) and (O / 4) mod 256 (offset-mid model O / 1024).

#include "kovalt_max7/rt/kovalt_lz_parser.h"
#include "kovalt_max7/rt/kovalt_pakko1_model.h"
#include "kovalt_max7/rt/kovalt_range_coder.h"

#include <cstdint>

namespace kovalt {

constexpr uint32_t Pakko1Window = 0x3FFFF;
constexpr uint32_t LengthModelCount = 65;
constexpr uint32_t LengthSymbolCount = 65;

using pakko1_length_model = pakko1_model<65, 64>;
using pakko1_byte_model = pakko1_model<256, 255>;
using pakko1_low_model = pakko1_model<4, 3>;

struct pakko1_models {
    pakko1_length_model Length[LengthModelCount];
    pakko1_byte_model Literal[4];
    pakko1_low_model OffsetLow;
    pakko1_byte_model OffsetHigh;
    pakko1_byte_model OffsetMid[256];
};

// Escape ranges of the offset fields, B being the bytes coded so far (at most the window).
constexpr uint32_t Pakko1HighRange(uint32_t B) {
    return B / 1024 + 1;
}
constexpr uint32_t Pakko1MidRange(uint32_t B) {
    return B < 1024 ? B / 4 + 1 : 256;
}

// Header word 2 of either type, from the most symbols each length model held.
uint32_t LengthModelsWord(const uint32_t (&MostHeld)[LengthModelCount]);

// The same word from the length models themselves.
template <class Model> uint32_t LengthModelsWordOf(const Model (&Length)[LengthModelCount]) {
    uint32_t MostHeld[LengthModelCount];
    for (uint32_t i = 0; i < LengthModelCount; ++i) {
        MostHeld[i] = Length[i].MostHeld;
    }
    return LengthModelsWord(MostHeld);
}

struct pakko1_codec {
    static constexpr uint32_t Window = Pakko1Window;
    pakko1_models* Models;
    range_encoder* Coder;

    void ResetModels();

    float MatchCost(uint32_t Ctx, uint32_t LengthCode, uint32_t O, uint32_t B) const {
        const pakko1_models& M = *Models;
        uint32_t High = O >> 10;
        return M.Length[Ctx].Cost(LengthCode + 1, LengthSymbolCount) + M.OffsetLow.Cost(O & 3, 4) +
               M.OffsetHigh.Cost(High, Pakko1HighRange(B)) +
               M.OffsetMid[High].Cost((O >> 2) & 255, Pakko1MidRange(B));
    }
    float LiteralCost(uint32_t Ctx, uint32_t P, uint8_t Byte, cost_simulation& Simulation) const {
        return Simulation.Code(Models->Length[Ctx], 0, LengthSymbolCount) +
               Simulation.Code(Models->Literal[P & 3], Byte, 256);
    }
    // Bits of each token field for the price-driven parse, estimated from the models' counts
    // (which the next table rebuild follows) rather than from the table in use: the parse
    // comes out smaller that way.
    float LengthPrice(uint32_t Ctx, uint32_t Symbol) const {
        return Models->Length[Ctx].Cost(Symbol, LengthSymbolCount);
    }
    float LiteralPrice(uint32_t P, uint8_t Byte) const {
        return Models->Literal[P & 3].Cost(Byte, 256);
    }
    float OffsetPrice(uint32_t O, uint32_t B) const {
        uint32_t High = O >> 10;
        return Models->OffsetLow.Cost(O & 3, 4) +
               Models->OffsetHigh.Cost(High, Pakko1HighRange(B)) +
               Models->OffsetMid[High].Cost((O >> 2) & 255, Pakko1MidRange(B));
    }
    void CodeLiteral(uint32_t Ctx, uint32_t P, uint8_t Byte);
    void CodeMatch(uint32_t Ctx, uint32_t LengthCode, uint32_t O, uint32_t B);

    // The three header words of the content just coded.
    void ContentHeader(uint32_t Words[3]) const;
};

} // namespace kovalt
