/*
 * Turns the vertices of a mesh, captured frame by frame, into one fitted curve per vertex for each
 * position, normal, colour and texture coordinate member of the layout, and adds these to the
 * mesh's vertex data as annotation sets. Calls go in a fixed order: begin a capture, hand in the
 * vertices of each frame, add the curve sets, free the capture. Samples and fitting memory live on
 * the heap and end with the work, while curves, names and sets go into the caller's arena and so
 * outlast the capture. Vertices are fitted on several threads, but only the calling thread writes
 * the curves into the arena.
 */
#include "kovalt_max7/export/kovalt_vertex_morph_curves.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kovalt_max7/export/kovalt_mesh_conversion.h"
#include "kovalt_max7/rt/kovalt_bspline_solver.h"
#include "kovalt_max7/rt/kovalt_curve.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_parallel.h"
#include "kovalt_max7/rt/kovalt_vertex_data.h"

namespace kovalt {

namespace {

// 130 channels in all. FindChannels checks only this total, so no kind has a quota of its own.
constexpr int32_t MaximumMorphChannels = 2 + 2 * 64;
// The work memory of a fit is sized for these two maxima, so one set of arrays serves every
// channel; a channel of higher dimension or degree needs them raised first.
constexpr int MaximumMorphDimension = 4;
constexpr int MaximumMorphDegree = 3;
constexpr int32_t SettingIndexedAnnotation = 91;
constexpr int32_t SettingSparseAnnotation = 208;

// Degree, tolerance, jump and crease settings of a channel kind.
struct morph_settings {
    // Indices into the settings node, not the values themselves; FitVertex looks the values up.
    int32_t Degree, Tolerance, Jump, Crease;
};
const morph_settings PositionCurveSettings = {189, 190, 191, 192};
const morph_settings NormalCurveSettings = {194, 195, 196, 197};
const morph_settings ColorCurveSettings = {200, 199, 201, 202};
const morph_settings CoordinateCurveSettings = {204, 205, 206, 207};

const float ZeroPosition[3] = {0, 0, 0};

// One vertex member that becomes one annotation set. FindChannels zeroes it before use, so a
// capture that was only partly set up can still be freed.
struct morph_channel {
    char SetName[64];
    int Dimension;                    // 3 or 4
    const morph_settings* Settings;   //
    bool HasIdentity;                 // positions: (0, 0, 0)
    kovalt_member_definition Read[2]; // the member as 32-bit reals, read from the layout
    vertex_conversion Conversion;
    // Owned by the capture. All frames of a vertex lie together, so a fit reads one unbroken run:
    // with 10 frames and dimension 3, vertex 2 at frame 4 starts at (2 * 10 + 4) * 3 = 72.
    float* Values; // VertexCount x FrameCount x Dimension
    // In the arena, not owned by the capture; set only once AddVertexMorphCurveSets reaches the
    // channel.
    curve2* Curves;
};

bool StartsWith(const char* Text, const char* Prefix) {
    return std::strncmp(Text, Prefix, std::strlen(Prefix)) == 0;
}

} // namespace

struct vertex_morph_capture {
    int32_t VertexCount;
    int32_t FrameCount;
    // Borrowed, not copied: the layout must stay valid until the last frame is captured, as each
    // frame takes the vertex size from it.
    const kovalt_member_definition* Layout;
    int32_t ChannelCount;
    morph_channel Channels[MaximumMorphChannels];
};

namespace {

// Names the set of a channel: the word, or the word and the channel's number.
void NameChannel(morph_channel& Channel, const char* Word, int32_t Number) {
    // A negative number means a name without one. The longest word gives 34 characters before its
    // number, well within the 64 of SetName.
    if (Number < 0) {
        std::snprintf(Channel.SetName, sizeof Channel.SetName, "%s%s", "VertexMorphCurve", Word);
    } else {
        std::snprintf(Channel.SetName, sizeof Channel.SetName, "%s%s%i", "VertexMorphCurve", Word,
                      int(Number));
    }
}

// The channels of the layout, in the order position, normal, colours, coordinates.
void FindChannels(vertex_morph_capture& Capture) {
    const char* Kinds[] = {"Position", "Normal", "DiffuseColor", "TextureCoordinates"};
    // One pass over the layout per kind, so the channel order does not depend on the order of the
    // members.
    for (int Kind = 0; Kind < 4; ++Kind) {
        // Counts the matches within a kind in layout order; digits in a member's own name play no
        // part.
        int32_t Number = 0;
        for (const kovalt_member_definition* Member = Capture.Layout;
             Member->Type != EndMember && Capture.ChannelCount < MaximumMorphChannels; ++Member) {
            // Positions and normals must match the whole name, while colours and coordinates match
            // by prefix, so that numbered members are found too.
            const bool Exact = Kind < 2 && std::strcmp(Member->Name, Kinds[Kind]) == 0;
            const bool Numbered = Kind >= 2 && StartsWith(Member->Name, Kinds[Kind]);
            if (!Exact && !Numbered) {
                continue;
            }
            morph_channel& Channel = Capture.Channels[Capture.ChannelCount++];
            Channel = {};
            // Asks for the member under its own name as 32-bit reals. A width of 0 counts as one
            // element.
            Channel.Read[0] = MakeVertexMember(Real32Member, Member->Name,
                                               Member->ArrayWidth > 1 ? Member->ArrayWidth : 1);
            // The zeroed entry ends the one-member list handed to PrepareVertexConversion.
            Channel.Read[1] = kovalt_member_definition{};
            if (Kind == 0) {
                NameChannel(Channel, "Position", -1);
                Channel.Dimension = 3;
                Channel.Settings = &PositionCurveSettings;
                Channel.HasIdentity = true;
            } else if (Kind == 1) {
                NameChannel(Channel, "Normal", -1);
                Channel.Dimension = 3;
                Channel.Settings = &NormalCurveSettings;
            } else if (Kind == 2) {
                // The first two colour members become DiffuseColor and SpecularColor, though both
                // matched the prefix "DiffuseColor"; the third becomes Color2.
                if (Number < 2) {
                    NameChannel(Channel, Number == 0 ? "DiffuseColor" : "SpecularColor", -1);
                } else {
                    NameChannel(Channel, "Color", Number);
                }
                Channel.Dimension = 4;
                Channel.Settings = &ColorCurveSettings;
            } else {
                NameChannel(Channel, "TextureCoordinates", Number);
                Channel.Dimension = 4;
                Channel.Settings = &CoordinateCurveSettings;
            }
            ++Number;
        }
    }
}

const kovalt_member_definition* Format(const char* Name) {
    return CurveFormatType(CurveFormatIndexByName(Name));
}

// Work memory of one thread, reused for vertex after vertex, so a result must be copied out before
// the next fit.
struct morph_fit {
    bspline_solver* Solver;
    float* Samples;
    float* Knots;
    float* Controls;
    float* SpareKnots;
    float* SpareControls;
};

// On failure some members may already be allocated, so the caller must pass the fit to EndMorphFit
// either way.
bool BeginMorphFit(morph_fit& Fit, int32_t FrameCount) {
    const int64_t Knots = BSplineMaximumKnotCount(MaximumMorphDegree, FrameCount);
    Fit.Solver = CreateBSplineSolver(MaximumMorphDegree, FrameCount, MaximumMorphDimension);
    Fit.Samples = KOVALT_ALLOCATE_ARRAY(int64_t(FrameCount) * MaximumMorphDimension, float);
    Fit.Knots = KOVALT_ALLOCATE_ARRAY(Knots, float);
    Fit.Controls = KOVALT_ALLOCATE_ARRAY(Knots * MaximumMorphDimension, float);
    Fit.SpareKnots = KOVALT_ALLOCATE_ARRAY(Knots, float);
    Fit.SpareControls = KOVALT_ALLOCATE_ARRAY(Knots * MaximumMorphDimension, float);
    return Fit.Solver && Fit.Samples && Fit.Knots && Fit.Controls && Fit.SpareKnots &&
           Fit.SpareControls;
}

void EndMorphFit(morph_fit& Fit) {
    FreeBSplineSolver(Fit.Solver);
    KOVALT_DEALLOCATE(Fit.Samples);
    KOVALT_DEALLOCATE(Fit.Knots);
    KOVALT_DEALLOCATE(Fit.Controls);
    KOVALT_DEALLOCATE(Fit.SpareKnots);
    KOVALT_DEALLOCATE(Fit.SpareControls);
}

// The fitted curve of one vertex, kept until it is written into the arena in vertex order.
struct fitted_vertex {
    int Degree;
    // -1 marks a result whose copies could not be allocated; 0 is a valid curve without knots.
    int KnotCount;
    const kovalt_member_definition* Format;
    float* Knots; // owned copies
    float* Controls;
};

// Fits one vertex of one channel with the thread's work memory.
void FitVertex(const vertex_morph_capture& Capture, const morph_channel& Channel, int32_t Vertex,
               const kovalt_settings_node* Settings, float Spacing, morph_fit& Fit,
               fitted_vertex& Result) {
    // Runs on a worker thread: it reads the shared capture and writes only to this thread's Fit
    // and this vertex's Result, which is why it needs no lock and must not touch the arena.
    const int D = Channel.Dimension;
    const float* Values = Channel.Values + int64_t(Vertex) * Capture.FrameCount * D;
    // The fit gets a copy, so the captured samples stay as they were.
    std::memcpy(Fit.Samples, Values, sizeof(float) * size_t(Capture.FrameCount) * size_t(D));
    const kovalt_member_definition* Candidates[3] = {Format("DaK32fC32f"),
                                                     Format(D == 3 ? "D3K16uC16u" : "DaK16uC16u"),
                                                     Format(D == 3 ? "D3K8uC8u" : "DaK8uC8u")};
    int Degree = GetSettingInteger(Settings, Channel.Settings->Degree);
    // The solver and the knot arrays were made for degree 3 at most, so a setting of 5 is fitted
    // as 3 and a negative one as 0.
    Degree = Degree < 0 ? 0 : (Degree > MaximumMorphDegree ? MaximumMorphDegree : Degree);
    fit_track_input Input{};
    // Time from the first sample to the last: 60 samples have 59 gaps, and a single frame gives a
    // duration of 0.
    Input.TrackDuration = Spacing * float(Capture.FrameCount - 1);
    Input.Solver = Fit.Solver;
    Input.SampleSpacing = Spacing;
    Input.SampleCount = Capture.FrameCount;
    Input.Samples = Fit.Samples;
    Input.Flags = FitStartKnots | FitMatchEndPoints | FitAllowJumps | FitAllowCreases;
    Input.Tolerance = GetSettingReal(Settings, Channel.Settings->Tolerance);
    Input.JumpTolerance = GetSettingReal(Settings, Channel.Settings->Jump);
    Input.CreaseTolerance = GetSettingReal(Settings, Channel.Settings->Crease);
    Input.Reduce = true;
    // Only positions have a value that counts as identity, the zero vector; other channels pass
    // null.
    Input.IdentityValue = Channel.HasIdentity ? ZeroPosition : nullptr;
    Input.Dimension = D;
    Input.Degree = Degree;
    Input.CandidateFormats = Candidates;
    Input.CandidateFormatCount = 3;
    Input.ConstantFormat = Format(D == 3 ? "D3Constant32f" : "D4Constant32f");
    Input.IdentityFormat = Format("DaIdentity");
    Input.SpareKnots = Fit.SpareKnots;
    Input.SpareControls = Fit.SpareControls;
    fit_track_output Output{};
    Output.Knots = Fit.Knots;
    Output.Controls = Fit.Controls;
    FitTrack(Input, &Output);
    Result = {Output.Degree, Output.KnotCount, Output.Format, nullptr, nullptr};
    if (Output.KnotCount > 0) {
        // The output points into Fit, which the next vertex on this thread overwrites, hence the
        // copies.
        Result.Knots = KOVALT_ALLOCATE_ARRAY(Output.KnotCount, float);
        Result.Controls = KOVALT_ALLOCATE_ARRAY(int64_t(Output.KnotCount) * D, float);
        if (!Result.Knots || !Result.Controls) {
            // If just one of the two allocations worked, its pointer stays in Result and
            // StoreVertexCurve frees it.
            Result.KnotCount = -1; // left as an empty curve
            return;
        }
        std::memcpy(Result.Knots, Output.Knots, sizeof(float) * size_t(Output.KnotCount));
        std::memcpy(Result.Controls, Output.Controls,
                    sizeof(float) * size_t(Output.KnotCount) * size_t(D));
    }
}

// Writes a fitted vertex's curve into the arena and frees the copies.
void StoreVertexCurve(fitted_vertex& Result, int Dimension, kovalt_memory_arena* Arena,
                      curve2& Curve) {
    // Starts from an empty curve, which remains if the fit's copies failed or the write does.
    // Later steps recognise it by its null CurveData.Object.
    Curve = curve2{};
    if (Result.KnotCount >= 0) {
        curve_builder Builder;
        CurveBuilderInit(&Builder, Result.Format, Result.Degree, Dimension, Result.KnotCount);
        CurveBuilderSetKnots(&Builder, Result.KnotCount > 0 ? Result.Knots : nullptr);
        CurveBuilderSetControls(&Builder, Result.KnotCount > 0 ? Result.Controls : nullptr);
        void* Memory = ArenaAllocate(Arena, CurveBuilderResultSize(&Builder));
        if (!CurveBuilderWrite(&Builder, &Curve, Memory)) {
            Curve = curve2{};
        }
    }
    KOVALT_DEALLOCATE(Result.Knots);
    KOVALT_DEALLOCATE(Result.Controls);
    // Clears the freed pointers, as the slot is used again by the next batch.
    Result = {};
}

// Fits every vertex of a channel, a batch at a time spread over the threads, and writes the
// curves into the arena in vertex order, so the file is the same whatever the thread count.
void FitChannel(const vertex_morph_capture& Capture, morph_channel& Channel,
                const kovalt_settings_node* Settings, float Spacing, morph_fit* Fits, int Workers,
                kovalt_memory_arena* Arena) {
    // Limits how many heap copies exist at once: 2500 vertices go through as 1024, 1024 and 452.
    constexpr int32_t Batch = 1024;
    fitted_vertex Results[Batch];
    for (int32_t First = 0; First < Capture.VertexCount; First += Batch) {
        const int32_t Count = std::min(Batch, Capture.VertexCount - First);
        ParallelFor(Count, Workers, [&](int64_t Index, int Worker) {
            // Worker picks the work memory and Index the result slot, so no two threads share
            // either.
            FitVertex(Capture, Channel, First + int32_t(Index), Settings, Spacing, Fits[Worker],
                      Results[Index]);
        });
        // Runs after the whole batch is fitted, on the calling thread alone, since the arena is
        // shared.
        for (int32_t Index = 0; Index < Count; ++Index) {
            StoreVertexCurve(Results[Index], Channel.Dimension, Arena,
                             Channel.Curves[First + Index]);
        }
    }
}

struct curve_source {
    const curve2* Curves;
};

// Callback for StoreAnnotations. The curve is copied out in any case, but the result is false for
// an empty or constant one, the same test as in AnyVaryingCurve. The copy is shallow and still
// refers to the curve data in the arena.
bool ReadMorphCurve(void* User, int32_t Element, void* Value) {
    const curve2& Curve = static_cast<curve_source*>(User)->Curves[Element];
    std::memcpy(Value, &Curve, sizeof Curve);
    return Curve.CurveData.Object && !IsConstantMorphCurve(Curve);
}

// Empty curves count as not varying, so a channel whose fits all failed is dropped like a constant
// one.
bool AnyVaryingCurve(const vertex_morph_capture& Capture, const morph_channel& Channel) {
    for (int32_t Vertex = 0; Vertex < Capture.VertexCount; ++Vertex) {
        if (Channel.Curves[Vertex].CurveData.Object &&
            !IsConstantMorphCurve(Channel.Curves[Vertex])) {
            return true;
        }
    }
    return false;
}

} // namespace

// Both callers here check CurveData.Object first, so it is asked only about curves that were
// really written.
bool IsConstantMorphCurve(const curve2& Curve) {
    return CurveIsIdentityValue(Curve) || CurveHoldsConstant(Curve);
}

// Gives null for a missing layout, a count below 1, a layout without a matching member, or when
// memory or a conversion cannot be had. Otherwise the caller owns the capture and must free it.
vertex_morph_capture* BeginVertexMorphCapture(const kovalt_member_definition* Layout,
                                              int32_t VertexCount, int32_t FrameCount) {
    if (!Layout || VertexCount <= 0 || FrameCount <= 0) {
        return nullptr;
    }
    vertex_morph_capture* Capture = KOVALT_ALLOCATE_TYPE(vertex_morph_capture);
    if (!Capture) {
        return nullptr;
    }
    Capture->VertexCount = VertexCount;
    Capture->FrameCount = FrameCount;
    Capture->Layout = Layout;
    Capture->ChannelCount = 0;
    FindChannels(*Capture);
    bool Ready = Capture->ChannelCount > 0;
    for (int32_t Index = 0; Index < Capture->ChannelCount; ++Index) {
        morph_channel& Channel = Capture->Channels[Index];
        // The size is computed in 64 bits: 100000 vertices, 10000 frames and 4 elements make 4
        // billion floats, too many for 32.
        Channel.Values =
            KOVALT_ALLOCATE_ARRAY(int64_t(VertexCount) * FrameCount * Channel.Dimension, float);
        Ready = Ready && Channel.Values &&
                PrepareVertexConversion(Layout, Channel.Read, Channel.Conversion);
    }
    if (!Ready) {
        // Works on a half-built capture because FindChannels has zeroed every counted channel.
        FreeVertexMorphCapture(Capture);
        return nullptr;
    }
    return Capture;
}

// Vertices must hold VertexCount vertices in the capture's layout. Frames may come in any order,
// as each has its own slots, but none is marked as filled: every one must be handed in before the
// curves are added. A frame out of range is ignored.
void CaptureVertexMorphFrame(vertex_morph_capture* Capture, int32_t Frame, const void* Vertices) {
    if (!Capture || !Vertices || Frame < 0 || Frame >= Capture->FrameCount) {
        return;
    }
    const int32_t VertexSize = TypeObjectSize(Capture->Layout);
    for (int32_t Index = 0; Index < Capture->ChannelCount; ++Index) {
        morph_channel& Channel = Capture->Channels[Index];
        const int32_t Width = Channel.Read[0].ArrayWidth > 1 ? Channel.Read[0].ArrayWidth : 1;
        for (int32_t Vertex = 0; Vertex < Capture->VertexCount; ++Vertex) {
            // Elements the layout leaves out: colours are opaque, coordinates 0.
            float Value[MaximumMorphDimension] = {0, 0, 0, Channel.Dimension == 4 ? 1.0f : 0.0f};
            // Colours and coordinates both have dimension 4, so the address of the settings tells
            // them apart.
            if (Channel.Settings == &CoordinateCurveSettings) {
                Value[3] = 0.0f;
            }
            float Read[MaximumMorphDimension] = {};
            RunVertexConversion(
                Channel.Conversion,
                static_cast<const uint8_t*>(Vertices) + int64_t(Vertex) * VertexSize, Read, false);
            // Only elements the member has replace the defaults: a two-wide coordinate becomes (u,
            // v, 0, 0), a three-wide colour (r, g, b, 1).
            for (int32_t C = 0; C < Width && C < Channel.Dimension; ++C) {
                Value[C] = Read[C];
            }
            float* Target = Channel.Values +
                            (int64_t(Vertex) * Capture->FrameCount + Frame) * Channel.Dimension;
            std::memcpy(Target, Value, sizeof(float) * size_t(Channel.Dimension));
        }
    }
}

void AddVertexMorphCurveSets(vertex_morph_capture* Capture, const kovalt_settings_node* Settings,
                             float Duration, kovalt_memory_arena* Arena, vertex_data& Data) {
    // Curves belong to vertices by index alone, so with a different vertex count nothing is added.
    if (!Capture || Data.Vertices.Count != Capture->VertexCount) {
        return;
    }
    // One solver and work arrays per thread; fewer threads when memory runs short.
    constexpr int MaximumFitThreads = 16;
    morph_fit Fits[MaximumFitThreads] = {};
    int Workers = ParallelWorkerCount(Capture->VertexCount, MaximumFitThreads);
    for (int Worker = 0; Worker < Workers; ++Worker) {
        if (!BeginMorphFit(Fits[Worker], Capture->FrameCount)) {
            EndMorphFit(Fits[Worker]);
            // If the fourth set of work memory fails, its parts are freed here and workers 0 to 2
            // carry on; the clean-up at the end then covers just those.
            Workers = Worker;
            break;
        }
    }
    if (Workers == 0) {
        return; // without its work memory the option is off
    }
    // The frame count is at least 1, as a capture cannot begin with less. A duration of 2 over 60
    // frames gives a spacing of 1/30.
    const float Spacing = Duration / float(Capture->FrameCount);
    const bool Indexed = GetSettingBool(Settings, SettingIndexedAnnotation);
    // The sparse setting counts only together with the indexed one.
    const bool Sparse = Indexed && GetSettingBool(Settings, SettingSparseAnnotation);
    // Room for the sets already there and one per channel. Skipped channels leave slots at the end
    // unused: 1 old set and 4 channels, one of them constant, use 4 of 5.
    vertex_annotation_set* Sets = KOVALT_ARENA_PUSH_ARRAY(
        Arena, Data.VertexAnnotationSets.Count + Capture->ChannelCount, vertex_annotation_set);
    int32_t SetCount = 0;
    if (Sets && Data.VertexAnnotationSets.Count > 0) {
        std::memcpy(Sets, Data.VertexAnnotationSets.Items,
                    sizeof(vertex_annotation_set) * size_t(Data.VertexAnnotationSets.Count));
        SetCount = Data.VertexAnnotationSets.Count;
    }
    for (int32_t Index = 0; Sets && Index < Capture->ChannelCount; ++Index) {
        morph_channel& Channel = Capture->Channels[Index];
        Channel.Curves = KOVALT_ARENA_PUSH_ARRAY(Arena, Capture->VertexCount, curve2);
        if (!Channel.Curves) {
            // A failure from here on costs only this channel its set; the others are still stored.
            continue;
        }
        FitChannel(*Capture, Channel, Settings, Spacing, Fits, Workers, Arena);
        if (!AnyVaryingCurve(*Capture, Channel)) {
            continue;
        }
        curve_source Source{Channel.Curves};
        annotation_storage Storage;
        if (!StoreAnnotations(Arena, {Curve2Type, ReadMorphCurve, &Source}, Capture->VertexCount,
                              Capture->VertexCount, Indexed, Sparse, false, Storage)) {
            continue;
        }
        const int64_t NameSize = int64_t(std::strlen(Channel.SetName)) + 1;
        // The name in the channel goes away with the capture, while the set keeps pointing to its
        // name, so it is copied into the arena.
        char* Name = static_cast<char*>(ArenaAllocate(Arena, NameSize));
        if (!Name) {
            continue;
        }
        std::memcpy(Name, Channel.SetName, size_t(NameSize));
        Sets[SetCount++] = {Name, Storage.Values, Storage.MapFlag, Storage.Indices};
    }
    // Data is changed only here, after all channels; if the new array could not be had, the old
    // sets stay in place.
    if (Sets) {
        Data.VertexAnnotationSets = {SetCount, SetCount > 0 ? Sets : nullptr};
    }
    for (int Worker = 0; Worker < Workers; ++Worker) {
        EndMorphFit(Fits[Worker]);
    }
}

// May be called right after the curve sets are added, since they do not point into the capture.
// Null is ignored.
void FreeVertexMorphCapture(vertex_morph_capture* Capture) {
    if (!Capture) {
        return;
    }
    for (int32_t Index = 0; Index < Capture->ChannelCount; ++Index) {
        KOVALT_DEALLOCATE(Capture->Channels[Index].Values);
        FreeVertexConversion(Capture->Channels[Index].Conversion);
    }
    KOVALT_DEALLOCATE(Capture);
}

} // namespace kovalt
