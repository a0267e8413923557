/*
 * Splits each literal or match into symbols, codes them through adaptive models into one range
 * coder, and packs the models' peaks into three header words. A symbol new to its model is
 * followed by its plain value, coded uniformly over the escape range. Coding a token changes the
 * models, so the order of tokens since ResetModels shapes the output.
 */
#include "kovalt_max7/rt/kovalt_pakko1_codec.h"

#include <algorithm>

namespace kovalt {

namespace {

template <class Model>
inline void CodeSymbol(Model& M, range_encoder& Coder, uint32_t Symbol, uint32_t EscapeRange) {
    if (M.Encode(Coder, Symbol)) {
        RangeEncodeUniform(Coder, Symbol, EscapeRange);
    }
}

} // namespace

// This clears the MostHeld peaks too, so ContentHeader must be called first.
void pakko1_codec::ResetModels() {
    pakko1_models& M = *Models;
    for (auto& Model : M.Length) {
        Model.Reset();
    }
    for (auto& Model : M.Literal) {
        Model.Reset();
    }
    M.OffsetLow.Reset();
    M.OffsetHigh.Reset();
    for (auto& Model : M.OffsetMid) {
        Model.Reset();
    }
}

void pakko1_codec::CodeLiteral(uint32_t Ctx, uint32_t P, uint8_t Byte) {
    CodeSymbol(Models->Length[Ctx], *Coder, 0, LengthSymbolCount);
    CodeSymbol(Models->Literal[P & 3], *Coder, Byte, 256);
}

void pakko1_codec::CodeMatch(uint32_t Ctx, uint32_t LengthCode, uint32_t O, uint32_t B) {
    pakko1_models& M = *Models;
    uint32_t High = O >> 10;
    CodeSymbol(M.Length[Ctx], *Coder, LengthCode + 1, LengthSymbolCount);
    CodeSymbol(M.OffsetLow, *Coder, O & 3, 4);
    CodeSymbol(M.OffsetHigh, *Coder, High, Pakko1HighRange(B));
    // Comes after the high part, which picks the model used here. O = 5000 splits into low 0, high
    // 4 and mid 226: 4 * 1024 + 226 * 4 + 0.
    CodeSymbol(M.OffsetMid[High], *Coder, (O >> 2) & 255, Pakko1MidRange(B));
}

// Word 2 of a content header: per group of 16 length models, 1 + the most symbols any of
// them held (at most 65), the group 0-15 in the most significant byte; length model 64 can
// raise the last byte.
uint32_t LengthModelsWord(const uint32_t (&MostHeld)[LengthModelCount]) {
    uint32_t Word = 0;
    for (uint32_t Group = 0; Group < 4; ++Group) {
        uint32_t Most = 0;
        for (uint32_t i = Group * 16; i < Group * 16 + 16; ++i) {
            Most = std::max(Most, MostHeld[i]);
        }
        // A full length model holds 65 symbols, which would give 66 without the cap.
        uint32_t Byte = std::min<uint32_t>(65, 1 + Most);
        if (Group == 3) {
            Byte = std::max(Byte, std::min<uint32_t>(65, 1 + MostHeld[64]));
        }
        Word = (Word << 8) | Byte;
    }
    return Word;
}

void pakko1_codec::ContentHeader(uint32_t Words[3]) const {
    const pakko1_models& M = *Models;
    uint32_t Literals = 0;
    for (const auto& Model : M.Literal) {
        Literals = std::max(Literals, Model.MostHeld);
    }
    uint32_t L = std::min<uint32_t>(256, 1 + Literals);
    uint32_t H = M.OffsetHigh.MostHeld;
    Words[0] = 256 + Window * 512;
    // L reaches 256 and so needs the nine low bits that the factor 512 leaves free. From H = 255
    // on the window is the smaller value, as 256 * 1024 exceeds it by one.
    Words[1] = L + std::min<uint32_t>(Window, (H + 1) * 1024) * 512;
    Words[2] = LengthModelsWordOf(M.Length);
}

} // namespace kovalt
