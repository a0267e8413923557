/*
 * Codes each literal or match as adaptive-model symbols into one arithmetic coder; a symbol new to
 * its model goes out as an escape, then uniformly over its range. ResetModels starts a content,
 * and ContentHeader reads the MostHeld peaks, so it must run before the next reset.
 */
#include "kovalt_max7/rt/kovalt_pakko0_codec.h"

#include <algorithm>

namespace kovalt {

namespace {

template <class Model>
inline void CodeSymbol(Model& M, arithmetic_encoder& Coder, uint32_t Symbol, uint32_t EscapeRange) {
    if (M.Encode(Coder, Symbol)) {
        ArithmeticEncodeUniform(Coder, Symbol, EscapeRange);
    }
}

} // namespace

void pakko0_codec::ResetModels() {
    pakko0_models& M = *Models;
    for (auto& Model : M.Length) {
        Model.Reset();
    }
    M.Literal.Reset();
    M.OffsetLow.Reset();
    M.OffsetHigh.Reset();
}

void pakko0_codec::CodeLiteral(uint32_t Ctx, uint32_t, uint8_t Byte) {
    CodeSymbol(Models->Length[Ctx], *Coder, 0, LengthSymbolCount);
    CodeSymbol(Models->Literal, *Coder, Byte, 256);
}

void pakko0_codec::CodeMatch(uint32_t Ctx, uint32_t LengthCode, uint32_t O, uint32_t B) {
    pakko0_models& M = *Models;
    CodeSymbol(M.Length[Ctx], *Coder, LengthCode + 1, LengthSymbolCount);
    CodeSymbol(M.OffsetLow, *Coder, O & 3, 4);
    // With B = 10 the farthest distance, 10, gives O = 9: low 1 and high 2, just inside the range
    // 10 / 4 + 1 = 3.
    CodeSymbol(M.OffsetHigh, *Coder, O >> 2, Pakko0HighRange(B));
}

void pakko0_codec::ContentHeader(uint32_t Words[3]) const {
    const pakko0_models& M = *Models;
    uint32_t L = std::min<uint32_t>(256, 1 + M.Literal.MostHeld);
    uint32_t A = M.OffsetHigh.MostHeld;
    Words[0] = 256 + Window * 512;
    Words[1] = L + std::min<uint32_t>(Window, A + 1) * 512;
    Words[2] = LengthModelsWordOf(M.Length);
}

} // namespace kovalt
