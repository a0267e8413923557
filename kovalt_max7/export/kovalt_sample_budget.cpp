/*
 * Weighs an estimated sample count and size against a memory limit and refuses the export when
 * they do not fit. AnimationFitsSampleBudget adds up the bytes per sample over the graph's groups,
 * takes the count from AnimationSampleCount and hands both to FitsSampleBudget, which asks
 * SampleBudgetBytes for the limit and logs a refusal. The limit is not cached, so the environment
 * variable is read again on each check.
 */
#include "kovalt_max7/export/kovalt_sample_budget.h"

#include "kovalt_max7/rt/kovalt_log.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace kovalt {

namespace {

constexpr int64_t Megabyte = 1024 * 1024;

int64_t Megabytes(int64_t Bytes) {
    return (Bytes + Megabyte - 1) / Megabyte;
}

} // namespace

int64_t SampleBudgetBytes() {
    const char* Text = std::getenv(SampleBudgetVariable);
    if (Text && *Text) {
        char* End = nullptr;
        errno = 0;
        long long Value = std::strtoll(Text, &End, 10);
        // The whole text has to be a number: "512MB" leaves End on the M and falls back to the
        // default. The upper bound keeps the multiplication from overflowing.
        if (errno == 0 && End && *End == 0 && Value > 0 && Value <= INT64_MAX / Megabyte) {
            return Value * Megabyte;
        }
        KOVALT_LOG_WARNING(LogCategoryConversion,
                           "%s=\"%s\" is not a positive number of megabytes; using %zd",
                           SampleBudgetVariable, Text, DefaultSampleBudgetMegabytes);
    }
    return DefaultSampleBudgetMegabytes * Megabyte;
}

int64_t AnimationSampleCount(int64_t FrameCount, int32_t Oversampling) {
    // 100 frames at 4 samples give 401, the extra one being the end point of the range.
    const int64_t Samples = Oversampling < 1 ? 1 : (Oversampling > 8 ? 8 : Oversampling);
    const int64_t Frames = FrameCount < 1 ? 1 : FrameCount;
    return Frames * Samples + 1;
}

bool FitsSampleBudget(const char* What, const char* Name, int64_t Count, int64_t BytesEach) {
    const int64_t Budget = SampleBudgetBytes();
    if (Count <= 0 || BytesEach <= 0) {
        return true;
    }
    // Compared by division: Count x BytesEach may not fit 64 bits.
    if (Count <= INT32_MAX && Count <= Budget / BytesEach) {
        return true;
    }
    // Adding 1 before the truncation keeps a small need from printing as 0 MB.
    const int64_t Needed = int64_t(double(Count) * double(BytesEach) / double(Megabyte) + 1.0);
    KOVALT_LOG_ERROR(LogCategoryConversion,
                     "%s %s needs %zd MB of sample buffers (%zd samples of %zd bytes), more "
                     "than the limit of %zd MB (set %s to raise it) - export aborted",
                     What, Name, Needed, Count, BytesEach, Megabytes(Budget), SampleBudgetVariable);
    return false;
}

bool AnimationFitsSampleBudget(tool_node_graph* Graph, const tool_animation* Animation,
                               const char* Name, int32_t Oversampling) {
    // The fitter keeps knots and up to 9-dimensional controls, twice over.
    int64_t BytesPerSample = 2 * (1 + 9) * int64_t(sizeof(float));
    for (tool_group* Group = first_tool_group(Graph); Group;
         Group = next_tool_group(Graph, Group)) {
        // 16 floats, or 64 bytes, a node: 10 nodes without parameters come to 80 + 640 = 720 bytes
        // a sample.
        BytesPerSample += int64_t(Group->NodeCount) * (3 + 4 + 9) * int64_t(sizeof(float));
        for (tool_animated_parameter* Parameter = first_group_animated_parameter(Group); Parameter;
             Parameter = next_group_animated_parameter(Parameter)) {
            BytesPerSample += int64_t(Parameter->Dimension) * int64_t(sizeof(float));
        }
    }
    return FitsSampleBudget("Animation", Name,
                            AnimationSampleCount(Animation->FrameCount, Oversampling),
                            BytesPerSample);
}

} // namespace kovalt
