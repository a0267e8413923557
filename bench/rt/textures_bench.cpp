// Texture encoders and the resampler beside their peers, in one run on the same images:
//   DXT1 and DXT5: our Reference and High quality encoders, stb_dxt (high-quality mode) and
//   libsquish (default cluster fit), in megapixels per second (one thread) and PSNR of the
//   decoded level against the source, with the mean PSNR of each;
//   resampling to half size: ours (Mitchell-Netravali cubic) beside stb_image_resize with its
//   Mitchell filter; and the Vesk codecs at the default compression.
// Usage: bench_textures [--s3tc] [--repeat N] [--checksums] [image files...] (default: twelve
// real images: seven colour photographs and textures, two normal maps and three images with
// alpha). --s3tc runs only the S3TC part; --repeat N takes the best of N interleaved runs of
// each encoder (default 5); --checksums adds a table of checksums of every S3TC output, to show
// that a change leaves the blocks as they were.

#include "kovalt2/lib/kovalt2_vesk.h"
#include "kovalt_max7/rt/kovalt_image_operations.h"
#include "kovalt_max7/rt/kovalt_parallel.h"
#include "kovalt_max7/rt/kovalt_s3tc_high_quality.h"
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
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Load fills this in and cuts both sides to multiples of 4; ForBlocks and the block counts in
// RunS3TC rely on that. main takes a Width of 0 as the mark of an image that could not be read.
struct image {
    std::string Name;
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgba; // stride Width x 4
    bool HasAlpha = false;     // an alpha below 255 somewhere
};

// Asks stb_image for four channels whatever the file holds, so Rgba has 4 bytes per pixel. A
// failed decode returns before Name and Rgba are filled. An image under 4 pixels wide also ends
// with Width 0, since 3 & ~3 is 0, and main then treats it as unreadable.
image Load(const char* Path) {
    image Out;
    int Channels;
    stbi_uc* Data = stbi_load(Path, &Out.Width, &Out.Height, &Channels, 4);
    if (!Data) {
        return Out;
    }
    Out.Name = Path;
    Out.Name = Out.Name.substr(Out.Name.find_last_of('/') + 1);
    // Whole blocks only, rows packed.
    int FullWidth = Out.Width;
    // Rounds down to a multiple of 4, so 1023 becomes 1020. FullWidth keeps the decoded width
    // because the rows in Data are still that far apart; stepping by the cut width would shear the
    // picture.
    Out.Width &= ~3;
    Out.Height &= ~3;
    for (int Y = 0; Y < Out.Height; ++Y) {
        const stbi_uc* Row = Data + size_t(Y) * FullWidth * 4;
        Out.Rgba.insert(Out.Rgba.end(), Row, Row + size_t(Out.Width) * 4);
    }
    // Starting at byte 3 and stepping by 4 visits just the alpha bytes, and only those of pixels
    // that survived the cut.
    for (size_t I = 3; I < Out.Rgba.size(); I += 4) {
        Out.HasAlpha = Out.HasAlpha || Out.Rgba[I] < 255;
    }
    stbi_image_free(Data);
    return Out;
}

// A smooth alpha for the DXT5 runs: a diagonal ramp mixed with the image's green channel.
void AddGradedAlpha(image* I, int Stride) {
    // Stride is in bytes. X + Y is at most Width + Height - 2, so Ramp stays below 255: the last
    // pixel of a 256x256 image gives 510 * 255 / 512 = 254. Ramp counts three parts to one of
    // green, so 254 with green 255 gives (762 + 255) / 4 = 254. The colour bytes stay as they
    // were.
    for (int Y = 0; Y < I->Height; ++Y) {
        for (int X = 0; X < I->Width; ++X) {
            uint8_t* P = &I->Rgba[size_t(Y) * Stride + 4 * X];
            int Ramp = (X + Y) * 255 / (I->Width + I->Height);
            P[3] = uint8_t((3 * Ramp + P[1]) / 4);
        }
    }
}

// Keeps the shortest run, because other work on the machine can only lengthen one. With Repeats at
// 0 nothing runs and the starting 1e30 comes back.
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

// Both buffers hold 4 bytes per pixel; the channels compared are FirstChannel up to FirstChannel +
// Channels - 1, so (0, 3) is RGB and (3, 1) is alpha alone. If every compared byte is off by 1,
// the mean square error is 1 and the result is 10 * log10(65025), about 48.13 dB.
double Psnr(const uint8_t* A, const uint8_t* B, size_t Pixels, int FirstChannel, int Channels) {
    double Squared = 0;
    for (size_t I = 0; I < Pixels; ++I) {
        for (int C = FirstChannel; C < FirstChannel + Channels; ++C) {
            double D = double(A[4 * I + C]) - double(B[4 * I + C]);
            Squared += D * D;
        }
    }
    // Identical buffers would divide by zero below, so they get a fixed 99 dB, which also keeps
    // the sums in Totals finite.
    if (Squared == 0) {
        return 99.0;
    }
    return 10 * std::log10(255.0 * 255.0 / (Squared / (double(Pixels) * Channels)));
}

// Mean PSNR per form and encoder over the images of a run.
struct mean_psnr {
    // These are running sums, not means; main divides them by Count when it prints.
    double Rgb = 0, Alpha = 0;
    int Count = 0;
    void Add(double R, double A) {
        Rgb += R;
        Alpha += A;
        ++Count;
    }
};
// The first index is the form, 0 for DXT1 and 1 for DXT5; the second follows the order of the
// first four entries of Encoders in RunS3TC, which the Names table in main repeats. Reordering one
// means reordering all three.
mean_psnr Totals[2][4];

// Read by RunS3TC; RunResample keeps its own fixed count of five.
int RepeatCount = 5;
// Governs the printing alone: RunS3TC gathers the checksums either way.
bool PrintChecksums = false;

// 64-bit FNV-1a of a level's blocks.
uint64_t Checksum(const std::vector<uint8_t>& Bytes) {
    // The exclusive-or comes before the multiplication, which is what sets FNV-1a apart from
    // FNV-1. The product wraps modulo 2^64, as unsigned arithmetic defines, and an empty input
    // returns the starting value.
    uint64_t Hash = 14695981039346656037ull;
    for (uint8_t B : Bytes) {
        Hash = (Hash ^ B) * 1099511628211ull;
    }
    return Hash;
}

// Checksums of the Reference and High quality blocks of every image and form, printed last.
struct output_checksums {
    std::string Name;
    // Points at a string literal, so the record can outlive the call that made it.
    const char* Form;
    uint64_t Reference, HighQuality;
};
std::vector<output_checksums> Checksums;

// Blocks of a packed image (stride Width x 4) through a per-block encoder.
void ForBlocks(const image& I, int BlockBytes, uint8_t* Out,
               const std::function<void(const uint8_t* Block, uint8_t* Out)>& Encode) {
    // Holds 16 pixels of 4 bytes, with rows 16 bytes apart. For an image 16 wide, BY 1, BX 2 and
    // Row 3 start copying at byte (4 + 3) * 16 * 4 + 2 * 16 = 480. Blocks go out left to right,
    // then top to bottom, and Out moves on by BlockBytes each time, so the caller's buffer must
    // hold a full level.
    uint8_t Block[64];
    for (int BY = 0; BY < I.Height / 4; ++BY) {
        for (int BX = 0; BX < I.Width / 4; ++BX) {
            for (int Row = 0; Row < 4; ++Row) {
                std::memcpy(Block + 16 * Row,
                            &I.Rgba[(size_t(BY) * 4 + Row) * I.Width * 4 + BX * 16], 16);
            }
            Encode(Block, Out);
            Out += BlockBytes;
        }
    }
}

// Runs every encoder on one image in one form, then decodes each result with the same decoder, so
// that differences in PSNR come from the blocks and not from the decoding. As a side effect it
// adds to Totals and Checksums, which main prints later.
void RunS3TC(const image& I, bool Alpha) {
    int BlockBytes = Alpha ? 16 : 8;
    size_t Pixels = size_t(I.Width) * I.Height;
    // Pixels is a multiple of 16 because both sides are multiples of 4, so the division is exact.
    // A 1024x1024 image has 65536 blocks: 524288 bytes as DXT1 and twice that as DXT5.
    size_t Bytes = Pixels / 16 * BlockBytes;
    int SquishFlag = Alpha ? squish::kDxt5 : squish::kDxt1;
    const uint8_t* Source = I.Rgba.data();
    int Stride = I.Width * 4;
    // The lambdas capture the locals of this call by reference, so an entry must not be kept after
    // RunS3TC returns.
    struct encoder {
        const char* Name;
        std::function<void(uint8_t*)> Encode;
    } Encoders[] = {
        {"Reference",
         [&](uint8_t* Out) {
             if (Alpha) {
                 kovalt::EncodeInterpolatedAlphaLevel(Out, Source, Stride, I.Width, I.Height);
             } else {
                 kovalt::EncodeDXT1Level(Out, Source, Stride, I.Width, I.Height);
             }
         }},
        {"High quality",
         [&](uint8_t* Out) {
             if (Alpha) {
                 kovalt::EncodeHighQualityInterpolatedAlphaLevel(Out, Source, Stride, I.Width,
                                                                 I.Height);
             } else {
                 kovalt::EncodeHighQualityDXT1Level(Out, Source, Stride, I.Width, I.Height);
             }
         }},
        {"stb_dxt HQ",
         [&](uint8_t* Out) {
             ForBlocks(I, BlockBytes, Out, [&](const uint8_t* Block, uint8_t* To) {
                 // The alpha argument also decides how much stb_dxt writes, 16 bytes with alpha
                 // and 8 without, so it has to agree with BlockBytes.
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
        {"HQ, all cores",
         [&](uint8_t* Out) {
             // The thread count outlasts this call and the encoders take turns, so it is put back
             // to 1 afterwards; otherwise the single-thread rows of the next repeat would be timed
             // with many threads.
             kovalt::SetWorkerThreadCount(0);
             if (Alpha) {
                 kovalt::EncodeHighQualityInterpolatedAlphaLevel(Out, Source, Stride, I.Width,
                                                                 I.Height);
             } else {
                 kovalt::EncodeHighQualityDXT1Level(Out, Source, Stride, I.Width, I.Height);
             }
             kovalt::SetWorkerThreadCount(1);
         }},
    };
    // Both numbers follow the Encoders list by hand: its length, and the position of libsquish.
    // Inserting an entry means updating them, the starting values of Times, and the fixed
    // positions 0 and 1 used for the checksums.
    constexpr int EncoderCount = 5, Squish = 3;
    // Repeats interleaved across the encoders, best time kept: fair under a varying load.
    std::vector<std::vector<uint8_t>> Blocks(EncoderCount, std::vector<uint8_t>(Bytes));
    double Times[EncoderCount] = {1e30, 1e30, 1e30, 1e30, 1e30};
    for (int Repeat = 0; Repeat < RepeatCount; ++Repeat) {
        for (int E = 0; E < EncoderCount; ++E) {
            if (E == Squish && Repeat > 0) {
                continue; // libsquish is slow; one run tells its speed well enough
            }
            // Each turn is timed once and the minimum is kept here, since the repeats are spread
            // over the outer loop. The blocks of the last turn are the ones decoded below.
            Times[E] =
                std::min(Times[E], Seconds([&] { Encoders[E].Encode(Blocks[E].data()); }, 1));
        }
    }
    Checksums.push_back(
        {I.Name, Alpha ? "DXT5" : "DXT1", Checksum(Blocks[0]), Checksum(Blocks[1])});
    for (int E = 0; E < EncoderCount; ++E) {
        std::vector<uint8_t> Decoded(Pixels * 4);
        squish::DecompressImage(Decoded.data(), I.Width, I.Height, Blocks[E].data(), SquishFlag);
        double Rgb = Psnr(I.Rgba.data(), Decoded.data(), Pixels, 0, 3);
        double Rate = Pixels / Times[E] / 1e6;
        // Totals has four columns, so the all-cores row is printed but left out of the means.
        if (E < 4) {
            Totals[Alpha][E].Add(Rgb,
                                 Alpha ? Psnr(I.Rgba.data(), Decoded.data(), Pixels, 3, 1) : 0);
        }
        if (Alpha) {
            double A = Psnr(I.Rgba.data(), Decoded.data(), Pixels, 3, 1);
            std::printf("| %-30s | DXT5 | %-12s | %8.1f | %6.2f | %6.2f |\n", I.Name.c_str(),
                        Encoders[E].Name, Rate, Rgb, A);
        } else {
            std::printf("| %-30s | DXT1 | %-12s | %8.1f | %6.2f |      - |\n", I.Name.c_str(),
                        Encoders[E].Name, Rate, Rgb);
        }
    }
}

// MIP levels 1 to 4 from the full image, with the corners lined up (Reference) and on pixel
// centres (High quality), against the box average of the 2^k x 2^k pixels each covers.
void RunMipAlignment(const image& I) {
    std::printf("| %-34s |", I.Name.c_str());
    for (int Level = 1; Level <= 4; ++Level) {
        // Side is 2, 4, 8 and 16 for levels 1 to 4. The widest sum below is 256 * 255 = 65280,
        // well inside an int.
        int Side = 1 << Level;
        int W = I.Width / Side, H = I.Height / Side;
        std::vector<uint8_t> Box(size_t(W) * H * 4);
        for (int Y = 0; Y < H; ++Y) {
            for (int X = 0; X < W; ++X) {
                for (int C = 0; C < 4; ++C) {
                    int Sum = 0;
                    for (int DY = 0; DY < Side; ++DY) {
                        for (int DX = 0; DX < Side; ++DX) {
                            Sum +=
                                I.Rgba[(size_t(Y * Side + DY) * I.Width + X * Side + DX) * 4 + C];
                        }
                    }
                    // Adding half the divisor rounds to nearest, with halves going up: at Side 2 a
                    // sum of 5 gives 7 / 4 = 1 and a sum of 6 gives 8 / 4 = 2.
                    Box[(size_t(Y) * W + X) * 4 + C] =
                        uint8_t((Sum + Side * Side / 2) / (Side * Side));
                }
            }
        }
        // The order of the two alignments must match the Ref and HQ column pairs in the table
        // header that main prints.
        for (kovalt::resample_alignment A :
             {kovalt::ResampleCornersAligned, kovalt::ResamplePixelCentres}) {
            // Inside this block Level names the resampled pixels and hides the loop counter of the
            // same name.
            std::vector<uint8_t> Level(Box.size());
            kovalt::ResampleImage(kovalt::MitchellFilter, I.Width, I.Height, I.Width * 4,
                                  I.Rgba.data(), W, H, W * 4, Level.data(), A);
            std::printf(" %6.2f |", Psnr(Box.data(), Level.data(), size_t(W) * H, 0, 3));
        }
    }
    std::printf("\n");
}

// The automatic alpha form of both encoders: which form each keeps and its alpha PSNR.
void RunBestAlpha(const image& I) {
    size_t Pixels = size_t(I.Width) * I.Height;
    // Both alpha forms take 16 bytes for 16 pixels, so one byte per pixel is the exact size of the
    // level whichever form is kept.
    std::vector<uint8_t> Blocks(Pixels), Decoded(Pixels * 4);
    std::printf("| %-34s |", I.Name.c_str());
    for (bool Quality : {false, true}) {
        int Kept = 0;
        if (Quality) {
            kovalt::EncodeHighQualityBestAlphaLevel(Blocks.data(), I.Rgba.data(), I.Width * 4,
                                                    I.Width, I.Height, &Kept);
        } else {
            kovalt::EncodeBestAlphaLevel(Blocks.data(), I.Rgba.data(), I.Width * 4, I.Width,
                                         I.Height, &Kept);
        }
        // The blocks do not say which form they use, so Kept has to choose the decoder: explicit
        // alpha is DXT3, interpolated alpha is DXT5.
        bool Explicit = Kept == kovalt::KeptExplicitAlpha;
        squish::DecompressImage(Decoded.data(), I.Width, I.Height, Blocks.data(),
                                Explicit ? squish::kDxt3 : squish::kDxt5);
        std::printf(" %-12s | %6.2f |", Explicit ? "explicit" : "interpolated",
                    Psnr(I.Rgba.data(), Decoded.data(), Pixels, 3, 1));
    }
    std::printf("\n");
}

void RunResample(const image& I, int DestWidth, int DestHeight) {
    std::vector<uint8_t> Ours(size_t(DestWidth) * DestHeight * 4), Theirs(Ours.size());
    double OurTime = 1e30, TheirTime = 1e30;
    for (int Repeat = 0; Repeat < 5; ++Repeat) {
        // The two resamplers take turns inside each repeat, so a change in machine load falls on
        // both alike.
        OurTime = std::min(OurTime,
                           Seconds(
                               [&] {
                                   kovalt::ResampleImage(kovalt::MitchellFilter, I.Width, I.Height,
                                                         I.Width * 4, I.Rgba.data(), DestWidth,
                                                         DestHeight, DestWidth * 4, Ours.data());
                               },
                               1));
        // Linear colour space and no alpha channel make stb_image_resize filter the four channels
        // as plain numbers, without sRGB conversion or alpha weighting.
        TheirTime = std::min(TheirTime, Seconds(
                                            [&] {
                                                stbir_resize_uint8_generic(
                                                    I.Rgba.data(), I.Width, I.Height, I.Width * 4,
                                                    Theirs.data(), DestWidth, DestHeight,
                                                    DestWidth * 4, 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                                    STBIR_EDGE_REFLECT, STBIR_FILTER_MITCHELL,
                                                    STBIR_COLORSPACE_LINEAR, nullptr);
                                            },
                                            1));
    }
    // Measures how closely the two results agree over all four channels, not the quality of
    // either. The ratio printed next to it is our time over theirs, so below 1 means ours was
    // faster.
    double Agreement = Psnr(Ours.data(), Theirs.data(), size_t(DestWidth) * DestHeight, 0, 4);
    std::printf("| %-26s | %4dx%-4d -> %4dx%-4d | %8.1f | %8.1f | %5.2fx | %6.2f |\n",
                I.Name.c_str(), I.Width, I.Height, DestWidth, DestHeight,
                double(I.Width) * I.Height / OurTime / 1e6,
                double(I.Width) * I.Height / TheirTime / 1e6, OurTime / TheirTime, Agreement);
}

void RunVesk(const image& I, int32_t Flags) {
    int32_t Compression = 15; // the setting's default
    // The buffer has the bound for these settings; Written then holds the bytes really used, and
    // only those go to the decoder.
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
    // A failed decode prints its own row and returns, so the remaining images and codecs still
    // run.
    if (!kovalt2::DecodeVeskLevel(Out.data(), size_t(Written), &Rgba, &W, &H, &Error)) {
        std::printf("| %-26s | Vesk%d | decode failed: %s |\n", I.Name.c_str(),
                    (Flags & kovalt::VeskCodec1Flag) ? 1 : 0, Error.c_str());
        return;
    }
    // Counts the decoded pixels, so the PSNR below relies on the decoded level having the size of
    // the source. For bits per pixel, 262144 bytes for 1024x1024 pixels come to 2.00.
    size_t Pixels = size_t(W) * H;
    std::printf("| %-26s | Vesk%d flags %d | %8.1f | %9lld | %5.2f | %6.2f |\n", I.Name.c_str(),
                (Flags & kovalt::VeskCodec1Flag) ? 1 : 0, Flags, Pixels / Time / 1e6,
                (long long)Written, 8.0 * double(Written) / double(Pixels),
                Psnr(I.Rgba.data(), Rgba.data(), Pixels, 0, 3));
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> Paths;
    bool OnlyS3TC = false;
    for (int A = 1; A < argc; ++A) {
        if (std::string(argv[A]) == "--s3tc") {
            OnlyS3TC = true;
        } else if (std::string(argv[A]) == "--checksums") {
            PrintChecksums = true;
        } else if (std::string(argv[A]) == "--repeat" && A + 1 < argc) {
            // The ++A consumes the number so that the loop does not take it for a path. atoi gives
            // 0 for text that is no number, and the lower limit turns that into one run.
            RepeatCount = std::max(1, std::atoi(argv[++A]));
        } else {
            Paths.push_back(argv[A]);
        }
    }
    if (Paths.empty()) {
        const char* Dir = "/usr/share/assimp/models/";
        for (const char* Name : {
                 // colour
                 "glTF/CesiumMilkTruck/CesiumMilkTruck.png",
                 "LWO/LWO2/MappingModes/earthSpherical.jpg",
                 "IQM/Body.jpg",
                 "Collada/Collada_Sample.jpg",
                 "OBJ/drkwood2.jpg",
                 "3DS/IMAGE2.jpg",
                 "3DS/CWALL02.jpg",
                 // normal maps
                 "glTF2/ClearCoat-glTF/PlasticWrap_normals.jpg",
                 "glTF2/ClearCoat-glTF/RibsNormal.png",
                 // real alpha
                 "Collada/teapots_reference.png",
                 "ReferenceImages/UVTransform/UVTransform_ScaleUV2x_Rotate45.png",
                 "glTF2/ClearCoat-glTF/PartialCoating_Alpha.png",
             }) {
            Paths.push_back(std::string(Dir) + Name);
        }
    }
    // One thread unless a row says otherwise.
    kovalt::SetWorkerThreadCount(1);
    std::vector<image> Images;
    for (const std::string& Path : Paths) {
        image I = Load(Path.c_str());
        // One unreadable file ends the run with exit code 1 before anything is measured, so the
        // tables and means cover either all the images or none.
        if (I.Width == 0) {
            std::fprintf(stderr, "cannot read %s\n", Path.c_str());
            return 1;
        }
        Images.push_back(std::move(I));
    }

    std::printf("S3TC: megapixels per second (one thread) and PSNR (dB) of the level decoded "
                "by libsquish; DXT5 on the image's own alpha, or a graded alpha (*) for images "
                "without one\n\n");
    std::printf(
        "| image                          | form | encoder      |     MP/s | RGB dB | A dB   "
        "|\n");
    std::printf("|---|---|---|---:|---:|---:|\n");
    for (const image& I : Images) {
        RunS3TC(I, false);
    }
    // Taken by value: the graded alpha and the starred name go into a copy, and Images keeps the
    // real alpha for the later tables.
    for (image I : Images) {
        if (!I.HasAlpha) {
            AddGradedAlpha(&I, I.Width * 4);
            I.Name += " (*)";
        }
        RunS3TC(I, true);
    }
    const char* Names[4] = {"Reference", "High quality", "stb_dxt HQ", "libsquish"};
    std::printf("\nMean PSNR over the images (dB)\n\n| encoder | DXT1 RGB | DXT5 RGB | DXT5 A |\n"
                "|---|---:|---:|---:|\n");
    // Every image added once to each of these entries and Images cannot be empty here, so Count is
    // at least 1.
    for (int E = 0; E < 4; ++E) {
        std::printf("| %-12s | %6.2f | %6.2f | %6.2f |\n", Names[E],
                    Totals[0][E].Rgb / Totals[0][E].Count, Totals[1][E].Rgb / Totals[1][E].Count,
                    Totals[1][E].Alpha / Totals[1][E].Count);
    }

    if (PrintChecksums) {
        // Every row also folded into one value, for a quick before-and-after look.
        std::printf("\nChecksums of the blocks (64-bit FNV-1a)\n\n| image | form | Reference | "
                    "High quality |\n|---|---|---|---|\n");
        uint64_t All = 0;
        for (const output_checksums& C : Checksums) {
            std::printf("| %-34s | %s | %016llx | %016llx |\n", C.Name.c_str(), C.Form,
                        (unsigned long long)C.Reference, (unsigned long long)C.HighQuality);
            // The fold depends on the order of the rows: values 2 then 3 give 2 * 31 + 3 = 65, but
            // 3 then 2 give 95. Totals from two runs therefore compare only for the same images in
            // the same order.
            All = All * 31 + C.HighQuality;
        }
        std::printf("| all High quality rows | | | %016llx |\n", (unsigned long long)All);
    }
    std::printf(
        "\nAutomatic alpha form on the images with alpha: the form kept and alpha PSNR "
        "(dB)\n\n| image | Reference | dB | High quality | dB |\n|---|---|---:|---|---:|\n");
    // HasAlpha is still the value Load found, so images that had a graded alpha for DXT5 are left
    // out.
    for (const image& I : Images) {
        if (I.HasAlpha) {
            RunBestAlpha(I);
        }
    }
    if (OnlyS3TC) {
        return 0;
    }

    std::printf("\nMIP levels 1 to 4 resampled from the full image, corners lined up (Reference) "
                "and on pixel centres (High quality): RGB PSNR (dB) against box averages\n\n"
                "| image | 1 Ref | 1 HQ | 2 Ref | 2 HQ | 3 Ref | 3 HQ | 4 Ref | 4 HQ |\n"
                "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const image& I : Images) {
        RunMipAlignment(I);
    }

    std::printf(
        "\nResampling to half size, Mitchell-Netravali cubic: source megapixels per second, "
        "our time over theirs, and PSNR between the two results\n\n");
    std::printf("| image                      | sizes                | ours MP/s | stbir MP/s | "
                "ratio | agree dB |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    for (const image& I : Images) {
        // Both sides are multiples of 4, so halving is exact.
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
