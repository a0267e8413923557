#pragma once
// Image resampling and S3TC block encoding over 32-bit RGBA8888 pixels
// (red in the lowest byte, alpha in the highest).

#include <cstdint>

namespace kovalt {

// Resampling filters by number.
enum : int {
    MitchellFilter = 0, // cubic, B = C = 1/3, support 2
    TentFilter = 1,     // support 1
    BoxFilter = 2,      // support 0.5
};

// Where destination samples sit on the source grid.
enum resample_alignment : int {
    // Sample i of m at i × (n − 1) / (m − 1): the first and last samples of both images line
    // up; sources are mirrored about their edge samples.
    ResampleCornersAligned = 0,
    // Sample i of m at (i + 0.5) × n / m − 0.5: pixel centres line up, so every MIP level
    // covers the same area as the source; sources are mirrored about their edges.
    ResamplePixelCentres = 1,
};

// Resamples the whole source image into the destination with the given filter.
// Nothing is written for an unknown filter or when the work tables cannot be allocated.
void ResampleImage(int Filter, int SourceWidth, int SourceHeight, int SourceStride,
                   const uint8_t* SourcePixels, int DestWidth, int DestHeight, int DestStride,
                   uint8_t* DestPixels, resample_alignment Alignment = ResampleCornersAligned);

// One axis of a resampler: per destination sample a run of (weight, source index) taps.
struct resample_tap {
    float Weight;
    int32_t SourceIndex;
};
struct resample_axis {
    int32_t SampleCount; // destination size
    int32_t TableWidth;  // taps reserved per sample
    int32_t* TapCounts;  // per sample: taps used
    resample_tap* Taps;  // SampleCount x TableWidth
};

// Builds the tap table of one axis (destination size m, source size n); false when the
// filter is unknown or the table cannot be allocated. Free with FreeResampleAxis.
bool BuildResampleAxis(int Filter, int DestSize, int SourceSize, resample_axis* Axis,
                       resample_alignment Alignment = ResampleCornersAligned);
void FreeResampleAxis(resample_axis* Axis);

// S3TC level encoders: they cover (Width / 4) x (Height / 4) whole blocks, in row order.
// Output is 8 bytes a block for DXT1, 16 for DXT3 and DXT5. Results are summed errors.
int64_t EncodeDXT1Level(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width, int Height);
int64_t EncodeDXT1AlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width,
                             int Height);
int64_t EncodeExplicitAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width,
                                 int Height);
int64_t EncodeInterpolatedAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width,
                                     int Height);

// What EncodeBestAlphaLevel kept.
enum : int {
    KeptExplicitAlpha = 2,
    KeptInterpolatedAlpha = 4,
};
// DXT3 or DXT5, whichever alpha form fits the level better; reports which in KeptAlpha.
int64_t EncodeBestAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width,
                             int Height, int* KeptAlpha);

// Block encoders. Pixels point at the block's first pixel; Stride is in bytes.
int EncodeColourBlock(const uint8_t* Pixels, int Stride, uint8_t* Block);      // 8 bytes
int EncodeColourAlphaBlock(const uint8_t* Pixels, int Stride, uint8_t* Block); // 8 bytes
// Alphas are read every 4th byte (the alpha byte of RGBA8888 pixels) along a row.
int EncodeAlphaBlock(const uint8_t* Alphas, int Stride, uint8_t* Block);         // 8 bytes
int EncodeExplicitAlphaBlock(const uint8_t* Alphas, int Stride, uint8_t* Block); // 8 bytes

} // namespace kovalt
