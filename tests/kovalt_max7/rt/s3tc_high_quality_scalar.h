/*
 * Declares the level encoders the tests run as the plain C++ counterpart of those in kovalt. The
 * definitions come from the same module with its namespace renamed, so a parameter list changed
 * there must change here or linking fails.
 */
#pragma once
// The high-quality S3TC level encoders built without SSE2 (s3tc_high_quality_scalar.cpp).

#include <cstdint>

namespace kovalt_scalar {

int64_t EncodeHighQualityDXT1Level(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width,
                                   int Height);
int64_t EncodeHighQualityDXT1AlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride,
                                        int Width, int Height);
int64_t EncodeHighQualityInterpolatedAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride,
                                                int Width, int Height);
int64_t EncodeHighQualityBestAlphaLevel(uint8_t* Output, const uint8_t* Pixels, int Stride,
                                        int Width, int Height, int* KeptAlpha);

} // namespace kovalt_scalar
