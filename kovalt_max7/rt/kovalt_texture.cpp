/*
 * Converts pixels between packed layouts described by shift and bit-width tables, and supplies the
 * names and sizes that go with the texture enumerations. ConvertPixelLayout checks both layouts,
 * has PrepareMove reduce the pair to a mask and a shift per component, and then runs MovePixel
 * over the image with little-endian word access. The tables are constant and no state is kept
 * between calls.
 */
#include "kovalt_max7/rt/kovalt_texture.h"

#include "kovalt_max7/rt/kovalt_log.h"

#include <bit>
#include <cstring>

namespace kovalt {

// Letters run from the lowest bit upwards: RGB layouts hold red at bit 0, BGR layouts blue. Full
// red is 0x001F in RGB565 and 0xF800 in BGR565.
const pixel_layout RGB555PixelLayout = {2, {0, 5, 10, 0}, {5, 5, 5, 0}};
const pixel_layout RGB565PixelLayout = {2, {0, 5, 11, 0}, {5, 6, 5, 0}};
const pixel_layout RGBA5551PixelLayout = {2, {0, 5, 10, 15}, {5, 5, 5, 1}};
const pixel_layout RGBA4444PixelLayout = {2, {0, 4, 8, 12}, {4, 4, 4, 4}};
const pixel_layout RGB888PixelLayout = {3, {0, 8, 16, 0}, {8, 8, 8, 0}};
const pixel_layout RGBA8888PixelLayout = {4, {0, 8, 16, 24}, {8, 8, 8, 8}};
const pixel_layout BGR555PixelLayout = {2, {10, 5, 0, 0}, {5, 5, 5, 0}};
const pixel_layout BGR565PixelLayout = {2, {11, 5, 0, 0}, {5, 6, 5, 0}};
const pixel_layout BGRA5551PixelLayout = {2, {10, 5, 0, 15}, {5, 5, 5, 1}};
const pixel_layout BGRA4444PixelLayout = {2, {8, 4, 0, 12}, {4, 4, 4, 4}};
const pixel_layout BGR888PixelLayout = {3, {16, 8, 0, 0}, {8, 8, 8, 0}};
const pixel_layout BGRA8888PixelLayout = {4, {16, 8, 0, 24}, {8, 8, 8, 8}};

const named_pixel_layout KnownPixelLayouts[KnownPixelLayoutCount] = {
    {"RGB555", &RGB555PixelLayout},     {"RGB565", &RGB565PixelLayout},
    {"RGBA5551", &RGBA5551PixelLayout}, {"RGBA4444", &RGBA4444PixelLayout},
    {"RGB888", &RGB888PixelLayout},     {"RGBA8888", &RGBA8888PixelLayout},
    {"BGR555", &BGR555PixelLayout},     {"BGR565", &BGR565PixelLayout},
    {"BGRA5551", &BGRA5551PixelLayout}, {"BGRA4444", &BGRA4444PixelLayout},
    {"BGR888", &BGR888PixelLayout},     {"BGRA8888", &BGRA8888PixelLayout},
};

// Shifts count even for components of 0 bits, so two layouts that differ just in the shift of an
// absent alpha compare unequal. The tables above give absent components shift 0.
bool PixelLayoutsEqual(const pixel_layout& A, const pixel_layout& B) {
    if (A.BytesPerPixel != B.BytesPerPixel) {
        return false;
    }
    for (int I = 0; I < 4; ++I) {
        if (A.ShiftForComponent[I] != B.ShiftForComponent[I] ||
            A.BitsForComponent[I] != B.BitsForComponent[I]) {
            return false;
        }
    }
    return true;
}

const char* TextureTypeName(int32_t TextureType) {
    switch (TextureType) {
    case ColourMapTexture:
        return "Color map";
    case CubeMapTexture:
        return "Cube map";
    default:
        return nullptr;
    }
}

const char* TextureEncodingName(int32_t Encoding) {
    switch (Encoding) {
    case UserDefinedTextureEncoding:
        return "User-defined texture format";
    case RawTextureEncoding:
        return "Raw texture format";
    case S3TCTextureEncoding:
        return "S3TC format";
    case VeskTextureEncoding:
        return "Vesk texture format";
    default:
        return nullptr;
    }
}

const char* S3TCSubFormatName(int32_t SubFormat) {
    switch (SubFormat) {
    case S3TCRGB555:
        return "S3TC RGB555 (DXT1)";
    case S3TCRGBA5551:
        return "S3TC RGBA5551 (DXT1 with alpha)";
    case S3TCExplicitAlpha:
        return "S3TC RGBA8888, mapped alpha (DXT2/3)";
    case S3TCInterpolatedAlpha:
        return "S3TC RGBA8888, interpolated alpha (DXT4/5)";
    default:
        return nullptr;
    }
}

namespace {

// How one destination component is made from a source pixel: shift the pixel so that the top
// bits of the two fields line up, then keep the top min(source, destination) bits of the
// destination field.
struct component_move {
    // Selects bits at the destination position; 0 drops the component.
    uint32_t Mask;
    // At most one of the two shifts is non-zero.
    uint32_t LeftShift;
    uint32_t RightShift;
};

struct layout_move {
    component_move Components[4];
};

// Requires fields to end inside a pixel of 1 to 4 bytes. That bound keeps the shifts made by
// PrepareMove below 32, which MovePixel needs for its 32-bit values.
bool LayoutIsUsable(const pixel_layout& Layout) {
    if (Layout.BytesPerPixel < 1 || Layout.BytesPerPixel > 4) {
        return false;
    }
    for (int I = 0; I < 4; ++I) {
        int Shift = Layout.ShiftForComponent[I], Bits = Layout.BitsForComponent[I];
        if (Shift < 0 || Bits < 0 || Shift + Bits > 8 * Layout.BytesPerPixel) {
            return false;
        }
    }
    return true;
}

// For red from RGBA8888 (shift 0, 8 bits) to BGR565 (shift 11, 5 bits), Low is 11, the mask 0xF800
// and the shift 8 left, so 0xFF becomes 0xF800. From RGB565 to RGBA8888, red gets mask 0xF8 and
// shift 3 left, so 31 becomes 248, not 255.
layout_move PrepareMove(const pixel_layout& From, const pixel_layout& To) {
    layout_move Move = {};
    for (int I = 0; I < 4; ++I) {
        int S = From.ShiftForComponent[I], B = From.BitsForComponent[I];
        int T = To.ShiftForComponent[I], C = To.BitsForComponent[I];
        if (C == 0 || B == 0) {
            continue; // mask 0: the component is absent from the destination or the source
        }
        int Low = T + C - B > T ? T + C - B : T;
        // 64-bit arithmetic because T + C can be 32, as for alpha in RGBA8888, and shifting a
        // 32-bit value by 32 is undefined.
        uint64_t Mask = ((uint64_t(1) << (T + C)) - 1) & ~((uint64_t(1) << Low) - 1);
        int Shift = (T + C) - (S + B);
        Move.Components[I].Mask = uint32_t(Mask);
        Move.Components[I].LeftShift = uint32_t(Shift > 0 ? Shift : 0);
        Move.Components[I].RightShift = uint32_t(Shift < 0 ? -Shift : 0);
    }
    return Move;
}

inline uint32_t MovePixel(const layout_move& Move, uint32_t Pixel) {
    uint32_t Out = 0;
    for (const component_move& C : Move.Components) {
        // Masking after the shift removes the neighbouring components that moved along.
        Out |= ((Pixel << C.LeftShift) >> C.RightShift) & C.Mask;
    }
    return Out;
}

inline uint32_t FromLittleEndian(uint32_t Value) {
    if constexpr (std::endian::native == std::endian::big) {
        return __builtin_bswap32(Value);
    }
    return Value;
}

inline uint32_t Read32(const uint8_t* P) {
    uint32_t Value;
    // memcpy because pixels of 1 to 3 bytes put words at unaligned addresses.
    std::memcpy(&Value, P, 4);
    return FromLittleEndian(Value);
}

inline void Write32(uint8_t* P, uint32_t Value) {
    Value = FromLittleEndian(Value);
    std::memcpy(P, &Value, 4);
}

// Pixels of a row of Width that can be read (or written) as whole 32-bit words without
// passing the row's end.
int WholeWordPixels(int Width, int BytesPerPixel) {
    int64_t RowBytes = int64_t(Width) * BytesPerPixel;
    if (RowBytes < 4) {
        return 0;
    }
    // The last word may start at RowBytes - 4. For 5 pixels of 3 bytes, (15 - 4) / 3 + 1 gives 4:
    // pixel 3 reads bytes 9 to 12, while pixel 4 would read up to byte 15, one past the row.
    int64_t Fit = (RowBytes - 4) / BytesPerPixel + 1;
    return int(Fit < Width ? Fit : Width);
}

} // namespace

void ConvertPixelLayout(int Width, int Height, const pixel_layout& SourceLayout, int SourceStride,
                        const void* SourcePixels, const pixel_layout& DestLayout, int DestStride,
                        void* DestPixels) {
    if (!LayoutIsUsable(SourceLayout) || !LayoutIsUsable(DestLayout)) {
        KOVALT_LOG_ERROR(LogCategoryTexture, "Unusable pixel layout (%d or %d bytes per pixel)",
                         SourceLayout.BytesPerPixel, DestLayout.BytesPerPixel);
        return;
    }
    if (Width <= 0 || Height <= 0) {
        return;
    }
    const layout_move Move = PrepareMove(SourceLayout, DestLayout);
    const int InBytes = SourceLayout.BytesPerPixel, OutBytes = DestLayout.BytesPerPixel;
    // The last pixels of each row go through a zeroed word holding exactly their bytes.
    int WholeWords = WholeWordPixels(Width, InBytes);
    int OutWholeWords = WholeWordPixels(Width, OutBytes);
    WholeWords = WholeWords < OutWholeWords ? WholeWords : OutWholeWords;
    // The last pixel goes through the byte-exact loop even when a whole word would fit. Width is
    // at least 1 here, so the limit does not go negative.
    WholeWords = WholeWords < Width - 1 ? WholeWords : Width - 1;

    for (int Y = 0; Y < Height; ++Y) {
        const uint8_t* In = static_cast<const uint8_t*>(SourcePixels) + int64_t(Y) * SourceStride;
        uint8_t* Out = static_cast<uint8_t*>(DestPixels) + int64_t(Y) * DestStride;
        int X = 0;
        for (; X < WholeWords; ++X, In += InBytes, Out += OutBytes) {
            // Four bytes are stored even for a smaller pixel. The surplus lands on the following
            // pixels of the row, which are written afterwards, so X must run upwards.
            Write32(Out, MovePixel(Move, Read32(In)));
        }
        for (; X < Width; ++X, In += InBytes, Out += OutBytes) {
            uint8_t Word[4] = {0, 0, 0, 0};
            std::memcpy(Word, In, InBytes);
            Write32(Word, MovePixel(Move, Read32(Word)));
            std::memcpy(Out, Word, OutBytes);
        }
    }
}

// Uses the plain pixel count without rounding up to 4x4 blocks: a DXT1 level of 8x8 takes 32
// bytes, one of 2x2 takes 2.
int64_t S3TCLevelSize(int32_t SubFormat, int Width, int Height) {
    int64_t Pixels = int64_t(Width) * Height;
    switch (SubFormat) {
    case S3TCRGB555:
    case S3TCRGBA5551:
        return Pixels / 2;
    case S3TCExplicitAlpha:
    case S3TCInterpolatedAlpha:
        return Pixels;
    default:
        KOVALT_LOG_ERROR(LogCategoryTexture, "Unrecognized S3TC texture format (%d)", SubFormat);
        return 0;
    }
}

} // namespace kovalt
