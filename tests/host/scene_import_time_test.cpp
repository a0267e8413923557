#include "host/scene/scene_import_time.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Keys 0, step, 2 step, ... in the source's ticks.
std::vector<double> Keys(int count, double step) {
    std::vector<double> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(i * step);
    return keys;
}
} // namespace

TEST(ImportTime, ClipRatesFromTheSourcesTicksOrItsKeys) {
    struct Case {
        const char* what;
        std::vector<double> keys;
        double ticksPerSecond;
        double sourceRate;
        int hostRate;
        bool exact;
        bool found;
    };
    const Case cases[] = {
        // A motion capture whose file rounds the frame time to 0.008333 s.
        {"120 fps, rounded frame time", Keys(3000, 1), 1 / 0.008333, 120, 120, true, true},
        {"frames counted at 24", Keys(50, 1), 24, 24, 24, true, true},
        {"keys every 160 of 4800 ticks", Keys(30, 160), 4800, 30, 30, true, true},
        {"milliseconds at 24 fps", Keys(100, 1000.0 / 24), 1000, 24, 24, true, true},
        {"milliseconds at 25 fps", Keys(100, 40), 1000, 25, 25, true, true},
        {"keys on whole seconds take 30", Keys(5, 1000), 1000, 30, 30, true, true},
        {"NTSC frames", Keys(100, 1), 29.97, 29.97, 30, false, true},
        {"keys at no common rate", {0, 7.3, 19.1}, 1000, 30, 30, false, false},
    };
    for (const Case& c : cases) {
        ClipTiming t = TimeClip(c.keys, c.ticksPerSecond);
        EXPECT_DOUBLE_EQ(t.sourceRate, c.sourceRate) << c.what;
        EXPECT_EQ(t.hostRate, c.hostRate) << c.what;
        EXPECT_EQ(t.Exact(), c.exact) << c.what;
        EXPECT_EQ(t.rateFound, c.found) << c.what;
    }
}

TEST(ImportTime, KeysLandOnFramesWhenTheRateIsHeldAndOnTheNearestTickElse) {
    // Frame 2750 of a 120 fps clip whose tick rate is written 120.0048: on frame 2750, not
    // four ticks beside it.
    ClipTiming mocap = TimeClip(Keys(2751, 1), 1 / 0.008333);
    EXPECT_EQ(mocap.HostTicks(2750), 2750 * 40);
    // 24 fps in milliseconds, stored as floats.
    ClipTiming gltf = TimeClip(Keys(100, 1000.0f / 24), 1000);
    EXPECT_EQ(gltf.HostTicks(float(99 * 1000.0 / 24)), 99 * 200);
    // At 29.97 fps the keys keep their own time: 1/29.97 s is 160.16 ticks, rounded, not
    // truncated (frame 3 at 480.48 ticks -> 480, frame 5 at 800.8 -> 801).
    ClipTiming ntsc = TimeClip(Keys(10, 1), 29.97);
    EXPECT_EQ(ntsc.HostTicks(3), 480);
    EXPECT_EQ(ntsc.HostTicks(5), 801);
    // Without a rate from the source, time counts in 25ths of a second.
    EXPECT_EQ(TimeClip({0, 1, 2}, 0).HostTicks(1), 192);
}

TEST(ImportTime, NearestHeldRateAndWholeFrameRanges) {
    EXPECT_EQ(NearestHostFrameRate(29.97), 30);
    EXPECT_EQ(NearestHostFrameRate(23.976), 24);
    EXPECT_EQ(NearestHostFrameRate(59.94), 60);
    EXPECT_EQ(NearestHostFrameRate(1000), 960);
    EXPECT_EQ(NearestHostFrameRate(0), 30);
    // The range covers every key and time 0 and starts and ends on frames.
    EXPECT_EQ(WholeFrames(0, 4641, 160), Interval(0, 4800));
    EXPECT_EQ(WholeFrames(-5, 320, 160), Interval(-160, 320));
    EXPECT_EQ(WholeFrames(800, 801, 160), Interval(0, 960));
    EXPECT_EQ(WholeFrames(0, 0, 160), Interval(0, 0));
}
