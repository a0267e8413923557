#include "kovalt2/lib/kovalt2_section_decoder.h"

#include <cstring>

namespace kovalt2 {

bool ExpandSection(uint32_t compression, const uint8_t* stored, size_t storedSize,
                   uint8_t* expanded, size_t expandedSize, std::string& error) {
    switch (compression) {
    case 0:
        if (storedSize != expandedSize) {
            error = "uncompressed data of " + std::to_string(storedSize) +
                    " bytes does not match its expanded size " + std::to_string(expandedSize);
            return false;
        }
        if (expandedSize != 0) {
            std::memcpy(expanded, stored, expandedSize);
        }
        return true;
    default:
        // Pakko-0 (1) and Pakko-1 (2) decoders plug in here.
        error = "Unrecognized compression type " + std::to_string(compression);
        return false;
    }
}

} // namespace kovalt2
