/*
 * Expands a section by turning its two part offsets into three consecutive part sizes for
 * DecompressSectionInto; the overload for a plain buffer wraps it in a section_output and takes
 * the same path.
 */
#include "kovalt2/lib/kovalt2_section_decoder.h"

#include "kovalt2/lib/kovalt2_decompress.h"

namespace kovalt2 {

bool ExpandSection(uint32_t compression, const uint8_t* stored, size_t storedSize,
                   section_output& expanded, size_t expandedSize, uint32_t first16BitOffset,
                   uint32_t first8BitOffset, std::string& error) {
    // The offsets must be in order before the subtractions below, which are unsigned and would
    // wrap to huge part sizes.
    if (first16BitOffset > first8BitOffset || first8BitOffset > expandedSize) {
        error = "part offsets " + std::to_string(first16BitOffset) + " and " +
                std::to_string(first8BitOffset) + " do not lie within the expanded size " +
                std::to_string(expandedSize);
        return false;
    }
    // Offsets 100 and 160 in a 200-byte section give parts of 100, 60 and 40 bytes.
    const uint32_t parts[3] = {first16BitOffset, first8BitOffset - first16BitOffset,
                               static_cast<uint32_t>(expandedSize - first8BitOffset)};
    return DecompressSectionInto(compression, stored, storedSize, expanded, expandedSize, parts, 3,
                                 error);
}

bool ExpandSection(uint32_t compression, const uint8_t* stored, size_t storedSize,
                   uint8_t* expanded, size_t expandedSize, uint32_t first16BitOffset,
                   uint32_t first8BitOffset, std::string& error) {
    section_output output(expanded, expandedSize);
    return ExpandSection(compression, stored, storedSize, output, expandedSize, first16BitOffset,
                         first8BitOffset, error);
}

} // namespace kovalt2
