/*
 * Collects vector, transform and text tracks in an arena, then copies them into one contiguous
 * block that holds the finished track group. Curve and string bytes are totalled as they are
 * added, so the block size is known before anything is laid out. The caller asks for that size,
 * supplies the memory and finishes, which moves a cursor through the block with the same rounding,
 * sorts the tracks by name and frees the builder. Transform and text tracks are opened, filled and
 * closed, and only closed ones reach the result.
 */
#include "kovalt_max7/rt/kovalt_track_group.h"

#include "kovalt_max7/rt/kovalt_curve.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "kovalt_max7/rt/kovalt_string.h"

#include <cstring>

namespace kovalt {

namespace {

constexpr int64_t BlockAlignment = alignof(void*);

// Rounds up by integer division, for values of zero or more. With 8-byte pointers 13 becomes (13 +
// 7) / 8 * 8 = 16, while 0 and 16 stay as they are.
int64_t AlignUp(int64_t value) {
    return (value + BlockAlignment - 1) / BlockAlignment * BlockAlignment;
}

// Must match the room PlaceString takes for the same text, or the block would overrun. With 8-byte
// alignment "abc" needs 4 bytes and takes 8; a null text takes 8 for its terminator alone.
int64_t StringBytes(const char* text) {
    return AlignUp(text ? StringLength(text) + 1 : 1);
}

// Bits of 1.9e38, the "no level of detail computed" error.
float UnknownLODError() {
    const uint32_t bits = 0x7F0FFFFF;
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

struct pending_vector_track {
    const char* Name;
    int Dimension;
    curve2 Curve;
    pending_vector_track* Next;
};

// The curve index is the slot SetOpenTransformCurve receives; slots 0, 1 and 2 hold 3, 4 and 9
// values per knot. A slot that is not set stays zeroed and gives an empty curve.
struct pending_transform_track {
    const char* Name;
    curve2 Curves[3]; // position, orientation, scale/shear
    pending_transform_track* Next;
};

struct pending_text_entry {
    float TimeStamp;
    const char* Text;
    pending_text_entry* Next;
};

struct pending_text_track {
    const char* Name;
    int EntryCount;
    pending_text_entry* First;
    pending_text_entry* Last;
    pending_text_track* Next;
};

} // namespace

// The tail pointers refer to members of this struct while a list is empty, so it must not be
// copied or moved once created.
struct track_group_builder {
    kovalt_memory_arena* Arena;
    const char* Name;
    // Tracks in insertion order (singly linked, oldest first); ordered by name on finishing.
    pending_vector_track* VectorTracks;
    // Address of the link to fill next: the list head at first, then the Next field of the newest
    // track. Appending is therefore the same for an empty and a filled list.
    pending_vector_track** VectorTail;
    int VectorTrackCount;
    pending_transform_track* TransformTracks;
    pending_transform_track** TransformTail;
    int TransformTrackCount;
    pending_text_track* TextTracks;
    pending_text_track** TextTail;
    int TextTrackCount;
    // The track being filled, which is not yet in the list or the count.
    pending_transform_track* OpenTransform;
    pending_text_track* OpenText;
    // Entries of closed text tracks only; they size the one entry table those tracks share.
    int TextEntryCount;
    int64_t CurveBytes;
    // Rounded sizes of the group name, track names and texts, added when each is copied. A track
    // that is opened but not closed still counts here, so the block can be larger than what is
    // written into it.
    int64_t StringBytes;
    bool IncludeLODErrors;
};

namespace {

// Names and texts both come through here so that each copy is counted. A null becomes an empty
// string, and the caller's text need not outlive the call.
const char* CopyName(track_group_builder* builder, const char* name) {
    const char* copy = ArenaCopyString(builder->Arena, name ? name : "");
    builder->StringBytes += StringBytes(copy);
    return copy;
}

// Builds a curve into the builder's arena; a failure leaves the curve empty.
void BuildTrackCurve(track_group_builder* builder, curve2* curve,
                     const kovalt_member_definition* format, int dimension, int degree,
                     int knotCount, const float* knots, const float* controls) {
    *curve = curve2{};
    curve_builder curveBuilder;
    CurveBuilderInit(&curveBuilder, format, degree, dimension, knotCount);
    CurveBuilderSetKnots(&curveBuilder, knots);
    CurveBuilderSetControls(&curveBuilder, controls);
    const int64_t size = CurveBuilderResultSize(&curveBuilder);
    void* memory = size > 0 ? ArenaAllocate(builder->Arena, size) : nullptr;
    if (!CurveBuilderWrite(&curveBuilder, curve, memory)) {
        *curve = curve2{};
        return;
    }
    // Counted only after a successful write, since PlaceCurve takes no room for an empty curve.
    builder->CurveBytes += AlignUp(size);
}

// The three setters supply slot and dimension. Setting a slot twice replaces its curve, but the
// bytes of the first stay in CurveBytes and merely enlarge the block.
void SetOpenTransformCurve(track_group_builder* builder, int slot, int dimension, int degree,
                           int knotCount, const float* knots, const float* controls,
                           const kovalt_member_definition* format) {
    if (!builder || !builder->OpenTransform) {
        Log(LogLevelError, LogCategoryTrackGroup, "%s(%d): No transform track is open",
            KOVALT_LOCATION);
        return;
    }
    BuildTrackCurve(builder, &builder->OpenTransform->Curves[slot], format, dimension, degree,
                    knotCount, knots, controls);
}

// Copies a curve into the block at `cursor`, advancing it.
void PlaceCurve(const curve2& source, curve2* target, char*& cursor) {
    *target = curve2{};
    if (!source.CurveData.Object) {
        return;
    }
    curve_builder copier;
    // The copier must report the size BuildTrackCurve counted for this curve, because the block
    // was sized from that count.
    CurveBuilderInitFrom(&copier, source);
    const int64_t size = CurveBuilderResultSize(&copier);
    CurveBuilderWrite(&copier, target, cursor);
    cursor += AlignUp(size);
}

const char* PlaceString(const char* text, char*& cursor) {
    const int64_t length = text ? StringLength(text) : 0;
    char* copy = cursor;
    if (length > 0) {
        std::memcpy(copy, text, static_cast<size_t>(length));
    }
    copy[length] = '\0';
    cursor += AlignUp(length + 1);
    return copy;
}

// The tracks of a list ordered by name; tracks of the same name keep their insertion order
// (insertion sort: stable, and track counts are small). Freed by the caller.
template <typename Track> const Track** InNameOrder(const Track* first, int count) {
    // At least one element is requested, so a null result means a failed allocation and not an
    // empty list.
    auto** tracks = KOVALT_ALLOCATE_ARRAY(count > 0 ? count : 1, const Track*);
    if (!tracks) {
        return nullptr;
    }
    int filled = 0;
    for (const Track* track = first; track && filled < count; track = track->Next) {
        int position = filled++;
        // The strict comparison stops at an equal name. For "b", "a", "b" the first "b" moves to
        // index 1 to admit "a", and the second "b" stays behind it at index 2.
        while (position > 0 && StringCompare(tracks[position - 1]->Name, track->Name) > 0) {
            tracks[position] = tracks[position - 1];
            --position;
        }
        tracks[position] = track;
    }
    return tracks;
}

// Sets the identity: no translation, a quaternion w of 1 and ones on the scale/shear diagonal.
void ResetTransform(kovalt_transform& transform) {
    std::memset(&transform, 0, sizeof(transform));
    transform.Orientation[3] = 1.0f;
    for (int i = 0; i < 3; ++i) {
        transform.ScaleShear[i][i] = 1.0f;
    }
}

} // namespace

track_group_builder* TrackGroupBuilderCreate(const char* name, bool includeLODErrors) {
    auto* builder = KOVALT_ALLOCATE_TYPE(track_group_builder);
    if (!builder) {
        return nullptr;
    }
    // Gives null list heads and zero totals, which the tail pointers and CopyName below build on.
    std::memset(builder, 0, sizeof(*builder));
    builder->Arena = NewArena();
    if (!builder->Arena) {
        KOVALT_DEALLOCATE(builder);
        return nullptr;
    }
    builder->VectorTail = &builder->VectorTracks;
    builder->TransformTail = &builder->TransformTracks;
    builder->TextTail = &builder->TextTracks;
    builder->IncludeLODErrors = includeLODErrors;
    builder->Name = CopyName(builder, name);
    return builder;
}

void TrackGroupBuilderFree(track_group_builder* builder) {
    if (!builder) {
        return;
    }
    // Pending tracks, curves and strings live in the arena and go with it.
    FreeArena(builder->Arena);
    KOVALT_DEALLOCATE(builder);
}

// A vector track is complete in one call, so it is linked at once. If its curve cannot be built,
// the track still appears with an empty curve.
void TrackGroupBuilderAddVector(track_group_builder* builder, const char* name,
                                const kovalt_member_definition* format, int dimension, int degree,
                                int knotCount, const float* knots, const float* controls) {
    if (!builder) {
        return;
    }
    auto* track = KOVALT_ARENA_PUSH(builder->Arena, pending_vector_track);
    if (!track) {
        return;
    }
    track->Name = CopyName(builder, name);
    track->Dimension = dimension;
    track->Next = nullptr;
    BuildTrackCurve(builder, &track->Curve, format, dimension, degree, knotCount, knots, controls);
    *builder->VectorTail = track;
    builder->VectorTail = &track->Next;
    ++builder->VectorTrackCount;
}

void TrackGroupBuilderOpenTransform(track_group_builder* builder, const char* name) {
    if (!builder) {
        return;
    }
    auto* track = KOVALT_ARENA_PUSH(builder->Arena, pending_transform_track);
    // Stored even when null, so that after a failed allocation the setters report no open track
    // instead of writing to an older one. A track still open at this point is left out of the
    // result.
    builder->OpenTransform = track;
    if (!track) {
        return;
    }
    // Also clears Next, which ends the list once the track is linked.
    std::memset(track, 0, sizeof(*track));
    track->Name = CopyName(builder, name);
}

void TrackGroupBuilderSetPosition(track_group_builder* builder, int degree, int knotCount,
                                  const float* knots, const float* controls,
                                  const kovalt_member_definition* format) {
    SetOpenTransformCurve(builder, 0, 3, degree, knotCount, knots, controls, format);
}

void TrackGroupBuilderSetOrientation(track_group_builder* builder, int degree, int knotCount,
                                     const float* knots, const float* controls,
                                     const kovalt_member_definition* format) {
    SetOpenTransformCurve(builder, 1, 4, degree, knotCount, knots, controls, format);
}

void TrackGroupBuilderSetScaleShear(track_group_builder* builder, int degree, int knotCount,
                                    const float* knots, const float* controls,
                                    const kovalt_member_definition* format) {
    SetOpenTransformCurve(builder, 2, 9, degree, knotCount, knots, controls, format);
}

void TrackGroupBuilderCloseTransform(track_group_builder* builder) {
    if (!builder || !builder->OpenTransform) {
        return;
    }
    *builder->TransformTail = builder->OpenTransform;
    // Next is reached through OpenTransform, so the tail must move before OpenTransform is
    // cleared.
    builder->TransformTail = &builder->OpenTransform->Next;
    builder->OpenTransform = nullptr;
    ++builder->TransformTrackCount;
}

void TrackGroupBuilderOpenText(track_group_builder* builder, const char* name) {
    if (!builder) {
        return;
    }
    auto* track = KOVALT_ARENA_PUSH(builder->Arena, pending_text_track);
    builder->OpenText = track;
    if (!track) {
        return;
    }
    std::memset(track, 0, sizeof(*track));
    track->Name = CopyName(builder, name);
}

// Entries keep the order of the calls; they are not sorted by time stamp.
void TrackGroupBuilderAddText(track_group_builder* builder, float timeStamp, const char* text) {
    if (!builder || !builder->OpenText) {
        Log(LogLevelError, LogCategoryTrackGroup, "%s(%d): No text track is open", KOVALT_LOCATION);
        return;
    }
    auto* entry = KOVALT_ARENA_PUSH(builder->Arena, pending_text_entry);
    if (!entry) {
        return;
    }
    entry->TimeStamp = timeStamp;
    entry->Text = CopyName(builder, text);
    entry->Next = nullptr;
    pending_text_track* track = builder->OpenText;
    if (track->Last) {
        track->Last->Next = entry;
    } else {
        track->First = entry;
    }
    track->Last = entry;
    ++track->EntryCount;
}

void TrackGroupBuilderCloseText(track_group_builder* builder) {
    if (!builder || !builder->OpenText) {
        return;
    }
    *builder->TextTail = builder->OpenText;
    builder->TextTail = &builder->OpenText->Next;
    // Added at closing, so entries of a track that is not closed take no room in the table.
    builder->TextEntryCount += builder->OpenText->EntryCount;
    builder->OpenText = nullptr;
    ++builder->TextTrackCount;
}

// Must add up the same pieces, rounded the same way, as TrackGroupBuilderFinish takes. Three LOD
// errors, for example, are 12 bytes and take 16 with 8-byte pointers. The result changes as tracks
// are added, so ask for it after the last one is closed.
int64_t TrackGroupBuilderSize(const track_group_builder* builder) {
    if (!builder) {
        return 0;
    }
    int64_t size = AlignUp(sizeof(track_group));
    size += AlignUp(sizeof(vector_track) * int64_t(builder->VectorTrackCount));
    size += AlignUp(sizeof(transform_track) * int64_t(builder->TransformTrackCount));
    if (builder->IncludeLODErrors) {
        size += AlignUp(sizeof(float) * int64_t(builder->TransformTrackCount));
    }
    size += AlignUp(sizeof(text_track) * int64_t(builder->TextTrackCount));
    size += AlignUp(sizeof(text_track_entry) * int64_t(builder->TextEntryCount));
    return size + builder->CurveBytes + builder->StringBytes;
}

track_group* TrackGroupBuilderFinish(track_group_builder* builder, void* memory) {
    if (!builder) {
        return nullptr;
    }
    if (!memory) {
        Log(LogLevelError, LogCategoryTrackGroup,
            "%s(%d): Out of memory or invalid address for track group - returning NULL",
            KOVALT_LOCATION);
        TrackGroupBuilderFree(builder);
        return nullptr;
    }
    const int64_t size = TrackGroupBuilderSize(builder);
    // Everything not set below stays null or 0, such as the LOD error array when it was not
    // requested.
    std::memset(memory, 0, static_cast<size_t>(size));
    char* cursor = static_cast<char*>(memory);
    // The record and the arrays are taken first; PlaceString and PlaceCurve then continue from the
    // same cursor with names, texts and curve data.
    auto take = [&cursor](int64_t bytes) {
        char* piece = cursor;
        cursor += AlignUp(bytes);
        return piece;
    };
    auto* group = reinterpret_cast<track_group*>(take(sizeof(track_group)));
    group->VectorTracks = {builder->VectorTrackCount,
                           reinterpret_cast<vector_track*>(
                               take(sizeof(vector_track) * int64_t(builder->VectorTrackCount)))};
    group->TransformTracks = {
        builder->TransformTrackCount,
        reinterpret_cast<transform_track*>(
            take(sizeof(transform_track) * int64_t(builder->TransformTrackCount)))};
    if (builder->IncludeLODErrors) {
        group->TransformLODErrors = {
            builder->TransformTrackCount,
            reinterpret_cast<float*>(take(sizeof(float) * int64_t(builder->TransformTrackCount)))};
        for (int i = 0; i < builder->TransformTrackCount; ++i) {
            group->TransformLODErrors.Items[i] = UnknownLODError();
        }
    }
    group->TextTracks = {
        builder->TextTrackCount,
        reinterpret_cast<text_track*>(take(sizeof(text_track) * int64_t(builder->TextTrackCount)))};
    auto* entries = reinterpret_cast<text_track_entry*>(
        take(sizeof(text_track_entry) * int64_t(builder->TextEntryCount)));
    // Empty arrays keep a null pointer.
    if (builder->VectorTrackCount == 0) {
        group->VectorTracks.Items = nullptr;
    }
    if (builder->TransformTrackCount == 0) {
        group->TransformTracks.Items = nullptr;
    }
    if (builder->TextTrackCount == 0) {
        group->TextTracks.Items = nullptr;
    }

    group->Name = PlaceString(builder->Name, cursor);
    const pending_vector_track** vectors =
        InNameOrder(builder->VectorTracks, builder->VectorTrackCount);
    for (int i = 0; vectors && i < builder->VectorTrackCount; ++i) {
        vector_track& target = group->VectorTracks.Items[i];
        target.Name = PlaceString(vectors[i]->Name, cursor);
        target.Dimension = vectors[i]->Dimension;
        PlaceCurve(vectors[i]->Curve, &target.ValueCurve, cursor);
    }
    KOVALT_DEALLOCATE(vectors);
    const pending_transform_track** transforms =
        InNameOrder(builder->TransformTracks, builder->TransformTrackCount);
    for (int i = 0; transforms && i < builder->TransformTrackCount; ++i) {
        transform_track& target = group->TransformTracks.Items[i];
        target.Name = PlaceString(transforms[i]->Name, cursor);
        PlaceCurve(transforms[i]->Curves[0], &target.PositionCurve, cursor);
        PlaceCurve(transforms[i]->Curves[1], &target.OrientationCurve, cursor);
        PlaceCurve(transforms[i]->Curves[2], &target.ScaleShearCurve, cursor);
    }
    KOVALT_DEALLOCATE(transforms);
    const pending_text_track** texts = InNameOrder(builder->TextTracks, builder->TextTrackCount);
    for (int i = 0; texts && i < builder->TextTrackCount; ++i) {
        text_track& target = group->TextTracks.Items[i];
        target.Name = PlaceString(texts[i]->Name, cursor);
        // At this point entries is the next unused slot of the shared table, and the loop below
        // moves it past this track's run. Tracks with 2 and 3 entries get slots 0 to 1 and 2 to 4.
        target.Entries = {texts[i]->EntryCount, texts[i]->EntryCount ? entries : nullptr};
        for (const pending_text_entry* entry = texts[i]->First; entry; entry = entry->Next) {
            entries->TimeStamp = entry->TimeStamp;
            entries->Text = PlaceString(entry->Text, cursor);
            ++entries;
        }
    }
    KOVALT_DEALLOCATE(texts);
    ResetTransform(group->InitialPlacement);
    group->AccumulationFlags = AccumulationDefault;
    // Strings and curve data have been copied into the block by now, so the arena can go.
    TrackGroupBuilderFree(builder);
    return group;
}

int TrackGroupAccumulationFlags(const track_group& group) {
    return group.AccumulationFlags & 0xFFFF;
}

// The shift is done unsigned because an axis mask with bit 15 set makes the stored value negative.
int TrackGroupAccumulationAxisMask(const track_group& group) {
    return (static_cast<uint32_t>(group.AccumulationFlags) >> 16) & 0xFFFF;
}

// Replaces both halves and drops bits above the low 16 of either argument. Flags 2 with axis mask
// 5 are stored as 0x00050002.
void SetTrackGroupAccumulation(track_group& group, int flags, int axisMask) {
    group.AccumulationFlags =
        static_cast<int32_t>((static_cast<uint32_t>(axisMask & 0xFFFF) << 16) | (flags & 0xFFFF));
}

} // namespace kovalt
