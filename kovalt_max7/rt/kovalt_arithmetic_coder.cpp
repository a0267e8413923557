/*
 * Narrows an interval once per coded symbol and writes the leading bits on which its two bounds
 * agree. BeginArithmeticEncoder must come first and EndArithmeticEncoder last, because the state
 * between calls lives in the coder. Bits pass through PutBit into a 32-bit word, which FlushWord
 * appends to the output when full.
 */
#include "kovalt_max7/rt/kovalt_arithmetic_coder.h"

namespace kovalt {

namespace {

constexpr uint32_t ValueMask = 0x7FFFFFFF;
constexpr uint32_t TopBit = 0x40000000;
constexpr uint32_t QuarterBit = 0x20000000;

void FlushWord(arithmetic_encoder& Coder) {
    coded_output& Output = *Coder.Output;
    if (Output.Size + 4 > Output.Capacity && !GrowCodedOutput(Output, 4)) {
        return;
    }
    for (int Shift = 0; Shift < 32; Shift += 8) {
        Output.Data[Output.Size++] = static_cast<uint8_t>(Coder.Word >> Shift);
    }
    Coder.Word = 0;
    Coder.WordBits = 0;
}

inline void PutBit(arithmetic_encoder& Coder, uint32_t Bit) {
    Coder.Word |= Bit << Coder.WordBits;
    if (++Coder.WordBits == 32) {
        FlushWord(Coder);
    }
}

// A decided bit settles every pending bit as its opposite.
inline void PutBitAndPending(arithmetic_encoder& Coder, uint32_t Bit) {
    PutBit(Coder, Bit);
    for (; Coder.PendingBits; --Coder.PendingBits) {
        PutBit(Coder, Bit ^ 1);
    }
}

} // namespace

void BeginArithmeticEncoder(arithmetic_encoder& Coder, coded_output& Output) {
    Coder.Low = 0;
    Coder.High = ValueMask;
    Coder.PendingBits = 0;
    Coder.Word = 0;
    Coder.WordBits = 0;
    Coder.Output = &Output;
}

// Example: on a fresh coder, Start 1, Size 1, Total 4 gives Low 0x20000000 and High 0x3FFFFFFF.
// The first loop writes 0 and then 1, which brings back the full interval.
void ArithmeticEncode(arithmetic_encoder& Coder, uint32_t Start, uint32_t Size, uint32_t Total) {
    uint64_t Range = uint64_t(Coder.High) - Coder.Low + 1;
    // High is computed first because it needs the old Low. The product is 64-bit, as Range can
    // reach 2^31.
    Coder.High = Coder.Low + static_cast<uint32_t>(Range * (Start + Size) / Total) - 1;
    Coder.Low = Coder.Low + static_cast<uint32_t>(Range * Start / Total);
    while ((Coder.Low & TopBit) == (Coder.High & TopBit)) {
        PutBitAndPending(Coder, (Coder.Low >> 30) & 1);
        Coder.Low = (Coder.Low << 1) & ValueMask;
        Coder.High = ((Coder.High << 1) | 1) & ValueMask;
    }
    // Example: 0x20000000 to 0x5FFFFFFF widens to 0 to 0x7FFFFFFF with one more pending bit.
    while ((Coder.Low & QuarterBit) && !(Coder.High & QuarterBit)) {
        Coder.Low = (Coder.Low & (QuarterBit - 1)) << 1;
        Coder.High = ((Coder.High << 1) & ValueMask) | TopBit | 1;
        ++Coder.PendingBits;
    }
}

void EndArithmeticEncoder(arithmetic_encoder& Coder) {
    // Here Low is below the middle and High above it. The extra pending bit makes the ending 01 or
    // 10, a quarter that lies wholly inside the interval.
    uint32_t Bit = (Coder.Low >> 29) & 1;
    ++Coder.PendingBits;
    PutBitAndPending(Coder, Bit);
    if (Coder.WordBits) {
        FlushWord(Coder);
    }
}

} // namespace kovalt
