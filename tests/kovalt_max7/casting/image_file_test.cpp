// The image file writers, checked in the readers artists use: every kind, with and without
// alpha, for odd widths, must read back as exactly the pixels written.

#include "kovalt_max7/rt/kovalt_texture.h"
#include "kovalt_max7/shared/kovalt_image_file.h"
#include "tests/kovalt_max7/casting/casting_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kovalt;
using casting_test::scratch_folder;

namespace {

// Distinct values in every channel of every pixel, so swapped channels, shifted rows and
// flipped images all show.
std::vector<uint8_t> PatternPixels(int Width, int Height) {
    std::vector<uint8_t> Pixels(size_t(Width) * Height * 4);
    for (int Y = 0; Y < Height; ++Y) {
        for (int X = 0; X < Width; ++X) {
            uint8_t* P = &Pixels[(size_t(Y) * Width + X) * 4];
            P[0] = uint8_t(10 + 40 * X + Y);
            P[1] = uint8_t(20 + 7 * Y + X);
            P[2] = uint8_t(200 - 13 * X - 3 * Y);
            P[3] = uint8_t(30 + 50 * Y + 9 * X);
        }
    }
    return Pixels;
}

// What a reader must return: the pattern, with opaque alpha when the file has none.
std::string Expected(const std::vector<uint8_t>& Pixels, bool Alpha) {
    std::string Out(Pixels.begin(), Pixels.end());
    for (size_t I = 3; !Alpha && I < Out.size(); I += 4) {
        Out[I] = char(255);
    }
    return Out;
}

// tiff2rgba renders through premultiplied alpha, which rounds the colours of translucent
// pixels: compare what is seen, alpha exactly and colour times alpha to within a step.
bool SamePremultiplied(const std::string& Got, const std::string& Want) {
    if (Got.size() != Want.size()) {
        return false;
    }
    for (size_t I = 0; I < Got.size(); I += 4) {
        int Alpha = uint8_t(Want[I + 3]);
        if (uint8_t(Got[I + 3]) != Alpha) {
            return false;
        }
        for (size_t C = 0; C < 3; ++C) {
            int Difference = (int(uint8_t(Got[I + C])) - int(uint8_t(Want[I + C]))) * Alpha;
            if (Difference > 255 || Difference < -255) {
                return false;
            }
        }
    }
    return true;
}

std::string FileBytes(const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

struct image_case {
    const char* Extension;
    bool Alpha;
};

class image_file_readers : public ::testing::TestWithParam<image_case> {};

TEST_P(image_file_readers, OddSizesReadBackExactly) {
    const image_case Case = GetParam();
    scratch_folder Folder;
    const pixel_layout& Layout = Case.Alpha ? BGRA8888PixelLayout : BGR888PixelLayout;
    const int Sizes[][2] = {{1, 1}, {3, 2}, {5, 3}, {3, 7}, {8, 5}};
    for (const auto& Size : Sizes) {
        const int W = Size[0], H = Size[1];
        SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H));
        std::vector<uint8_t> Pixels = PatternPixels(W, H);
        std::string Name = Folder / ("image." + std::string(Case.Extension));
        ASSERT_TRUE(
            WriteImageFile(Name.c_str(), W, H, RGBA8888PixelLayout, W * 4, Pixels.data(), Layout));
        const std::string Want = Expected(Pixels, Case.Alpha);
        EXPECT_EQ(casting_test::ReadWithImageMagick(Name), Want) << "ImageMagick";
        EXPECT_EQ(casting_test::ReadWithPillow(Name), Want) << "Pillow";
        casting_test::command_run Identify = casting_test::RunCommand("identify '" + Name + "'");
        EXPECT_EQ(Identify.Code, 0);
        EXPECT_NE(Identify.Out.find(std::to_string(W) + "x" + std::to_string(H)), std::string::npos)
            << Identify.Out;
        if (std::string(Case.Extension) == "tif") {
            casting_test::command_run Info = casting_test::RunCommand("tiffinfo '" + Name + "'");
            EXPECT_EQ(Info.Code, 0);
            EXPECT_EQ(Info.Err, "");
            EXPECT_NE(Info.Out.find("Bits/Sample: 8"), std::string::npos) << Info.Out;
            EXPECT_TRUE(SamePremultiplied(casting_test::ReadWithLibTIFF(Name), Want))
                << "tiff2rgba";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, image_file_readers,
                         ::testing::Values(image_case{"bmp", false}, image_case{"bmp", true},
                                           image_case{"tga", false}, image_case{"tga", true},
                                           image_case{"dds", false}, image_case{"dds", true},
                                           image_case{"tif", false}, image_case{"tif", true}),
                         [](const auto& Info) {
                             return std::string(Info.param.Extension) +
                                    (Info.param.Alpha ? "_alpha" : "_opaque");
                         });

TEST(image_file, ExtensionChoosesTheKindInAnyCase) {
    const std::pair<const char*, image_file_kind> Cases[] = {
        {"a.bmp", BMPImageFile},     {"a.BMP", BMPImageFile},  {"a.DdS", DDSImageFile},
        {"a.tif", TIFImageFile},     {"a.tga", TGAImageFile},  {"a.r32", TGAImageFile},
        {"a.R32", TGAImageFile},     {"a.png", TGAImageFile},  {"noextension", TGAImageFile},
        {"a.tif.bmp", BMPImageFile}, {"a.tiff", TGAImageFile},
    };
    for (const auto& [Name, Kind] : Cases) {
        EXPECT_EQ(ImageFileKindOfName(Name), Kind) << Name;
    }
}

TEST(image_file, RowsArePaddedForBMPAndNotForTGA) {
    scratch_folder Folder;
    std::vector<uint8_t> Pixels = PatternPixels(3, 2);
    std::string BMP = Folder / "a.bmp", TGA = Folder / "a.r32";
    ASSERT_TRUE(WriteImageFile(BMP.c_str(), 3, 2, RGBA8888PixelLayout, 12, Pixels.data(),
                               BGR888PixelLayout));
    ASSERT_TRUE(WriteImageFile(TGA.c_str(), 3, 2, RGBA8888PixelLayout, 12, Pixels.data(),
                               BGR888PixelLayout));
    EXPECT_EQ(FileBytes(BMP).size(), size_t(58 + 12 * 2));
    EXPECT_EQ(FileBytes(TGA).size(), size_t(18 + 9 * 2));
    EXPECT_EQ(FileBytes(TGA)[2], 2); // an .r32 name is written as a true-colour TGA
}

TEST(image_file, FailedWriteLeavesTheOldFileAndNoTemporary) {
    scratch_folder Folder;
    std::string Name = Folder / "keep.tga";
    std::ofstream(Name) << "the artist's file";
    std::vector<uint8_t> Pixels = PatternPixels(2, 2);
    kovalt_test::log_capture Capture;
    // Zero height cannot be written: the old file stays as it was.
    EXPECT_FALSE(WriteImageFile(Name.c_str(), 2, 0, RGBA8888PixelLayout, 8, Pixels.data(),
                                BGR888PixelLayout));
    EXPECT_EQ(FileBytes(Name), "the artist's file");
    // A folder that does not exist: reported, nothing written.
    std::string Missing = Folder / "missing/out.bmp";
    EXPECT_FALSE(WriteImageFile(Missing.c_str(), 2, 2, RGBA8888PixelLayout, 8, Pixels.data(),
                                BGR888PixelLayout));
    EXPECT_TRUE(Capture.Contains("Unable to write bitmap to \"" + Missing + "\""));
    // A good write replaces the file and leaves nothing else in the folder.
    ASSERT_TRUE(WriteImageFile(Name.c_str(), 2, 2, RGBA8888PixelLayout, 8, Pixels.data(),
                               BGR888PixelLayout));
    int Entries = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder.Path)) {
        ++Entries;
        EXPECT_EQ(Entry.path().filename(), "keep.tga");
    }
    EXPECT_EQ(Entries, 1);
    EXPECT_EQ(FileBytes(Name).size(), size_t(18 + 2 * 2 * 3));
}

// The temporary carries the writer's pid, so that a later write can tell what a killed run left
// beside the image from what a live one is writing.
TEST(image_file, LeftoversOfDeadWritersAreRemovedAndLiveOnesKept) {
    scratch_folder Folder;
    std::string Name = Folder / "cast.tga";
    pid_t Child = fork();
    if (Child == 0) {
        _exit(0);
    }
    ASSERT_GT(Child, 0);
    waitpid(Child, nullptr, 0); // a pid that no longer lives
    std::string Dead = Folder / (".cast.tga." + std::to_string(Child) + ".a1b2c3");
    std::string Live = Folder / (".cast.tga." + std::to_string(getppid()) + ".d4e5f6");
    std::ofstream(Dead) << "half an image";
    std::ofstream(Live) << "being written";
    std::vector<uint8_t> Pixels = PatternPixels(3, 3);
    ASSERT_TRUE(WriteImageFile(Name.c_str(), 3, 3, RGBA8888PixelLayout, 12, Pixels.data(),
                               BGR888PixelLayout));
    EXPECT_FALSE(std::filesystem::exists(Dead));
    EXPECT_TRUE(std::filesystem::exists(Live));
    EXPECT_EQ(FileBytes(Name).size(), size_t(18 + 3 * 3 * 3));
}

TEST(image_file, ReplacedFileKeepsItsPermissions) {
    scratch_folder Folder;
    std::string Name = Folder / "shared.bmp";
    std::ofstream(Name) << "x";
    chmod(Name.c_str(), 0640);
    std::vector<uint8_t> Pixels = PatternPixels(1, 1);
    ASSERT_TRUE(WriteImageFile(Name.c_str(), 1, 1, RGBA8888PixelLayout, 4, Pixels.data(),
                               BGR888PixelLayout));
    struct stat Status;
    ASSERT_EQ(stat(Name.c_str(), &Status), 0);
    EXPECT_EQ(Status.st_mode & 0777, 0640u);
}

} // namespace
