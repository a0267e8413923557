/*
 * Checks texture maps by rendering them into 16-bit-per-channel bitmaps, first from an image on
 * disk and then from computed patterns. A test gets its target from MakeBitmap, lets a map draw
 * into it with RenderBitmap and compares single pixels with known values. The caller gives these
 * bitmaps back through DeleteThis, and the first test compares the manager's live count before and
 * after.
 */
#include "host/scene/scene.h"
#include "host/sdk/max.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {
// The example's skin texture: pixel (x, y) is (200 - y, 160 - y / 2, 120 + (x % 16) * 2).
const fs::path kSkin = fs::path(KOVALT_SOURCE_DIR) / "examples" / "textures" / "hero_d.png";

// Multiplying by 257 widens 8 bits to 16, so 255 becomes 65535. Pixel (3, 5) gives red 195 * 257 =
// 50115, green 158 * 257 = 40606 and blue 126 * 257 = 32382.
BMM_Color_64 Expected(int x, int y) {
    return {WORD((200 - y) * 257), WORD((160 - y / 2) * 257), WORD((120 + (x % 16) * 2) * 257),
            65535};
}

Bitmap* MakeBitmap(int w, int h) {
    BitmapInfo bi;
    bi.SetWidth(w);
    bi.SetHeight(h);
    bi.SetType(BMM_TRUE_64);
    bi.SetFlags(MAP_HAS_ALPHA);
    return TheManager->Create(&bi);
}
} // namespace

TEST(HostBitmaps, BitmapMapsLoadTheirFileAndRenderIt) {
    int live = TheManager->LiveBitmaps();
    {
        // The enclosing block destroys tex before the live count is read again.
        BitmapTex tex("skin");
        tex.SetMapName(kSkin.c_str());
        Bitmap* image = tex.GetBitmap();
        ASSERT_NE(image, nullptr) << tex.LoadError();
        EXPECT_EQ(image->Width(), 64);
        EXPECT_EQ(image->Height(), 64);
        EXPECT_FALSE(image->HasAlpha());

        Bitmap* same = MakeBitmap(64, 64);
        tex.RenderBitmap(0, same, 1.0f, TRUE);
        BMM_Color_64 row[64];
        ASSERT_EQ(same->GetLinearPixels(0, 5, 64, row), 64);
        EXPECT_EQ(row[3], Expected(3, 5));
        EXPECT_EQ(row[63], Expected(63, 5));
        EXPECT_EQ(same->GetLinearPixels(60, 5, 64, row), 4); // clipped to the row
        EXPECT_EQ(same->GetLinearPixels(0, 64, 1, row), 0);
        same->DeleteThis();

        Bitmap* half = MakeBitmap(32, 32);
        tex.RenderBitmap(0, half, 1.0f, FALSE);
        EXPECT_EQ(half->Pixel(7, 9), Expected(14, 18)); // nearest source pixel
        tex.SetAlphaSource(ALPHA_RGB);
        tex.RenderBitmap(0, half, 1.0f, FALSE);
        BMM_Color_64 p = half->Pixel(7, 9);
        // Source pixel (14, 18) is 182, 151, 148 in 8-bit terms, so alpha is 481 * 257 / 3 =
        // 41205. The sum exceeds 16 bits, so it is narrowed only after the division.
        EXPECT_EQ(p.a, WORD((unsigned(p.r) + p.g + p.b) / 3));
        half->DeleteThis();

        tex.SetMapName("/no/such/image.png");
        EXPECT_EQ(tex.GetBitmap(), nullptr);
        EXPECT_FALSE(tex.LoadError().empty());
    }
    EXPECT_EQ(TheManager->LiveBitmaps(), live); // the map released its image
}

TEST(HostBitmaps, ProceduralMapsRenderWithoutFiles) {
    CheckerTex checker;
    checker.SetColor(0, AColor(1, 0, 0, 1));
    checker.SetColor(1, AColor(0, 0, 1, 1));
    Bitmap* bm = MakeBitmap(256, 256);
    checker.RenderBitmap(0, bm);
    // Row 0 is the top (v near 1): the top-left quarter is cell (0, 1), colour 1.
    EXPECT_EQ(bm->Pixel(10, 10), (BMM_Color_64{0, 0, 65535, 65535}));
    // Each cell is 128 pixels wide: (10, 200) falls in cell (0, 0), colour 0, and (200, 200) in
    // cell (1, 0), colour 1.
    EXPECT_EQ(bm->Pixel(10, 200), (BMM_Color_64{65535, 0, 0, 65535}));
    EXPECT_EQ(bm->Pixel(200, 200), (BMM_Color_64{0, 0, 65535, 65535}));
    SolidColorTex solid("c", AColor(0.5f, 0.25f, 1.0f, 0.0f));
    solid.RenderBitmap(0, bm);
    // 0.5 * 65535 = 32767.5 rounds up to 32768. The colour survives an alpha of 0, so it is not
    // premultiplied.
    EXPECT_EQ(bm->Pixel(100, 100), (BMM_Color_64{32768, 16384, 65535, 0}));
    bm->DeleteThis();
    // Placement: tiling twice repeats the checker within the same texture space.
    Matrix3 uv;
    checker.Placement().uTiling = 2;
    checker.GetUVTransform(uv);
    // Scaling is about the origin; about the centre, u would stay at 0.5.
    EXPECT_TRUE((Point3(0.5f, 0.5f, 0) * uv).Equals(Point3(1.0f, 0.5f, 0)));
}
