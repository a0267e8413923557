/*
 * Loads image files as RGBA pixels, cuts pieces out of them and measures how far two images
 * differ. The implementation macro makes the stb_image header emit its function bodies, so only
 * one source file of a program may define it.
 */
#include "tests/kovalt_max7/rt/texture_test_support.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

#include <cmath>
#include <cstring>

namespace kovalt_test {

rgba_image LoadTestImage(const std::string& Path) {
    rgba_image Image;
    int Width = 0, Height = 0, Channels = 0;
    // The final 4 asks for four channels whatever the file has; files without alpha get 255.
    stbi_uc* Data = stbi_load(Path.c_str(), &Width, &Height, &Channels, 4);
    if (!Data) {
        return Image;
    }
    Image.Width = Width;
    Image.Height = Height;
    Image.Stride = Width * 4;
    Image.Pixels.assign(Data, Data + size_t(Width) * Height * 4);
    stbi_image_free(Data);
    return Image;
}

rgba_image Crop(const rgba_image& Image, int Width, int Height, int RowPadding) {
    rgba_image Out;
    Out.Width = Width;
    Out.Height = Height;
    Out.Stride = Width * 4 + RowPadding;
    // Padding bytes hold a pattern that must never show up in results.
    Out.Pixels.assign(size_t(Out.Stride) * Height, 0xA5);
    for (int Y = 0; Y < Height; ++Y) {
        std::memcpy(Out.Row(Y), Image.Row(Y), size_t(Width) * 4);
    }
    return Out;
}

double Psnr(const uint8_t* A, int StrideA, const uint8_t* B, int StrideB, int Width, int Height,
            int Channels) {
    double SquaredError = 0;
    for (int Y = 0; Y < Height; ++Y) {
        for (int X = 0; X < Width; ++X) {
            for (int C = 0; C < Channels; ++C) {
                double D = double(A[size_t(Y) * StrideA + 4 * X + C]) -
                           double(B[size_t(Y) * StrideB + 4 * X + C]);
                SquaredError += D * D;
            }
        }
    }
    double Samples = double(Width) * Height * Channels;
    if (SquaredError == 0 || Samples == 0) {
        // Equal images would divide by zero below, and so would empty ones, so both get a fixed
        // value.
        return 99.0;
    }
    // Example: a mean squared error of 65.025 gives 10 * log10(1000) = 30 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (SquaredError / Samples));
}

} // namespace kovalt_test
