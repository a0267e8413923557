#pragma once
// The accumulation image of the casting tools: per pixel, c weighted sums of floats, the summed
// weight, and the link and generation of the fill that gives uncast pixels the values of their
// cast neighbours; and the conversions of the sums into 8-bit RGBA8888 pixels.

#include <cstdint>

namespace kovalt {

// One 32-bit slot of a pixel.
union accumulation_slot {
    float Value;     // sums and the weight
    int32_t Integer; // the fill generation
    int16_t Link[2]; // the fill queue: the next pixel's column and row, (-1, -1) at the end
};
static_assert(sizeof(accumulation_slot) == 4);

// Fill generations.
enum : int32_t {
    UntouchedPixel = 0,
    CastPixel = 1,
    FirstFilledPixel = 2,
};

// Rows and columns are kept in 16 bits by the fill queue.
constexpr int32_t MaximumAccumulationSize = 32767;

struct accumulation_image {
    int32_t Width;
    int32_t Height;
    int32_t ChannelCount;     // c
    accumulation_slot* Slots; // Width x Height pixels of c + 3 slots, top row first
};

// All slots zero. Null when the sizes are not positive, exceed MaximumAccumulationSize, or the
// memory cannot be had.
accumulation_image* CreateAccumulationImage(int32_t Width, int32_t Height, int32_t ChannelCount);
void FreeAccumulationImage(accumulation_image* Image); // null is ignored

inline accumulation_slot* AccumulationPixel(accumulation_image* Image, int32_t Column,
                                            int32_t Row) {
    return Image->Slots + (int64_t(Row) * Image->Width + Column) * int64_t(Image->ChannelCount + 3);
}
inline const accumulation_slot* AccumulationPixel(const accumulation_image* Image, int32_t Column,
                                                  int32_t Row) {
    return Image->Slots + (int64_t(Row) * Image->Width + Column) * int64_t(Image->ChannelCount + 3);
}
inline float& PixelWeight(accumulation_image* Image, accumulation_slot* Pixel) {
    return Pixel[Image->ChannelCount].Value;
}
inline int16_t* PixelLink(accumulation_image* Image, accumulation_slot* Pixel) {
    return Pixel[Image->ChannelCount + 1].Link;
}
inline int32_t& PixelGeneration(accumulation_image* Image, accumulation_slot* Pixel) {
    return Pixel[Image->ChannelCount + 2].Integer;
}

// Gives every pixel connected to a cast pixel the falloff-weighted mean of the nearer pixels'
// averages, looking at most 8 pixels away.
void FillUncastPixels(accumulation_image* Image);

// Each writes Width x Height RGBA8888 pixels (4 bytes each, red first) into Pixels.
// Colour: the averages of slots First .. First + 2, alpha 255.
void ConvertColourPixels(const accumulation_image* Image, uint8_t* Pixels, int32_t First);
// Bump: the averages of slot Slot stretched to the whole grey range (mid grey when all equal).
void ConvertBumpPixels(const accumulation_image* Image, uint8_t* Pixels, int32_t Slot);
// Normal: the direction of slots First .. First + 2 mapped to 0 .. 255 (a zero sum gives the
// middle value); alpha 255, or the weight when AlphaFromWeight.
void ConvertNormalPixels(const accumulation_image* Image, uint8_t* Pixels, int32_t First,
                         bool AlphaFromWeight);

} // namespace kovalt
