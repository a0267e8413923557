/*
 * Collects bone transforms over time in three parallel float arrays, with the samples of one bone
 * lying next to each other so that a whole track can be handed out as one run. A caller creates
 * the buffer, pushes the bones of the current sample, advances, and repeats until SampleCount is
 * reached. CurrentSample is the shared cursor: pushing reads it and advancing moves it on. The
 * track accessors return writable pointers into the arrays, not copies.
 */
#include "kovalt_max7/rt/kovalt_track_sample_buffer.h"

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"

#include <cstring>

namespace kovalt {

track_sample_buffer* CreateTrackSampleBuffer(int boneCount, int sampleCount) {
    if (boneCount < 0 || sampleCount < 0) {
        Log(LogLevelError, LogCategoryTrackGroup, "%s(%d): Invalid sample buffer size %d x %d",
            KOVALT_LOCATION, boneCount, sampleCount);
        return nullptr;
    }
    // Widened to 64 bits before multiplying, so the byte counts below do not wrap in int. 2 bones
    // x 3 samples give 6 values: 72, 96 and 216 bytes.
    const int64_t values = int64_t(boneCount) * sampleCount;
    track_sample_buffer* buffer = nullptr;
    const int64_t record = GroupAddPiece(&buffer, sizeof(track_sample_buffer));
    KOVALT_GROUP_ADD_MEMBER_PIECE(record, track_sample_buffer, Positions, values * 3 * 4);
    KOVALT_GROUP_ADD_MEMBER_PIECE(record, track_sample_buffer, Orientations, values * 4 * 4);
    KOVALT_GROUP_ADD_MEMBER_PIECE(record, track_sample_buffer, ScaleShears, values * 9 * 4);
    if (!KOVALT_GROUP_ALLOCATE()) {
        return nullptr;
    }
    buffer->BoneCount = boneCount;
    buffer->SampleCount = sampleCount;
    buffer->CurrentSample = 0;
    return buffer;
}

void FreeTrackSampleBuffer(track_sample_buffer* buffer) {
    KOVALT_DEALLOCATE(buffer);
}

void PushTrackSample(track_sample_buffer* buffer, int bone, const float* position,
                     const float* orientation, const float* scaleShear) {
    if (!buffer || bone < 0 || bone >= buffer->BoneCount || buffer->CurrentSample < 0 ||
        buffer->CurrentSample >= buffer->SampleCount) {
        return;
    }
    // With SampleCount 10, bone 1 at sample 3 lands in slot 13, so its position fills floats 39 to
    // 41.
    const int64_t sample = int64_t(bone) * buffer->SampleCount + buffer->CurrentSample;
    std::memcpy(buffer->Positions + sample * 3, position, sizeof(float) * 3);
    std::memcpy(buffer->Orientations + sample * 4, orientation, sizeof(float) * 4);
    std::memcpy(buffer->ScaleShears + sample * 9, scaleShear, sizeof(float) * 9);
}

// The cursor stops at SampleCount, where further pushes are ignored.
void AdvanceTrackSampleBuffer(track_sample_buffer* buffer) {
    if (buffer && buffer->CurrentSample < buffer->SampleCount) {
        ++buffer->CurrentSample;
    }
}

// Unlike the push, the accessors check nothing: buffer must not be null and bone must be in range.
float* TrackSamplePositions(const track_sample_buffer* buffer, int bone) {
    return buffer->Positions + int64_t(bone) * buffer->SampleCount * 3;
}

float* TrackSampleOrientations(const track_sample_buffer* buffer, int bone) {
    return buffer->Orientations + int64_t(bone) * buffer->SampleCount * 4;
}

float* TrackSampleScaleShears(const track_sample_buffer* buffer, int bone) {
    return buffer->ScaleShears + int64_t(bone) * buffer->SampleCount * 9;
}

} // namespace kovalt
