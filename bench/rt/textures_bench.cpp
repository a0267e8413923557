// Texture encoders and the resampler beside their peers, in one run on the same images:
//   DXT1 and DXT5: ours, stb_dxt (high-quality mode), libsquish (default cluster fit), in
//   megapixels per second (one thread) and PSNR of the decoded level against the source;
//   resampling to half size: ours (Mitchell-Netravali cubic) beside stb_image_resize with its
//   Mitchell filter; and the Vesk codecs at the default compression.
// Usage: bench_textures [image files...] (default: real photographs and textures, all at
// least 1024 x 1024).

#include "kovalt2/lib/kovalt2_vesk.h"
#include "kovalt_max7/rt/kovalt_image_operations.h"
#include "kovalt_max7/rt/kovalt_vesk.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <squish.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct image {
    std::string Name;
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgba; // stride Width x 4
};

image Load(const char* Path) {
    image Out;
    int Channels;
    // The last argument asks for four channels whatever the file holds, so the code below can
    // count on 4 bytes per pixel.
    stbi_uc* Data = stbi_load(Path, &Out.Width, &Out.Height, &Channels, 4);
    if (!Data) {
        return Out;
    }
    Out.Name = Path;
    Out.Name = Out.Name.substr(Out.Name.find_last_of('/') + 1);
    Out.Rgba.assign(Data, Data + size_t(Out.Width) * Out.Height * 4);
    stbi_image_free(Data);
    // Rounds both sizes down to whole 4 x 4 blocks, so 1023 becomes 1020. The block counts in
    // ForBlocks and RunS3TC divide by 4 and 16 and rely on this.
    Out.Width &= ~3;
    Out.Height &= ~3;
    return Out;
}

// A smooth alpha for the DXT5 runs: a diagonal ramp mixed with the image's green channel.
void AddGradedAlpha(image* I, int Stride) {
    for (int Y = 0; Y < I->Height; ++Y) {
        for (int X = 0; X < I->Width; ++X) {
            uint8_t* P = &I->Rgba[size_t(Y) * Stride + 4 * X];
            // X + Y stays below Width + Height, so the ramp runs from 0 to at most 254.
            int Ramp = (X + Y) * 255 / (I->Width + I->Height);
            // Three parts ramp to one part green: a ramp of 100 and a green of 200 give (300 +
            // 200) / 4 = 125. The result can't exceed 254, so the cast to a byte loses nothing.
            P[3] = uint8_t((3 * Ramp + P[1]) / 4);
        }
    }
}

// Returns the shortest of the repeats, since other load on the machine can only add time. The
// callers here pass 1 and keep the minimum themselves, so that they can alternate between
// contenders.
double Seconds(const std::function<void()>& Run, int Repeats) {
    double Best = 1e30;
    for (int R = 0; R < Repeats; ++R) {
        auto Start = std::chrono::steady_clock::now();
        Run();
        auto End = std::chrono::steady_clock::now();
        Best = std::min(Best, std::chrono::duration<double>(End - Start).count());
    }
    return Best;
}

// Peak signal-to-noise ratio over a run of channels in RGBA data: channels 0 to 2 for colour, 3
// alone for alpha. An error of 1 in every value is a mean square of 1 and gives 10 x log10(65025)
// = 48.1 dB; an error of 2 gives 42.1 dB.
double Psnr(const uint8_t* A, const uint8_t* B, size_t Pixels, int FirstChannel, int Channels) {
    double Squared = 0;
    for (size_t I = 0; I < Pixels; ++I) {
        for (int C = FirstChannel; C < FirstChannel + Channels; ++C) {
            double D = double(A[4 * I + C]) - double(B[4 * I + C]);
            Squared += D * D;
        }
    }
    // Identical data would divide by zero below; 99 stands in for infinity and keeps the table
    // column narrow.
    if (Squared == 0) {
        return 99.0;
    }
    return 10 * std::log10(255.0 * 255.0 / (Squared / (double(Pixels) * Channels)));
}

// Blocks of a packed image (stride Width x 4) through a per-block encoder.
void ForBlocks(const image& I, int BlockBytes, uint8_t* Out,
               const std::function<void(const uint8_t* Block, uint8_t* Out)>& Encode) {
    // Sixteen RGBA pixels, row by row, the layout that both stb_dxt and libsquish take.
    uint8_t Block[64];
    for (int BY = 0; BY < I.Height / 4; ++BY) {
        for (int BX = 0; BX < I.Width / 4; ++BX) {
            // Gathers four rows of 16 bytes each. For BX = 2, BY = 1 and Row = 3 the source is
            // image row 7, starting 32 bytes in.
            for (int Row = 0; Row < 4; ++Row) {
                std::memcpy(Block + 16 * Row,
                            &I.Rgba[(size_t(BY) * 4 + Row) * I.Width * 4 + BX * 16], 16);
            }
            // Blocks go out left to right, then top to bottom, the order of a DXT level, so the
            // result can be decoded as a whole image.
            Encode(Block, Out);
            Out += BlockBytes;
        }
    }
}

// Encodes one image with each encoder, then decodes all results with the same decoder, so
// differences in PSNR come from the encoders and not from decoding.
void RunS3TC(const image& I, bool Alpha) {
    // A DXT1 block is 8 bytes and a DXT5 block 16, for 16 pixels each: 1024 x 1024 takes 524288 or
    // 1048576 bytes.
    int BlockBytes = Alpha ? 16 : 8;
    size_t Pixels = size_t(I.Width) * I.Height;
    size_t Bytes = Pixels / 16 * BlockBytes;
    int SquishFlag = Alpha ? squish::kDxt5 : squish::kDxt1;
    // The position in this array is also the index into Blocks and Times, and position 2 is
    // singled out below as the slow encoder. The lambdas hold references to this function's
    // locals, so they must not outlive the call.
    struct encoder {
        const char* Name;
        std::function<void(uint8_t*)> Encode;
    } Encoders[] = {
        {"ours",
         [&](uint8_t* Out) {
             if (Alpha) {
                 kovalt::EncodeInterpolatedAlphaLevel(Out, I.Rgba.data(), I.Width * 4, I.Width,
                                                      I.Height);
             } else {
                 kovalt::EncodeDXT1Level(Out, I.Rgba.data(), I.Width * 4, I.Width, I.Height);
             }
         }},
        {"stb_dxt HQ",
         [&](uint8_t* Out) {
             ForBlocks(I, BlockBytes, Out, [&](const uint8_t* Block, uint8_t* To) {
                 // The alpha argument also sets the output size: stb_dxt writes 16 bytes with it
                 // and 8 without, which has to agree with BlockBytes.
                 stb_compress_dxt_block(To, Block, Alpha ? 1 : 0, STB_DXT_HIGHQUAL);
             });
         }},
        {"libsquish",
         [&](uint8_t* Out) {
             // Block by block: one thread, like the others.
             ForBlocks(I, BlockBytes, Out, [&](const uint8_t* Block, uint8_t* To) {
                 squish::Compress(Block, To, SquishFlag);
             });
         }},
    };
    // Repeats interleaved across the encoders, best time kept: fair under a varying load.
    std::vector<std::vector<uint8_t>> Blocks(3, std::vector<uint8_t>(Bytes));
    double Times[3] = {1e30, 1e30, 1e30};
    for (int Repeat = 0; Repeat < 5; ++Repeat) {
        for (int E = 0; E < 3; ++E) {
            if (E == 2 && Repeat > 0) {
                continue; // libsquish is slow; one run tells its speed well enough
            }
            // Each repeat overwrites the encoder's blocks; the last run's output is what gets
            // decoded below.
            Times[E] =
                std::min(Times[E], Seconds([&] { Encoders[E].Encode(Blocks[E].data()); }, 1));
        }
    }
    for (int E = 0; E < 3; ++E) {
        std::vector<uint8_t> Decoded(Pixels * 4);
        squish::DecompressImage(Decoded.data(), I.Width, I.Height, Blocks[E].data(), SquishFlag);
        double Rgb = Psnr(I.Rgba.data(), Decoded.data(), Pixels, 0, 3);
        // Pixels per second divided by a million: 1048576 pixels in 0.01 s print as 104.9.
        double Rate = Pixels / Times[E] / 1e6;
        if (Alpha) {
            double A = Psnr(I.Rgba.data(), Decoded.data(), Pixels, 3, 1);
            std::printf("| %-26s | DXT5 | %-10s | %8.1f | %6.2f | %6.2f |\n", I.Name.c_str(),
                        Encoders[E].Name, Rate, Rgb, A);
        } else {
            std::printf("| %-26s | DXT1 | %-10s | %8.1f | %6.2f |      - |\n", I.Name.c_str(),
                        Encoders[E].Name, Rate, Rgb);
        }
    }
}

// Both resamplers read the same source and write separate buffers of equal size, taking turns over
// five repeats with the best time kept for each.
void RunResample(const image& I, int DestWidth, int DestHeight) {
    std::vector<uint8_t> Ours(size_t(DestWidth) * DestHeight * 4), Theirs(Ours.size());
    double OurTime = 1e30, TheirTime = 1e30;
    for (int Repeat = 0; Repeat < 5; ++Repeat) {
        OurTime = std::min(OurTime,
                           Seconds(
                               [&] {
                                   kovalt::ResampleImage(kovalt::MitchellFilter, I.Width, I.Height,
                                                         I.Width * 4, I.Rgba.data(), DestWidth,
                                                         DestHeight, DestWidth * 4, Ours.data());
                               },
                               1));
        TheirTime = std::min(TheirTime, Seconds(
                                            [&] {
                                                // With no alpha channel named and a linear colour
                                                // space, stb filters the four channels as plain
                                                // numbers, without alpha weighting or sRGB
                                                // conversion.
                                                stbir_resize_uint8_generic(
                                                    I.Rgba.data(), I.Width, I.Height, I.Width * 4,
                                                    Theirs.data(), DestWidth, DestHeight,
                                                    DestWidth * 4, 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                                    STBIR_EDGE_REFLECT, STBIR_FILTER_MITCHELL,
                                                    STBIR_COLORSPACE_LINEAR, nullptr);
                                            },
                                            1));
    }
    // Compares the two outputs with each other, alpha included, not with a reference: a high value
    // means the filters agree.
    double Agreement = Psnr(Ours.data(), Theirs.data(), size_t(DestWidth) * DestHeight, 0, 4);
    // Rates count source pixels, not destination pixels. The ratio is our time over theirs, so
    // below 1 means ours is faster.
    std::printf("| %-26s | %4dx%-4d -> %4dx%-4d | %8.1f | %8.1f | %5.2fx | %6.2f |\n",
                I.Name.c_str(), I.Width, I.Height, DestWidth, DestHeight,
                double(I.Width) * I.Height / OurTime / 1e6,
                double(I.Width) * I.Height / TheirTime / 1e6, OurTime / TheirTime, Agreement);
}

// Encodes once, decodes the result with the kovalt2 decoder and reports speed, size and colour
// error. Flags choose the codec; a failed decode prints its message in place of the figures.
void RunVesk(const image& I, int32_t Flags) {
    int32_t Compression = 15; // the setting's default
    // Sized by the encoder's own upper bound for these settings, because the real size isn't known
    // until the encoder returns it in Written.
    std::vector<uint8_t> Out(
        size_t(kovalt::VeskLevelSizeBound(I.Width, I.Height, Flags, Compression)));
    int64_t Written = 0;
    double Time = Seconds(
        [&] {
            Written = kovalt::VeskEncodeLevel(Out.data(), I.Rgba.data(), I.Width * 4, I.Width,
                                              I.Height, Flags, Compression);
        },
        1);
    std::vector<uint8_t> Rgba;
    int W = 0, H = 0;
    std::string Error;
    if (!kovalt2::DecodeVeskLevel(Out.data(), size_t(Written), &Rgba, &W, &H, &Error)) {
        std::printf("| %-26s | Vesk%d | decode failed: %s |\n", I.Name.c_str(),
                    (Flags & kovalt::VeskCodec1Flag) ? 1 : 0, Error.c_str());
        return;
    }
    size_t Pixels = size_t(W) * H;
    // Bits per pixel is 8 x bytes / pixels: 262144 bytes for 1024 x 1024 pixels is 2.00.
    std::printf("| %-26s | Vesk%d flags %d | %8.1f | %9lld | %5.2f | %6.2f |\n", I.Name.c_str(),
                (Flags & kovalt::VeskCodec1Flag) ? 1 : 0, Flags, Pixels / Time / 1e6,
                (long long)Written, 8.0 * double(Written) / double(Pixels),
                Psnr(I.Rgba.data(), Rgba.data(), Pixels, 0, 3));
}

} // namespace

// Loads all images first, so an unreadable one ends the program with status 1 before any table is
// printed. Then three tables follow: S3TC, resampling and Vesk.
int main(int argc, char** argv) {
    std::vector<std::string> Paths;
    for (int A = 1; A < argc; ++A) {
        Paths.push_back(argv[A]);
    }
    if (Paths.empty()) {
        const char* Dir = "/usr/share/assimp/models/";
        for (const char* Name :
             {"glTF/CesiumMilkTruck/CesiumMilkTruck.png",
              "LWO/LWO2/MappingModes/earthSpherical.jpg", "IQM/Body.jpg",
              "Collada/Collada_Sample.jpg", "glTF2/ClearCoat-glTF/PlasticWrap_normals.jpg"}) {
            Paths.push_back(std::string(Dir) + Name);
        }
    }
    std::vector<image> Images;
    for (const std::string& Path : Paths) {
        image I = Load(Path.c_str());
        if (I.Width == 0) {
            std::fprintf(stderr, "cannot read %s\n", Path.c_str());
            return 1;
        }
        Images.push_back(std::move(I));
    }

    std::printf("S3TC: megapixels per second (one thread) and PSNR (dB) of the decoded level\n\n");
    std::printf(
        "| image                      | form | encoder    |     MP/s | RGB dB | A dB   |\n");
    std::printf("|---|---|---|---:|---:|---:|\n");
    for (const image& I : Images) {
        RunS3TC(I, false);
    }
    // Takes each image by value on purpose: AddGradedAlpha overwrites the alpha channel, and the
    // resampling table below must still see the loaded one.
    for (image I : Images) {
        AddGradedAlpha(&I, I.Width * 4);
        RunS3TC(I, true);
    }

    std::printf(
        "\nResampling to half size, Mitchell-Netravali cubic: source megapixels per second, "
        "our time over theirs, and PSNR between the two results\n\n");
    std::printf("| image                      | sizes                | ours MP/s | stbir MP/s | "
                "ratio | agree dB |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    for (const image& I : Images) {
        RunResample(I, I.Width / 2, I.Height / 2);
    }

    std::printf("\nVesk at compression 15: encode MP/s, bytes, bits per pixel, RGB PSNR (dB)\n\n");
    std::printf(
        "| image                      | codec         |     MP/s |     bytes |   bpp | RGB dB |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    for (const image& I : Images) {
        RunVesk(I, 0);
        RunVesk(I, kovalt::VeskCodec1Flag);
    }
    return 0;
}
