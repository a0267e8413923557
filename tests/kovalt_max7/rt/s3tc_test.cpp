// The S3TC encoders: block cases, a plain model of the colour search, decoding beside
// libsquish, quality on real photographs, and the best-alpha choice.

#include "kovalt_max7/rt/kovalt_image_operations.h"
#include "tests/kovalt_max7/rt/s3tc_test_decoder.h"
#include "tests/kovalt_max7/rt/texture_test_support.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace kovalt;
using kovalt_test::rgba_image;
using kovalt_test::S3TCKind;

// Assembles the value byte by byte, low byte first, so the result is the same on any host byte
// order and P needs no alignment.
uint32_t Read16(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8;
}
// The lower half comes first as well: bytes 10 32 54 76 (hex) read as 0x76543210. For a block's
// indices this puts pixel 0 in the lowest two bits.
uint32_t Read32(const uint8_t* P) {
    return Read16(P) | Read16(P + 2) << 16;
}

struct block {
    uint8_t Pixels[64]; // 4 x 4 RGBA8888, stride 16
};

// Fills all 16 pixels alike, opaque unless A is given. Tests start from this and then overwrite
// single bytes, such as the alphas at offset 4 * I + 3.
block Uniform(uint8_t R, uint8_t G, uint8_t B, uint8_t A = 255) {
    block Out;
    for (int I = 0; I < 16; ++I) {
        Out.Pixels[4 * I] = R;
        Out.Pixels[4 * I + 1] = G;
        Out.Pixels[4 * I + 2] = B;
        Out.Pixels[4 * I + 3] = A;
    }
    return Out;
}

// Covers the case of one colour left after quantising. 0xF8, 0x10, 0x08 become 31, 4, 1 by
// dropping 3, 2 and 3 low bits, so colour0 is 0xF881. Colour1 is 0, which keeps colour0 the larger
// one, and every index is code 0.
TEST(S3TCBlock, SingleColourAndBlack) {
    uint8_t Out[8];
    block Red = Uniform(0xF8, 0x10, 0x08);
    EXPECT_EQ(EncodeColourBlock(Red.Pixels, 16, Out), 0);
    EXPECT_EQ(Read16(Out), (31u << 11) | (4u << 5) | 1u);
    EXPECT_EQ(Read16(Out + 2), 0u);
    EXPECT_EQ(Read32(Out + 4), 0u);

    // Near-black quantises to 0: white and black endpoints, every pixel on black.
    block Black = Uniform(7, 3, 7);
    // The returned error is measured after quantising: 7, 3, 7 decodes as 0, 0, 0 and still counts
    // as 0. Indices of 0x55555555 are code 1 in all sixteen two-bit fields, which selects colour1,
    // the black endpoint.
    EXPECT_EQ(EncodeColourBlock(Black.Pixels, 16, Out), 0);
    EXPECT_EQ(Read16(Out), 0xFFFFu);
    EXPECT_EQ(Read16(Out + 2), 0u);
    EXPECT_EQ(Read32(Out + 4), 0x55555555u);
    uint8_t Decoded[64];
    kovalt_test::DecodeBlock(S3TCKind::DXT1, Out, Decoded);
    EXPECT_EQ(Decoded[0], 0);
    EXPECT_EQ(Decoded[3], 255);
}

// With exactly two colours both are stored without a search, and the larger 5-6-5 value must be
// colour0 so that the block stays in four-colour mode. Here red 0x80 gives 0x8106 and red 0x10
// gives 0x1106.
TEST(S3TCBlock, TwoColoursAreTheEndpoints) {
    block Two = Uniform(0x10, 0x20, 0x30);
    for (int I = 0; I < 16; I += 3) {
        Two.Pixels[4 * I] = 0x80; // larger red: colour0
    }
    uint8_t Out[8];
    EXPECT_EQ(EncodeColourBlock(Two.Pixels, 16, Out), 0);
    uint32_t Larger = (0x80u >> 3) << 11 | (0x20u >> 2) << 5 | (0x30u >> 3);
    uint32_t Smaller = (0x10u >> 3) << 11 | (0x20u >> 2) << 5 | (0x30u >> 3);
    EXPECT_EQ(Read16(Out), Larger);
    EXPECT_EQ(Read16(Out + 2), Smaller);
    uint32_t Indices = Read32(Out + 4);
    for (int I = 0; I < 16; ++I) {
        // Pixels 0, 3, 6, 9, 12 and 15 were given the larger red, so they use code 0 and the rest
        // use code 1.
        EXPECT_EQ((Indices >> (2 * I)) & 3, I % 3 == 0 ? 0u : 1u);
    }
}

// Alpha 127 must count as transparent and 128 as opaque. A block with transparent pixels needs
// colour0 <= colour1, since only then does code 3 decode to alpha 0; the fully clear block gets
// there with endpoints 0 and 0xFFFF.
TEST(S3TCBlock, OneBitAlpha) {
    uint8_t Out[8];
    block Clear = Uniform(200, 100, 50, 127);
    EXPECT_EQ(EncodeColourAlphaBlock(Clear.Pixels, 16, Out), 0);
    EXPECT_EQ(Read16(Out), 0u);
    EXPECT_EQ(Read16(Out + 2), 0xFFFFu);
    EXPECT_EQ(Read32(Out + 4), 0xFFFFFFFFu);

    // Opaque pixels of one colour sit at code 1 of three-colour mode.
    block Half = Uniform(200, 100, 50, 128);
    for (int I = 8; I < 16; ++I) {
        Half.Pixels[4 * I + 3] = 3;
    }
    EncodeColourAlphaBlock(Half.Pixels, 16, Out);
    EXPECT_EQ(Read16(Out), 0u);
    EXPECT_EQ(Read16(Out + 2), (200u >> 3) << 11 | (100u >> 2) << 5 | (50u >> 3));
    // The low half of the indices is pixels 0 to 7, opaque at code 1 (binary 01, so 0x5555). The
    // high half is pixels 8 to 15, transparent at code 3 (0xFFFF).
    EXPECT_EQ(Read32(Out + 4), 0xFFFF5555u);

    // Graded opaque colours use the three-colour search; transparency survives decoding.
    rgba_image Photo =
        kovalt_test::LoadTestImage(kovalt_test::TestImagePath("IRRMesh/brownground_1-1.jpg"));
    ASSERT_GT(Photo.Width, 0);
    for (int Y = 0; Y < 4; ++Y) {
        for (int X = 0; X < 4; ++X) {
            // Clears the six pixels whose X + Y is a multiple of 3 and leaves ten opaque, so the
            // block holds both kinds.
            Photo.Row(Y)[4 * X + 3] = (X + Y) % 3 ? 255 : 0;
        }
    }
    EncodeColourAlphaBlock(Photo.Pixels.data(), Photo.Stride, Out);
    EXPECT_LE(Read16(Out), Read16(Out + 2)); // three-colour mode
    uint8_t Decoded[64];
    kovalt_test::DecodeBlock(S3TCKind::DXT1, Out, Decoded);
    for (int I = 0; I < 16; ++I) {
        // I % 4 is X and I / 4 is Y, so this repeats the mask written above. A wrong mode or a
        // stray code 3 on an opaque pixel shows up here.
        EXPECT_EQ(Decoded[4 * I + 3], (I % 4 + I / 4) % 3 ? 255 : 0) << I;
    }
}

// Decoded alphas of an alpha half, and the summed distance over the distinct alphas (the
// error the encoder reports).
int AlphaBlockDistance(const uint8_t* Alphas, const uint8_t* Half) {
    uint8_t Decoded[64];
    kovalt_test::DecodeAlphaBlock(Half, Decoded);
    int Error = 0;
    bool Seen[256] = {};
    for (int I = 0; I < 16; ++I) {
        // Each alpha value counts once, at its first position: sixteen pixels of 77 add one
        // distance, not sixteen. Later pixels of the same value are not compared, so this relies
        // on equal alphas getting equal codes.
        if (!Seen[Alphas[I]]) {
            Seen[Alphas[I]] = true;
            Error += std::abs(int(Alphas[I]) - int(Decoded[4 * I + 3]));
        }
    }
    return Error;
}

TEST(S3TCBlock, InterpolatedAlpha) {
    struct {
        const char* Name;
        // Highest error allowed; 0 demands an exact result. The ramp has sixteen distinct alphas
        // for eight codes and cannot be exact: endpoints 255 and 0 give 0, 36, 72, 109, 145, 182,
        // 218, 255, which miss the ramp by 136 in sum, within its limit of 144.
        int MaxError;
        // The "extremes and middle" values need the mode with alpha0 <= alpha1, where codes 6 and
        // 7 are fixed at 0 and 255. Endpoints 126 and 130 then give 126, 127, 128 and 129 between
        // them, so 128 is hit exactly as (2 * 126 + 3 * 130) / 5.
        uint8_t Alphas[16];
    } Cases[] = {
        {"one value", 0, {77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77}},
        {"two values", 0, {9, 200, 9, 200, 9, 9, 9, 9, 200, 200, 9, 9, 9, 9, 9, 200}},
        {"ramp", 144, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
        {"extremes and middle",
         0,
         {0, 255, 0, 255, 128, 128, 0, 255, 130, 126, 0, 0, 255, 255, 0, 0}},
        {"crowded at the top",
         0,
         {253, 254, 255, 253, 254, 255, 253, 254, 255, 253, 254, 255, 253, 254, 255, 253}},
        {"narrow",
         0,
         {100, 101, 102, 100, 101, 102, 100, 101, 102, 100, 101, 102, 100, 101, 102, 99}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Alphas as the fourth byte of RGBA8888 pixels.
        block Pixels = Uniform(0, 0, 0);
        for (int I = 0; I < 16; ++I) {
            Pixels.Pixels[4 * I + 3] = Case.Alphas[I];
        }
        uint8_t Half[8];
        int Error = EncodeAlphaBlock(Pixels.Pixels + 3, 16, Half);
        // Decodes the block independently and compares with the error the encoder claims. A
        // mistake in packing the three-bit codes is caught even where the claimed error is within
        // the limit.
        EXPECT_EQ(Error, AlphaBlockDistance(Case.Alphas, Half));
        EXPECT_LE(Error, Case.MaxError);
    }
    // One value: alpha0 = a, alpha1 = 0, all codes 0.
    block One = Uniform(0, 0, 0, 77);
    uint8_t Half[8];
    EncodeAlphaBlock(One.Pixels + 3, 16, Half);
    EXPECT_EQ(Half[0], 77);
    EXPECT_EQ(Half[1], 0);
    for (int I = 2; I < 8; ++I) {
        EXPECT_EQ(Half[I], 0);
    }
}

// Explicit alpha keeps the high nibble and decodes it as nibble * 17; it does not round to the
// nearest level. Pixel 14 has alpha 228, keeps nibble 14 and decodes to 238, an error of 10,
// although nibble 13 would give 221.
TEST(S3TCBlock, ExplicitAlpha) {
    block Pixels = Uniform(1, 2, 3);
    int Expected = 0;
    for (int I = 0; I < 16; ++I) {
        // The high nibble is the pixel's own index and the low one is 0 to 4, so the stored
        // nibbles must count up from 0 to 15. The largest alpha is 240, which fits a byte. The
        // expected error sums to 90.
        int Alpha = I * 16 + (I % 5);
        Pixels.Pixels[4 * I + 3] = uint8_t(Alpha);
        Expected += std::abs(Alpha - 17 * (Alpha >> 4));
    }
    uint8_t Half[8];
    EXPECT_EQ(EncodeExplicitAlphaBlock(Pixels.Pixels + 3, 16, Half), Expected);
    EXPECT_EQ(Read16(Half), 0x3210u); // row 0: nibbles 0, 1, 2, 3, pixel 0 lowest
    EXPECT_EQ(Read16(Half + 6), 0xFEDCu);
}

// Levels smaller than 4 x 4 hold no whole block, so the encoders must return 0 and write nothing.
// The 0xCC fill makes any stray write visible, and explicit alpha is the reported choice when
// there is nothing to compare.
TEST(S3TCLevel, SmallLevelsHaveNoBlocks) {
    uint8_t Pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t Out[16];
    std::memset(Out, 0xCC, sizeof Out);
    int Kept = 0;
    EXPECT_EQ(EncodeDXT1Level(Out, Pixels, 8, 2, 2), 0);
    EXPECT_EQ(EncodeInterpolatedAlphaLevel(Out, Pixels, 8, 2, 2), 0);
    EXPECT_EQ(EncodeBestAlphaLevel(Out, Pixels, 4, 1, 1, &Kept), 0);
    EXPECT_EQ(Kept, KeptExplicitAlpha);
    for (uint8_t Byte : Out) {
        EXPECT_EQ(Byte, 0xCC);
    }
}

// ---- A plain model of the colour search, written straight from its description ----------
// Distinct colours with counts, running sums abandoned at the best so far: the optimised
// encoder must produce the same blocks.

struct model_colour {
    // Quantised channels in the order red, green, blue: 0 to 31, 0 to 63, 0 to 31.
    int C[3];
    int Count;
};

// Picks the two endpoint values of one channel on its own. Starting from the range Lo to Hi of the
// block's colours, it tries pairs at or one step inside the ends and returns the high value, with
// the low one in OutLo. Limit is the channel's largest quantised value.
int ModelRefine(const std::vector<model_colour>& Colours, int Ch, int Lo, int Hi, int Limit,
                int* OutLo) {
    if (Hi - Lo < 2) {
        *OutLo = Lo;
        return Hi;
    }
    // A range of two is widened to three so that Lo, Lo + 1, Hi - 1 and Hi are four different
    // values. With Limit 31, 10 to 12 becomes 10 to 13, while 29 to 31 has no room above and
    // becomes 28 to 31.
    if (Hi - Lo == 2) {
        if (Lo < Limit - 3) {
            Hi = Lo + 3;
        } else {
            Lo = Limit - 3;
            Hi = Limit;
        }
    }
    // The order of the pairs is part of the result, because a later pair must be strictly better
    // to win. For single colours at 4, 7 and 10, the pair 4, 9 (levels 4, 5, 7, 9) has error 1;
    // the pair 4, 10 (levels 4, 6, 8, 10) also has error 1 and so does not replace it.
    int Pairs[6][2] = {{Lo, Lo + 1},     {Lo, Hi - 1}, {Lo, Hi},
                       {Lo + 1, Hi - 1}, {Lo + 1, Hi}, {Hi - 1, Hi}};
    int Best = INT_MAX, BestLo = Lo, BestHi = Lo + 1;
    for (auto& P : Pairs) {
        int Levels[4] = {P[0], (2 * P[0] + P[1]) / 3, (P[0] + 2 * P[1]) / 3, P[1]};
        int Error = 0;
        // Stopping once the sum reaches Best cannot change the winner: the terms are never
        // negative, and a pair wins only with a smaller total.
        for (size_t I = 0; I < Colours.size() && Error < Best; ++I) {
            int Near = INT_MAX;
            for (int L : Levels) {
                Near = std::min(Near, std::abs(Colours[I].C[Ch] - L));
            }
            Error += Colours[I].Count * Near;
        }
        if (Error < Best) {
            Best = Error;
            BestLo = P[0];
            BestHi = P[1];
            if (Best == 0) {
                break;
            }
        }
    }
    *OutLo = BestLo;
    return BestHi;
}

// Builds the expected block in four steps: collect distinct quantised colours with counts, narrow
// each channel to a low and a high value with ModelRefine, try the combinations of those as
// endpoints, then index each pixel against the best pair. Orders and tie rules matter as much as
// the errors, since the result is compared byte for byte.
void ModelEncode(const uint8_t* Pixels, int Stride, bool OneBitAlpha, uint8_t* Out) {
    int ColourOf[16];
    std::vector<model_colour> Colours;
    for (int I = 0; I < 16; ++I) {
        const uint8_t* P = Pixels + (I / 4) * Stride + 4 * (I % 4);
        // -1 marks a transparent pixel. It takes no part in the colour search and is the sign that
        // the block needs three-colour mode.
        ColourOf[I] = -1;
        if (OneBitAlpha && P[3] < 128) {
            continue;
        }
        int C[3] = {P[0] >> 3, P[1] >> 2, P[2] >> 3};
        size_t Found = 0;
        while (Found < Colours.size() &&
               !(Colours[Found].C[0] == C[0] && Colours[Found].C[1] == C[1] &&
                 Colours[Found].C[2] == C[2])) {
            ++Found;
        }
        if (Found == Colours.size()) {
            Colours.push_back({{C[0], C[1], C[2]}, 0});
        }
        ++Colours[Found].Count;
        ColourOf[I] = int(Found);
    }
    // One-bit alpha alone does not force three-colour mode: a block whose pixels are all opaque is
    // still searched with four colours.
    bool Three = OneBitAlpha && std::count(ColourOf, ColourOf + 16, -1) > 0;
    // On failure this returns from ModelEncode only, leaving Out unwritten, so callers must check
    // the colour count first.
    ASSERT_GE(Colours.size(), 3u) << "the model covers the searched case only";
    int Lo[3], Hi[3];
    const int Limits[3] = {31, 63, 31};
    for (int Ch = 0; Ch < 3; ++Ch) {
        int Min = 255, Max = 0;
        for (auto& C : Colours) {
            Min = std::min(Min, C.C[Ch]);
            Max = std::max(Max, C.C[Ch]);
        }
        Hi[Ch] = ModelRefine(Colours, Ch, Min, Max, Limits[Ch], &Lo[Ch]);
    }
    // The packed 5-6-5 value, red highest. Comparing two keys is the same comparison a DXT1
    // decoder makes to choose the mode.
    auto Key = [](const int* C) { return C[0] << 11 | C[1] << 5 | C[2]; };
    int Best = INT_MAX, BestC0[3] = {}, BestC1[3] = {};
    // Two bits of K per channel choose low or high for each endpoint, which gives 64 candidates.
    // Ties keep the earliest K, so the order of the loop and the assignment of bits to endpoints
    // decide between equal candidates.
    for (int K = 0; K < 64 && Best != 0; ++K) {
        int C0[3], C1[3];
        for (int Ch = 0; Ch < 3; ++Ch) {
            bool Even = (K >> (2 * Ch)) & 1, Odd = (K >> (2 * Ch + 1)) & 1;
            // The two modes swap which bit drives which endpoint, because they want opposite key
            // orders. With only red differing, K = 2 puts the high red in C0 for four colours and
            // in C1 for three, and both pass the order test below.
            C0[Ch] = (Three ? Even : Odd) ? Hi[Ch] : Lo[Ch];
            C1[Ch] = (Three ? Odd : Even) ? Hi[Ch] : Lo[Ch];
        }
        // Drops candidates whose endpoints are in the wrong order for the mode. No palette is
        // lost, because the same pair with its ends swapped is another K.
        if (Three ? Key(C1) < Key(C0) : Key(C0) < Key(C1)) {
            continue;
        }
        int Error = 0;
        for (size_t I = 0; I < Colours.size() && Error < Best; ++I) {
            int Near = INT_MAX;
            for (int E = 0; E < (Three ? 3 : 4); ++E) {
                int D = 0;
                for (int Ch = 0; Ch < 3; ++Ch) {
                    // Palette entries are interpolated between quantised values, not between the
                    // expanded 8-bit ones a decoder uses. For reds 31 and 0, entry 2 is 20 here,
                    // which would expand to 165, while the decoder computes 170. The search
                    // therefore minimises the error in 5-6-5 steps, with a green step weighing as
                    // much as a red or blue one.
                    int V = E == 0   ? C0[Ch]
                            : E == 1 ? C1[Ch]
                            : Three  ? (C0[Ch] + C1[Ch]) >> 1
                            : E == 2 ? (2 * C0[Ch] + C1[Ch]) / 3
                                     : (C0[Ch] + 2 * C1[Ch]) / 3;
                    D += std::abs(Colours[I].C[Ch] - V);
                }
                Near = std::min(Near, D);
            }
            Error += Colours[I].Count * Near;
        }
        if (Error < Best) {
            Best = Error;
            std::copy(C0, C0 + 3, BestC0);
            std::copy(C1, C1 + 3, BestC1);
        }
    }
    uint32_t Indices = 0;
    for (int I = 0; I < 16; ++I) {
        // Transparent pixels keep code 3. Opaque pixels in three-colour mode are compared with
        // entries 0 to 2 only, so none of them can become transparent.
        uint32_t Code = 3;
        if (ColourOf[I] >= 0) {
            int Near = INT_MAX;
            for (int E = 0; E < (Three ? 3 : 4); ++E) {
                int D = 0;
                for (int Ch = 0; Ch < 3; ++Ch) {
                    int A = BestC0[Ch], B = BestC1[Ch];
                    int V = E == 0   ? A
                            : E == 1 ? B
                            : Three  ? (A + B) >> 1
                            : E == 2 ? (2 * A + B) / 3
                                     : (A + 2 * B) / 3;
                    D += std::abs(Colours[ColourOf[I]].C[Ch] - V);
                }
                // Strictly nearer, so of several equally close entries the lowest code is taken.
                if (D < Near) {
                    Near = D;
                    Code = uint32_t(E);
                }
            }
        }
        Indices |= Code << (2 * I);
    }
    uint32_t K0 = Key(BestC0), K1 = Key(BestC1);
    uint8_t Expected[8] = {uint8_t(K0),
                           uint8_t(K0 >> 8),
                           uint8_t(K1),
                           uint8_t(K1 >> 8),
                           uint8_t(Indices),
                           uint8_t(Indices >> 8),
                           uint8_t(Indices >> 16),
                           uint8_t(Indices >> 24)};
    std::memcpy(Out, Expected, 8);
}

// Must use the same truncation and the same alpha threshold of 128 as ModelEncode, because the
// test relies on this count to meet the model's minimum of three colours.
int DistinctQuantisedColours(const uint8_t* Pixels, int Stride, bool OpaqueOnly) {
    std::vector<int> Keys;
    for (int I = 0; I < 16; ++I) {
        const uint8_t* P = Pixels + (I / 4) * Stride + 4 * (I % 4);
        if (OpaqueOnly && P[3] < 128) {
            continue;
        }
        int Key = (P[0] >> 3) << 11 | (P[1] >> 2) << 5 | (P[2] >> 3);
        if (std::find(Keys.begin(), Keys.end(), Key) == Keys.end()) {
            Keys.push_back(Key);
        }
    }
    return int(Keys.size());
}

TEST(S3TCBlock, ColourSearchMatchesThePlainModel) {
    rgba_image Photo = kovalt_test::LoadTestImage(kovalt_test::TestImagePath("OBJ/drkwood2.jpg"));
    ASSERT_GT(Photo.Width, 0);
    // A ragged 1-bit alpha over the photo for the three-colour search.
    for (int Y = 0; Y < Photo.Height; ++Y) {
        for (int X = 0; X < Photo.Width; ++X) {
            // Alpha 40 is below the threshold and 230 above it. Within any 4 x 4 block the sums
            // reach ten of the eleven remainders, so at least one of 0, 1 and 2 occurs: every
            // block has a transparent pixel and the one-bit pass runs in three-colour mode.
            Photo.Row(Y)[4 * X + 3] = ((X * 7 + Y * 3) % 11) < 3 ? 40 : 230;
        }
    }
    int Searched = 0;
    // Steps of 3 and 2 sample about one block in six. Sixteen bytes per BX are four RGBA pixels.
    for (int BY = 0; BY < Photo.Height / 4; BY += 3) {
        for (int BX = 0; BX < Photo.Width / 4; BX += 2) {
            const uint8_t* Block = Photo.Row(BY * 4) + 16 * BX;
            for (bool OneBit : {false, true}) {
                // Blocks with one or two colours are not searched and have their own tests; the
                // model would reject them.
                if (DistinctQuantisedColours(Block, Photo.Stride, OneBit) < 3) {
                    continue;
                }
                uint8_t Ours[8], Model[8];
                if (OneBit) {
                    EncodeColourAlphaBlock(Block, Photo.Stride, Ours);
                } else {
                    EncodeColourBlock(Block, Photo.Stride, Ours);
                }
                ModelEncode(Block, Photo.Stride, OneBit, Model);
                ASSERT_EQ(0, std::memcmp(Ours, Model, 8)) << "block " << BX << ", " << BY;
                ++Searched;
            }
        }
    }
    // Guards against passing without testing: if most blocks were skipped for having too few
    // colours, the comparison above would prove little.
    EXPECT_GT(Searched, 10000);
}

// ---- Levels on real photographs ------------------------------------------------------------

std::vector<uint8_t> Packed(const rgba_image& Image) {
    std::vector<uint8_t> Out(size_t(Image.Width) * Image.Height * 4);
    for (int Y = 0; Y < Image.Height; ++Y) {
        std::memcpy(&Out[size_t(Y) * Image.Width * 4], Image.Row(Y), size_t(Image.Width) * 4);
    }
    return Out;
}

// A photograph with a smooth alpha: a diagonal ramp mixed with the photo's red channel.
rgba_image WithGradedAlpha(rgba_image Image) {
    for (int Y = 0; Y < Image.Height; ++Y) {
        for (int X = 0; X < Image.Width; ++X) {
            int Ramp = (X + Y) * 255 / (Image.Width + Image.Height);
            // Three parts ramp to one part red: ramp 100 and red 200 give 125. X + Y stays below
            // Width + Height, so Ramp is at most 254 and the result fits a byte.
            Image.Row(Y)[4 * X + 3] = uint8_t((3 * Ramp + Image.Row(Y)[4 * X]) / 4);
        }
    }
    return Image;
}

// Checks the tests' own decoder, on which the error and quality tests depend, against a separate
// implementation. Both decode the same blocks and must agree on every byte, so how well the
// encoder did is irrelevant here.
TEST(S3TCLevel, DecoderAgreesWithLibsquish) {
    rgba_image Photo =
        WithGradedAlpha(kovalt_test::LoadTestImage(kovalt_test::TestImagePath("3DS/CWALL02.jpg")));
    ASSERT_GT(Photo.Width, 0);
    // Rounds down to whole blocks, 130 to 128 for example. The stride passed below is still that
    // of the full photo.
    int Width = Photo.Width & ~3, Height = Photo.Height & ~3;
    struct {
        S3TCKind Kind;
        int SquishFlag;
        // The level encoders share this signature: output, source, stride, width, height. DXT1
        // uses the variant with alpha, so blocks with transparent pixels are compared too.
        int64_t (*Encode)(uint8_t*, const uint8_t*, int, int, int);
    } Kinds[] = {{S3TCKind::DXT1, squish::kDxt1, EncodeDXT1AlphaLevel},
                 {S3TCKind::DXT3, squish::kDxt3, EncodeExplicitAlphaLevel},
                 {S3TCKind::DXT5, squish::kDxt5, EncodeInterpolatedAlphaLevel}};
    for (const auto& K : Kinds) {
        std::vector<uint8_t> Blocks(size_t(Width / 4) * (Height / 4) *
                                    kovalt_test::BlockBytes(K.Kind));
        K.Encode(Blocks.data(), Photo.Pixels.data(), Photo.Stride, Width, Height);
        std::vector<uint8_t> Ours = kovalt_test::DecodeLevel(K.Kind, Blocks.data(), Width, Height);
        std::vector<uint8_t> Theirs(Ours.size());
        squish::DecompressImage(Theirs.data(), Width, Height, Blocks.data(), K.SquishFlag);
        EXPECT_EQ(Ours, Theirs) << kovalt_test::BlockBytes(K.Kind);
    }
}

// The encoder quantises by truncation to 5-6-5 and searches around the colour bounding box,
// measuring in L1; libsquish fits clusters along the principal axis in float. On these
// photographs our DXT1 measures 2.1 to 3.3 dB below libsquish's default encoder (see the
// texture benchmark); a gap beyond 4 dB, or an absolute value below 33 dB, means a fault.
TEST(S3TCLevel, QualityOnPhotographsBesideLibsquish) {
    const char* Photos[] = {"IQM/Body.jpg", "OBJ/drkwood2.jpg", "IRRMesh/crackedground_1-6.jpg"};
    for (const char* Name : Photos) {
        SCOPED_TRACE(Name);
        rgba_image Photo = kovalt_test::LoadTestImage(kovalt_test::TestImagePath(Name));
        ASSERT_GT(Photo.Width, 0);
        int Width = Photo.Width & ~3, Height = Photo.Height & ~3;
        std::vector<uint8_t> Source = Packed(kovalt_test::Crop(Photo, Width, Height));
        for (bool Alpha : {false, true}) {
            S3TCKind Kind = Alpha ? S3TCKind::DXT5 : S3TCKind::DXT1;
            int Flag = Alpha ? squish::kDxt5 : squish::kDxt1;
            // One byte per pixel is exactly what DXT5 needs, 16 bytes for 16 pixels. DXT1 fills
            // only the first half.
            std::vector<uint8_t> Ours(size_t(Width) * Height), Theirs(size_t(Width) * Height);
            if (Alpha) {
                EncodeInterpolatedAlphaLevel(Ours.data(), Source.data(), Width * 4, Width, Height);
            } else {
                EncodeDXT1Level(Ours.data(), Source.data(), Width * 4, Width, Height);
            }
            squish::CompressImage(Source.data(), Width, Height, Theirs.data(), Flag);
            std::vector<uint8_t> A = kovalt_test::DecodeLevel(Kind, Ours.data(), Width, Height);
            std::vector<uint8_t> B = kovalt_test::DecodeLevel(Kind, Theirs.data(), Width, Height);
            double OursDb =
                kovalt_test::Psnr(Source.data(), Width * 4, A.data(), Width * 4, Width, Height, 3);
            double TheirsDb =
                kovalt_test::Psnr(Source.data(), Width * 4, B.data(), Width * 4, Width, Height, 3);
            // Stores the figures in the test report; it has no effect on passing.
            RecordProperty(std::string(Name) + (Alpha ? " DXT5" : " DXT1"),
                           std::to_string(OursDb) + " dB beside " + std::to_string(TheirsDb));
            EXPECT_GE(OursDb, TheirsDb - 4.0);
            EXPECT_GE(OursDb, 33.0);
        }
    }
}

TEST(S3TCLevel, BestAlphaKeepsExplicitForOpaqueAndInterpolatedForGraded) {
    rgba_image Photo = kovalt_test::LoadTestImage(kovalt_test::TestImagePath("IQM/Head.jpg"));
    ASSERT_GT(Photo.Width, 0);
    // Sixteen bytes per 4 x 4 block is one byte per pixel, so this is enough for all whole blocks
    // even if the photo's sides are not multiples of four.
    size_t Bytes = size_t(Photo.Width) * Photo.Height;
    std::vector<uint8_t> Best(Bytes), Reference(Bytes);
    int Kept = 0;

    // Opaque (and any multiples of 17): explicit alpha is exact and is kept.
    EncodeBestAlphaLevel(Best.data(), Photo.Pixels.data(), Photo.Stride, Photo.Width, Photo.Height,
                         &Kept);
    EXPECT_EQ(Kept, KeptExplicitAlpha);
    EncodeExplicitAlphaLevel(Reference.data(), Photo.Pixels.data(), Photo.Stride, Photo.Width,
                             Photo.Height);
    EXPECT_EQ(Best, Reference);

    rgba_image Steps = Photo;
    for (size_t I = 3; I < Steps.Pixels.size(); I += 4) {
        // Multiples of 17 have two equal nibbles, so they survive the 4-bit form: 187 is 0xBB,
        // keeps nibble 11 and decodes to 11 * 17 = 187. Neighbouring pixels differ widely, which
        // eight interpolated codes cannot match in general.
        Steps.Pixels[I] = uint8_t(17 * ((I / 4) % 16));
    }
    EncodeBestAlphaLevel(Best.data(), Steps.Pixels.data(), Steps.Stride, Steps.Width, Steps.Height,
                         &Kept);
    EXPECT_EQ(Kept, KeptExplicitAlpha);

    // Graded alpha: interpolated alpha fits better and is kept, colour halves unchanged.
    rgba_image Graded = WithGradedAlpha(Photo);
    EncodeBestAlphaLevel(Best.data(), Graded.Pixels.data(), Graded.Stride, Graded.Width,
                         Graded.Height, &Kept);
    EXPECT_EQ(Kept, KeptInterpolatedAlpha);
    EncodeInterpolatedAlphaLevel(Reference.data(), Graded.Pixels.data(), Graded.Stride,
                                 Graded.Width, Graded.Height);
    // Compares whole blocks, so it shows both that the alpha halves were replaced and that the
    // colour halves are what the interpolated encoder writes.
    EXPECT_EQ(Best, Reference);

    // A hard two-level mask (0 and 255) is exact in both forms: explicit alpha stays.
    rgba_image Mask = Photo;
    for (int Y = 0; Y < Mask.Height; ++Y) {
        for (int X = 0; X < Mask.Width; ++X) {
            // Squares of 8 x 8 line up with the 4 x 4 blocks, so each block has a single alpha, 0
            // or 255. Both forms have error 0 and the tie must go to explicit alpha.
            Mask.Row(Y)[4 * X + 3] = ((X / 8 + Y / 8) % 2) ? 255 : 0;
        }
    }
    EncodeBestAlphaLevel(Best.data(), Mask.Pixels.data(), Mask.Stride, Mask.Width, Mask.Height,
                         &Kept);
    EXPECT_EQ(Kept, KeptExplicitAlpha);
}

} // namespace
