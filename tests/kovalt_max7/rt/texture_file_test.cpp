// Textures written into a container file and read back through the reader: raw levels come
// back byte for byte, Vesk levels decode through the reader's codec and pass its check.

#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_vesk.h"
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_data_type_io.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_file_format.h"
#include "kovalt_max7/rt/kovalt_texture.h"
#include "kovalt_max7/rt/kovalt_texture_builder.h"
#include "kovalt_max7/rt/kovalt_vesk.h"
#include "tests/kovalt_max7/rt/container_test_support.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"
#include "tests/kovalt_max7/rt/texture_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using kovalt_test::rgba_image;

constexpr int32_t PixelDataSection = 5;

// Memory is the block handed to TextureBuilderFinish, so it has to live as long as Texture is
// used. Returning or moving the struct keeps the vector's buffer in place, whereas a copy would
// get a new buffer while Texture still pointed at the old one.
struct built_texture {
    std::vector<uint64_t> Memory;
    kovalt::texture* Texture = nullptr;
};

// The image has to be encoded before the result size is asked for, and the block has to exist
// before the finish call fills it. The name is stored on the finished texture; the callers pass
// string literals, which outlive it.
built_texture Build(kovalt::texture_builder* Builder, const rgba_image& Source, int Levels,
                    const char* Name) {
    built_texture Out;
    kovalt::TextureBuilderEncodeImage(Builder, Source.Width, Source.Height, Source.Stride, Levels,
                                      Source.Pixels.data());
    int64_t Size = kovalt::TextureBuilderResultSize(Builder);
    // Rounds the byte size up to whole 8-byte words: 13 bytes give (13 + 7) / 8 = 2 words. The
    // uint64_t elements also give the block 8-byte alignment.
    Out.Memory.resize(size_t(Size + 7) / 8);
    Out.Texture = kovalt::TextureBuilderFinish(Builder, Out.Memory.data());
    if (Out.Texture) {
        Out.Texture->FromFileName = Name;
    }
    return Out;
}

class TextureFile : public kovalt_test::leak_checked_test {};

TEST_F(TextureFile, RawAndVeskTexturesReadBackThroughTheReader) {
    rgba_image Photo = kovalt_test::LoadTestImage(kovalt_test::TestImagePath("IRRMesh/1.png"));
    // LoadTestImage reports a failed load as width 0; stopping here keeps Crop from reading rows
    // out of an empty pixel vector.
    ASSERT_GT(Photo.Width, 0);
    // A row-padded source at the target size: the raw level is converted directly.
    rgba_image Padded = kovalt_test::Crop(Photo, 301, 200, 12);
    // Source rows are 301 * 4 + 12 = 1216 bytes apart. A row of 301 two-byte pixels takes 602
    // bytes, and the stride checked after reading back is 604, the next multiple of 4.
    built_texture Raw =
        Build(kovalt::TextureBuilderBeginRaw(301, 200, kovalt::RGB565PixelLayout, 4), Padded, 1,
              "raw.png");
    built_texture Vesk = Build(kovalt::TextureBuilderBeginVesk(
                                   256, 256, 15, kovalt::VeskCodec1Flag | kovalt::VeskAlphaFlag),
                               Photo, 4, "vesk.png");
    ASSERT_NE(Raw.Texture, nullptr);
    ASSERT_NE(Vesk.Texture, nullptr);

    // The order matters: the checks below find the raw texture at index 0 and the Vesk one at
    // index 1, and the damage report names texture 1.
    kovalt::texture* Textures[2] = {Raw.Texture, Vesk.Texture};
    kovalt::file_info Root;
    kovalt::ResetObject(kovalt::FileInfoType, &Root);
    Root.FromFileName = "textures.scene";
    Root.Textures = {2, Textures};

    container_test::scratch_directory Scratch("TextureFile");
    std::string Path = (Scratch.Path / "textures.kv2").string();
    kovalt::kovalt_file_data_tree* Tree =
        kovalt::BeginFileDataTree(kovalt::FileInfoType, &Root, 6, 0);
    ASSERT_NE(Tree, nullptr);
    // Pixel arrays are assigned to their section after the tree has been begun and before it is
    // written. Levels without pixels are passed over, as they have no array to place.
    for (kovalt::texture* T : Textures) {
        for (int32_t I = 0; I < T->Images.Count; ++I) {
            const auto& Levels = T->Images.Items[I].MIPLevels;
            for (int32_t L = 0; L < Levels.Count; ++L) {
                if (Levels.Items[L].Pixels.Count > 0) {
                    kovalt::PlaceObjectInSection(Tree, Levels.Items[L].Pixels.Items,
                                                 PixelDataSection);
                }
            }
        }
    }
    kovalt::kovalt_file_builder* Builder =
        kovalt::BeginFile(8, kovalt::ExporterTypeTag, Scratch.Path.c_str(), "KovaltExport");
    ASSERT_NE(Builder, nullptr);
    // These two are EXPECT checks, so a failed write still reaches EndFileDataTree below.
    EXPECT_TRUE(kovalt::WriteFileDataTree(Tree, Builder));
    EXPECT_TRUE(kovalt::EndFileToPath(Builder, Path.c_str()));
    kovalt::EndFileDataTree(Tree);

    kovalt2::File* File = KovaltReadEntireFile(Path.c_str());
    ASSERT_NE(File, nullptr) << KovaltGetLastError();
    kovalt2::file_info* Info = KovaltGetFileInfo(File);
    ASSERT_NE(Info, nullptr);
    ASSERT_EQ(Info->TextureCount, 2);

    // Raw: every byte as written, which is the source converted without resizing.
    const kovalt2::texture* ReadRaw = Info->Textures[0];
    EXPECT_STREQ(ReadRaw->FromFileName, "raw.png");
    EXPECT_EQ(ReadRaw->Encoding, kovalt::RawTextureEncoding);
    EXPECT_EQ(ReadRaw->Width, 301);
    // In a 5-6-5 layout a shift of 11 lies just above the low 5 + 6 bits, so component 2 occupies
    // the top five.
    EXPECT_EQ(ReadRaw->Layout.ShiftForComponent[2], 11);
    ASSERT_EQ(ReadRaw->ImageCount, 1);
    ASSERT_EQ(ReadRaw->Images[0].MIPLevelCount, 1);
    const kovalt2::texture_mip_level& RawLevel = ReadRaw->Images[0].MIPLevels[0];
    EXPECT_EQ(RawLevel.Stride, 604);
    // Starts as zeros because the conversion fills 602 of each row's 604 bytes. The comparison
    // covers the last two as well, so the stored row padding has to be zero too, not the 0xA5
    // pattern that Crop puts between source rows.
    std::vector<uint8_t> Expected(604 * 200, 0);
    kovalt::ConvertPixelLayout(301, 200, kovalt::RGBA8888PixelLayout, Padded.Stride,
                               Padded.Pixels.data(), kovalt::RGB565PixelLayout, 604,
                               Expected.data());
    // The sizes must agree before memcmp runs, or it would read past the shorter buffer.
    ASSERT_EQ(RawLevel.PixelCount, int32_t(Expected.size()));
    EXPECT_EQ(0, std::memcmp(RawLevel.Pixels, Expected.data(), Expected.size()));

    // Vesk: each level decodes at its MIP size; the reader's own check agrees.
    const kovalt2::texture* ReadVesk = Info->Textures[1];
    EXPECT_EQ(ReadVesk->Encoding, kovalt::VeskTextureEncoding);
    EXPECT_EQ(ReadVesk->SubFormat, kovalt::VeskCodec1Flag | kovalt::VeskAlphaFlag);
    ASSERT_EQ(ReadVesk->Images[0].MIPLevelCount, 4);
    for (int L = 0; L < 4; ++L) {
        const kovalt2::texture_mip_level& Level = ReadVesk->Images[0].MIPLevels[L];
        std::vector<uint8_t> Rgba;
        int Width = 0, Height = 0;
        std::string Error;
        ASSERT_TRUE(kovalt2::DecodeVeskLevel(Level.Pixels, size_t(Level.PixelCount), &Rgba, &Width,
                                             &Height, &Error))
            << Error;
        // Four levels halve from the target size: 256, 128, 64 and 32.
        EXPECT_EQ(Width, 256 >> L);
        EXPECT_EQ(Height, 256 >> L);
    }
    std::vector<kovalt2::Problem> Problems;
    kovalt2::CheckVeskTextures(*Info, &Problems);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(Problems.empty()) << Problems.front().Line();

    // A damaged level is reported with its place.
    kovalt2::texture_mip_level& Level2 = ReadVesk->Images[0].MIPLevels[2];
    // Inverting all eight bits guarantees a changed byte in the loaded level. The same Problems
    // vector is passed again; it was empty after the first check, so one entry means that just
    // this level was reported.
    Level2.Pixels[0] ^= 0xFF;
    kovalt2::CheckVeskTextures(*Info, &Problems);
    ASSERT_EQ(Problems.size(), 1u);
    EXPECT_EQ(Problems[0].check, "texture 1 image 0 level 2");
    KovaltFreeFile(File);
}

} // namespace
