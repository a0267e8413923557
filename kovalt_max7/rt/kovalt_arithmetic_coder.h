#pragma once
// The bit-wise arithmetic coder of Pakko-0 section compression (encoder side).
//
// Low and High are 31-bit bounds; a decided top bit is shifted out at once, and a straddle of
// the middle (Low in the second quarter, High in the third) is expanded and counted as a
// pending bit whose value the next decided bit settles. Bits fill 32-bit little-endian words
// from the least significant bit upward.

#include "kovalt_max7/rt/kovalt_coded_output.h"

#include <cstdint>

namespace kovalt {

struct arithmetic_encoder {
    uint32_t Low;
    uint32_t High;
    uint32_t PendingBits;
    uint32_t Word;     // bits collected for the next output word
    uint32_t WordBits; // how many of them
    coded_output* Output;
};

void BeginArithmeticEncoder(arithmetic_encoder& Coder, coded_output& Output);

// Codes [Start, Start + Size) out of Total (Total below 2^17).
void ArithmeticEncode(arithmetic_encoder& Coder, uint32_t Start, uint32_t Size, uint32_t Total);

inline void ArithmeticEncodeUniform(arithmetic_encoder& Coder, uint32_t Value, uint32_t Count) {
    ArithmeticEncode(Coder, Value, 1, Count);
}

// Writes the bits that pin the final interval and pads the last word with zeros.
void EndArithmeticEncoder(arithmetic_encoder& Coder);

} // namespace kovalt
