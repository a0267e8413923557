#pragma once
// Uncompressed baseline TIFF files: one directory, one strip of RGB or RGBA samples (red first,
// 8 bits each, unassociated alpha), rows top first.

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

namespace kovalt {

bool WriteTIFFile(const char* FileName, int Width, int Height, const pixel_layout& SourceLayout,
                  int SourceStride, const void* SourcePixels, const pixel_layout& FileLayout);

} // namespace kovalt
