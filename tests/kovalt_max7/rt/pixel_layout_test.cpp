// Pixel layouts: the twelve known layouts, conversion both ways, and the row-end rule.

#include "kovalt_max7/rt/kovalt_texture.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"
#include "tests/kovalt_max7/rt/texture_test_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace kovalt;
using kovalt_test::rgba_image;

// Puts the first byte in the lowest bits, whatever the host's byte order: bytes 1F 04 read as
// 0x041F. Bytes may be at most 4, the size of the result.
uint32_t ReadLittleEndian(const uint8_t* P, int Bytes) {
    uint32_t Value = 0;
    for (int I = 0; I < Bytes; ++I) {
        Value |= uint32_t(P[I]) << (8 * I);
    }
    return Value;
}

// Narrowing keeps the top bits: 0xFF >> 3 is 31, 0x80 >> 2 is 32 and blue stays 0. The packed
// pixel is 31 | 32 << 5 = 0x041F.
TEST(PixelLayout, RGB565ExampleNarrowsAndWidensAtTheTopBits) {
    const uint8_t Source[4] = {0xFF, 0x80, 0x00, 0x7F}; // red, green, blue, alpha
    uint8_t Packed[2] = {};
    ConvertPixelLayout(1, 1, RGBA8888PixelLayout, 4, Source, RGB565PixelLayout, 2, Packed);
    uint32_t Pixel = ReadLittleEndian(Packed, 2);
    EXPECT_EQ(Pixel & 31, 31u);        // red
    EXPECT_EQ((Pixel >> 5) & 63, 32u); // green
    EXPECT_EQ((Pixel >> 11) & 31, 0u); // blue; alpha has no field

    // The starting values differ from all the expected ones, so a component the conversion failed
    // to write would show up.
    uint8_t Back[4] = {1, 2, 3, 4};
    ConvertPixelLayout(1, 1, RGB565PixelLayout, 2, Packed, RGBA8888PixelLayout, 4, Back);
    // Widening shifts back without repeating the top bits below, so full red returns as 31 << 3 =
    // 0xF8 and not 0xFF.
    EXPECT_EQ(Back[0], 0xF8);
    EXPECT_EQ(Back[1], 0x80);
    EXPECT_EQ(Back[2], 0x00);
    EXPECT_EQ(Back[3], 0x00); // the source lacks alpha
}

// Every layout, on a real photograph: the packed fields hold the top bits of each component,
// and converting back gives those bits with zero low bits (0 for an absent component).
TEST(PixelLayout, EveryLayoutConvertsBothWays) {
    rgba_image Photo = kovalt_test::LoadTestImage(kovalt_test::TestImagePath("IQM/Head.jpg"));
    ASSERT_GT(Photo.Width, 0);
    // Alpha from the photo's green channel, so that alpha fields see varied values too.
    rgba_image Image = kovalt_test::Crop(Photo, 61, 37, 8);
    for (int Y = 0; Y < Image.Height; ++Y) {
        for (int X = 0; X < Image.Width; ++X) {
            // The XOR makes alpha differ from green in each pixel, so a conversion that mixed up
            // the two would not pass unnoticed.
            Image.Row(Y)[4 * X + 3] = Image.Row(Y)[4 * X + 1] ^ 0x5A;
        }
    }
    for (const named_pixel_layout& Named : KnownPixelLayouts) {
        SCOPED_TRACE(Named.Name);
        const pixel_layout& Layout = *Named.Layout;
        int Bytes = Layout.BytesPerPixel;
        // Three spare bytes per row make the stride differ from the row's width, so code that
        // ignores the stride puts the second row in the wrong place.
        int PackedStride = Image.Width * Bytes + 3;
        // 0xEE marks bytes nobody has written; the padding check at the end of each row looks for
        // it.
        std::vector<uint8_t> Packed(size_t(PackedStride) * Image.Height, 0xEE);
        ConvertPixelLayout(Image.Width, Image.Height, RGBA8888PixelLayout, Image.Stride,
                           Image.Pixels.data(), Layout, PackedStride, Packed.data());
        rgba_image Back = kovalt_test::Crop(Image, Image.Width, Image.Height, 4);
        // Wipes the copied pixels, so the comparison below sees only what the conversion back
        // wrote.
        std::fill(Back.Pixels.begin(), Back.Pixels.end(), 0x33);
        ConvertPixelLayout(Image.Width, Image.Height, Layout, PackedStride, Packed.data(),
                           RGBA8888PixelLayout, Back.Stride, Back.Pixels.data());
        for (int Y = 0; Y < Image.Height; ++Y) {
            for (int X = 0; X < Image.Width; ++X) {
                uint32_t Pixel =
                    ReadLittleEndian(&Packed[size_t(Y) * PackedStride + X * Bytes], Bytes);
                uint32_t Fields = 0;
                for (int C = 0; C < 4; ++C) {
                    int Bits = Layout.BitsForComponent[C];
                    uint8_t Original = Image.Row(Y)[4 * X + C];
                    // Clears the bits the field cannot hold. With 5 bits, 0xB7 >> 3 is 22, and 22
                    // << 3 gives 0xB0.
                    uint8_t Kept = Bits ? uint8_t(Original >> (8 - Bits) << (8 - Bits)) : 0;
                    ASSERT_EQ(Back.Row(Y)[4 * X + C], Kept) << "x " << X << " y " << Y;
                    if (Bits) {
                        uint32_t Field =
                            (Pixel >> Layout.ShiftForComponent[C]) & ((1u << Bits) - 1);
                        ASSERT_EQ(Field, uint32_t(Original >> (8 - Bits)));
                        // Collects the bits that belong to some field; whatever lies outside this
                        // mask must be zero in the packed pixel.
                        Fields |= ((1u << Bits) - 1) << Layout.ShiftForComponent[C];
                    }
                }
                // Bits outside every field are zero.
                ASSERT_EQ(Pixel & ~Fields, 0u);
            }
            // The padding after each packed row is left alone.
            for (int P = Image.Width * Bytes; P < PackedStride; ++P) {
                ASSERT_EQ(Packed[size_t(Y) * PackedStride + P], 0xEE);
            }
        }
    }
}

// A row that ends right before an inaccessible page: any read or write past the row's end
// faults.
class guarded_row {
public:
    // Maps two pages and closes the second. Bytes must not exceed one page, or Data would start
    // before the mapping.
    explicit guarded_row(size_t Bytes) {
        PageSize = size_t(sysconf(_SC_PAGESIZE));
        Mapping = static_cast<uint8_t*>(mmap(nullptr, 2 * PageSize, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(Mapping + PageSize, PageSize, PROT_NONE);
        // Places the row so that its last byte is the last of the open page: with 4096-byte pages,
        // a 20-byte row starts at offset 4076. Data therefore has no particular alignment.
        Data = Mapping + PageSize - Bytes;
    }
    ~guarded_row() { munmap(Mapping, 2 * PageSize); }
    uint8_t* Data;

private:
    size_t PageSize;
    uint8_t* Mapping;
};

// Tries each pair of layouts at widths 1 to 5. An access beyond a row's end does not fail an
// expectation but stops the test program with a fault, and the trace names the pair only for
// ordinary failures.
TEST(PixelLayout, NoAccessPastTheEndOfARow) {
    const uint8_t Colours[4 * 5] = {10,  20,  30,  40,  50,  60,  70,  80,  90,  100,
                                    110, 120, 130, 140, 150, 160, 170, 180, 190, 200};
    for (const named_pixel_layout& From : KnownPixelLayouts) {
        for (const named_pixel_layout& To : KnownPixelLayouts) {
            for (int Width = 1; Width <= 5; ++Width) {
                SCOPED_TRACE(std::string(From.Name) + " to " + To.Name);
                int InBytes = From.Layout->BytesPerPixel, OutBytes = To.Layout->BytesPerPixel;
                guarded_row Source(size_t(Width) * InBytes), Dest(size_t(Width) * OutBytes);
                // Filling the source in its own layout is also a guarded write, so packing from
                // RGBA8888 is covered as well.
                ConvertPixelLayout(Width, 1, RGBA8888PixelLayout, 4 * Width, Colours, *From.Layout,
                                   Width * InBytes, Source.Data);
                ConvertPixelLayout(Width, 1, *From.Layout, Width * InBytes, Source.Data, *To.Layout,
                                   Width * OutBytes, Dest.Data);
                // The last pixel came through whole.
                uint8_t Expected[4] = {}, Got[4] = {};
                // Reads the last source pixel back as RGBA8888, which shows what the first layout
                // kept of the colour.
                ConvertPixelLayout(1, 1, *From.Layout, InBytes, Source.Data + (Width - 1) * InBytes,
                                   RGBA8888PixelLayout, 4, Expected);
                ConvertPixelLayout(1, 1, *To.Layout, OutBytes, Dest.Data + (Width - 1) * OutBytes,
                                   RGBA8888PixelLayout, 4, Got);
                for (int C = 0; C < 4; ++C) {
                    int Bits = To.Layout->BitsForComponent[C];
                    // The second layout can only drop more low bits. For 5 bits the mask is 0xFF
                    // << 3, cut to a byte, 0xF8; an absent component must come back as 0.
                    int Mask = Bits ? (0xFF << (8 - Bits)) & 0xFF : 0;
                    EXPECT_EQ(Got[C], Expected[C] & Mask);
                }
            }
        }
    }
}

TEST(PixelLayout, UnusableLayoutIsReportedAndNothingWritten) {
    kovalt_test::log_capture Log;
    // The fields are ordinary 8-bit ones within 32 bits; the 8 bytes per pixel are what sets this
    // layout apart.
    pixel_layout Wide = {8, {0, 8, 16, 24}, {8, 8, 8, 8}};
    uint8_t Source[8] = {1, 2, 3, 4, 5, 6, 7, 8}, Dest[8] = {};
    ConvertPixelLayout(1, 1, Wide, 8, Source, RGBA8888PixelLayout, 4, Dest);
    ASSERT_EQ(Log.Messages.size(), 1u);
    EXPECT_EQ(Log.Messages[0].Category, LogCategoryTexture);
    // The source starts with 1, so a copied first byte would be seen here.
    EXPECT_EQ(Dest[0], 0);
}

TEST(PixelLayout, S3TCLevelSizes) {
    EXPECT_EQ(S3TCLevelSize(S3TCRGB555, 256, 256), 32768);
    // Small levels follow the pixel count and are not rounded up to whole 4x4 blocks: 2 * 2 pixels
    // at half a byte make 2 bytes. The two alpha formats take one byte per pixel, so 8 * 4 gives
    // 32.
    EXPECT_EQ(S3TCLevelSize(S3TCRGBA5551, 2, 2), 2);
    EXPECT_EQ(S3TCLevelSize(S3TCExplicitAlpha, 8, 4), 32);
    EXPECT_EQ(S3TCLevelSize(S3TCInterpolatedAlpha, 1, 1), 1);
    // Created after the valid calls, so the single message counted below belongs to the unknown
    // format 9, which reports size 0.
    kovalt_test::log_capture Log;
    EXPECT_EQ(S3TCLevelSize(9, 256, 256), 0);
    ASSERT_EQ(Log.Messages.size(), 1u);
    EXPECT_NE(Log.Messages[0].Text.find("Unrecognized S3TC texture format (9)"), std::string::npos);
}

TEST(PixelLayout, EnumerationNames) {
    EXPECT_STREQ(TextureTypeName(0), "Color map");
    EXPECT_STREQ(TextureEncodingName(3), "Vesk texture format");
    EXPECT_STREQ(S3TCSubFormatName(3), "S3TC RGBA8888, interpolated alpha (DXT4/5)");
    // This value has no name, so code that prints the result has to allow for null.
    EXPECT_EQ(S3TCSubFormatName(S3TCBestAlpha), nullptr);
}

} // namespace
