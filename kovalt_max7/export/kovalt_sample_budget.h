#pragma once
// The memory an export may spend on sample buffers (bones x samples, vertices x frames). It is
// checked before sampling starts, so that a huge animation range or frame count stops the
// export at once with a clear error instead of growing until the machine runs out.

#include "kovalt_max7/export/kovalt_tool_node_graph.h"

#include <cstdint>

namespace kovalt {

// Generous: a long, heavily oversampled animation of a big skeleton fits many times over.
constexpr int64_t DefaultSampleBudgetMegabytes = 4096;
// Environment variable overriding the budget, in megabytes (a positive whole number).
constexpr const char* SampleBudgetVariable = "KOVALT_SAMPLE_BUDGET_MB";

// The budget in bytes: the variable when it holds a positive number, else the default.
int64_t SampleBudgetBytes();

// Samples of an animation of FrameCount frames at Oversampling (clamped to 1..8) samples a
// frame, counted in 64 bits: Frames x Oversampling + 1.
int64_t AnimationSampleCount(int64_t FrameCount, int32_t Oversampling);

// True when Count items of BytesEach bytes fit the budget (and an int32 count); else logs an
// error naming What, the size needed and the budget.
bool FitsSampleBudget(const char* What, const char* Name, int64_t Count, int64_t BytesEach);

// Whether sampling an animation fits: every node of every model (position, orientation and
// scale/shear), every animated parameter and the curve fitter's work arrays, per sample.
bool AnimationFitsSampleBudget(tool_node_graph* Graph, const tool_animation* Animation,
                               const char* Name, int32_t Oversampling);

} // namespace kovalt
