#pragma once
// Uncompressed BMP files: rows bottom first, each padded to a multiple of 4 bytes. Pixels
// without alpha carry a 40-byte information header; with alpha a 108-byte one whose channel
// masks name the alpha byte, which readers otherwise take for padding and drop.

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

namespace kovalt {

constexpr int BMPPixelOffset = 58;       // without alpha
constexpr int BMPAlphaPixelOffset = 122; // with alpha

bool WriteBMPFile(const char* FileName, int Width, int Height, const pixel_layout& SourceLayout,
                  int SourceStride, const void* SourcePixels, const pixel_layout& FileLayout);

} // namespace kovalt
