// Expansion of a section's stored data. Uncompressed sections are copied; compressed ones go
// to the decoder of their compression type.
#pragma once

#include "kovalt2/lib/kovalt2_decompress.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovalt2 {

// Expands `storedSize` bytes of `stored`, written with `compression`, into exactly
// `expandedSize` bytes at `expanded`. The section's parts (its 32-bit, 16-bit and byte parts,
// which begin at 0, `first16BitOffset` and `first8BitOffset`) are the contents a compressed
// section codes one after another. Returns false with the reason in `error` when the type is
// unknown or the data does not expand to exactly those parts; it never writes past `expanded`
// nor reads past `stored`.
bool ExpandSection(uint32_t compression, const uint8_t* stored, size_t storedSize,
                   uint8_t* expanded, size_t expandedSize, uint32_t first16BitOffset,
                   uint32_t first8BitOffset, std::string& error);
// The same into memory that grows as the data expands (see section_output).
bool ExpandSection(uint32_t compression, const uint8_t* stored, size_t storedSize,
                   section_output& expanded, size_t expandedSize, uint32_t first16BitOffset,
                   uint32_t first8BitOffset, std::string& error);

} // namespace kovalt2
