/*
 * Narrows an interval [Low, Low + Range) for each coded symbol and moves its top bytes to the
 * output as they settle. BeginRangeEncoder must come first and EndRangeEncoder last; each coding
 * step renormalises and then narrows.
 */
#include "kovalt_max7/rt/kovalt_range_coder.h"

namespace kovalt {

namespace {

constexpr uint32_t RangeBottom = 0x800000;
constexpr uint32_t CarryBit = 0x80000000u;

void WritePending(range_encoder& Coder, uint8_t Value) {
    for (; Coder.PendingBytes; --Coder.PendingBytes) {
        PutCodedByte(*Coder.Output, Value);
    }
}

// Settles the carry: a set bit 31 reaches the last written byte and turns the pending 0xFF
// bytes into 0x00; without it they are final as 0xFF.
void SettleCarry(range_encoder& Coder) {
    coded_output& Output = *Coder.Output;
    if (Coder.Low & CarryBit) {
        // HaveWritten keeps the carry away from bytes that were in the output before this coder
        // began, such as a section's headers.
        if (Coder.HaveWritten && Output.Size) {
            ++Output.Data[Output.Size - 1];
        }
        WritePending(Coder, 0x00);
        Coder.Low &= ~CarryBit;
    } else {
        WritePending(Coder, 0xFF);
    }
}

void ShiftOutByte(range_encoder& Coder) {
    // Bits 23 to 30 form the next byte. Below 0xFF it absorbs a later carry, so earlier bytes can
    // be settled; at 0xFF without a carry, as with Low = 0x7F800000, it has to wait.
    if (Coder.Low <= 0x7F7FFFFFu || (Coder.Low & CarryBit)) {
        SettleCarry(Coder);
        PutCodedByte(*Coder.Output, static_cast<uint8_t>(Coder.Low >> 23));
        Coder.HaveWritten = true;
    } else {
        ++Coder.PendingBytes;
    }
    Coder.Range <<= 8;
    Coder.Low = (Coder.Low & 0x7FFFFF) << 8;
}

inline void Normalise(range_encoder& Coder) {
    // Leaves Range above 2^23, so a Total up to 2^23 gives a step of at least 1. Size must not be
    // 0, or Range could become 0 and this loop would not end.
    while (Coder.Range <= RangeBottom) {
        ShiftOutByte(Coder);
    }
}

inline void Narrow(range_encoder& Coder, uint32_t Start, uint32_t Size, uint32_t Total,
                   uint32_t Step) {
    Coder.Low += Start * Step;
    // The interval that ends at the total takes the rounding remainder.
    if (Start + Size == Total) {
        // With Range = 2^31 and Total = 3, Step is 715827882 and the last third gets 715827884, so
        // nothing is wasted.
        Coder.Range -= Start * Step;
    } else {
        Coder.Range = Size * Step;
    }
}

} // namespace

void BeginRangeEncoder(range_encoder& Coder, coded_output& Output) {
    Coder.Low = 0;
    Coder.Range = CarryBit;
    Coder.PendingBytes = 0;
    Coder.HaveWritten = false;
    Coder.Output = &Output;
}

void RangeEncode(range_encoder& Coder, uint32_t Start, uint32_t Size, uint32_t Total) {
    Normalise(Coder);
    Narrow(Coder, Start, Size, Total, Coder.Range / Total);
}

void RangeEncodeShift(range_encoder& Coder, uint32_t Start, uint32_t Size, int TotalShift) {
    Normalise(Coder);
    Narrow(Coder, Start, Size, 1u << TotalShift, Coder.Range >> TotalShift);
}

void EndRangeEncoder(range_encoder& Coder) {
    Normalise(Coder);
    SettleCarry(Coder);
    coded_output& Output = *Coder.Output;
    // Four bytes carry the 31 bits of Low: 8 + 8 + 8 + 7, the last shifted up by one.
    PutCodedByte(Output, static_cast<uint8_t>(Coder.Low >> 23));
    PutCodedByte(Output, static_cast<uint8_t>(Coder.Low >> 15));
    PutCodedByte(Output, static_cast<uint8_t>(Coder.Low >> 7));
    PutCodedByte(Output, static_cast<uint8_t>(Coder.Low << 1));
}

} // namespace kovalt
