// The resampler: tap tables, mirroring, the three filters and the rounding rule.

#include "kovalt_max7/rt/kovalt_image_operations.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"
#include "tests/kovalt_max7/rt/texture_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace kovalt;

class Resample : public kovalt_test::leak_checked_test {};

std::vector<uint32_t> Resampled(int Filter, const std::vector<uint32_t>& Source, int Width,
                                int Height, int DestWidth, int DestHeight) {
    std::vector<uint32_t> Dest(size_t(DestWidth) * DestHeight, 0xDEADBEEF);
    ResampleImage(Filter, Width, Height, Width * 4, reinterpret_cast<const uint8_t*>(Source.data()),
                  DestWidth, DestHeight, DestWidth * 4, reinterpret_cast<uint8_t*>(Dest.data()));
    return Dest;
}

uint32_t Grey(int V) {
    return uint32_t(V) * 0x01010101u;
}

TEST_F(Resample, HalvingTapTable) {
    resample_axis Axis;
    ASSERT_TRUE(BuildResampleAxis(MitchellFilter, 128, 256, &Axis));
    EXPECT_EQ(Axis.TableWidth, 10); // ceil(2 x 2 / (127/255) + 1)
    for (int Sample = 0; Sample < 128; ++Sample) {
        int Count = Axis.TapCounts[Sample];
        EXPECT_TRUE(Count == 8 || Count == 9) << Sample << ": " << Count;
        double Sum = 0;
        for (int Tap = 0; Tap < Count; ++Tap) {
            const resample_tap& T = Axis.Taps[Sample * Axis.TableWidth + Tap];
            Sum += T.Weight;
            EXPECT_GE(T.SourceIndex, 0);
            EXPECT_LT(T.SourceIndex, 256);
        }
        EXPECT_NEAR(Sum, 1.0, 1e-5);
    }
    // The first sample sits on source 0: taps -4..4 mirror to 4, 3, 2, 1, 0, 1, 2, 3, 4.
    ASSERT_EQ(Axis.TapCounts[0], 9);
    const int Mirrored[9] = {4, 3, 2, 1, 0, 1, 2, 3, 4};
    for (int Tap = 0; Tap < 9; ++Tap) {
        EXPECT_EQ(Axis.Taps[Tap].SourceIndex, Mirrored[Tap]);
    }
    // And the last on source 255, mirrored at the far edge without repeating it.
    const resample_tap* Last = Axis.Taps + 127 * Axis.TableWidth;
    ASSERT_EQ(Axis.TapCounts[127], 9);
    EXPECT_EQ(Last[0].SourceIndex, 251);
    EXPECT_EQ(Last[4].SourceIndex, 255);
    EXPECT_EQ(Last[5].SourceIndex, 254);
    EXPECT_EQ(Last[8].SourceIndex, 251);
    FreeResampleAxis(&Axis);
}

TEST_F(Resample, SameSizeBlursSlightly) {
    resample_axis Axis;
    ASSERT_TRUE(BuildResampleAxis(MitchellFilter, 9, 9, &Axis));
    EXPECT_EQ(Axis.TableWidth, 5);
    const resample_tap* Middle = Axis.Taps + 4 * Axis.TableWidth;
    ASSERT_EQ(Axis.TapCounts[4], 5);
    EXPECT_NEAR(Middle[1].Weight, 1.0 / 18, 1e-6);
    EXPECT_NEAR(Middle[2].Weight, 8.0 / 9, 1e-6);
    EXPECT_NEAR(Middle[3].Weight, 1.0 / 18, 1e-6);
    EXPECT_NEAR(Middle[0].Weight, 0.0, 1e-6);
    FreeResampleAxis(&Axis);

    std::vector<uint32_t> Uniform(81, 0x80402010u);
    EXPECT_EQ(Resampled(MitchellFilter, Uniform, 9, 9, 9, 9), Uniform);

    std::vector<uint32_t> Dot(81, 0);
    Dot[4 * 9 + 4] = Grey(255);
    std::vector<uint32_t> Blurred = Resampled(MitchellFilter, Dot, 9, 9, 9, 9);
    EXPECT_EQ(Blurred[4 * 9 + 4], Grey(201)); // 255 x 8/9 x 8/9 = 201.5 (in floats, below)
    EXPECT_EQ(Blurred[4 * 9 + 3], Grey(13));  // 255 x 8/9 x 1/18 = 12.6
    EXPECT_EQ(Blurred[3 * 9 + 3], Grey(1));   // 255 / 324 = 0.8
    EXPECT_EQ(Blurred[4 * 9 + 2], 0u);
}

TEST_F(Resample, DestinationOfSizeOneSamplesTheFirstPixelMirrored) {
    const int N = 4;
    resample_axis Axis;
    ASSERT_TRUE(BuildResampleAxis(MitchellFilter, 1, N, &Axis));
    // Scale 1/4: taps j = -8..8 weighted f(j / 4); within one source width of the first
    // sample they mirror about it, beyond that about the last.
    ASSERT_EQ(Axis.TapCounts[0], 4 * N + 1);
    const int Indices[4 * N + 1] = {0, 3, 2, 1, 0, 3, 2, 1, 0, 1, 2, 3, 2, 1, 0, 3, 2};
    for (int Tap = 0; Tap < Axis.TapCounts[0]; ++Tap) {
        EXPECT_EQ(Axis.Taps[Tap].SourceIndex, Indices[Tap]) << "j " << Tap - 2 * N;
    }
    FreeResampleAxis(&Axis);

    // Worked by hand: j = 0, -4, -8 and 6 land on source 0, weighing f(0) + f(1) + f(2) +
    // f(1.5) = 8/9 + 1/18 + 0 - 5/144 out of a total of 4 (the cubic sums to 1 per unit step).
    std::vector<uint32_t> Row = {Grey(200), Grey(0), Grey(0), Grey(0)};
    std::vector<uint32_t> One = Resampled(MitchellFilter, Row, N, 1, 1, 1);
    double Expected = 200.0 * (8.0 / 9 + 1.0 / 18 - 5.0 / 144) / 4.0; // 45.5
    EXPECT_EQ(One[0], Grey(int(std::lround(Expected))));
}

TEST_F(Resample, RoundingRule) {
    // The tent filter doubling 2 -> 3 puts the middle sample halfway between the two.
    struct {
        int A, B, Middle;
    } Cases[] = {{0, 1, 1}, {253, 254, 254}, {254, 255, 255}, {0, 0, 0}, {10, 20, 15}};
    for (const auto& Case : Cases) {
        std::vector<uint32_t> Row = {Grey(Case.A), Grey(Case.B)};
        std::vector<uint32_t> Out = Resampled(TentFilter, Row, 2, 1, 3, 1);
        EXPECT_EQ(Out[0], Grey(Case.A));
        EXPECT_EQ(Out[1], Grey(Case.Middle)) << Case.A << ", " << Case.B;
        EXPECT_EQ(Out[2], Grey(Case.B));
    }
    // Negative lobes never wrap around: a hard edge under the cubic clamps to 0 and 255.
    std::vector<uint32_t> Edge = {Grey(0), Grey(0), Grey(255), Grey(255)};
    std::vector<uint32_t> Up = Resampled(MitchellFilter, Edge, 4, 1, 13, 1);
    for (uint32_t Pixel : Up) {
        EXPECT_EQ(Pixel, Grey(uint8_t(Pixel)));
    }
    EXPECT_EQ(Up.front(), Grey(0));
    EXPECT_EQ(Up.back(), Grey(255));
}

TEST_F(Resample, BoxAtTheSameSizeIsTheIdentity) {
    kovalt_test::rgba_image Photo =
        kovalt_test::LoadTestImage(kovalt_test::TestImagePath("IRRMesh/crackedground_1-6.jpg"));
    ASSERT_GT(Photo.Width, 0);
    kovalt_test::rgba_image Out = Photo;
    std::fill(Out.Pixels.begin(), Out.Pixels.end(), 0);
    ResampleImage(BoxFilter, Photo.Width, Photo.Height, Photo.Stride, Photo.Pixels.data(),
                  Photo.Width, Photo.Height, Out.Stride, Out.Pixels.data());
    EXPECT_EQ(Out.Pixels, Photo.Pixels);
}

TEST_F(Resample, InvalidFilterWritesNothing) {
    kovalt_test::log_capture Log;
    std::vector<uint32_t> Source(4, Grey(9));
    std::vector<uint32_t> Out = Resampled(3, Source, 2, 2, 2, 2);
    EXPECT_EQ(Out, std::vector<uint32_t>(4, 0xDEADBEEF));
    ASSERT_EQ(Log.Messages.size(), 1u);
    EXPECT_EQ(Log.Messages[0].Level, LogLevelError);
    EXPECT_EQ(Log.Messages[0].Category, LogCategoryTexture);
    EXPECT_NE(Log.Messages[0].Text.find("Invalid pixel filter specified (3)"), std::string::npos);
}

// One-pixel-wide vertical lines, 16 pixels apart, resampled to ever smaller widths: sampled on
// pixel centres every line's centroid stays where the line lies in the full image, sample
// (x + 0.5) × m / n − 0.5; lining up the corners drifts them towards the left.
TEST_F(Resample, LinesStayCentredOnPixelCentres) {
    const int Width = 256, Height = 4, Period = 16, Offset = 5;
    std::vector<uint32_t> Source(size_t(Width) * Height, Grey(0));
    for (int Y = 0; Y < Height; ++Y) {
        for (int X = Offset; X < Width; X += Period) {
            Source[size_t(Y) * Width + X] = Grey(255);
        }
    }
    double WorstCentred = 0, WorstCorners = 0;
    for (int DestWidth : {128, 64, 32}) {
        SCOPED_TRACE(DestWidth);
        double Scale = double(DestWidth) / Width;
        for (resample_alignment Alignment : {ResamplePixelCentres, ResampleCornersAligned}) {
            std::vector<uint32_t> Dest(size_t(DestWidth) * Height);
            ResampleImage(MitchellFilter, Width, Height, Width * 4,
                          reinterpret_cast<const uint8_t*>(Source.data()), DestWidth, Height,
                          DestWidth * 4, reinterpret_cast<uint8_t*>(Dest.data()), Alignment);
            // Lines away from the edges, each within half a period of where it belongs.
            for (int Line = 4; Line < Width / Period - 4; ++Line) {
                double Expected = (Line * Period + Offset + 0.5) * Scale - 0.5;
                double Reach = Period * Scale / 2;
                double Sum = 0, Moment = 0;
                for (int X = int(std::ceil(Expected - Reach)); X < Expected + Reach; ++X) {
                    double V = Dest[size_t(Height / 2) * DestWidth + X] & 0xFF;
                    Sum += V;
                    Moment += V * X;
                }
                ASSERT_GT(Sum, 0);
                double Off = std::fabs(Moment / Sum - Expected);
                double& Worst = Alignment == ResamplePixelCentres ? WorstCentred : WorstCorners;
                Worst = std::max(Worst, Off);
            }
        }
    }
    RecordProperty("worst centroid offset", std::to_string(WorstCentred) + " centred, " +
                                                std::to_string(WorstCorners) + " corners");
    EXPECT_LT(WorstCentred, 0.02);
    EXPECT_GT(WorstCorners, 0.1);
}

} // namespace
