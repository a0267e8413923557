/*
 * Builds a BMP header in memory and hands it, with a description of the rows, to
 * WriteImageFileRows, which does the output. Whether FileLayout has alpha bits decides the
 * header's size, the pixel offset and whether channel masks are written.
 */
#include "kovalt_max7/shared/kovalt_bmp.h"

#include "kovalt_max7/shared/kovalt_image_file_output.h"

namespace kovalt {

namespace {

constexpr uint32_t BMPBitFields = 3;
constexpr uint32_t BMPColourSpaceSRGB = 0x73524742; // "sRGB"

uint32_t MaskOf(const pixel_layout& Layout, int Component) {
    uint32_t Bits = uint32_t(Layout.BitsForComponent[Component]);
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. Eight bits at shift 16
    // give 0xFF, then 0xFF0000.
    uint32_t Ones = Bits >= 32 ? 0xFFFFFFFFu : (1u << Bits) - 1;
    return Ones << Layout.ShiftForComponent[Component];
}

} // namespace

bool WriteBMPFile(const char* FileName, int Width, int Height, const pixel_layout& SourceLayout,
                  int SourceStride, const void* SourcePixels, const pixel_layout& FileLayout) {
    const bool HasAlpha = FileLayout.BitsForComponent[3] > 0;
    const int PixelOffset = HasAlpha ? BMPAlphaPixelOffset : BMPPixelOffset;
    const int Stride = PaddedImageRowStride(Width, FileLayout.BytesPerPixel);
    // Checked before the 32-bit size products below are formed.
    if (!ImageFitsFile(FileName, Width, Height, Stride, PixelOffset)) {
        return false;
    }
    const uint32_t ImageSize = uint32_t(Stride) * uint32_t(Height);
    uint8_t Header[BMPAlphaPixelOffset] = {};
    Header[0] = 'B';
    Header[1] = 'M';
    PutImageU32(Header + 2, ImageSize + uint32_t(PixelOffset));
    PutImageU32(Header + 10, uint32_t(PixelOffset));
    // The information header starts at byte 14, so the 108-byte form ends at 122, where the pixels
    // begin. The 40-byte form ends at 54, leaving four zero bytes before offset 58.
    PutImageU32(Header + 14, HasAlpha ? 108 : 40);
    PutImageU32(Header + 18, uint32_t(Width));
    // A positive height tells readers that the bottom row comes first, matching the final true in
    // Rows.
    PutImageU32(Header + 22, uint32_t(Height));
    PutImageU16(Header + 26, 1);
    PutImageU16(Header + 28, uint32_t(8 * FileLayout.BytesPerPixel));
    PutImageU32(Header + 30, HasAlpha ? BMPBitFields : 0);
    PutImageU32(Header + 34, ImageSize);
    if (HasAlpha) {
        PutImageU32(Header + 54, MaskOf(FileLayout, 0));
        PutImageU32(Header + 58, MaskOf(FileLayout, 1));
        PutImageU32(Header + 62, MaskOf(FileLayout, 2));
        PutImageU32(Header + 66, MaskOf(FileLayout, 3));
        PutImageU32(Header + 70, BMPColourSpaceSRGB);
    }
    const image_file_rows Rows = {Width,        Height,      &SourceLayout, SourceStride,
                                  SourcePixels, &FileLayout, Stride,        true};
    return WriteImageFileRows(FileName, Header, PixelOffset, Rows);
}

} // namespace kovalt
