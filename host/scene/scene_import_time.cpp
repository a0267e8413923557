#include "host/scene/scene_import_time.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// How far from a frame a key may lie and still count as on it (files store times in
// floats and round frame times).
constexpr double kOnFrame = 1e-3;
// A ticks-per-second this close to a rate the host holds is that rate, written rounded
// (a frame time of 0.008333 s is 120 frames per second).
constexpr double kSameRate = 1e-4;
// Rates tried for sources whose ticks are not frames, most common first; the first on
// whose frames every key lies is the clip's.
constexpr int kCommonRates[] = {30, 24, 25, 60, 48, 50, 120, 100, 240};

bool AllOnGrid(const std::vector<double>& seconds, double rate) {
    return std::all_of(seconds.begin(), seconds.end(), [&](double s) {
        double frames = s * rate;
        return std::fabs(frames - std::round(frames)) < kOnFrame;
    });
}

TimeValue ClampTicks(double ticks) {
    constexpr double lo = double(TIME_NegInfinity) + 1, hi = double(TIME_PosInfinity) - 1;
    if (!std::isfinite(ticks))
        return ticks < 0 ? TimeValue(lo) : TimeValue(hi);
    return TimeValue(std::clamp(std::round(ticks), lo, hi));
}

double FloorTo(double value, double step) {
    return std::floor(value / step) * step;
}
} // namespace

int NearestHostFrameRate(double fps) {
    if (!(fps > 0))
        return 30;
    int best = 1;
    for (int rate = 1; rate <= TIME_TICKSPERSEC; ++rate)
        if (TIME_TICKSPERSEC % rate == 0 && std::fabs(rate - fps) <= std::fabs(best - fps))
            best = rate;
    return best;
}

ClipTiming TimeClip(const std::vector<double>& keyTimes, double ticksPerSecond) {
    ClipTiming timing;
    // Sources that give no rate count time in 25ths of a second.
    double tps = ticksPerSecond > 0 && std::isfinite(ticksPerSecond) ? ticksPerSecond : 25.0;
    timing.ticksPerSecond = tps;
    if (tps >= 10 && tps <= 240 && AllOnGrid(keyTimes, 1.0)) {
        // The source counts frames: its ticks per second is the clip's rate.
        int host = NearestHostFrameRate(tps);
        bool same = std::fabs(tps - host) <= kSameRate * host;
        timing.sourceRate = same ? host : tps;
        timing.ticksPerSecond = same ? host : tps;
        timing.hostRate = host;
        timing.rateFound = timing.keysOnFrames = true;
        return timing;
    }
    std::vector<double> seconds;
    seconds.reserve(keyTimes.size());
    for (double t : keyTimes)
        seconds.push_back(t / tps);
    for (int rate : kCommonRates)
        if (AllOnGrid(seconds, rate)) {
            timing.sourceRate = timing.hostRate = rate;
            timing.rateFound = timing.keysOnFrames = true;
            return timing;
        }
    return timing;
}

TimeValue ClipTiming::HostTicks(double sourceTime) const {
    double seconds = sourceTime / ticksPerSecond;
    if (Exact())
        return ClampTicks(std::round(seconds * hostRate) * (TIME_TICKSPERSEC / hostRate));
    return ClampTicks(seconds * TIME_TICKSPERSEC);
}

Interval WholeFrames(TimeValue first, TimeValue last, int ticksPerFrame) {
    double step = std::max(ticksPerFrame, 1);
    double start = FloorTo(std::min<double>(first, 0), step);
    double end = -FloorTo(-std::max<double>(last, start), step);
    return Interval(ClampTicks(start), ClampTicks(end));
}
