// Expansion of a section's stored data. Uncompressed sections are copied; compressed ones go
// to the decoder of their compression type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovalt2 {

// Expands `storedSize` bytes of `stored`, written with `compression`, into exactly
// `expandedSize` bytes at `expanded`. Returns false with the reason in `error` when the type
// is unknown or the data does not expand to that size; it never writes past `expanded` nor
// reads past `stored`.
bool ExpandSection(uint32_t compression, const uint8_t* stored, size_t storedSize,
                   uint8_t* expanded, size_t expandedSize, std::string& error);

} // namespace kovalt2
