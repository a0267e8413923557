/*
 * Keeps an image of weighted channel sums, fills the pixels that received nothing from their
 * surroundings, and turns the sums into 8-bit pixels of four bytes. The weight is stored right
 * behind the channels, and averaging waits until conversion. FillUncastPixels grows outward from
 * the cast pixels ring by ring, with a queue threaded through the pixels themselves. It changes
 * weights as well as sums, so it belongs after the last accumulation.
 */
#include "kovalt_max7/rt/kovalt_hdr_texture.h"

#include "kovalt_max7/rt/kovalt_memory.h"

#include <cmath>
#include <cstring>

namespace kovalt {

namespace {

constexpr int32_t FillReach = 8;
constexpr float FillFalloff = 128;

// Rounds to the nearest integer and keeps it within a byte.
uint8_t ToByte(float Value) {
    // The clamp comes before the conversion because a float far outside the byte range has no
    // defined uint8_t value. Halves round away from zero, so 127.5 gives 128.
    float Rounded = std::round(Value);
    return uint8_t(Rounded <= 0 ? 0 : (Rounded >= 255 ? 255 : Rounded));
}

float InverseWeight(float Weight) {
    return Weight != 0 ? 1 / Weight : 0;
}

// First-in, first-out list linked through coordinates kept in the pixels, so it needs no memory of
// its own; -1 means no pixel. MaximumAccumulationSize must keep coordinates within int16_t.
struct fill_queue {
    accumulation_image* Image;
    int16_t HeadX = -1, HeadY = -1, TailX = -1, TailY = -1;

    void Append(int32_t X, int32_t Y, int32_t Generation) {
        accumulation_slot* Pixel = AccumulationPixel(Image, X, Y);
        PixelLink(Image, Pixel)[0] = -1;
        PixelLink(Image, Pixel)[1] = -1;
        // Marking the pixel when it is queued, not when it is filled, keeps it from being queued
        // twice, as FillPixel takes only pixels still at UntouchedPixel.
        PixelGeneration(Image, Pixel) = Generation;
        if (TailX < 0) {
            HeadX = int16_t(X);
            HeadY = int16_t(Y);
        } else {
            int16_t* Previous = PixelLink(Image, AccumulationPixel(Image, TailX, TailY));
            Previous[0] = int16_t(X);
            Previous[1] = int16_t(Y);
        }
        TailX = int16_t(X);
        TailY = int16_t(Y);
    }
};

bool HasCastNeighbour(accumulation_image* Image, int32_t X, int32_t Y) {
    for (int32_t DY = -1; DY <= 1; ++DY) {
        for (int32_t DX = -1; DX <= 1; ++DX) {
            int32_t NX = X + DX, NY = Y + DY;
            if (NX >= 0 && NY >= 0 && NX < Image->Width && NY < Image->Height &&
                PixelWeight(Image, AccumulationPixel(Image, NX, NY)) != 0) {
                return true;
            }
        }
    }
    return false;
}

// Adds the nearer neighbours' averages into the pixel and queues its untouched neighbours.
void FillPixel(fill_queue* Queue, int32_t X, int32_t Y) {
    accumulation_image* Image = Queue->Image;
    accumulation_slot* Pixel = AccumulationPixel(Image, X, Y);
    const int32_t Generation = PixelGeneration(Image, Pixel);
    // The window widens with distance from the cast area: generation 4 looks 3 pixels each way,
    // generation 9 and later 8. Spreading uses the same loop, so a queued generation must be at
    // least 2.
    const int32_t Reach = Generation - 1 < FillReach ? Generation - 1 : FillReach;
    const int32_t Sums = Image->ChannelCount + 1; // every sum and the weight
    for (int32_t DY = -Reach; DY <= Reach; ++DY) {
        for (int32_t DX = -Reach; DX <= Reach; ++DX) {
            int32_t NX = X + DX, NY = Y + DY;
            if ((DX == 0 && DY == 0) || NX < 0 || NY < 0 || NX >= Image->Width ||
                NY >= Image->Height) {
                continue;
            }
            accumulation_slot* Neighbour = AccumulationPixel(Image, NX, NY);
            float Weight = PixelWeight(Image, Neighbour);
            int32_t NeighbourGeneration = PixelGeneration(Image, Neighbour);
            // Pixels of the same generation are left out even if already filled, so the result
            // does not depend on the order within a ring.
            if (Weight > 0 && NeighbourGeneration < Generation) {
                // Dividing by the neighbour's weight lets distance alone decide its influence. One
                // step away, a sum of 6 with weight 3 adds about 1.98 and 0.99, still an average
                // of 2. At the far corner, 8 by 8, the factor is 1 - 128 / 128 = 0, so it never
                // turns negative.
                float Factor = (1 - float(DX * DX + DY * DY) / FillFalloff) / Weight;
                for (int32_t S = 0; S < Sums; ++S) {
                    Pixel[S].Value += Neighbour[S].Value * Factor;
                }
            }
            // The fill spreads to the untouched pixels next to this one.
            if (DX >= -1 && DX <= 1 && DY >= -1 && DY <= 1 &&
                NeighbourGeneration == UntouchedPixel) {
                Queue->Append(NX, NY, Generation + 1);
            }
        }
    }
}

} // namespace

accumulation_image* CreateAccumulationImage(int32_t Width, int32_t Height, int32_t ChannelCount) {
    if (Width <= 0 || Height <= 0 || ChannelCount < 0 || Width > MaximumAccumulationSize ||
        Height > MaximumAccumulationSize) {
        return nullptr;
    }
    int64_t SlotCount = int64_t(Width) * Height * (ChannelCount + 3);
    accumulation_image* Image = nullptr;
    // Both pieces come from one allocation, which is why FreeAccumulationImage releases only
    // Image.
    GroupAddPiece(&Image, sizeof(accumulation_image));
    accumulation_slot* Slots = nullptr;
    GroupAddPiece(&Slots, SlotCount * int64_t(sizeof(accumulation_slot)));
    if (!KOVALT_GROUP_ALLOCATE()) {
        return nullptr;
    }
    std::memset(static_cast<void*>(Slots), 0, size_t(SlotCount) * sizeof(accumulation_slot));
    Image->Width = Width;
    Image->Height = Height;
    Image->ChannelCount = ChannelCount;
    Image->Slots = Slots;
    return Image;
}

void FreeAccumulationImage(accumulation_image* Image) {
    KOVALT_DEALLOCATE(Image);
}

void FillUncastPixels(accumulation_image* Image) {
    fill_queue Queue{Image};
    // Queues only the first ring. No weight changes during this scan; filling here already would
    // make filled pixels pass for cast ones in HasCastNeighbour.
    for (int32_t Y = 0; Y < Image->Height; ++Y) {
        for (int32_t X = 0; X < Image->Width; ++X) {
            accumulation_slot* Pixel = AccumulationPixel(Image, X, Y);
            if (PixelWeight(Image, Pixel) != 0) {
                PixelGeneration(Image, Pixel) = CastPixel;
            } else if (HasCastNeighbour(Image, X, Y)) {
                Queue.Append(X, Y, FirstFilledPixel);
            }
        }
    }
    while (Queue.HeadX >= 0) {
        int32_t X = Queue.HeadX, Y = Queue.HeadY;
        FillPixel(&Queue, X, Y);
        // Read after FillPixel, which may have linked new pixels behind this one if it was the
        // last; read earlier, the fill would stop too soon.
        const int16_t* Next = PixelLink(Image, AccumulationPixel(Image, X, Y));
        Queue.HeadX = Next[0];
        Queue.HeadY = Next[1];
    }
}

void ConvertColourPixels(const accumulation_image* Image, uint8_t* Pixels, int32_t First) {
    for (int32_t Y = 0; Y < Image->Height; ++Y) {
        for (int32_t X = 0; X < Image->Width; ++X) {
            const accumulation_slot* Pixel = AccumulationPixel(Image, X, Y);
            float F = InverseWeight(Pixel[Image->ChannelCount].Value);
            uint8_t* Out = Pixels + (int64_t(Y) * Image->Width + X) * 4;
            for (int32_t C = 0; C < 3; ++C) {
                // Averages above 1 clip to 255, and a weight of 0 gives opaque black.
                Out[C] = ToByte(255 * F * Pixel[First + C].Value);
            }
            Out[3] = 255;
        }
    }
}

void ConvertBumpPixels(const accumulation_image* Image, uint8_t* Pixels, int32_t Slot) {
    auto Average = [&](int32_t X, int32_t Y) {
        const accumulation_slot* Pixel = AccumulationPixel(Image, X, Y);
        return InverseWeight(Pixel[Image->ChannelCount].Value) * Pixel[Slot].Value;
    };
    // The range found here is stretched to 0 to 255: between 2 and 6, a height of 3 gives 255 * 1
    // / 4, rounded to 64. Pixels of weight 0 take part as height 0.
    float Low = Average(0, 0), High = Low;
    for (int32_t Y = 0; Y < Image->Height; ++Y) {
        for (int32_t X = 0; X < Image->Width; ++X) {
            Low = std::fmin(Low, Average(X, Y));
            High = std::fmax(High, Average(X, Y));
        }
    }
    for (int32_t Y = 0; Y < Image->Height; ++Y) {
        for (int32_t X = 0; X < Image->Width; ++X) {
            // A map without relief is mid grey rather than a division by zero.
            uint8_t Grey = High > Low ? ToByte(255 * (Average(X, Y) - Low) / (High - Low)) : 128;
            uint8_t* Out = Pixels + (int64_t(Y) * Image->Width + X) * 4;
            Out[0] = Out[1] = Out[2] = Grey;
            Out[3] = 255;
        }
    }
}

void ConvertNormalPixels(const accumulation_image* Image, uint8_t* Pixels, int32_t First,
                         bool AlphaFromWeight) {
    for (int32_t Y = 0; Y < Image->Height; ++Y) {
        for (int32_t X = 0; X < Image->Width; ++X) {
            const accumulation_slot* Pixel = AccumulationPixel(Image, X, Y);
            float Weight = Pixel[Image->ChannelCount].Value;
            float N[3] = {Pixel[First].Value, Pixel[First + 1].Value, Pixel[First + 2].Value};
            // Normalizing cancels the weight, so the sums are not averaged first. A sum of (0, 0,
            // 3) becomes (0, 0, 1) and is stored as 128, 128, 255.
            if (Weight != 0) {
                float Length = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
                float Scale = Length > 0 ? 1 / Length : 0;
                for (float& C : N) {
                    C *= Scale;
                }
            }
            uint8_t* Out = Pixels + (int64_t(Y) * Image->Width + X) * 4;
            for (int32_t C = 0; C < 3; ++C) {
                Out[C] = ToByte(127.5f * (N[C] + 1));
            }
            // A weight of 0.5 gives 128. Filled pixels have a weight too, so alpha that should
            // tell cast from uncast pixels needs this conversion before FillUncastPixels.
            Out[3] = !AlphaFromWeight
                         ? 255
                         : (Weight < 0 ? 0 : (Weight > 1 ? 255 : ToByte(255 * Weight)));
        }
    }
}

} // namespace kovalt
