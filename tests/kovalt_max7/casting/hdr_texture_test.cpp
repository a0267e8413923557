// The accumulation image: the fill of uncast pixels and the conversions into 8-bit pixels.

#include "kovalt_max7/rt/kovalt_hdr_texture.h"
#include "tests/kovalt_max7/casting/casting_test_support.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kovalt;

namespace {

// Lets unique_ptr give images back through FreeAccumulationImage, also when a failed ASSERT leaves
// the test early. unique_ptr skips the deleter for null, so a refused creation needs no special
// care.
struct image_deleter {
    void operator()(accumulation_image* Image) const { FreeAccumulationImage(Image); }
};
using image_ptr = std::unique_ptr<accumulation_image, image_deleter>;

image_ptr MakeImage(int32_t W, int32_t H, int32_t C) {
    return image_ptr(CreateAccumulationImage(W, H, C));
}

// Adds a sample of the given colour and weight to a pixel.
void Cast(accumulation_image* Image, int32_t X, int32_t Y, float Weight,
          std::initializer_list<float> Values) {
    // The slots hold sums of weight times value, with the total weight kept apart; dividing the
    // two gives the mean. Values go into slots 0, 1, 2 and so on without a bounds check, so the
    // list must not be longer than the image's channel count.
    accumulation_slot* Pixel = AccumulationPixel(Image, X, Y);
    int32_t S = 0;
    for (float V : Values) {
        Pixel[S++].Value += Weight * V;
    }
    PixelWeight(Image, Pixel) += Weight;
}

// Undoes the weighting done by Cast. The pixel must have been cast or filled: a weight of 0 would
// give 0 / 0, a NaN that equals nothing.
float Average(accumulation_image* Image, int32_t X, int32_t Y, int32_t Slot) {
    accumulation_slot* Pixel = AccumulationPixel(Image, X, Y);
    return Pixel[Slot].Value / PixelWeight(Image, Pixel);
}

std::vector<uint8_t> Colour(const accumulation_image* Image, int32_t First) {
    std::vector<uint8_t> Pixels(size_t(Image->Width) * Image->Height * 4);
    ConvertColourPixels(Image, Pixels.data(), First);
    return Pixels;
}

TEST(accumulation_image, CreationZeroesAndRefusesWhatTheQueueCannotAddress) {
    image_ptr Image = MakeImage(4, 3, 5);
    ASSERT_TRUE(Image);
    // Eight slots per pixel are checked although five channels were asked for, so the slots beyond
    // the channels must be zero too.
    for (int64_t I = 0; I < 4 * 3 * 8; ++I) {
        EXPECT_EQ(Image->Slots[I].Integer, 0);
    }
    EXPECT_FALSE(MakeImage(0, 3, 3));
    EXPECT_FALSE(MakeImage(MaximumAccumulationSize + 1, 1, 3));
}

TEST(accumulation_image, LonePixelsNeedNoFillAndTheCentreFillsItsNeighbours) {
    image_ptr One = MakeImage(1, 1, 3);
    Cast(One.get(), 0, 0, 0.5f, {0.2f, 0.4f, 1.0f});
    FillUncastPixels(One.get());
    // The weight cancels out: 0.2 * 255 = 51 and 0.4 * 255 = 102. Alpha is 255 although the weight
    // is only 0.5.
    EXPECT_EQ(Colour(One.get(), 0), (std::vector<uint8_t>{51, 102, 255, 255}));

    image_ptr Nine = MakeImage(3, 3, 3);
    Cast(Nine.get(), 1, 1, 0.7f, {0.2f, 0.4f, 1.0f});
    FillUncastPixels(Nine.get());
    std::vector<uint8_t> Pixels = Colour(Nine.get(), 0);
    // P counts row by row, so X is P % 3, Y is P / 3 and 4 is the centre. The other eight all
    // touch it, corners included, and so belong to the first filled generation.
    for (int P = 0; P < 9; ++P) {
        EXPECT_EQ(Pixels[size_t(P) * 4 + 0], 51) << P;
        EXPECT_EQ(Pixels[size_t(P) * 4 + 1], 102) << P;
        EXPECT_EQ(Pixels[size_t(P) * 4 + 2], 255) << P;
        int32_t Generation =
            PixelGeneration(Nine.get(), AccumulationPixel(Nine.get(), P % 3, P / 3));
        EXPECT_EQ(Generation, P == 4 ? CastPixel : FirstFilledPixel);
    }
}

TEST(accumulation_image, FillTakesFalloffWeightedMeansOfNearerPixels) {
    // 1 at the left end, 0 (with twice the weight) at the right end.
    image_ptr Row = MakeImage(5, 1, 1);
    Cast(Row.get(), 0, 0, 1, {1});
    Cast(Row.get(), 4, 0, 2, {0});
    FillUncastPixels(Row.get());
    // Exactly 1 and 0: the opposite end, three pixels away, must not leak into a pixel that lies
    // next to its own end.
    EXPECT_FLOAT_EQ(Average(Row.get(), 1, 0, 0), 1);
    EXPECT_FLOAT_EQ(Average(Row.get(), 3, 0, 0), 0);
    // The middle one sees both ends (1 - 4/128) and both neighbours (1 - 1/128), evenly.
    EXPECT_FLOAT_EQ(Average(Row.get(), 2, 0, 0), 0.5f);
    // Half of this weight comes from the left, with mean 1, and half from the right, with mean 0.
    // The cast weight 2 of the right end must not count, or the average would drop below 0.5.
    EXPECT_FLOAT_EQ(PixelWeight(Row.get(), AccumulationPixel(Row.get(), 2, 0)),
                    2 * (124.0f + 127.0f) / 128);
    EXPECT_EQ(PixelGeneration(Row.get(), AccumulationPixel(Row.get(), 2, 0)), 3);
}

TEST(accumulation_image, FillReachesEveryPixelLookingAtMostEightAway) {
    image_ptr Row = MakeImage(40, 2, 3);
    Cast(Row.get(), 0, 0, 1, {0.5f, 0.25f, 1});
    FillUncastPixels(Row.get());
    for (int32_t X = 0; X < 40; ++X) {
        for (int32_t Y = 0; Y < 2; ++Y) {
            // A weighted mean of equal values is that value, so the one cast colour must arrive
            // unchanged however many fills lie between.
            EXPECT_FLOAT_EQ(Average(Row.get(), X, Y, 1), 0.25f) << X;
        }
    }
    // The generation grows by one per pixel of distance: 3 at distance 2 in the test above, 40 at
    // distance 39.
    EXPECT_EQ(PixelGeneration(Row.get(), AccumulationPixel(Row.get(), 39, 0)), 40);
    // Nothing cast: nothing filled.
    image_ptr Empty = MakeImage(4, 4, 3);
    FillUncastPixels(Empty.get());
    EXPECT_EQ(PixelWeight(Empty.get(), AccumulationPixel(Empty.get(), 2, 2)), 0);
}

TEST(accumulation_image, Conversions) {
    image_ptr Image = MakeImage(4, 1, 3);
    Cast(Image.get(), 0, 0, 2, {0, 0, 3});      // normal +z, weight above 1
    Cast(Image.get(), 1, 0, 0.25f, {-1, 0, 0}); // normal -x, weight 0.25
    Cast(Image.get(), 2, 0, 1, {0, 0, 0});      // weight but no direction
    std::vector<uint8_t> Normal(16);
    // Components map from -1..1 to 0..255 with 0 at 128, after scaling to unit length: (0, 0, 3)
    // gives 255 on z. The flag puts the weight into alpha, capped at 255, so 0.25 becomes 64 and
    // the uncast pixel 0.
    ConvertNormalPixels(Image.get(), Normal.data(), 0, true);
    EXPECT_EQ(Normal, (std::vector<uint8_t>{128, 128, 255, 255, 0, 128, 128, 64, 128, 128, 128, 255,
                                            128, 128, 128, 0}));
    ConvertNormalPixels(Image.get(), Normal.data(), 0, false);
    EXPECT_EQ(Normal[7], 255);
    // Bump: stretched from the smallest to the largest average, uncast pixels counting as 0.
    std::vector<uint8_t> Bump(16);
    // Slot 2 averages 3, 0 and 0, and the uncast pixel counts as 0, so 3 maps to 255 and the rest
    // to 0.
    ConvertBumpPixels(Image.get(), Bump.data(), 2);
    EXPECT_EQ(Bump,
              (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    ConvertBumpPixels(Image.get(), Bump.data(), 1); // all equal: mid grey
    EXPECT_EQ(Bump[0], 128);
    EXPECT_EQ(Bump[12], 128);
}

} // namespace
