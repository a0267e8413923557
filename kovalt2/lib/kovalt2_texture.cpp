/*
 * Expands one mip level of a texture into 8-bit RGBA pixels. DecodeTextureLevel checks the
 * indices, sizes and clears the output image, then hands the level to the decoder for its
 * encoding: packed raw pixels, S3TC blocks or Vesk data. The raw and S3TC paths write into that
 * prepared buffer, whereas the Vesk path replaces it. Failures return false with a reason in the
 * error string, and the image may already have been resized by then.
 */
#include "kovalt2/lib/kovalt2_texture.h"

#include "kovalt2/lib/kovalt2_vesk.h"

#include <cstring>

namespace kovalt2 {

namespace {

constexpr int kDxt1 = 0;
constexpr int kDxt1Alpha = 1;
constexpr int kDxt3 = 2;
constexpr int kDxt5 = 3;

uint32_t Read16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// A component of `bits` bits widened to 8 by repeating its top bits.
uint8_t Widen(uint32_t value, int bits) {
    if (bits <= 0) {
        return 0;
    }
    if (bits >= 8) {
        return uint8_t(value >> (bits - 8));
    }
    uint32_t result = 0;
    // Copies of the value are laid down from the top bit until eight are filled. The 5-bit value
    // 22 gives 176, then 22 >> 2 = 5, for a result of 181.
    for (int filled = 0; filled < 8; filled += bits) {
        int shift = 8 - filled - bits;
        result |= shift >= 0 ? value << shift : value >> -shift;
    }
    return uint8_t(result);
}

bool DecodeRaw(const texture& t, const texture_mip_level& level, rgba_image* out,
               std::string* error) {
    const pixel_layout& layout = t.Layout;
    int bytes = layout.BytesPerPixel;
    if (bytes < 1 || bytes > 4) {
        *error = "raw pixels of " + std::to_string(bytes) + " bytes";
        return false;
    }
    uint64_t rowBytes = uint64_t(out->Width) * uint32_t(bytes);
    // The last row may omit its stride padding: two rows of 12 bytes with a stride of 16 need 28
    // bytes, not 32.
    if (level.Stride < 0 || uint64_t(level.Stride) < rowBytes ||
        uint64_t(level.PixelCount) < uint64_t(level.Stride) * (out->Height - 1) + rowBytes) {
        *error = "the level holds fewer bytes than its pixels need";
        return false;
    }
    out->HasAlpha = layout.BitsForComponent[3] > 0;
    for (int y = 0; y < out->Height; ++y) {
        const uint8_t* row = level.Pixels + size_t(y) * uint32_t(level.Stride);
        for (int x = 0; x < out->Width; ++x) {
            // Cleared first because the copy fills only as many bytes as the pixel has.
            uint32_t pixel = 0;
            std::memcpy(&pixel, row + size_t(x) * bytes, size_t(bytes));
            uint8_t* target = &out->Pixels[(size_t(y) * out->Width + x) * 4];
            for (int c = 0; c < 4; ++c) {
                int bits = layout.BitsForComponent[c];
                int shift = layout.ShiftForComponent[c];
                // A component that is absent or does not fit in 32 bits becomes 0, or 255 for
                // alpha.
                if (bits <= 0 || bits > 32 || shift < 0 || shift + bits > 32) {
                    target[c] = c == 3 ? 255 : 0;
                    continue;
                }
                // Shifting a 32-bit value by 32 is undefined, so the full mask is written out.
                uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
                target[c] = Widen((pixel >> shift) & mask, bits);
            }
        }
    }
    return true;
}

// The colour half of a block: 16 pixels in row order.
void DecodeColourBlock(const uint8_t* block, bool allowThreeColour, uint8_t* rgba) {
    uint32_t c0 = Read16(block), c1 = Read16(block + 2);
    int palette[4][4];
    for (int i = 0; i < 2; ++i) {
        uint32_t c = i == 0 ? c0 : c1;
        palette[i][0] = Widen((c >> 11) & 31, 5);
        palette[i][1] = Widen((c >> 5) & 63, 6);
        palette[i][2] = Widen(c & 31, 5);
        palette[i][3] = 255;
    }
    // The order of the two packed colours selects the mode. Endpoints 255 and 0 give 170 and 85
    // with four colours; with three they give 127, and entry 3 becomes transparent black.
    bool fourColour = !allowThreeColour || c0 > c1;
    for (int ch = 0; ch < 3; ++ch) {
        int a = palette[0][ch], b = palette[1][ch];
        palette[2][ch] = fourColour ? (2 * a + b) / 3 : (a + b) / 2;
        palette[3][ch] = fourColour ? (a + 2 * b) / 3 : 0;
    }
    palette[2][3] = 255;
    palette[3][3] = fourColour ? 255 : 0;
    // Two bits per pixel, with the first pixel in the lowest bits.
    uint32_t indices = Read16(block + 4) | Read16(block + 6) << 16;
    for (int i = 0; i < 16; ++i) {
        const int* p = palette[(indices >> (2 * i)) & 3];
        for (int ch = 0; ch < 4; ++ch) {
            rgba[4 * i + ch] = uint8_t(p[ch]);
        }
    }
}

void DecodeInterpolatedAlpha(const uint8_t* block, uint8_t* rgba) {
    int a0 = block[0], a1 = block[1];
    int codes[8] = {a0, a1};
    // With a0 above a1, six values are interpolated: 255 and 0 give 6 * 255 / 7 = 218 for code 2.
    // Otherwise there are four, and codes 6 and 7 mean fully transparent and fully opaque.
    if (a0 > a1) {
        for (int k = 1; k <= 6; ++k) {
            codes[1 + k] = ((7 - k) * a0 + k * a1) / 7;
        }
    } else {
        for (int k = 1; k <= 4; ++k) {
            codes[1 + k] = ((5 - k) * a0 + k * a1) / 5;
        }
        codes[6] = 0;
        codes[7] = 255;
    }
    // The six index bytes form one 48-bit number because 3-bit codes straddle byte boundaries.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        bits |= uint64_t(block[2 + i]) << (8 * i);
    }
    for (int i = 0; i < 16; ++i) {
        rgba[4 * i + 3] = uint8_t(codes[(bits >> (3 * i)) & 7]);
    }
}

void DecodeExplicitAlpha(const uint8_t* block, uint8_t* rgba) {
    for (int i = 0; i < 16; ++i) {
        // Multiplying by 17 repeats the four bits, so 15 becomes 255; even pixels use the low half
        // of the byte.
        rgba[4 * i + 3] = uint8_t(((block[i / 2] >> (4 * (i & 1))) & 15) * 17);
    }
}

void DecodeBlock(int subFormat, const uint8_t* block, uint8_t* rgba) {
    if (subFormat == kDxt1 || subFormat == kDxt1Alpha) {
        DecodeColourBlock(block, true, rgba);
        // Without alpha, entry 3 of a three-colour block must come out as opaque black.
        if (subFormat == kDxt1) {
            for (int i = 0; i < 16; ++i) {
                rgba[4 * i + 3] = 255;
            }
        }
        return;
    }
    // Colour goes first because it also writes alpha, which the alpha half then overwrites.
    DecodeColourBlock(block + 8, false, rgba);
    if (subFormat == kDxt3) {
        DecodeExplicitAlpha(block, rgba);
    } else {
        DecodeInterpolatedAlpha(block, rgba);
    }
}

bool DecodeS3TC(const texture& t, const texture_mip_level& level, rgba_image* out,
                std::string* error) {
    int subFormat = t.SubFormat;
    if (subFormat < kDxt1 || subFormat > kDxt5) {
        *error = "unknown S3TC sub-format " + std::to_string(subFormat);
        return false;
    }
    int blockBytes = subFormat <= kDxt1Alpha ? 8 : 16;
    int blocksX = out->Width / 4, blocksY = out->Height / 4;
    // PixelCount is compared as a byte count: a 16 x 8 level has 8 blocks, so it needs 64 bytes at
    // 8 per block.
    if (uint64_t(level.PixelCount) < uint64_t(blocksX) * blocksY * blockBytes) {
        *error = "the level holds fewer bytes than its blocks need";
        return false;
    }
    out->HasAlpha = subFormat != kDxt1;
    const uint8_t* block = level.Pixels;
    uint8_t rgba[64];
    for (int by = 0; by < blocksY; ++by) {
        for (int bx = 0; bx < blocksX; ++bx, block += blockBytes) {
            DecodeBlock(subFormat, block, rgba);
            for (int i = 0; i < 16; ++i) {
                size_t x = size_t(bx) * 4 + i % 4, y = size_t(by) * 4 + i / 4;
                std::memcpy(&out->Pixels[(y * out->Width + x) * 4], &rgba[4 * i], 4);
            }
        }
    }
    return true;
}

bool DecodeVesk(const texture_mip_level& level, rgba_image* out, std::string* error) {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    if (!DecodeVeskLevel(level.Pixels, size_t(level.PixelCount), &pixels, &width, &height, error)) {
        return false;
    }
    // The decoded buffer replaces out->Pixels, so its size must agree with the Width and Height
    // already stored there.
    if (width != out->Width || height != out->Height) {
        *error = "the Vesk level is " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    vesk_level_header header{};
    out->HasAlpha = ReadVeskLevelHeader(level.Pixels, size_t(level.PixelCount), &header, error) &&
                    header.Channels == 4;
    out->Pixels = std::move(pixels);
    return true;
}

} // namespace

bool DecodeTextureLevel(const texture& t, int image, int levelIndex, rgba_image* out,
                        std::string* error) {
    if (image < 0 || image >= t.ImageCount || !t.Images) {
        *error = "texture has no image " + std::to_string(image);
        return false;
    }
    const texture_image& img = t.Images[image];
    // The limit of 30 keeps the shifts of Width and Height below within the width of an int.
    if (levelIndex < 0 || levelIndex >= img.MIPLevelCount || !img.MIPLevels || levelIndex > 30) {
        *error = "image has no level " + std::to_string(levelIndex);
        return false;
    }
    const texture_mip_level& level = img.MIPLevels[levelIndex];
    out->Width = t.Width > 0 ? t.Width >> levelIndex : 0;
    out->Height = t.Height > 0 ? t.Height >> levelIndex : 0;
    out->Pixels.assign(size_t(out->Width) * out->Height * 4, 0);
    out->HasAlpha = false;
    // A level that shrinks to nothing, such as width 4 at level 3, succeeds as an empty image
    // before its pixel data is looked at.
    if (out->Width == 0 || out->Height == 0) {
        return true;
    }
    if (!level.Pixels || level.PixelCount <= 0) {
        *error = "the level holds no pixels";
        return false;
    }
    switch (t.Encoding) {
    case kRawEncoding:
        return DecodeRaw(t, level, out, error);
    case kS3TCEncoding:
        return DecodeS3TC(t, level, out, error);
    case kVeskEncoding:
        return DecodeVesk(level, out, error);
    default:
        *error = "unknown texture encoding " + std::to_string(t.Encoding);
        return false;
    }
}

} // namespace kovalt2
