#include "kovalt_max7/shared/kovalt_dds.h"

#include "kovalt_max7/shared/kovalt_image_file_output.h"

namespace kovalt {

namespace {

constexpr uint32_t DDSHeaderFlags = 0x108F; // caps, height, width, pitch, pixel format, mips
constexpr uint32_t DDSPixelFormatRGB = 0x40;
constexpr uint32_t DDSPixelFormatAlphaPixels = 0x1; // without it readers drop the alpha
constexpr uint32_t DDSCapsTexture = 0x1000;

} // namespace

bool WriteDDSFile(const char* FileName, int Width, int Height, const pixel_layout& SourceLayout,
                  int SourceStride, const void* SourcePixels, const pixel_layout& FileLayout) {
    // Readers take rows of exactly Width pixels whatever the pitch says: no row padding.
    const int Stride = Width * FileLayout.BytesPerPixel;
    if (!ImageFitsFile(FileName, Width, Height, Stride, DDSHeaderSize)) {
        return false;
    }
    const bool HasAlpha = FileLayout.BitsForComponent[3] > 0;
    uint8_t Header[DDSHeaderSize] = {};
    Header[0] = 'D';
    Header[1] = 'D';
    Header[2] = 'S';
    Header[3] = ' ';
    PutImageU32(Header + 4, 124);
    PutImageU32(Header + 8, DDSHeaderFlags);
    PutImageU32(Header + 12, uint32_t(Height));
    PutImageU32(Header + 16, uint32_t(Width));
    PutImageU32(Header + 20, uint32_t(Stride));
    PutImageU32(Header + 32, HasAlpha ? 8 : 0); // first reserved word: alpha bit count
    PutImageU32(Header + 76, 32);
    PutImageU32(Header + 80, DDSPixelFormatRGB | (HasAlpha ? DDSPixelFormatAlphaPixels : 0));
    PutImageU32(Header + 88, HasAlpha ? 32 : 24);
    PutImageU32(Header + 92, 0xFF0000);
    PutImageU32(Header + 96, 0xFF00);
    PutImageU32(Header + 100, 0xFF);
    PutImageU32(Header + 104, HasAlpha ? 0xFF000000u : 0);
    PutImageU32(Header + 108, DDSCapsTexture);
    const image_file_rows Rows = {Width,        Height,      &SourceLayout, SourceStride,
                                  SourcePixels, &FileLayout, Stride,        false};
    return WriteImageFileRows(FileName, Header, DDSHeaderSize, Rows);
}

} // namespace kovalt
