#pragma once
// The Vesk still-image codecs, one of the texture encodings. Both are built on WebP:
//
//   Vesk1  lossy WebP (VP8, YUV 4:2:0). Compression 1..64 maps to quality 100..0
//          (quality = 100 - (Compression - 1) * 100 / 63; the default 15 gives 78). With
//          VeskWithoutYUVFlag the encoder's sharp RGB to YUV conversion is used, which keeps
//          colour edges (normal and bump maps) closer to the RGB source.
//   Vesk0  lossless WebP (VP8L, works on RGB directly). Compression 1..64 maps to the
//          near-lossless preprocessing level 100..0 by the same formula: 1 is bit-exact,
//          higher levels let the encoder adjust pixel values slightly for a smaller file.
//          With VeskWithoutYUVFlag or VeskAlphaFlag the preprocessing is off: every byte of
//          the level (colour and alpha) is kept whatever the level.
//
// With VeskAlphaFlag the alpha channel is stored (losslessly); otherwise only RGB is stored
// and decodes with alpha 255. Colours under fully transparent pixels are always kept (the
// library would otherwise discard them), since filtering and MIP levels still see them.
//
// Stored form of one level (all integers little-endian):
//
//   offset  size  field
//        0     4  signature "VSK0" or "VSK1", the codec
//        4     1  the flags the level was written with (bits 0-2)
//        5     1  storage: 0 a WebP file follows, 1 uncompressed pixels follow
//        6     1  channels stored: 3 (R, G, B) or 4 (R, G, B, A)
//        7     1  0
//        8     4  width
//       12     4  height
//       16     4  payload byte count
//       20     -  payload: the WebP file (RIFF container), or the pixels row by row without
//                 padding, channels in the order above
//
// A level of width or height 0 is stored as 0 bytes. When WebP cannot hold the level (a side
// above 16383) or its output would be larger than the uncompressed pixels, the pixels are
// stored uncompressed; so a level never takes more than VeskLevelSizeBound bytes.

#include <cstdint>

namespace kovalt {

enum : int32_t {
    VeskAlphaFlag = 1,      // store the alpha channel
    VeskWithoutYUVFlag = 2, // compress without the YUV conversion
    VeskCodec1Flag = 4,     // Vesk1 instead of Vesk0
};

constexpr int VeskHeaderSize = 20;
constexpr int VeskMinimumCompression = 1;
constexpr int VeskMaximumCompression = 64;

enum : uint8_t {
    VeskStoredWebP = 0,
    VeskStoredPixels = 1,
};

// The most bytes VeskEncodeLevel writes for a level of this size, flags and compression.
int64_t VeskLevelSizeBound(int Width, int Height, int32_t Flags, int32_t Compression);

// Encodes Width x Height RGBA8888 pixels (rows Stride bytes apart) into Output, which holds
// at least VeskLevelSizeBound bytes; returns the bytes written.
int64_t VeskEncodeLevel(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width, int Height,
                        int32_t Flags, int32_t Compression);

// The WebP quality (Vesk1) or near-lossless level (Vesk0) of a compression level.
int VeskQuality(int32_t Compression);

} // namespace kovalt
