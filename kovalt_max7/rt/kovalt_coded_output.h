#pragma once
// The growing byte buffer that the entropy coders write into.
//
// Coded data is normally a little smaller than its input, but an adversarial content can make
// it larger; the buffer grows instead of ever writing past its end. A failed growth (the
// allocator logs) sets Failed and drops further bytes.

#include <cstddef>
#include <cstdint>

namespace kovalt {

struct coded_output {
    uint8_t* Data;   // owned unless External
    size_t Size;     // bytes written
    size_t Capacity; // bytes available at Data
    bool External;   // Data belongs to someone else (not freed, copied away on growth)
    bool Failed;     // a growth failed; the output is incomplete
};

// Starts an output over caller memory (External) or, when Memory is null, over a block of
// InitialCapacity bytes allocated here. False when that allocation fails.
bool BeginCodedOutput(coded_output& Output, uint8_t* Memory, size_t InitialCapacity);
// Frees the buffer when it is owned.
void EndCodedOutput(coded_output& Output);
// Makes room for Extra more bytes; false (and Failed) when memory runs out.
bool GrowCodedOutput(coded_output& Output, size_t Extra);

inline void PutCodedByte(coded_output& Output, uint8_t Byte) {
    if (Output.Size == Output.Capacity && !GrowCodedOutput(Output, 1)) {
        return;
    }
    Output.Data[Output.Size++] = Byte;
}

} // namespace kovalt
