#pragma once
// The byte-wise range coder of Pakko-1 section compression (encoder side).
//
// Low holds 31 bits of the code value plus a carry in bit 31; Range starts at 2^31 and is
// renormalised before every coding step. Bytes whose value can still change through a carry
// are counted as pending 0xFF bytes until the carry is known.

#include "kovalt_max7/rt/kovalt_coded_output.h"

#include <cstdint>

namespace kovalt {

struct range_encoder {
    uint32_t Low;
    uint32_t Range;
    uint32_t PendingBytes; // 0xFF bytes not written yet (0x00 after a carry)
    bool HaveWritten;      // a byte exists that a carry can reach
    coded_output* Output;
};

void BeginRangeEncoder(range_encoder& Coder, coded_output& Output);

// Codes [Start, Start + Size) out of Total.
void RangeEncode(range_encoder& Coder, uint32_t Start, uint32_t Size, uint32_t Total);

// Codes [Start, Start + Size) out of 2^TotalShift.
void RangeEncodeShift(range_encoder& Coder, uint32_t Start, uint32_t Size, int TotalShift);

// Codes Value uniformly over [0, Count).
inline void RangeEncodeUniform(range_encoder& Coder, uint32_t Value, uint32_t Count) {
    RangeEncode(Coder, Value, 1, Count);
}

// Writes the last bytes; the coder is finished afterwards.
void EndRangeEncoder(range_encoder& Coder);

} // namespace kovalt
