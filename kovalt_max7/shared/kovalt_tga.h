#pragma once
// Uncompressed true-colour TGA files: an 18-byte header, rows bottom first, not padded.

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

namespace kovalt {

constexpr int TGAHeaderSize = 18;

bool WriteTGAFile(const char* FileName, int Width, int Height, const pixel_layout& SourceLayout,
                  int SourceStride, const void* SourcePixels, const pixel_layout& FileLayout);

} // namespace kovalt
