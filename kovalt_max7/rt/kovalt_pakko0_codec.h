#pragma once
// Pakko-0 token coding (the obsolete type): the grammar of Pakko-1 with one literal model and
// the distance O = D - 1 in two fields, O mod 4 (offset-low) and O / 4 (offset-high, 65,535
// symbols), coded with the exact-count models and the bit-wise arithmetic coder.

#include "kovalt_max7/rt/kovalt_arithmetic_coder.h"
#include "kovalt_max7/rt/kovalt_lz_parser.h"
#include "kovalt_max7/rt/kovalt_pakko0_model.h"
#include "kovalt_max7/rt/kovalt_pakko1_codec.h"

#include <cstdint>

namespace kovalt {

constexpr uint32_t Pakko0Window = 0x3FFF8;

struct pakko0_models {
    pakko0_model<65> Length[LengthModelCount];
    pakko0_model<256> Literal;
    pakko0_model<4> OffsetLow;
    pakko0_model<65535> OffsetHigh;
};

constexpr uint32_t Pakko0HighRange(uint32_t B) {
    return (B < Pakko0Window ? B : Pakko0Window) / 4 + 1;
}

struct pakko0_codec {
    static constexpr uint32_t Window = Pakko0Window;
    pakko0_models* Models;
    arithmetic_encoder* Coder;

    void ResetModels();

    float MatchCost(uint32_t Ctx, uint32_t LengthCode, uint32_t O, uint32_t B) const {
        const pakko0_models& M = *Models;
        return M.Length[Ctx].Cost(LengthCode + 1, LengthSymbolCount) + M.OffsetLow.Cost(O & 3, 4) +
               M.OffsetHigh.Cost(O >> 2, Pakko0HighRange(B));
    }
    float LiteralCost(uint32_t Ctx, uint32_t, uint8_t Byte, cost_simulation& Simulation) const {
        return Simulation.Code(Models->Length[Ctx], 0, LengthSymbolCount) +
               Simulation.Code(Models->Literal, Byte, 256);
    }
    // Bits of each token field with the models as they stand, for the price-driven parse.
    float LengthPrice(uint32_t Ctx, uint32_t Symbol) const {
        return Models->Length[Ctx].Price(Symbol, LengthSymbolCount);
    }
    float LiteralPrice(uint32_t, uint8_t Byte) const { return Models->Literal.Price(Byte, 256); }
    float OffsetPrice(uint32_t O, uint32_t B) const {
        const pakko0_models& M = *Models;
        return M.OffsetLow.Price(O & 3, 4) + M.OffsetHigh.Price(O >> 2, Pakko0HighRange(B));
    }
    void CodeLiteral(uint32_t Ctx, uint32_t P, uint8_t Byte);
    void CodeMatch(uint32_t Ctx, uint32_t LengthCode, uint32_t O, uint32_t B);

    void ContentHeader(uint32_t Words[3]) const;
};

} // namespace kovalt
