// The high-quality S3TC encoders: blocks read the same through the tests' decoder, the reader's
// and libsquish's; quality on real images beside stb_dxt and libsquish, exact one- and
// two-colour blocks, exact opaque and transparent alpha, the modes each sub-format may use, the
// alpha-form choice, the same blocks from one thread as from many, and from the SSE2 code as
// from the plain C++ one.

#include "kovalt2/lib/kovalt2_texture.h"
#include "kovalt_max7/rt/kovalt_image_operations.h"
#include "kovalt_max7/rt/kovalt_parallel.h"
#include "kovalt_max7/rt/kovalt_s3tc_high_quality.h"
#include "tests/kovalt_max7/rt/s3tc_high_quality_scalar.h"
#include "tests/kovalt_max7/rt/s3tc_test_decoder.h"
#include "tests/kovalt_max7/rt/texture_test_support.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cstring>
#include <string>
#include <vector>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

namespace {

using namespace kovalt;
using kovalt_test::rgba_image;
using kovalt_test::S3TCKind;

// Puts two bytes together low byte first, the order S3TC stores endpoints and index words in. The
// result is 32 bits wide so that a caller can shift a second half up by 16.
uint32_t Read16(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8;
}

// A real image cut to whole blocks, rows packed.
struct test_image {
    std::string Name;
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgba;
    // Bytes from one row to the next: rows carry no padding, four bytes to a pixel.
    int Stride() const { return Width * 4; }
    // Exact only because LoadWhole cuts both sides to multiples of 4; any remainder would drop out
    // of the division.
    size_t BlockCount() const { return size_t(Width / 4) * (Height / 4); }
};

// Clearing the low two bits rounds each side down to whole blocks, so 150 pixels become 148. A
// width of zero is reported with EXPECT_GT and does not stop the caller, since an ASSERT cannot be
// used in a function that returns a value.
test_image LoadWhole(const char* Name) {
    rgba_image Image = kovalt_test::LoadTestImage(kovalt_test::TestImagePath(Name));
    EXPECT_GT(Image.Width, 0) << Name;
    test_image Out;
    Out.Name = Name;
    Out.Width = Image.Width & ~3;
    Out.Height = Image.Height & ~3;
    // Copying row by row leaves behind the cut-off pixels on the right and whatever padding the
    // source rows have.
    for (int Y = 0; Y < Out.Height; ++Y) {
        Out.Rgba.insert(Out.Rgba.end(), Image.Row(Y), Image.Row(Y) + size_t(Out.Width) * 4);
    }
    return Out;
}

// Colour photographs and textures, normal maps, and images with alpha of their own.
const char* const ColourImages[] = {"OBJ/drkwood2.jpg", "3DS/CWALL02.jpg", "IQM/Head.jpg",
                                    "glTF2/ClearCoat-glTF/RibsNormal.png",
                                    "glTF2/ClearCoat-glTF/PlasticWrap_normals.jpg"};
// Each image needs a pixel of alpha 0 or 255, or the count of such pixels in the libsquish
// comparison stays at zero and fails.
const char* const AlphaImages[] = {"Collada/teapots_reference.png",
                                   "ReferenceImages/UVTransform/UVTransform_ScaleUV2x_Rotate45.png",
                                   "glTF2/ClearCoat-glTF/PartialCoating_Alpha.png"};

// Alpha is measured as one channel starting at byte 3 of each pixel, colour as three channels
// starting at byte 0. One stride serves both images because the decoded one is packed at the same
// width.
double Psnr(const test_image& I, const std::vector<uint8_t>& Decoded, bool Alpha) {
    return Alpha ? kovalt_test::Psnr(I.Rgba.data() + 3, I.Stride(), Decoded.data() + 3, I.Stride(),
                                     I.Width, I.Height, 1)
                 : kovalt_test::Psnr(I.Rgba.data(), I.Stride(), Decoded.data(), I.Stride(), I.Width,
                                     I.Height, 3);
}

// stb_dxt's high-quality mode over a whole image.
std::vector<uint8_t> StbBlocks(const test_image& I, bool Alpha) {
    // A DXT1 block takes 8 bytes; a DXT5 block takes 16, the alpha half before the colour half.
    std::vector<uint8_t> Out(I.BlockCount() * (Alpha ? 16 : 8));
    uint8_t* To = Out.data();
    uint8_t Block[64];
    for (int BY = 0; BY < I.Height / 4; ++BY) {
        for (int BX = 0; BX < I.Width / 4; ++BX) {
            for (int Row = 0; Row < 4; ++Row) {
                // stb_dxt takes a packed 4x4 block, so its rows are gathered from the image first.
                // With a width of 8 (stride 32), row 2 of block 1, 1 starts at (4 + 2) * 32 + 16 =
                // 208.
                std::memcpy(Block + 16 * Row,
                            &I.Rgba[(size_t(BY) * 4 + Row) * I.Stride() + size_t(BX) * 16], 16);
            }
            stb_compress_dxt_block(To, Block, Alpha ? 1 : 0, STB_DXT_HIGHQUAL);
            To += Alpha ? 16 : 8;
        }
    }
    return Out;
}

// The level decoded by the reader's texture decoder, as a one-level texture record.
std::vector<uint8_t> DecodeThroughReader(S3TCKind Kind, const std::vector<uint8_t>& Blocks,
                                         const test_image& I) {
    // The records below only point at one another and at Blocks, so all of them must stay alive
    // until the decode returns.
    kovalt2::texture_mip_level Level{};
    // Bytes of a row of blocks spread over its four pixel rows. At a width of 148, DXT1 has 37
    // blocks of 8 bytes, 296 in all, which is 74 per pixel row; the 16-byte forms have twice that.
    Level.Stride = Kind == S3TCKind::DXT1 ? I.Width / 2 : I.Width;
    // For compressed levels this carries the size of the block data in bytes, not a number of
    // pixels.
    Level.PixelCount = int32_t(Blocks.size());
    // The field is not const, so the cast is needed to lend the caller's blocks without copying
    // them.
    Level.Pixels = const_cast<uint8_t*>(Blocks.data());
    kovalt2::texture_image Image{};
    Image.MIPLevelCount = 1;
    Image.MIPLevels = &Level;
    kovalt2::texture Texture{};
    Texture.FromFileName = "";
    Texture.Width = I.Width;
    Texture.Height = I.Height;
    Texture.Encoding = kovalt2::kS3TCEncoding;
    // DXT1 with 1-bit alpha, so that the transparent code reads as libsquish reads it.
    Texture.SubFormat = Kind == S3TCKind::DXT1 ? 1 : Kind == S3TCKind::DXT3 ? 2 : 3;
    Texture.ImageCount = 1;
    Texture.Images = &Image;
    kovalt2::rgba_image Out;
    std::string Error;
    EXPECT_TRUE(kovalt2::DecodeTextureLevel(Texture, 0, 0, &Out, &Error)) << Error;
    return Out.Pixels;
}

// Decodes with the tests' decoder, checks that the reader's and libsquish's decode the same.
std::vector<uint8_t> DecodeBoth(S3TCKind Kind, const std::vector<uint8_t>& Blocks,
                                const test_image& I) {
    // This result is the one returned, so every quality figure rests on the tests' decoder, with
    // the other two as witnesses that it reads the blocks correctly.
    std::vector<uint8_t> Ours = kovalt_test::DecodeLevel(Kind, Blocks.data(), I.Width, I.Height);
    std::vector<uint8_t> Theirs(Ours.size());
    int Flag = Kind == S3TCKind::DXT1   ? squish::kDxt1
               : Kind == S3TCKind::DXT3 ? squish::kDxt3
                                        : squish::kDxt5;
    squish::DecompressImage(Theirs.data(), I.Width, I.Height, Blocks.data(), Flag);
    // The comparison is byte for byte, so all decoders must round the interpolated values alike.
    // Comparing inside EXPECT_TRUE keeps the pixel vectors out of the failure message.
    EXPECT_TRUE(Ours == Theirs) << "libsquish decodes otherwise";
    EXPECT_TRUE(Ours == DecodeThroughReader(Kind, Blocks, I)) << "the reader decodes otherwise";
    return Ours;
}

// Both encoders' blocks go through the same decoders and the same colour PSNR. Alpha is left out
// of the figure even for DXT5, because the alpha test measures it separately.
TEST(HighQualityS3TC, AtLeastStbDxtOnRealImagesAndDecodersAgree) {
    std::vector<const char*> Names(std::begin(ColourImages), std::end(ColourImages));
    Names.insert(Names.end(), std::begin(AlphaImages), std::end(AlphaImages));
    for (const char* Name : Names) {
        SCOPED_TRACE(Name);
        test_image I = LoadWhole(Name);
        for (bool Alpha : {false, true}) {
            S3TCKind Kind = Alpha ? S3TCKind::DXT5 : S3TCKind::DXT1;
            std::vector<uint8_t> Ours(I.BlockCount() * (Alpha ? 16 : 8));
            if (Alpha) {
                EncodeHighQualityInterpolatedAlphaLevel(Ours.data(), I.Rgba.data(), I.Stride(),
                                                        I.Width, I.Height);
            } else {
                EncodeHighQualityDXT1Level(Ours.data(), I.Rgba.data(), I.Stride(), I.Width,
                                           I.Height);
            }
            double OursDb = Psnr(I, DecodeBoth(Kind, Ours, I), false);
            // The stb_dxt blocks also pass through DecodeBoth, so the decoders are compared on
            // blocks written by another encoder too.
            double StbDb = Psnr(I, DecodeBoth(Kind, StbBlocks(I, Alpha), I), false);
            // The figures go into the test report even when the check passes, so that a drop in
            // quality can be seen before it reaches the limit.
            RecordProperty(std::string(Name) + (Alpha ? " DXT5" : " DXT1"),
                           std::to_string(OursDb) + " dB beside stb_dxt " + std::to_string(StbDb));
            EXPECT_GE(OursDb, StbDb) << (Alpha ? "DXT5 colour" : "DXT1");
        }
    }
}

// Checks alpha in two ways: the PSNR over the whole image must reach libsquish's, and source
// pixels of 0 or 255 must come back unchanged, which an average alone would not show.
TEST(HighQualityS3TC, AlphaAtLeastLibsquishAndExactAtBothEnds) {
    for (const char* Name : AlphaImages) {
        SCOPED_TRACE(Name);
        test_image I = LoadWhole(Name);
        std::vector<uint8_t> Ours(I.BlockCount() * 16), Theirs(Ours.size());
        EncodeHighQualityInterpolatedAlphaLevel(Ours.data(), I.Rgba.data(), I.Stride(), I.Width,
                                                I.Height);
        // The alpha half does not depend on the colour fit: the quick one will do.
        squish::CompressImage(I.Rgba.data(), I.Width, I.Height, Theirs.data(),
                              squish::kDxt5 | squish::kColourRangeFit);
        std::vector<uint8_t> Decoded = DecodeBoth(S3TCKind::DXT5, Ours, I);
        double OursDb = Psnr(I, Decoded, true);
        double TheirsDb = Psnr(I, DecodeBoth(S3TCKind::DXT5, Theirs, I), true);
        RecordProperty(std::string(Name) + " alpha",
                       std::to_string(OursDb) + " dB beside libsquish " + std::to_string(TheirsDb));
        EXPECT_GE(OursDb, TheirsDb);
        size_t Ends = 0;
        for (size_t P = 3; P < Decoded.size(); P += 4) {
            uint8_t Source = I.Rgba[P];
            if (Source == 0 || Source == 255) {
                ++Ends;
                // ASSERT leaves the whole test at the first wrong pixel, so a systematic error
                // does not print a line for every pixel; the images after it are then not tried.
                ASSERT_EQ(Decoded[P], Source) << "pixel " << P / 4;
            }
        }
        // Without this, an image with no fully clear or opaque pixel would pass the exactness
        // check without testing anything.
        EXPECT_GT(Ends, 0u);
    }
}

// A block of 16 pixels (stride 16) from a pattern of colours.
struct block {
    uint8_t Pixels[64];
};

// Takes colours as 0xRRGGBB and writes RGBA bytes. The index (I * 7 + I / 5) % Count mixes the
// colours instead of making stripes: for two colours, the first row takes 0 1 0 1 and the second 0
// 0 1 0. With a Count of 1 the index is always 0.
block Pattern(const uint32_t* Colours, int Count, uint8_t Alpha = 255) {
    block B;
    for (int I = 0; I < 16; ++I) {
        uint32_t C = Colours[(I * 7 + I / 5) % Count];
        B.Pixels[4 * I] = uint8_t(C >> 16);
        B.Pixels[4 * I + 1] = uint8_t(C >> 8);
        B.Pixels[4 * I + 2] = uint8_t(C);
        B.Pixels[4 * I + 3] = Alpha;
    }
    return B;
}

// Sum of squared differences over red, green and blue, with alpha ignored; both blocks must be
// packed at 16 bytes a row. The largest sum, 48 * 255 * 255 = 3121200, fits an int.
int ColourError(const uint8_t* Source, const uint8_t* Decoded) {
    int Error = 0;
    for (int I = 0; I < 16; ++I) {
        for (int C = 0; C < 3; ++C) {
            int D = int(Source[4 * I + C]) - int(Decoded[4 * I + C]);
            Error += D * D;
        }
    }
    return Error;
}

// Zero error is demanded only of colours that an endpoint can hold. For other colours the test
// compares with libsquish, since 5:6:5 endpoints cannot reach every 8-bit colour.
TEST(HighQualityS3TC, BlocksOfOneOrTwoColoursDecodeExactly) {
    // Colours a 5:6:5 endpoint holds exactly, given as 5:6:5 values.
    auto Widened = [](uint32_t C) {
        uint32_t R = C >> 11, G = (C >> 5) & 63, B = C & 31;
        // The top bits are repeated below to fill eight, as decoders widen endpoints. For 0x8631
        // the fields are 16, 49 and 17, which become 132, 199 and 140.
        return (R << 3 | R >> 2) << 16 | (G << 2 | G >> 4) << 8 | (B << 3 | B >> 2);
    };
    // The pairs include black with white, two neighbours one blue step apart, and one colour given
    // twice, so that a two-colour pattern holds a single colour.
    const uint32_t Pairs565[][2] = {{0x0000, 0xFFFF}, {0x8631, 0x0000}, {0x4A9E, 0xBC21},
                                    {0xF800, 0x07E0}, {0x3166, 0x3167}, {0xCEC5, 0xCEC5}};
    uint32_t Exact[6][2];
    for (int K = 0; K < 6; ++K) {
        Exact[K][0] = Widened(Pairs565[K][0]);
        Exact[K][1] = Widened(Pairs565[K][1]);
    }
    for (const auto& Pair : Exact) {
        for (int Count : {1, 2}) {
            block B = Pattern(Pair, Count);
            SCOPED_TRACE(testing::Message()
                         << std::hex << Pair[0] << " " << Pair[1] << " " << Count);
            uint8_t Block[8], Decoded[64];
            // Three tells both the encoder and the decoder whether three-colour mode is open to
            // the block, so the two calls must be given the same value.
            for (bool Three : {false, true}) {
                EXPECT_EQ(EncodeHighQualityColourBlock(B.Pixels, 16, Three, Block), 0);
                kovalt_test::DecodeColourBlock(Block, Three, Decoded);
                EXPECT_EQ(ColourError(B.Pixels, Decoded), 0);
            }
        }
    }
    // Any one colour comes out at least as near as libsquish's single-colour fit; 565 values
    // of every grey level and a spread of colours.
    int Worse = 0;
    for (uint32_t K = 0; K < 512; ++K) {
        // The first 256 values are greys: K * 0x010101 puts K in all three channels. The rest come
        // from a multiplication that wraps at 32 bits, whose top 24 bits scatter over the colour
        // cube and are the same on every run.
        uint32_t Colour = K < 256 ? K * 0x010101u : (K * 2654435761u) >> 8;
        block B = Pattern(&Colour, 1);
        for (bool Three : {false, true}) {
            // Theirs has 16 bytes because libsquish writes a whole DXT5 block in the second case;
            // its colour half then starts at byte 8.
            uint8_t Ours[8], Theirs[16], A[64], B2[64];
            int Reported = EncodeHighQualityColourBlock(B.Pixels, 16, Three, Ours);
            kovalt_test::DecodeColourBlock(Ours, Three, A);
            // The error an encoder returns must be the one its block really decodes to, since the
            // level encoders' totals are later checked against sums of these.
            EXPECT_EQ(Reported, ColourError(B.Pixels, A));
            squish::Compress(B.Pixels, Theirs, Three ? squish::kDxt1 : squish::kDxt5);
            kovalt_test::DecodeColourBlock(Three ? Theirs : Theirs + 8, Three, B2);
            // Counted here and checked once after the loop, so that a general regression gives one
            // failure with its extent and not up to 1024 of them.
            Worse += ColourError(B.Pixels, A) > ColourError(B.Pixels, B2) ? 1 : 0;
        }
    }
    EXPECT_EQ(Worse, 0);
}

// Looks at the raw endpoints and indices, because a wrong mode can still decode well in one reader
// and badly in another.
TEST(HighQualityS3TC, ModesEachSubFormatMayUse) {
    test_image I = LoadWhole("OBJ/drkwood2.jpg");
    std::vector<uint8_t> DXT1(I.BlockCount() * 8), DXT5(I.BlockCount() * 16);
    EncodeHighQualityDXT1Level(DXT1.data(), I.Rgba.data(), I.Stride(), I.Width, I.Height);
    EncodeHighQualityInterpolatedAlphaLevel(DXT5.data(), I.Rgba.data(), I.Stride(), I.Width,
                                            I.Height);
    size_t ThreeColour = 0;
    for (size_t B = 0; B < I.BlockCount(); ++B) {
        const uint8_t* D1 = &DXT1[8 * B];
        // In DXT1 the order of the endpoints picks the mode: a first endpoint not above the second
        // means three colours, with code 3 standing for transparent black.
        if (Read16(D1) <= Read16(D1 + 2)) {
            ++ThreeColour;
            // Two bits a pixel, pixel 0 in the lowest; pixel 5, for example, sits in bits 10 and
            // 11.
            uint32_t Indices = Read16(D1 + 4) | Read16(D1 + 6) << 16;
            for (int P = 0; P < 16; ++P) {
                // Opaque DXT1 never uses the transparent code.
                ASSERT_NE((Indices >> (2 * P)) & 3, 3u) << "block " << B;
            }
        }
        // The colour half of DXT5 decodes the same in four-colour mode whatever the reader.
        const uint8_t* Colour = &DXT5[16 * B + 8];
        // A reader that applies the DXT1 order rule here as well would take three-colour mode. The
        // only such blocks allowed have equal endpoints and all indices 0, and index 0 means the
        // first endpoint in both modes.
        if (Read16(Colour) <= Read16(Colour + 2)) {
            ASSERT_EQ(Read16(Colour), Read16(Colour + 2)) << "block " << B;
            ASSERT_EQ(Read16(Colour + 4) | Read16(Colour + 6), 0u) << "block " << B;
        }
    }
    EXPECT_GT(ThreeColour, 0u); // the mode is tried and sometimes wins

    // DXT1 with 1-bit alpha: the transparent code exactly where alpha is below 128.
    test_image Masked = I;
    for (size_t P = 3; P < Masked.Rgba.size(); P += 4) {
        // The two values lie on either side of the threshold, with 128 itself as the lowest alpha
        // that must stay opaque. The period of 7 does not fit the block width of 4, so the
        // transparent pixels fall in different places from block to block.
        Masked.Rgba[P] = ((P / 4) % 7) < 2 ? 100 : 128;
    }
    // The buffer of the opaque run is used again: the image has the same size and the block is
    // still 8 bytes.
    EncodeHighQualityDXT1AlphaLevel(DXT1.data(), Masked.Rgba.data(), Masked.Stride(), Masked.Width,
                                    Masked.Height);
    std::vector<uint8_t> Decoded = DecodeBoth(S3TCKind::DXT1, DXT1, Masked);
    for (size_t P = 3; P < Decoded.size(); P += 4) {
        ASSERT_EQ(Decoded[P], Masked.Rgba[P] < 128 ? 0 : 255) << "pixel " << P / 4;
    }
}

TEST(HighQualityS3TC, InterpolatedAlphaBlocks) {
    // DXT5 alpha has two forms, eight values spread between the endpoints, or six spread values
    // plus exact 0 and 255. The ramps beside one end, the flat blocks and the mix of both ends
    // with a middle put different demands on that choice.
    struct {
        const char* Name;
        uint8_t Alphas[16];
    } Cases[] = {
        {"ends and middle", {0, 255, 0, 255, 128, 128, 0, 255, 130, 126, 0, 0, 255, 255, 0, 0}},
        {"opaque and a ramp",
         {255, 255, 255, 255, 250, 240, 230, 220, 210, 200, 190, 180, 170, 160, 150, 140}},
        {"clear and a ramp", {0, 0, 0, 0, 1, 12, 23, 34, 45, 56, 67, 78, 89, 90, 91, 92}},
        {"one value", {77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77}},
        {"all clear", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        uint8_t Pixels[64] = {};
        for (int I = 0; I < 16; ++I) {
            Pixels[4 * I + 3] = Case.Alphas[I];
        }
        uint8_t Half[8], Decoded[64];
        // The encoder is handed the address of the first alpha byte, not of the pixel, and steps
        // 16 bytes a row from there.
        int Error = EncodeHighQualityAlphaBlock(Pixels + 3, 16, Half);
        kovalt_test::DecodeAlphaBlock(Half, Decoded);
        int Measured = 0;
        for (int I = 0; I < 16; ++I) {
            int D = int(Decoded[4 * I + 3]) - Case.Alphas[I];
            Measured += D * D;
            if (Case.Alphas[I] == 0 || Case.Alphas[I] == 255) {
                EXPECT_EQ(Decoded[4 * I + 3], Case.Alphas[I]) << I;
            }
        }
        // The returned error is checked against one measured from the decoded block, so it has to
        // describe the bytes actually written.
        EXPECT_EQ(Error, Measured);
    }
}

// Encodes each image in both forms on its own and works out from the decoded alpha which one
// should have been kept. The choice is made for the whole level, never block by block.
TEST(HighQualityS3TC, BestAlphaKeepsTheFormThatDecodesNearer) {
    for (const char* Name : AlphaImages) {
        SCOPED_TRACE(Name);
        test_image I = LoadWhole(Name);
        size_t Bytes = I.BlockCount() * 16;
        std::vector<uint8_t> Best(Bytes), Explicit(Bytes), Interpolated(Bytes);
        int Kept = 0;
        EncodeHighQualityBestAlphaLevel(Best.data(), I.Rgba.data(), I.Stride(), I.Width, I.Height,
                                        &Kept);
        EncodeHighQualityExplicitAlphaLevel(Explicit.data(), I.Rgba.data(), I.Stride(), I.Width,
                                            I.Height);
        EncodeHighQualityInterpolatedAlphaLevel(Interpolated.data(), I.Rgba.data(), I.Stride(),
                                                I.Width, I.Height);
        double ExplicitDb = Psnr(I, DecodeBoth(S3TCKind::DXT3, Explicit, I), true);
        double InterpolatedDb = Psnr(I, DecodeBoth(S3TCKind::DXT5, Interpolated, I), true);
        RecordProperty(std::string(Name) + " alpha forms",
                       std::to_string(ExplicitDb) + " dB explicit, " +
                           std::to_string(InterpolatedDb) + " dB interpolated");
        // On a tie explicit alpha wins, so the >= here must agree with the encoder's own rule.
        EXPECT_EQ(Kept, ExplicitDb >= InterpolatedDb ? KeptExplicitAlpha : KeptInterpolatedAlpha);
        // The kept level must equal the separate encoder's output byte for byte, colour halves
        // included.
        EXPECT_TRUE(Best == (Kept == KeptExplicitAlpha ? Explicit : Interpolated));
    }
    // Opaque: explicit alpha is exact and stays.
    test_image Opaque = LoadWhole("IQM/Head.jpg");
    std::vector<uint8_t> Best(Opaque.BlockCount() * 16);
    int Kept = 0;
    EncodeHighQualityBestAlphaLevel(Best.data(), Opaque.Rgba.data(), Opaque.Stride(), Opaque.Width,
                                    Opaque.Height, &Kept);
    // Both forms hold 255 exactly, so an opaque image is a tie and shows which form the encoder
    // prefers.
    EXPECT_EQ(Kept, KeptExplicitAlpha);
}

// Explicit alpha has four bits a pixel, 16 steps that lie 17 apart. The alphas are placed on a
// step or 8 to either side, the farthest a whole number can be from its nearest step.
TEST(HighQualityS3TC, ExplicitAlphaRoundsToTheNearestStep) {
    uint8_t Pixels[64] = {};
    int Expected = 0;
    for (int I = 0; I < 16; ++I) {
        // I = 0 gives 8, which rounds down to step 0; I = 1 gives 9, which rounds up to step 1 at
        // 17. Both miss by 8 and add 64. I = 15 would give 263 and is clamped to 255, an exact
        // step.
        int Alpha = I * 17 + (I % 3 == 0 ? 8 : I % 3 == 1 ? -8 : 0);
        Alpha = Alpha < 0 ? 0 : Alpha > 255 ? 255 : Alpha;
        Pixels[4 * I + 3] = uint8_t(Alpha);
        // Adding 8 before dividing by 17 rounds to the nearest step; no ties arise, as the
        // midpoint of 8.5 is not a whole number. Over the block ten pixels miss by 8, for a sum of
        // 640.
        int Step = (Alpha + 8) / 17;
        Expected += (Alpha - 17 * Step) * (Alpha - 17 * Step);
    }
    uint8_t Half[8], Decoded[64];
    EXPECT_EQ(EncodeHighQualityExplicitAlphaBlock(Pixels + 3, 16, Half), Expected);
    kovalt_test::DecodeExplicitAlphaBlock(Half, Decoded);
    for (int I = 0; I < 16; ++I) {
        EXPECT_LE(std::abs(int(Decoded[4 * I + 3]) - int(Pixels[4 * I + 3])), 8) << I;
    }
}

// Guards against results that depend on how rows are shared among threads, whether in the blocks,
// in the summed error or in the alpha form kept.
TEST(HighQualityS3TC, RowsOfBlocksOnEveryCoreGiveOneThreadsBlocks) {
    test_image I = LoadWhole("Collada/teapots_reference.png");
    struct result {
        std::vector<uint8_t> DXT1, Best;
        int64_t Error = 0;
        int Kept = 0;
    } Results[2];
    const int Threads[2] = {1, 7};
    for (int R = 0; R < 2; ++R) {
        SetWorkerThreadCount(Threads[R]);
        result& Out = Results[R];
        Out.DXT1.resize(I.BlockCount() * 8);
        Out.Best.resize(I.BlockCount() * 16);
        Out.Error = EncodeHighQualityDXT1Level(Out.DXT1.data(), I.Rgba.data(), I.Stride(), I.Width,
                                               I.Height);
        // Both encoders' errors go into one 64-bit sum, so a difference in either shows up in the
        // single comparison below.
        Out.Error += EncodeHighQualityBestAlphaLevel(Out.Best.data(), I.Rgba.data(), I.Stride(),
                                                     I.Width, I.Height, &Out.Kept);
    }
    // The thread count outlives the loop, so it is set back to 0 before the checks and the tests
    // that follow.
    SetWorkerThreadCount(0);
    EXPECT_TRUE(Results[0].DXT1 == Results[1].DXT1);
    EXPECT_TRUE(Results[0].Best == Results[1].Best);
    EXPECT_EQ(Results[0].Error, Results[1].Error);
    EXPECT_EQ(Results[0].Kept, Results[1].Kept);
}

// The level encoders write, block for block, what the block encoders write: whatever the blocks
// around (runs of one colour, blocks fitted side by side), an odd number of blocks in a row, a
// partial block column left out and padded rows.
TEST(HighQualityS3TC, LevelsHoldTheBlockEncodersBlocks) {
    using level_encoder = int64_t (*)(uint8_t*, const uint8_t*, int, int, int);
    using block_encoder = int (*)(const uint8_t*, int, uint8_t*);
    // Each row pairs a level encoder with the block encoders that should give the same bytes.
    // Lambdas without captures fix the mode flag and still convert to plain function pointers.
    const struct {
        const char* Name;
        level_encoder Level;
        block_encoder Alpha; // the alpha half, none for DXT1
        block_encoder Colour;
    } Forms[] = {
        {"DXT1", EncodeHighQualityDXT1Level, nullptr,
         [](const uint8_t* P, int Stride, uint8_t* Out) {
             // Only DXT1 may use three-colour mode; the DXT3 and DXT5 entries pass false, as their
             // colour half is read with four colours.
             return EncodeHighQualityColourBlock(P, Stride, true, Out);
         }},
        {"DXT1 with alpha", EncodeHighQualityDXT1AlphaLevel, nullptr,
         EncodeHighQualityColourAlphaBlock},
        {"DXT3", EncodeHighQualityExplicitAlphaLevel, EncodeHighQualityExplicitAlphaBlock,
         [](const uint8_t* P, int Stride, uint8_t* Out) {
             return EncodeHighQualityColourBlock(P, Stride, false, Out);
         }},
        {"DXT5", EncodeHighQualityInterpolatedAlphaLevel, EncodeHighQualityAlphaBlock,
         [](const uint8_t* P, int Stride, uint8_t* Out) {
             return EncodeHighQualityColourBlock(P, Stride, false, Out);
         }},
    };
    for (const char* Name :
         {"ReferenceImages/UVTransform/UVTransform_ScaleUV2x_Rotate45.png", "OBJ/drkwood2.jpg"}) {
        SCOPED_TRACE(Name);
        // The crop is 150 by 37 pixels: 37 whole blocks across and 9 down, with two pixel columns
        // and one pixel row left over that must not reach the output.
        rgba_image I =
            kovalt_test::Crop(kovalt_test::LoadTestImage(kovalt_test::TestImagePath(Name)),
                              4 * 37 + 2, 4 * 9 + 1, 12);
        int Columns = I.Width / 4, Rows = I.Height / 4;
        for (const auto& Form : Forms) {
            SCOPED_TRACE(Form.Name);
            int BlockBytes = Form.Alpha ? 16 : 8;
            std::vector<uint8_t> Level(size_t(Columns) * Rows * BlockBytes);
            int64_t LevelError =
                Form.Level(Level.data(), I.Pixels.data(), I.Stride, I.Width, I.Height);
            int64_t BlockErrors = 0;
            for (int BY = 0; BY < Rows; ++BY) {
                for (int BX = 0; BX < Columns; ++BX) {
                    // A block is four pixels of four bytes wide, hence 16 * BX; the row comes from
                    // Row, which allows for the padding.
                    const uint8_t* P = I.Row(4 * BY) + 16 * BX;
                    uint8_t Block[16];
                    if (Form.Alpha) {
                        BlockErrors += Form.Alpha(P + 3, I.Stride, Block);
                    }
                    // The colour half is the last 8 bytes of the block: offset 0 for DXT1, offset
                    // 8 after an alpha half.
                    BlockErrors += Form.Colour(P, I.Stride, Block + BlockBytes - 8);
                    // Only BlockBytes are compared, because the rest of Block is never written for
                    // the 8-byte forms.
                    ASSERT_EQ(std::memcmp(Block, &Level[(size_t(BY) * Columns + BX) * BlockBytes],
                                          size_t(BlockBytes)),
                              0)
                        << "block " << BX << ", " << BY;
                }
            }
            // The level's total has to cover the alpha and the colour errors of every block, and
            // nothing from the left-over pixels.
            EXPECT_EQ(LevelError, BlockErrors);
        }
    }
}

// The plain C++ path writes what the SSE2 one writes, block for block, on every level encoder.
TEST(HighQualityS3TC, PlainCodeGivesTheSSE2Blocks) {
    std::vector<const char*> Names(std::begin(ColourImages), std::end(ColourImages));
    Names.insert(Names.end(), std::begin(AlphaImages), std::end(AlphaImages));
    using level_encoder = int64_t (*)(uint8_t*, const uint8_t*, int, int, int);
    // The best-alpha encoder has an extra parameter and does not fit this pointer type, so it is
    // run on its own after the loop.
    const struct {
        const char* Name;
        int BlockBytes;
        level_encoder Vector, Plain;
    } Encoders[] = {
        {"DXT1", 8, EncodeHighQualityDXT1Level, kovalt_scalar::EncodeHighQualityDXT1Level},
        {"DXT1 with alpha", 8, EncodeHighQualityDXT1AlphaLevel,
         kovalt_scalar::EncodeHighQualityDXT1AlphaLevel},
        {"DXT5", 16, EncodeHighQualityInterpolatedAlphaLevel,
         kovalt_scalar::EncodeHighQualityInterpolatedAlphaLevel},
    };
    for (const char* Name : Names) {
        SCOPED_TRACE(Name);
        test_image I = LoadWhole(Name);
        for (const auto& E : Encoders) {
            SCOPED_TRACE(E.Name);
            std::vector<uint8_t> Vector(I.BlockCount() * size_t(E.BlockBytes)),
                Plain(Vector.size());
            int64_t VectorError =
                E.Vector(Vector.data(), I.Rgba.data(), I.Stride(), I.Width, I.Height);
            int64_t PlainError =
                E.Plain(Plain.data(), I.Rgba.data(), I.Stride(), I.Width, I.Height);
            // Equal blocks with unequal errors would still be a fault: the error totals come out
            // of the two code paths as well.
            EXPECT_EQ(VectorError, PlainError);
            EXPECT_TRUE(Vector == Plain);
        }
        std::vector<uint8_t> Vector(I.BlockCount() * 16), Plain(Vector.size());
        int VectorKept = 0, PlainKept = 0;
        // Both encoders run as arguments of this macro, which evaluates each once, so the kept
        // forms and the blocks are filled in before the two checks below.
        EXPECT_EQ(EncodeHighQualityBestAlphaLevel(Vector.data(), I.Rgba.data(), I.Stride(), I.Width,
                                                  I.Height, &VectorKept),
                  kovalt_scalar::EncodeHighQualityBestAlphaLevel(
                      Plain.data(), I.Rgba.data(), I.Stride(), I.Width, I.Height, &PlainKept));
        EXPECT_EQ(VectorKept, PlainKept);
        EXPECT_TRUE(Vector == Plain) << "best alpha form";
    }
}

} // namespace
