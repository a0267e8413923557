#pragma once
// High-quality S3TC encoders. They write the same DXT1, DXT3 and DXT5 blocks as the reference
// encoders of kovalt_image_operations, but judge every candidate in the colours a reader
// decodes (5:6:5 widened by repeating the top bits, thirds and halves computed in 8 bits), by
// squared error in 8-bit RGB (or alpha):
//
//   colour  pixels ranked along the block's principal axis, endpoints fitted to the ranks by
//           least squares and quantised channel by channel to the widened values just below
//           or above that decode nearest, each pixel then on its nearest decoded palette entry;
//           blocks that fit poorly are refitted once more and, in opaque DXT1, also tried in
//           three-colour mode (without the transparent code). Blocks of one colour take the
//           endpoint pair whose in-between entry decodes nearest. The colour half of DXT3 and
//           DXT5 always uses four-colour mode.
//   alpha   interpolated alpha searches both code families; 0 and 255 decode exactly wherever
//           the block holds them. Explicit alpha rounds to the nearest 4-bit step.
//   choice  the automatic alpha form compares the per-pixel squared alpha errors of both
//           forms over the whole level.
//
// Pixels are RGBA8888 (red in the lowest byte). Results are summed squared errors. Level
// encoders spread rows of blocks over the worker threads (kovalt_parallel); the blocks and the
// totals are the same for any thread count.

#include <cstdint>

namespace kovalt {

// Level encoders: (Width / 4) x (Height / 4) whole blocks in row order, like the reference.
int64_t EncodeHighQualityDXT1Level(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width,
                                   int Height);
int64_t EncodeHighQualityDXT1AlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride,
                                        int Width, int Height);
int64_t EncodeHighQualityExplicitAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride,
                                            int Width, int Height);
int64_t EncodeHighQualityInterpolatedAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride,
                                                int Width, int Height);
// DXT3 or DXT5, whichever alpha form decodes nearer the source; KeptAlpha reports which
// (KeptExplicitAlpha or KeptInterpolatedAlpha). Levels under 4 rows keep explicit alpha.
int64_t EncodeHighQualityBestAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride,
                                        int Width, int Height, int* KeptAlpha);

// Block encoders; Pixels point at the block's first pixel, Stride in bytes. Each writes 8 bytes.
// AllowThreeColour: the block is opaque DXT1, where three-colour mode may be used.
int EncodeHighQualityColourBlock(const uint8_t* Pixels, int Stride, bool AllowThreeColour,
                                 uint8_t* Block);
// DXT1 with 1-bit alpha: pixels with alpha below 128 take the transparent code.
int EncodeHighQualityColourAlphaBlock(const uint8_t* Pixels, int Stride, uint8_t* Block);
// Alphas point at the alpha byte of the block's first RGBA8888 pixel; whole pixels are read.
int EncodeHighQualityAlphaBlock(const uint8_t* Alphas, int Stride, uint8_t* Block);
int EncodeHighQualityExplicitAlphaBlock(const uint8_t* Alphas, int Stride, uint8_t* Block);

} // namespace kovalt
