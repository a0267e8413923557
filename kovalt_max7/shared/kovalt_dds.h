#pragma once
// Uncompressed DDS files: "DDS ", a 124-byte header with an RGB(A) pixel format, rows top first,
// not padded.

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

namespace kovalt {

constexpr int DDSHeaderSize = 128; // the four characters and the header

bool WriteDDSFile(const char* FileName, int Width, int Height, const pixel_layout& SourceLayout,
                  int SourceStride, const void* SourcePixels, const pixel_layout& FileLayout);

} // namespace kovalt
