#pragma once
// Image files of the texture tools, the kind chosen by the name's extension.

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

namespace kovalt {

enum image_file_kind : int {
    TGAImageFile = 0,
    BMPImageFile = 1,
    DDSImageFile = 2,
    TIFImageFile = 3
};

// "bmp", "dds" and "tif" (any letter case) name their kinds; every other extension, "tga" and
// "r32" among them, and a name without one, is written as TGA.
image_file_kind ImageFileKindOfName(const char* FileName);

// Converts the source pixels into FileLayout and writes the whole file (through a temporary
// file beside it); true when every byte was written.
bool WriteImageFile(const char* FileName, int Width, int Height, const pixel_layout& SourceLayout,
                    int SourceStride, const void* SourcePixels, const pixel_layout& FileLayout);

} // namespace kovalt
