#pragma once
// Code lengths in bits for the section compressors' parsers.

#include <cmath>
#include <cstdint>

namespace kovalt {

// Estimated code length in bits of an event of probability Count / Total is
// Log2Of(Total) - Log2Of(Count); the table covers every count and total a model can reach.
constexpr uint32_t Log2TableSize = 1u << 17;
extern const float* const Log2Table;
inline float Log2Of(uint32_t Value) {
    return Value < Log2TableSize ? Log2Table[Value] : std::log2(float(Value));
}

} // namespace kovalt
