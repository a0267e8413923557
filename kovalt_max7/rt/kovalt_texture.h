#pragma once
// Pixel layouts, the conversion between them, and the values of the texture record's
// enumerations.

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

#include <cstdint>

namespace kovalt {

// The layouts the system knows. A pixel is a little-endian integer of BytesPerPixel bytes;
// component i (red, green, blue, alpha) has BitsForComponent[i] bits from bit
// ShiftForComponent[i]; 0 bits means the component is absent.
extern const pixel_layout RGB555PixelLayout;
extern const pixel_layout RGB565PixelLayout;
extern const pixel_layout RGBA5551PixelLayout;
extern const pixel_layout RGBA4444PixelLayout;
extern const pixel_layout RGB888PixelLayout;
extern const pixel_layout RGBA8888PixelLayout; // every source image and MIP level
extern const pixel_layout BGR555PixelLayout;
extern const pixel_layout BGR565PixelLayout;
extern const pixel_layout BGRA5551PixelLayout;
extern const pixel_layout BGRA4444PixelLayout;
extern const pixel_layout BGR888PixelLayout;
extern const pixel_layout BGRA8888PixelLayout;

struct named_pixel_layout {
    const char* Name;
    const pixel_layout* Layout;
};
constexpr int KnownPixelLayoutCount = 12;
extern const named_pixel_layout KnownPixelLayouts[KnownPixelLayoutCount];

bool PixelLayoutsEqual(const pixel_layout& A, const pixel_layout& B);

// texture.TextureType
enum : int32_t {
    ColourMapTexture = 0,
    CubeMapTexture = 1,
};

// texture.Encoding
enum : int32_t {
    UserDefinedTextureEncoding = 0,
    RawTextureEncoding = 1,
    S3TCTextureEncoding = 2,
    VeskTextureEncoding = 3,
};

// texture.SubFormat of S3TC textures. S3TCBestAlpha exists only inside the texture builder:
// it asks for the better of the two 8-bit forms.
enum : int32_t {
    S3TCRGB555 = 0,            // DXT1
    S3TCRGBA5551 = 1,          // DXT1 with 1-bit alpha
    S3TCExplicitAlpha = 2,     // DXT2/3
    S3TCInterpolatedAlpha = 3, // DXT4/5
    S3TCBestAlpha = 0xFFFF,
};

// The system's names of the enumeration values; null for a value without a name.
const char* TextureTypeName(int32_t TextureType);
const char* TextureEncodingName(int32_t Encoding);
const char* S3TCSubFormatName(int32_t SubFormat);

// Converts Width x Height pixels between layouts. Components are aligned at their top bits:
// narrowing drops low bits, widening leaves the new low bits zero, and a component the source
// lacks becomes 0. No access passes the end of a source or destination row.
void ConvertPixelLayout(int Width, int Height, const pixel_layout& SourceLayout, int SourceStride,
                        const void* SourcePixels, const pixel_layout& DestLayout, int DestStride,
                        void* DestPixels);

// Bytes of an S3TC level: Width x Height / 2 for sub-formats 0 and 1, Width x Height for 2 and
// 3. An unknown sub-format is reported and gives 0.
int64_t S3TCLevelSize(int32_t SubFormat, int Width, int Height);

} // namespace kovalt
