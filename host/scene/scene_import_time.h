// The time side of an import: which frame rate a clip runs at, which the host can take,
// and where its keys land on the host's ticks (4800 per second).
#pragma once

#include "host/sdk/max_types.h"

#include <vector>

struct ClipTiming {
    double sourceRate = 30;    // the clip's own frames per second
    int hostRate = 30;         // the rate the scene takes: one that 4800 ticks hold exactly
    bool keysOnFrames = false; // every key lies on a frame of the clip's rate
    bool rateFound = false;    // false: the keys follow no frame rate (default rate taken)
    double ticksPerSecond = 0; // of the source's key times, as used for the conversion
    bool Exact() const { return rateFound && sourceRate == hostRate; }
    // Where a key at `sourceTime` (in the source's ticks) lands on the host's ticks:
    // on the nearest frame when the keys follow an exact rate, else the nearest tick.
    TimeValue HostTicks(double sourceTime) const;
};

// The rate that the host's 4800 ticks per second hold exactly and lies nearest to `fps`.
int NearestHostFrameRate(double fps);

// The timing of a clip from its key times (in the source's ticks) and the source's ticks
// per second (0 when the source gives none). A ticks-per-second of a frame rate's size is
// taken as the clip's rate (within 0.01%, for files that round their frame time); else the
// coarsest common rate on whose frames every key lies.
ClipTiming TimeClip(const std::vector<double>& keyTimes, double ticksPerSecond);

// The whole frames that cover [first, last] and time 0.
Interval WholeFrames(TimeValue first, TimeValue last, int ticksPerFrame);
