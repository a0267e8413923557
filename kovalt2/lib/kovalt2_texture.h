// Pixels of loaded textures: every stored encoding (raw pixel layouts, S3TC blocks, Vesk
// levels) decoded into 8-bit RGBA, as a game would upload them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kovalt2/lib/kovalt2_records.h"

namespace kovalt2 {

inline constexpr int32_t kRawEncoding = 1;
inline constexpr int32_t kS3TCEncoding = 2;
inline constexpr int32_t kVeskEncoding = 3;

struct rgba_image {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels; // Width x Height x 4, rows top to bottom
    bool HasAlpha = false;       // the encoding stores alpha
};

// Decodes MIP level `level` of image `image` of a texture. Raw components are widened by
// repeating their top bits and a missing alpha is 255; S3TC decodes as the published block
// layouts do (5:6:5 widened by repeating bits, thirds in 8 bits), pixels that no whole block
// covers stay black. False (with the reason) for an unknown encoding or sub-format, a level
// that does not exist or data too short for the level.
bool DecodeTextureLevel(const texture& Texture, int Image, int Level, rgba_image* Out,
                        std::string* Error);

} // namespace kovalt2
