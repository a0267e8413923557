/*
 * Writes an image as an uncompressed TGA file: after the size checks it fills the header and
 * leaves opening, converting and writing the rows to WriteImageFileRows, whose result it returns.
 */
#include "kovalt_max7/shared/kovalt_tga.h"

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/shared/kovalt_image_file_output.h"

namespace kovalt {

bool WriteTGAFile(const char* FileName, int Width, int Height, const pixel_layout& SourceLayout,
                  int SourceStride, const void* SourcePixels, const pixel_layout& FileLayout) {
    // Rows are packed, so 101 pixels of 3 bytes take 303 bytes, not 304.
    const int Stride = Width * FileLayout.BytesPerPixel;
    if (!ImageFitsFile(FileName, Width, Height, Stride, TGAHeaderSize)) {
        return false;
    }
    // The header keeps sizes in 16 bits; a larger image would be read as a different one.
    if (Width > 0xFFFF || Height > 0xFFFF) {
        KOVALT_LOG_ERROR(LogCategoryImageFile,
                         "Unable to write bitmap to \"%s\": a TGA file holds at most 65535 x "
                         "65535 pixels",
                         FileName);
        return false;
    }
    // Fields not set below stay zero: no image id, no colour map, origin at 0, 0.
    uint8_t Header[TGAHeaderSize] = {};
    Header[2] = 2; // uncompressed true colour
    PutImageU16(Header + 12, uint32_t(Width));
    PutImageU16(Header + 14, uint32_t(Height));
    Header[16] = uint8_t(8 * FileLayout.BytesPerPixel);
    Header[17] = uint8_t(FileLayout.BitsForComponent[3]); // alpha bits; origin bottom left
    // The last member is true for rows bottom first, which must agree with the origin given in
    // Header[17].
    const image_file_rows Rows = {Width,        Height,      &SourceLayout, SourceStride,
                                  SourcePixels, &FileLayout, Stride,        true};
    return WriteImageFileRows(FileName, Header, TGAHeaderSize, Rows);
}

} // namespace kovalt
