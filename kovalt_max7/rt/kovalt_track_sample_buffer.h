#pragma once
// Bone transforms collected sample by sample before fitting, stored bone by bone.

namespace kovalt {

struct track_sample_buffer {
    int BoneCount;
    int SampleCount;
    int CurrentSample;
    float* Positions;    // BoneCount x SampleCount x 3
    float* Orientations; // BoneCount x SampleCount x 4
    float* ScaleShears;  // BoneCount x SampleCount x 9
};

// Null after a logged allocation failure.
track_sample_buffer* CreateTrackSampleBuffer(int boneCount, int sampleCount);
void FreeTrackSampleBuffer(track_sample_buffer* buffer);
// Stores one bone's transform at the current sample; pushes outside the buffer are ignored.
void PushTrackSample(track_sample_buffer* buffer, int bone, const float* position,
                     const float* orientation, const float* scaleShear);
void AdvanceTrackSampleBuffer(track_sample_buffer* buffer);
// All samples of one bone.
float* TrackSamplePositions(const track_sample_buffer* buffer, int bone);
float* TrackSampleOrientations(const track_sample_buffer* buffer, int bone);
float* TrackSampleScaleShears(const track_sample_buffer* buffer, int bone);

} // namespace kovalt
