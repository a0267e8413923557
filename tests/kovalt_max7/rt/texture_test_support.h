#pragma once
// Helpers of the texture tests: real test images, PSNR, pixel comparisons.

#include <cstdint>
#include <string>
#include <vector>

namespace kovalt_test {

// An RGBA8888 image, rows Stride bytes apart.
struct rgba_image {
    int Width = 0;
    int Height = 0;
    int Stride = 0;
    std::vector<uint8_t> Pixels;

    const uint8_t* Row(int Y) const { return Pixels.data() + size_t(Y) * Stride; }
    uint8_t* Row(int Y) { return Pixels.data() + size_t(Y) * Stride; }
};

// Photographs and textures of the assimp-testmodels package.
constexpr const char* TestModelsDir = "/usr/share/assimp/models/";
inline std::string TestImagePath(const char* RelativePath) {
    return std::string(TestModelsDir) + RelativePath;
}

// Loads an image file as RGBA8888; an image of size 0 when it cannot be read.
rgba_image LoadTestImage(const std::string& Path);

// The top-left Width x Height pixels of an image, optionally with padding after each row.
rgba_image Crop(const rgba_image& Image, int Width, int Height, int RowPadding = 0);

// Peak signal-to-noise ratio over the first Channels channels (3 or 4), in dB; 99 when equal.
double Psnr(const uint8_t* A, int StrideA, const uint8_t* B, int StrideB, int Width, int Height,
            int Channels);

} // namespace kovalt_test
