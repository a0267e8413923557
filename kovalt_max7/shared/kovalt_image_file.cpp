/*
 * Picks an image format from the file name's extension and passes the picture on to that format's
 * writer. ImageFileKindOfName makes the choice and WriteImageFile acts on it, handing over its
 * arguments and returning the writer's result unchanged.
 */
#include "kovalt_max7/shared/kovalt_image_file.h"

#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/shared/kovalt_bmp.h"
#include "kovalt_max7/shared/kovalt_dds.h"
#include "kovalt_max7/shared/kovalt_tga.h"
#include "kovalt_max7/shared/kovalt_tif.h"

#include <cstring>

namespace kovalt {

image_file_kind ImageFileKindOfName(const char* FileName) {
    // Only the text after the last dot counts, so "shot.v2.BMP" is a BMP file.
    const char* Dot = std::strrchr(FileName, '.');
    const char* Extension = Dot ? Dot + 1 : "";
    if (StringsEqualIgnoringCase(Extension, "bmp")) {
        return BMPImageFile;
    }
    if (StringsEqualIgnoringCase(Extension, "dds")) {
        return DDSImageFile;
    }
    if (StringsEqualIgnoringCase(Extension, "tif")) {
        return TIFImageFile;
    }
    // TGA is the fallback: a name that matches none of the three extensions is not an error.
    return TGAImageFile;
}

bool WriteImageFile(const char* FileName, int Width, int Height, const pixel_layout& SourceLayout,
                    int SourceStride, const void* SourcePixels, const pixel_layout& FileLayout) {
    switch (ImageFileKindOfName(FileName)) {
    case BMPImageFile:
        return WriteBMPFile(FileName, Width, Height, SourceLayout, SourceStride, SourcePixels,
                            FileLayout);
    case DDSImageFile:
        return WriteDDSFile(FileName, Width, Height, SourceLayout, SourceStride, SourcePixels,
                            FileLayout);
    case TIFImageFile:
        return WriteTIFFile(FileName, Width, Height, SourceLayout, SourceStride, SourcePixels,
                            FileLayout);
    case TGAImageFile:
        // Leaves the switch for the TGA call below, so that every path returns a value.
        break;
    }
    return WriteTGAFile(FileName, Width, Height, SourceLayout, SourceStride, SourcePixels,
                        FileLayout);
}

} // namespace kovalt
