// The texture builder: raw, S3TC and Vesk textures, levels, strides, the automatic S3TC
// choice, and the one-block layout of the finished record.

#include "kovalt2/lib/kovalt2_vesk.h"
#include "kovalt_max7/rt/kovalt_image_operations.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_s3tc_high_quality.h"
#include "kovalt_max7/rt/kovalt_texture.h"
#include "kovalt_max7/rt/kovalt_texture_builder.h"
#include "kovalt_max7/rt/kovalt_vesk.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"
#include "tests/kovalt_max7/rt/s3tc_test_decoder.h"
#include "tests/kovalt_max7/rt/texture_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace kovalt;
using kovalt_test::rgba_image;

// A finished texture in its own block of memory.
struct finished_texture {
    // Texture points into this buffer. Moving the struct hands over the same heap buffer, so the
    // pointer stays valid; a copy would leave Texture pointing into the buffer of the original.
    std::vector<uint64_t> Memory; // 8-byte aligned
    // The exact byte count the builder reported. Memory is rounded up to whole 8-byte words, so up
    // to 7 bytes after Size belong to the vector but not to the texture, and Holds leaves them
    // out.
    int64_t Size = 0;
    texture* Texture = nullptr;

    // True when the whole range of Bytes bytes at P lies inside the reported size. The end may
    // touch the end of the block, so an empty range placed right at the end still counts as held.
    bool Holds(const void* P, int64_t Bytes) const {
        auto Start = reinterpret_cast<const uint8_t*>(Memory.data());
        auto At = static_cast<const uint8_t*>(P);
        return At >= Start && At + Bytes <= Start + Size;
    }
};

// Ends a build the way a caller with its own memory does: ask for the size, provide a block, let
// the builder write into it. The size has to be read first, because finishing uses up the builder;
// it must not be touched after this call, and the tests never free it themselves.
finished_texture Finish(texture_builder* Builder) {
    finished_texture Out;
    Out.Size = TextureBuilderResultSize(Builder);
    // Rounds up to whole words: 130 bytes give (130 + 7) / 8 = 17 words, or 136 bytes. The 0xCD
    // fill makes a byte the builder forgot to write differ from the zeros that some tests expect,
    // so a missing clear shows up as a failure.
    Out.Memory.assign(size_t(Out.Size + 7) / 8, 0xCDCDCDCDCDCDCDCDull);
    Out.Texture = TextureBuilderFinish(Builder, Out.Memory.data());
    return Out;
}

// Adds a leak check to each test through its base class, so a builder, or an image held by one,
// that outlives its test makes that test fail even when the values are right.
class TextureBuilder : public kovalt_test::leak_checked_test {
protected:
    // Loads a test image by its path relative to the models directory. The result has tightly
    // packed rows, Stride being Width * 4, which some tests below rely on when they compare whole
    // buffers.
    static rgba_image Photo(const char* Name) {
        rgba_image Image = kovalt_test::LoadTestImage(kovalt_test::TestImagePath(Name));
        // A file that cannot be read comes back with width 0. This has to be an EXPECT, since the
        // ASSERT macros return without a value and so only compile in functions returning void.
        EXPECT_GT(Image.Width, 0) << Name;
        return Image;
    }
};

// Finishes a builder that was never given an image. The record must still be complete: an empty
// name instead of a null one, the requested layout, and no images.
TEST_F(TextureBuilder, TextureWithoutData) {
    finished_texture T = Finish(TextureBuilderBeginRaw(0, 0, RGBA8888PixelLayout, 4));
    ASSERT_NE(T.Texture, nullptr);
    // The record sits at the very start of the caller's block, so the pointer to the block and the
    // pointer to the texture are interchangeable.
    EXPECT_EQ(static_cast<void*>(T.Texture), static_cast<void*>(T.Memory.data()));
    EXPECT_STREQ(T.Texture->FromFileName, "");
    EXPECT_EQ(T.Texture->TextureType, ColourMapTexture);
    EXPECT_EQ(T.Texture->Width, 0);
    EXPECT_EQ(T.Texture->Height, 0);
    EXPECT_EQ(T.Texture->Encoding, RawTextureEncoding);
    EXPECT_EQ(T.Texture->SubFormat, 0);
    EXPECT_TRUE(PixelLayoutsEqual(T.Texture->Layout, RGBA8888PixelLayout));
    EXPECT_EQ(T.Texture->Images.Count, 0);
    EXPECT_EQ(T.Texture->ExtendedData.Object, nullptr);
}

TEST_F(TextureBuilder, RawLevelsAndTheirStrides) {
    // The 16 padding bytes make the source stride 1040 while the level's stride is 1024. A builder
    // that assumed packed source rows would drift by 16 bytes a row and pull the padding pattern
    // into the result.
    rgba_image Source = kovalt_test::Crop(Photo("glTF2/textureTransform/UV.png"), 256, 256, 16);
    texture_builder* Builder = TextureBuilderBeginRaw(256, 256, RGBA8888PixelLayout, 4);
    // Nine levels is the full chain for a side of 256: 256, 128, 64, 32, 16, 8, 4, 2, 1.
    TextureBuilderEncodeImage(Builder, 256, 256, Source.Stride, 9, Source.Pixels.data());
    finished_texture T = Finish(Builder);
    ASSERT_NE(T.Texture, nullptr);
    ASSERT_EQ(T.Texture->Images.Count, 1);
    const auto& Levels = T.Texture->Images.Items[0].MIPLevels;
    ASSERT_EQ(Levels.Count, 9);
    for (int Level = 0; Level < 9; ++Level) {
        // Halves the side once per level, from 256 down to 256 >> 8 = 1. An RGBA8888 pixel is
        // already 4 bytes, so the alignment of 4 adds no padding at any width and the stride is
        // exactly 4 * Side.
        int Side = 256 >> Level;
        EXPECT_EQ(Levels.Items[Level].Stride, 4 * Side);
        EXPECT_EQ(Levels.Items[Level].Pixels.Count, 4 * Side * Side);
        EXPECT_TRUE(T.Holds(Levels.Items[Level].Pixels.Items, Levels.Items[Level].Pixels.Count));
    }
    // Level 0 has the source's size: its pixels are the source's, padding skipped.
    const uint8_t* Level0 = Levels.Items[0].Pixels.Items;
    // Compared row by row because the strides differ: row 2 starts at byte 2048 in the level but
    // at byte 2080 in the source.
    for (int Y = 0; Y < 256; ++Y) {
        ASSERT_EQ(0, std::memcmp(Level0 + 1024 * Y, Source.Row(Y), 1024)) << Y;
    }
    // Level 2 comes from the full source, not from level 1.
    std::vector<uint8_t> Direct(64 * 64 * 4);
    // Builds the expected 64 x 64 level in one step from the 256 x 256 source. Filtering twice, by
    // way of the 128 x 128 level, would round twice and give other bytes, so the exact comparison
    // tells the two ways apart.
    ResampleImage(MitchellFilter, 256, 256, Source.Stride, Source.Pixels.data(), 64, 64, 256,
                  Direct.data());
    EXPECT_EQ(0, std::memcmp(Levels.Items[2].Pixels.Items, Direct.data(), Direct.size()));
}

// Worked strides for an alignment of 4: three RGB888 pixels take 9 bytes and become 12, one RGB565
// pixel takes 2 and becomes 4, five BGRA4444 pixels take 10 and become 12. Four BGR888 pixels take
// exactly 12 and must not grow.
TEST_F(TextureBuilder, RawRowsArePaddedToTheAlignment) {
    rgba_image Source = Photo("IRRMesh/brownground_1-1.jpg");
    struct {
        const pixel_layout* Layout;
        int Width, Height, Stride;
    } Cases[] = {{&RGB888PixelLayout, 3, 2, 12},
                 {&RGB565PixelLayout, 1, 1, 4},
                 {&BGRA4444PixelLayout, 5, 3, 12},
                 {&BGR888PixelLayout, 4, 4, 12}};
    for (const auto& Case : Cases) {
        // The source has the level's size: converted directly, pixel-exact in the layout.
        rgba_image Crop = kovalt_test::Crop(Source, Case.Width, Case.Height, 4);
        texture_builder* Builder = TextureBuilderBeginRaw(Case.Width, Case.Height, *Case.Layout, 4);
        EXPECT_EQ(RawRowStride(Builder, Case.Width), Case.Stride);
        TextureBuilderEncodeImage(Builder, Case.Width, Case.Height, Crop.Stride, 1,
                                  Crop.Pixels.data());
        finished_texture T = Finish(Builder);
        ASSERT_NE(T.Texture, nullptr);
        const texture_mip_level& Level = T.Texture->Images.Items[0].MIPLevels.Items[0];
        EXPECT_EQ(Level.Stride, Case.Stride);
        ASSERT_EQ(Level.Pixels.Count, Case.Stride * Case.Height);
        // The comparison covers the padding bytes too. Expected starts as zeros and the block from
        // Finish as 0xCD, so padding that neither side wrote would differ and fail the test.
        std::vector<uint8_t> Expected(Level.Pixels.Count, 0);
        ConvertPixelLayout(Case.Width, Case.Height, RGBA8888PixelLayout, Crop.Stride,
                           Crop.Pixels.data(), *Case.Layout, Case.Stride, Expected.data());
        EXPECT_EQ(std::vector<uint8_t>(Level.Pixels.Items, Level.Pixels.Items + Level.Pixels.Count),
                  Expected);
    }
}

// DXT1 stores 16 pixels in 8 bytes, half a byte per pixel, so a level's stride is Width / 2 and
// its size Width * Height / 2. For 256 that is 128 and 32768; for 2 it is 1 and 2; for 1 the
// division gives 0 and the level is empty.
TEST_F(TextureBuilder, S3TCLevelSizesDownToOnePixel) {
    rgba_image Source = Photo("IQM/Head.jpg");
    texture_builder* Builder = TextureBuilderBeginS3TC(256, 256, S3TCRGB555);
    TextureBuilderEncodeImage(Builder, Source.Width, Source.Height, Source.Stride, 9,
                              Source.Pixels.data());
    finished_texture T = Finish(Builder);
    ASSERT_NE(T.Texture, nullptr);
    EXPECT_EQ(T.Texture->Encoding, S3TCTextureEncoding);
    EXPECT_EQ(T.Texture->SubFormat, S3TCRGB555);
    EXPECT_TRUE(PixelLayoutsEqual(T.Texture->Layout, BGR565PixelLayout));
    const auto& Levels = T.Texture->Images.Items[0].MIPLevels;
    ASSERT_EQ(Levels.Count, 9);
    EXPECT_EQ(Levels.Items[0].Stride, 128);
    EXPECT_EQ(Levels.Items[0].Pixels.Count, 32768);
    // 2 x 2: no whole block, two zero bytes; 1 x 1: nothing.
    EXPECT_EQ(Levels.Items[7].Stride, 1);
    // Stops the test on a wrong count, because the next two lines index the pixels. The zeros they
    // expect must have been written by the builder, as the block was filled with 0xCD.
    ASSERT_EQ(Levels.Items[7].Pixels.Count, 2);
    EXPECT_EQ(Levels.Items[7].Pixels.Items[0], 0);
    EXPECT_EQ(Levels.Items[7].Pixels.Items[1], 0);
    EXPECT_EQ(Levels.Items[8].Stride, 0);
    EXPECT_EQ(Levels.Items[8].Pixels.Count, 0);
    // Level 0 (resampled from 512 x 512) decodes close to the resampled image.
    std::vector<uint8_t> Resampled(256 * 256 * 4);
    ResampleImage(MitchellFilter, Source.Width, Source.Height, Source.Stride, Source.Pixels.data(),
                  256, 256, 1024, Resampled.data());
    // The decoder returns packed RGBA rows, hence the stride of 1024 in the comparison that
    // follows.
    std::vector<uint8_t> Decoded = kovalt_test::DecodeLevel(kovalt_test::S3TCKind::DXT1,
                                                            Levels.Items[0].Pixels.Items, 256, 256);
    // Only the three colour channels count, as alpha is not part of this sub-format. 30 dB means a
    // mean squared error below 255 * 255 / 1000, about 65, or roughly 8 steps per sample.
    EXPECT_GT(kovalt_test::Psnr(Resampled.data(), 1024, Decoded.data(), 1024, 256, 256, 3), 30.0);
}

// The builder looks at the alpha of the first level it encodes and settles on a sub-format, which
// then holds for the whole texture, since the record has a single SubFormat. An opaque image gives
// explicit alpha, a smooth ramp gives interpolated alpha.
TEST_F(TextureBuilder, BestS3TCFixesTheFormForLaterLevels) {
    rgba_image Source = Photo("IRRMesh/crackedground_1-6.jpg"); // 400 x 400
    for (bool Graded : {false, true}) {
        SCOPED_TRACE(Graded ? "graded alpha" : "opaque");
        // A fresh copy for each round keeps the alpha ramp out of Source.
        rgba_image Image = Source;
        if (Graded) {
            for (int Y = 0; Y < Image.Height; ++Y) {
                for (int X = 0; X < Image.Width; ++X) {
                    // A ramp from left to right that reaches both ends: for a width of 400, column
                    // 0 gives 0, column 200 gives 51000 / 399 = 127 and column 399 gives 255.
                    Image.Row(Y)[4 * X + 3] = uint8_t(X * 255 / (Image.Width - 1));
                }
            }
        }
        texture_builder* Builder = TextureBuilderBeginBestS3TC(128, 64);
        TextureBuilderEncodeImage(Builder, Image.Width, Image.Height, Image.Stride, 5,
                                  Image.Pixels.data());
        finished_texture T = Finish(Builder);
        ASSERT_NE(T.Texture, nullptr);
        int32_t Expected = Graded ? S3TCInterpolatedAlpha : S3TCExplicitAlpha;
        EXPECT_EQ(T.Texture->SubFormat, Expected);
        EXPECT_TRUE(PixelLayoutsEqual(T.Texture->Layout, BGRA8888PixelLayout));
        const auto& Levels = T.Texture->Images.Items[0].MIPLevels;
        for (int Level = 0; Level < 5; ++Level) {
            int Width = 128 >> Level, Height = 64 >> Level;
            // Both alpha forms use 16 bytes for 16 pixels, one byte per pixel, so stride and width
            // agree. The smallest level here is 8 x 4, two blocks, so none of the five levels has
            // a side below a whole block.
            EXPECT_EQ(Levels.Items[Level].Stride, Width);
            ASSERT_EQ(Levels.Items[Level].Pixels.Count, Width * Height);
            // Every level in the form the first one chose.
            std::vector<uint8_t> Resampled(size_t(Width) * Height * 4),
                Blocks(size_t(Width) * Height, 0);
            // Repeats the builder's own route, from the full image straight to the level's size,
            // so the encoded blocks can be compared byte for byte instead of by quality.
            ResampleImage(MitchellFilter, Image.Width, Image.Height, Image.Stride,
                          Image.Pixels.data(), Width, Height, Width * 4, Resampled.data());
            if (Graded) {
                EncodeInterpolatedAlphaLevel(Blocks.data(), Resampled.data(), Width * 4, Width,
                                             Height);
            } else {
                EncodeExplicitAlphaLevel(Blocks.data(), Resampled.data(), Width * 4, Width, Height);
            }
            EXPECT_EQ(0,
                      std::memcmp(Levels.Items[Level].Pixels.Items, Blocks.data(), Blocks.size()))
                << "level " << Level;
        }
    }
}

// The high-quality choice: its encoders for every S3TC sub-format, the automatic choice among
// them, and MIP levels resampled on pixel centres; level 0 at the source's size is encoded
// straight from the source.
TEST_F(TextureBuilder, HighQualityEncoderWritesItsOwnBlocksAndCentredLevels) {
    rgba_image Source = Photo("IRRMesh/crackedground_1-6.jpg"); // 400 x 400
    for (int Y = 0; Y < Source.Height; ++Y) {
        for (int X = 0; X < Source.Width; ++X) {
            Source.Row(Y)[4 * X + 3] = uint8_t(X * 255 / (Source.Width - 1));
        }
    }
    using level_encoder = int64_t (*)(uint8_t*, const uint8_t*, int, int, int);
    // Pairs each sub-format with the level encoder whose output the builder must reproduce. The
    // last row asks for the automatic choice, which must end up with the interpolated encoder
    // because the source has graded alpha.
    const struct {
        int32_t SubFormat;
        level_encoder Encode;
        int BytesPerBlock;
    } Cases[] = {{S3TCRGB555, EncodeHighQualityDXT1Level, 8},
                 {S3TCRGBA5551, EncodeHighQualityDXT1AlphaLevel, 8},
                 {S3TCExplicitAlpha, EncodeHighQualityExplicitAlphaLevel, 16},
                 {S3TCInterpolatedAlpha, EncodeHighQualityInterpolatedAlphaLevel, 16},
                 {S3TCBestAlpha, EncodeHighQualityInterpolatedAlphaLevel, 16}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.SubFormat);
        // Using the full side of 400 makes level 0 the same size as the source, so it is encoded
        // without resampling. The levels are 400, 200 and 100 wide, multiples of 4, so whole
        // blocks cover them completely.
        int Side = Source.Width;
        texture_builder* Builder = Case.SubFormat == S3TCBestAlpha
                                       ? TextureBuilderBeginBestS3TC(Side, Side)
                                       : TextureBuilderBeginS3TC(Side, Side, Case.SubFormat);
        TextureBuilderSetEncoder(Builder, HighQualityTextureEncoder);
        TextureBuilderEncodeImage(Builder, Source.Width, Source.Height, Source.Stride, 3,
                                  Source.Pixels.data());
        finished_texture T = Finish(Builder);
        ASSERT_NE(T.Texture, nullptr);
        if (Case.SubFormat == S3TCBestAlpha) {
            EXPECT_EQ(T.Texture->SubFormat, S3TCInterpolatedAlpha); // graded alpha
        }
        const auto& Levels = T.Texture->Images.Items[0].MIPLevels;
        for (int Level = 0; Level < 3; ++Level) {
            int Width = Side >> Level;
            // Level 0 uses the source pixels with the source stride. Later levels replace this
            // copy with a packed resampled image, which is why the stride passed to the encoder
            // depends on the level.
            std::vector<uint8_t> Pixels = Source.Pixels;
            if (Level > 0) {
                Pixels.assign(size_t(Width) * Width * 4, 0);
                // The last argument is what sets these levels apart from those of the earlier
                // tests, which leave it out. Without it the expected pixels, and so the blocks,
                // would not follow the sampling positions used with this encoder.
                ResampleImage(MitchellFilter, Source.Width, Source.Height, Source.Stride,
                              Source.Pixels.data(), Width, Width, Width * 4, Pixels.data(),
                              ResamplePixelCentres);
            }
            // Whole blocks only: the level 100 wide has 25 * 25 = 625 blocks, which is 5000 bytes
            // at 8 per block and 10000 at 16.
            std::vector<uint8_t> Blocks(size_t(Width / 4) * (Width / 4) * Case.BytesPerBlock);
            Case.Encode(Blocks.data(), Pixels.data(), Level > 0 ? Width * 4 : Source.Stride, Width,
                        Width);
            // Guards the memcmp below, which reads Blocks.size() bytes from the level.
            ASSERT_GE(size_t(Levels.Items[Level].Pixels.Count), Blocks.size());
            EXPECT_EQ(0,
                      std::memcmp(Levels.Items[Level].Pixels.Items, Blocks.data(), Blocks.size()))
                << "level " << Level;
        }
    }
}

// A sub-format the builder does not know must neither crash nor lose the texture: the result is a
// valid record whose levels exist but hold nothing, and the log says why.
TEST_F(TextureBuilder, UnknownS3TCFormatGivesEmptyLevels) {
    // Set up before the builder, so that the messages of all the builder calls, from begin to
    // finish, are collected.
    kovalt_test::log_capture Log;
    rgba_image Source = Photo("IQM/Head.jpg");
    texture_builder* Builder = TextureBuilderBeginS3TC(64, 64, 7);
    TextureBuilderEncodeImage(Builder, Source.Width, Source.Height, Source.Stride, 2,
                              Source.Pixels.data());
    finished_texture T = Finish(Builder);
    ASSERT_NE(T.Texture, nullptr);
    const auto& Levels = T.Texture->Images.Items[0].MIPLevels;
    for (int Level = 0; Level < 2; ++Level) {
        EXPECT_EQ(Levels.Items[Level].Stride, 0);
        EXPECT_EQ(Levels.Items[Level].Pixels.Count, 0);
    }
    int SizeMessages = 0, TypeMessages = 0;
    for (const auto& M : Log.Messages) {
        EXPECT_EQ(M.Category, LogCategoryTexture);
        // Each comparison adds 1 when the text is found and 0 otherwise, so the two sums count
        // messages by their wording.
        SizeMessages += M.Text.find("Unrecognized S3TC texture format (7)") != std::string::npos;
        TypeMessages += M.Text.find("Unrecognized S3TC texture type (7)") != std::string::npos;
    }
    EXPECT_EQ(SizeMessages, 4); // both levels, in the size pass and again when encoding
    // One message for each of the two levels.
    EXPECT_EQ(TypeMessages, 2);
}

TEST_F(TextureBuilder, ImagesKeepTheirOrderInOneBlock) {
    // Cropped without padding, so Pixels holds exactly 32 * 32 * 4 = 4096 bytes and can be
    // compared as a whole vector further down.
    rgba_image A = kovalt_test::Crop(Photo("IQM/Head.jpg"), 32, 32);
    rgba_image B = kovalt_test::Crop(Photo("IRRMesh/brownground_1-1.jpg"), 32, 32);
    texture_builder* Builder = TextureBuilderBeginRaw(32, 32, BGRA8888PixelLayout, 4);
    // The two images get different level counts, 2 and 3, so a mix-up of their order or of their
    // level arrays shows in the counts alone.
    TextureBuilderEncodeImage(Builder, 32, 32, A.Stride, 2, A.Pixels.data());
    TextureBuilderEncodeImage(Builder, 32, 32, B.Stride, 3, B.Pixels.data());
    finished_texture T = Finish(Builder);
    ASSERT_NE(T.Texture, nullptr);
    ASSERT_EQ(T.Texture->Images.Count, 2);
    EXPECT_TRUE(T.Holds(T.Texture->Images.Items, 2 * sizeof(texture_image)));
    EXPECT_EQ(T.Texture->Images.Items[0].MIPLevels.Count, 2);
    EXPECT_EQ(T.Texture->Images.Items[1].MIPLevels.Count, 3);
    const rgba_image* Sources[2] = {&A, &B};
    for (int I = 0; I < 2; ++I) {
        const texture_mip_level& Level0 = T.Texture->Images.Items[I].MIPLevels.Items[0];
        EXPECT_TRUE(T.Holds(&Level0, sizeof Level0));
        std::vector<uint8_t> Back(32 * 32 * 4);
        // Converts the stored BGRA pixels back to RGBA. Swapping channels loses nothing, so the
        // result must equal the cropped source exactly.
        ConvertPixelLayout(32, 32, BGRA8888PixelLayout, Level0.Stride, Level0.Pixels.Items,
                           RGBA8888PixelLayout, 128, Back.data());
        EXPECT_EQ(Back, Sources[I]->Pixels);
    }
    // Level entries of both images, then the pixel bytes, all inside the block, none sharing.
    const uint8_t* End = T.Texture->Images.Items[1].MIPLevels.Items[2].Pixels.Items +
                         T.Texture->Images.Items[1].MIPLevels.Items[2].Pixels.Count;
    // The last level of the second image must end exactly at the reported size, so the size
    // calculation and the placement of the data agree to the byte.
    EXPECT_EQ(End, reinterpret_cast<const uint8_t*>(T.Memory.data()) + T.Size);
}

TEST_F(TextureBuilder, FinishWithoutMemoryFreesTheBuilder) {
    rgba_image A = kovalt_test::Crop(Photo("IQM/Head.jpg"), 16, 16);
    texture_builder* Builder = TextureBuilderBeginS3TC(16, 16, S3TCInterpolatedAlpha);
    TextureBuilderEncodeImage(Builder, 16, 16, A.Stride, 3, A.Pixels.data());
    // Passing null instead of memory is how a caller gives up a build. The builder is gone
    // afterwards, so the pointer must not be used again.
    EXPECT_EQ(TextureBuilderFinish(Builder, nullptr), nullptr);
    // The leak check of the fixture proves the images went too.
}

// ---- Vesk ----------------------------------------------------------------------------------

struct decoded_level {
    bool Ok = false;
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgba;
};

// The reader receives nothing but the bytes and their count, so the width and height it reports
// come from the level itself. Callers compare them with the size they expect.
decoded_level DecodeThroughReader(const texture_mip_level& Level) {
    decoded_level Out;
    std::string Error;
    Out.Ok = kovalt2::DecodeVeskLevel(Level.Pixels.Items, size_t(Level.Pixels.Count), &Out.Rgba,
                                      &Out.Width, &Out.Height, &Error);
    EXPECT_TRUE(Out.Ok) << Error;
    return Out;
}

// Runs each combination of codec, alpha and compression through the builder and back through the
// reader library, so the two must agree on the format. The required quality depends on whether the
// combination is lossless.
TEST_F(TextureBuilder, VeskLevelsDecodeThroughTheReader) {
    rgba_image Source = Photo("IRRMesh/1.png"); // 512 x 512 with alpha
    struct {
        int32_t Flags;
        int32_t Compression;
        double MinimumPsnr; // level 0 against the source, RGB; 99 means exact
    } Cases[] = {
        {0, 1, 99},                                   // Vesk0 lossless
        {VeskAlphaFlag | VeskWithoutYUVFlag, 40, 99}, // Vesk0, exact without YUV
        {0, 15, 38},                                  // Vesk0 near-lossless
        {VeskAlphaFlag, 15, 99},                      // Vesk0 with alpha stays exact
        {VeskCodec1Flag, 15, 30},                     // Vesk1 lossy
        {VeskCodec1Flag | VeskAlphaFlag | VeskWithoutYUVFlag, 15, 30},
        {VeskCodec1Flag, 64, 20},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(testing::Message()
                     << "flags " << Case.Flags << " compression " << Case.Compression);
        // The texture has the size of the source, so level 0 is not resampled and any difference
        // from the source is due to the codec.
        texture_builder* Builder =
            TextureBuilderBeginVesk(Source.Width, Source.Height, Case.Compression, Case.Flags);
        TextureBuilderEncodeImage(Builder, Source.Width, Source.Height, Source.Stride, 3,
                                  Source.Pixels.data());
        finished_texture T = Finish(Builder);
        ASSERT_NE(T.Texture, nullptr);
        EXPECT_EQ(T.Texture->Encoding, VeskTextureEncoding);
        EXPECT_EQ(T.Texture->SubFormat, Case.Flags);
        // Decides two expectations: the layout recorded in the texture and whether decoded alpha
        // has to match the source or be 255.
        bool Alpha = Case.Flags & VeskAlphaFlag;
        EXPECT_TRUE(
            PixelLayoutsEqual(T.Texture->Layout, Alpha ? RGBA8888PixelLayout : RGB888PixelLayout));
        const auto& Levels = T.Texture->Images.Items[0].MIPLevels;
        ASSERT_EQ(Levels.Count, 3);
        for (int Level = 0; Level < 3; ++Level) {
            int Width = Source.Width >> Level, Height = Source.Height >> Level;
            // Compressed levels have no rows of fixed length, so the stride is recorded as 0.
            EXPECT_EQ(Levels.Items[Level].Stride, 0);
            EXPECT_LE(Levels.Items[Level].Pixels.Count,
                      VeskLevelSizeBound(Width, Height, Case.Flags, Case.Compression));
            decoded_level D = DecodeThroughReader(Levels.Items[Level]);
            ASSERT_EQ(D.Width, Width);
            ASSERT_EQ(D.Height, Height);
            // The smaller levels are checked for size and for decoding only; just level 0 can be
            // compared with the source pixel by pixel.
            if (Level > 0) {
                continue;
            }
            double Db = kovalt_test::Psnr(Source.Pixels.data(), Source.Stride, D.Rgba.data(),
                                          Width * 4, Width, Height, 3);
            // Writes the measured value into the test report, where the distance to the required
            // minimum can be read even when the test passes.
            RecordProperty("psnr flags " + std::to_string(Case.Flags) + " compression " +
                               std::to_string(Case.Compression),
                           std::to_string(Db));
            // As mean squared error per sample, 38 dB allows about 10, 30 dB about 65 and 20 dB
            // about 650.
            EXPECT_GE(Db, Case.MinimumPsnr);
            // Visits the alpha bytes only. I / 4 is the pixel number; dividing it by Width gives
            // the row and the remainder the column. With a width of 512, I = 2055 is pixel 513,
            // row 1, column 1.
            for (size_t I = 3; I < D.Rgba.size(); I += 4) {
                // Alpha is stored losslessly, or not at all.
                uint8_t Expected =
                    Alpha ? Source.Pixels[(I / 4 / Width) * Source.Stride + (I / 4 % Width) * 4 + 3]
                          : 255;
                ASSERT_EQ(D.Rgba[I], Expected) << I / 4;
            }
        }
        // The texture block ends right after the last level's bytes.
        const texture_mip_level& Last = Levels.Items[2];
        // Compressed sizes are known only after encoding, so this shows that the reported size
        // uses the bytes really written and not the larger bound.
        EXPECT_EQ(Last.Pixels.Items + Last.Pixels.Count,
                  reinterpret_cast<const uint8_t*>(T.Memory.data()) + T.Size);
    }
}

TEST_F(TextureBuilder, VeskCompressionLevelTradesSizeForQuality) {
    rgba_image Source = Photo("IQM/Body.jpg");
    int64_t Sizes[2];
    double Quality[2];
    const int32_t Levels[2] = {1, 64};
    for (int I = 0; I < 2; ++I) {
        // The encoder writes into memory of the caller and is not told its size, so the buffer
        // must have the bound computed for the same size, flags and compression level.
        std::vector<uint8_t> Out(
            size_t(VeskLevelSizeBound(Source.Width, Source.Height, VeskCodec1Flag, Levels[I])));
        // The return value is the number of bytes written. The reader must get this count, not the
        // size of the buffer, which may be larger.
        Sizes[I] = VeskEncodeLevel(Out.data(), Source.Pixels.data(), Source.Stride, Source.Width,
                                   Source.Height, VeskCodec1Flag, Levels[I]);
        std::vector<uint8_t> Rgba;
        int W, H;
        ASSERT_TRUE(kovalt2::DecodeVeskLevel(Out.data(), size_t(Sizes[I]), &Rgba, &W, &H, nullptr));
        Quality[I] =
            kovalt_test::Psnr(Source.Pixels.data(), Source.Stride, Rgba.data(), W * 4, W, H, 3);
    }
    EXPECT_LT(Sizes[1], Sizes[0] / 4);
    // A higher compression level means smaller and worse. 5 dB corresponds to a mean squared error
    // about three times as large.
    EXPECT_GT(Quality[0], Quality[1] + 5);
}

// Vesk0 with alpha keeps every byte at every compression level, on an opaque image and on one
// with antialiased alpha edges, whose colours near-lossless preprocessing would move.
TEST_F(TextureBuilder, VeskZeroWithAlphaIsExactAtEveryCompression) {
    for (const char* Name : {"LWO/LWO2/uvtest.png",
                             "ReferenceImages/UVTransform/UVTransform_ScaleUV2x_Rotate45.png"}) {
        rgba_image Source = Photo(Name);
        for (int32_t Compression : {1, 15, 64}) {
            SCOPED_TRACE(testing::Message() << Name << " compression " << Compression);
            std::vector<uint8_t> Out(size_t(
                VeskLevelSizeBound(Source.Width, Source.Height, VeskAlphaFlag, Compression)));
            int64_t Written =
                VeskEncodeLevel(Out.data(), Source.Pixels.data(), Source.Stride, Source.Width,
                                Source.Height, VeskAlphaFlag, Compression);
            std::vector<uint8_t> Rgba;
            int W = 0, H = 0;
            ASSERT_TRUE(
                kovalt2::DecodeVeskLevel(Out.data(), size_t(Written), &Rgba, &W, &H, nullptr));
            EXPECT_EQ(Out[5], VeskStoredWebP); // compressed, not stored
            size_t Changed = 0;
            // Compares index by index, which works because loaded images have no row padding.
            // Counting the differences instead of stopping at the first lets a failure show how
            // much of the image changed.
            for (size_t I = 0; I < Rgba.size(); ++I) {
                Changed += Rgba[I] != Source.Pixels[I] ? 1 : 0;
            }
            EXPECT_EQ(Changed, 0u);
        }
    }
}

TEST_F(TextureBuilder, VeskStoresPixelsWhenCodingDoesNotPay) {
    // Noise does not compress losslessly: the level falls back to stored pixels, within bound.
    std::vector<uint8_t> Noise(16 * 16 * 4);
    // A fixed start value gives the same noise on each run, so a failure can be repeated.
    uint32_t State = 12345;
    for (uint8_t& Byte : Noise) {
        // Unsigned arithmetic wraps modulo 2 to the power 32, as this kind of generator needs. The
        // top byte is taken because the low bits of such a generator repeat after short periods.
        State = State * 1103515245u + 12345u;
        Byte = uint8_t(State >> 24);
    }
    int64_t Bound = VeskLevelSizeBound(16, 16, VeskAlphaFlag, 1);
    // 1024 bytes of pixels plus 20 more make 1044. Stored pixels must fit in this, so it is the
    // limit even for data that cannot be compressed.
    EXPECT_EQ(Bound, 20 + 16 * 16 * 4);
    std::vector<uint8_t> Out(static_cast<size_t>(Bound));
    int64_t Written = VeskEncodeLevel(Out.data(), Noise.data(), 64, 16, 16, VeskAlphaFlag, 1);
    EXPECT_LE(Written, Bound);
    std::vector<uint8_t> Rgba;
    int W, H;
    ASSERT_TRUE(kovalt2::DecodeVeskLevel(Out.data(), size_t(Written), &Rgba, &W, &H, nullptr));
    EXPECT_EQ(Rgba, Noise);
    // A cut-short level is refused, not read past its end.
    std::string Error;
    // One byte less than was written is enough to make the level incomplete. The reader has to
    // report failure and fill in the error text.
    EXPECT_FALSE(kovalt2::DecodeVeskLevel(Out.data(), size_t(Written - 1), &Rgba, &W, &H, &Error));
    EXPECT_FALSE(Error.empty());
    // An empty level is 0 bytes.
    EXPECT_EQ(VeskLevelSizeBound(0, 16, 0, 15), 0);
    // With a width of 0 the encoder writes nothing, matching the bound of 0, so a caller may pass
    // a buffer sized by that bound.
    EXPECT_EQ(VeskEncodeLevel(Out.data(), Noise.data(), 64, 0, 16, 0, 15), 0);
}

} // namespace
