#include "kovalt_max7/export/kovalt_animation_export.h"
#include "kovalt_max7/export/kovalt_sample_budget.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "kovalt_max7/export/kovalt_skeleton_tolerance.h"
#include "kovalt_max7/rt/kovalt_bspline.h"
#include "kovalt_max7/rt/kovalt_bspline_solver.h"
#include "kovalt_max7/rt/kovalt_curve.h"
#include "kovalt_max7/rt/kovalt_line_fit.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_parallel.h"
#include "kovalt_max7/rt/kovalt_periodic_loop.h"
#include "kovalt_max7/rt/kovalt_track_group.h"
#include "kovalt_max7/rt/kovalt_track_sample_buffer.h"
#include "kovalt_max7/rt/kovalt_transform_math.h"

namespace kovalt {

namespace {

// Settings of the animation, track group and bone animation nodes.
constexpr int32_t SettingOversampling = 173;
constexpr int32_t SettingMoveToOrigin = 97;
constexpr int32_t SettingOriginTranslationX = 167; // Y, Z follow
constexpr int32_t SettingOriginOrientationX = 170; // Y, Z follow
constexpr int32_t SettingRootMotionType = 185;
// These two are option ids compared with the choice made for the root motion setting; another
// choice extracts no motion and adds no accumulation flag.
constexpr int32_t OptionConstantMotion = 177;
constexpr int32_t OptionVariableDelta = 178;
constexpr int32_t SettingPositionToleranceX = 158; // Y, Z follow
constexpr int32_t SettingRotationToleranceX = 161; // Y, Z follow
constexpr int32_t SettingReduceCurves = 68;
constexpr int32_t SettingStoreUnchangingTracks = 107;
constexpr int32_t SettingCompressAnimation = 52;

// The settings of one of the three curves of a bone.
struct curve_setting_ids {
    // Each number is the id of a setting to read from the bone's node, not a value. Quaternion
    // marks a curve whose three tolerances are given in degrees and have to pass through
    // QuaternionTolerance.
    int32_t Degree, Tolerance, AllowJumps, JumpTolerance, AllowCreases, CreaseTolerance;
    bool Quaternion;
};
// The initialisers follow the field order above: the position curve reads its degree from setting
// 53 and its tolerance from setting 149.
const curve_setting_ids PositionSettings = {53, 149, 114, 152, 115, 153, false};
const curve_setting_ids OrientationSettings = {56, 150, 117, 154, 118, 155, true};
const curve_setting_ids ScaleShearSettings = {59, 151, 120, 156, 121, 157, false};

const float IdentityPosition[3] = {0, 0, 0};
const float IdentityOrientation[4] = {0, 0, 0, 1};
const float IdentityScaleShear[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// These limits size the shared solver and buffers. Nine is the width of the scale/shear matrix,
// the widest bone curve; a degree is clamped to the limit and a wider parameter is skipped.
constexpr int MaximumFitDegree = 3;
constexpr int MaximumFitDimension = 9;

// ---- Small quaternion helpers (x, y, z, w) -------------------------------------------------

void MultiplyQuaternions(const float* A, const float* B, float* Out) {
    // The product A B is built in a local array because Out may be one of the inputs, as it is in
    // MakeRelativeToPlacement.
    const float R[4] = {A[3] * B[0] + A[0] * B[3] + A[1] * B[2] - A[2] * B[1],
                        A[3] * B[1] - A[0] * B[2] + A[1] * B[3] + A[2] * B[0],
                        A[3] * B[2] + A[0] * B[1] - A[1] * B[0] + A[2] * B[3],
                        A[3] * B[3] - A[0] * B[0] - A[1] * B[1] - A[2] * B[2]};
    std::memcpy(Out, R, sizeof R);
}

// For unit quaternions this is the cosine of half the angle between the two rotations, negative
// when they lie on opposite hemispheres.
float Dot4(const float* A, const float* B) {
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2] + A[3] * B[3];
}

// ---- Per-animation work state --------------------------------------------------------------

struct fit_work {
    bspline_solver* Solver;
    float* Knots;
    float* Controls;
    float* SpareKnots;
    float* SpareControls;
    float* OtherKnots; // a second fit of the same track, kept when it is smaller
    float* OtherControls;
};

bool CreateFitWork(fit_work& Work, int32_t SampleCount) {
    Work = {};
    const int64_t KnotCount = BSplineMaximumKnotCount(MaximumFitDegree, SampleCount);
    Work.Solver = CreateBSplineSolver(MaximumFitDegree, SampleCount, MaximumFitDimension);
    Work.Knots = KOVALT_ALLOCATE_ARRAY(KnotCount, float);
    Work.Controls = KOVALT_ALLOCATE_ARRAY(KnotCount * MaximumFitDimension, float);
    Work.SpareKnots = KOVALT_ALLOCATE_ARRAY(KnotCount, float);
    Work.SpareControls = KOVALT_ALLOCATE_ARRAY(KnotCount * MaximumFitDimension, float);
    Work.OtherKnots = KOVALT_ALLOCATE_ARRAY(KnotCount, float);
    Work.OtherControls = KOVALT_ALLOCATE_ARRAY(KnotCount * MaximumFitDimension, float);
    return Work.Solver && Work.Knots && Work.Controls && Work.SpareKnots && Work.SpareControls &&
           Work.OtherKnots && Work.OtherControls;
}

void FreeFitWork(fit_work& Work) {
    FreeBSplineSolver(Work.Solver);
    KOVALT_DEALLOCATE(Work.Knots);
    KOVALT_DEALLOCATE(Work.Controls);
    KOVALT_DEALLOCATE(Work.SpareKnots);
    KOVALT_DEALLOCATE(Work.SpareControls);
    KOVALT_DEALLOCATE(Work.OtherKnots);
    KOVALT_DEALLOCATE(Work.OtherControls);
    Work = {};
}

// One model of the animation: its settings, included bones and samples.
struct model_samples {
    // Bones, BoneSettings and the buffer's tracks share one index. ParameterSamples is indexed by
    // the position of a parameter in the group's list, so all walks over that list have to count
    // the same way, including parameters that are skipped.
    tool_group* Group;
    kovalt_settings_node* Settings;      // the model's track group node
    int32_t BoneCount;                   // included bones
    tool_node** Bones;                   // the included bones, in the model's order
    kovalt_settings_node** BoneSettings; // their bone animation nodes
    track_sample_buffer* Buffer;         // null when the model's data is left out
    int32_t ParameterCount;
    float** ParameterSamples; // Dimension x N per parameter, null for parameters not sampled
};

struct animation_work {
    // Lives for one ExportAnimationNode call. Models and Fit are owned here and released by
    // FreeWork; Record belongs to the scene's arena and outlives it.
    file_assembly* Assembly;
    tool_context* Tool;
    tool_animation* Animation;
    animation* Record;
    animation_sampling_grid Grid;
    fit_work Fit;
    int32_t ModelCount;
    model_samples* Models;
};

// A bone without a node of its own takes its settings from the model's track group node, so the
// result is null only if that is.
kovalt_settings_node* BoneSettings(const model_samples& Model, tool_node* Node) {
    kovalt_settings_node* Bone = FindBoneAnimationSettings(Model.Settings, Model.Group, Node);
    return Bone ? Bone : Model.Settings;
}

// Leaving out either the node itself or its animation settings removes the bone from sampling and
// export.
bool IsIncludedBone(const model_samples& Model, tool_node* Node) {
    return IsReferenced(Node->Settings) && IsReferenced(BoneSettings(Model, Node));
}

bool PrepareModel(animation_work& Work, tool_group* Group, model_samples& Model) {
    // Reset before the first allocation, so that a false return at any point leaves an entry
    // FreeModel can take.
    Model = {};
    Model.Group = Group;
    Model.Settings =
        FindTrackGroupSettings(Work.Animation->Settings, Work.Assembly->Scene->Graph, Group);
    // Without a track group node the animation node supplies the settings for the whole model.
    if (!Model.Settings) {
        Model.Settings = Work.Animation->Settings;
    }
    // Sized for all nodes of the group, an upper limit, since the number of included bones is
    // known only after the walk below.
    if (Group->NodeCount > 0) {
        Model.Bones = KOVALT_ALLOCATE_ARRAY(Group->NodeCount, tool_node*);
        Model.BoneSettings = KOVALT_ALLOCATE_ARRAY(Group->NodeCount, kovalt_settings_node*);
        if (!Model.Bones || !Model.BoneSettings) {
            return false;
        }
    }
    for (tool_node* Node = first_group_node(Group); Node && Model.BoneCount < Group->NodeCount;
         Node = next_group_node(Node)) {
        if (IsIncludedBone(Model, Node)) {
            Model.BoneSettings[Model.BoneCount] = BoneSettings(Model, Node);
            Model.Bones[Model.BoneCount++] = Node;
        }
    }
    // Without a buffer the bones are not sampled, and ExportBone then writes nothing but their
    // note tracks.
    if (IsDataExported(Model.Settings) && Model.BoneCount > 0) {
        Model.Buffer = CreateTrackSampleBuffer(Model.BoneCount, Work.Grid.SampleCount);
        if (!Model.Buffer) {
            return false;
        }
    }
    Model.ParameterCount = Group->AnimatedParameterCount;
    if (Model.ParameterCount > 0) {
        Model.ParameterSamples = KOVALT_ALLOCATE_ARRAY(Model.ParameterCount, float*);
        if (!Model.ParameterSamples) {
            return false;
        }
        int32_t Index = 0;
        for (tool_animated_parameter* Parameter = first_group_animated_parameter(Group);
             Parameter && Index < Model.ParameterCount;
             Parameter = next_group_animated_parameter(Parameter), ++Index) {
            // A parameter without components keeps its slot as null, so the indices of the
            // following ones stay in step with the list.
            Model.ParameterSamples[Index] = nullptr;
            if (Parameter->Dimension >= 1) {
                // One row of Dimension floats per sample. The product is taken in 64 bits: many
                // samples of a wide parameter could exceed 32.
                Model.ParameterSamples[Index] = KOVALT_ALLOCATE_ARRAY(
                    int64_t(Parameter->Dimension) * Work.Grid.SampleCount, float);
                if (!Model.ParameterSamples[Index]) {
                    return false;
                }
            }
        }
    }
    return true;
}

void FreeModel(model_samples& Model) {
    FreeTrackSampleBuffer(Model.Buffer);
    KOVALT_DEALLOCATE(Model.Bones);
    KOVALT_DEALLOCATE(Model.BoneSettings);
    if (Model.ParameterSamples) {
        for (int32_t Index = 0; Index < Model.ParameterCount; ++Index) {
            KOVALT_DEALLOCATE(Model.ParameterSamples[Index]);
        }
        KOVALT_DEALLOCATE(Model.ParameterSamples);
    }
    Model = {};
}

bool PrepareModels(animation_work& Work) {
    tool_node_graph* Graph = Work.Assembly->Scene->Graph;
    Work.ModelCount = Graph->GroupCount;
    Work.Models =
        Work.ModelCount > 0 ? KOVALT_ALLOCATE_ARRAY(Work.ModelCount, model_samples) : nullptr;
    // The count is zeroed along with the failed array, so FreeWork does not index a null pointer.
    if (Work.ModelCount > 0 && !Work.Models) {
        Work.ModelCount = 0;
        return false;
    }
    bool Prepared = true;
    int32_t Index = 0;
    for (tool_group* Group = first_tool_group(Graph); Group && Index < Work.ModelCount;
         Group = next_tool_group(Graph, Group), ++Index) {
        // The walk goes on after a failure, and the non-short-circuit &= remembers it.
        // PrepareModel thereby resets the entries that FreeWork visits later.
        Prepared &= PrepareModel(Work, Group, Work.Models[Index]);
    }
    // Cut down to the groups really reached, in case the list is shorter than its stated count;
    // entries beyond were not initialised and must not be freed.
    Work.ModelCount = Index;
    return Prepared;
}

// Also serves the failure paths of ExportAnimationNode, where some or all of the arrays are still
// null.
void FreeWork(animation_work& Work) {
    for (int32_t Index = 0; Index < Work.ModelCount; ++Index) {
        FreeModel(Work.Models[Index]);
    }
    KOVALT_DEALLOCATE(Work.Models);
    FreeFitWork(Work.Fit);
}

// ---- Sampling ------------------------------------------------------------------------------

void SampleModel(animation_work& Work, model_samples& Model, int32_t Sample) {
    // The buffer has its own write position, moved on once all bones have pushed their transform.
    // SampleModel must therefore run once per sample, in ascending order, or the tracks would no
    // longer match the grid times.
    if (Model.Buffer) {
        for (int32_t Bone = 0; Bone < Model.BoneCount; ++Bone) {
            tool_transform_parts Local, World;
            // Both transforms are fetched but just the local one, relative to the parent, is
            // stored.
            tool_get_node_transforms(Work.Tool, Model.Bones[Bone], &Local, &World);
            PushTrackSample(Model.Buffer, Bone, Local.Position, Local.Orientation,
                            &Local.ScaleShear[0][0]);
        }
        AdvanceTrackSampleBuffer(Model.Buffer);
    }
    int32_t Index = 0;
    for (tool_animated_parameter* Parameter = first_group_animated_parameter(Model.Group);
         Parameter && Index < Model.ParameterCount;
         Parameter = next_group_animated_parameter(Parameter), ++Index) {
        if (float* Samples = Model.ParameterSamples[Index]) {
            // Unlike the bone buffer, parameters are placed by the sample index: sample 5 of a
            // three-component parameter starts at float 15.
            tool_sample_parameter(Work.Tool, Parameter,
                                  Samples + int64_t(Sample) * Parameter->Dimension);
        }
    }
}

void SampleAnimation(animation_work& Work) {
    BeginProgressStage(Work.Assembly->Progress, "Sampling bones");
    BeginProgressStep(Work.Assembly->Progress, "Sampling");
    // There is one interval fewer than samples, so the last sample falls on the end of the
    // animation: 121 samples make 120 intervals.
    const int32_t Intervals = Work.Grid.SampleCount - 1;
    for (int32_t Sample = 0; Sample < Work.Grid.SampleCount; ++Sample) {
        // The time is set once for all models, before any transform is read, since the tool's
        // transforms and parameters are those of the current time.
        tool_set_animation_time(Work.Tool, Work.Animation, Sample, Intervals);
        for (int32_t Model = 0; Model < Work.ModelCount; ++Model) {
            SampleModel(Work, Work.Models[Model], Sample);
        }
    }
}

// ---- Root bone preparation -----------------------------------------------------------------

// The placement of the first root sample along the axes the settings keep, as a model's
// initial placement is made.
kovalt_transform OriginPlacement(const kovalt_settings_node* Settings, const float* Position,
                                 const float* Orientation) {
    // Position and Orientation point at the first sample. Unkept axes are zeroed, w is always
    // kept, and the quaternion is normalised again. For (0.5, 0.5, 0.5, 0.5) with Z alone kept,
    // (0, 0, 0.5, 0.5) has length 0.707 and becomes (0, 0, 0.707, 0.707), a quarter turn about Z.
    float Kept[3], Turn[4];
    for (int Axis = 0; Axis < 3; ++Axis) {
        Kept[Axis] =
            GetSettingBool(Settings, SettingOriginTranslationX + Axis) ? Position[Axis] : 0;
        Turn[Axis] =
            GetSettingBool(Settings, SettingOriginOrientationX + Axis) ? Orientation[Axis] : 0;
    }
    Turn[3] = Orientation[3];
    const float Length = std::sqrt(Dot4(Turn, Turn));
    for (float& Component : Turn) {
        // Guards the division; a near-zero length gives zeros here and the identity below.
        Component = Length <= 0.00001f ? 0.0f : Component / Length;
    }
    // Nothing usable is left when, for example, a half turn about X, (1, 0, 0, 0), keeps only Z.
    // The identity then stands in, as a zero quaternion is no rotation.
    if (Length < 0.0001f) {
        Turn[0] = Turn[1] = Turn[2] = 0.0f;
        Turn[3] = 1.0f;
    }
    return MakeTransform(Kept, Turn, IdentityScaleShear);
}

// Every sample as seen from the placement: positions (p - P) turned back by the placement's
// orientation, orientations q preceded by its inverse.
void MakeRelativeToPlacement(const kovalt_transform& Placement, int32_t SampleCount,
                             float* Positions, float* Orientations) {
    // The transpose of a rotation matrix is its inverse, and the conjugate below is the inverse of
    // a unit quaternion, which OriginPlacement provides. With all axes kept, the first sample ends
    // up at the origin with the identity orientation. Scale and shear need no change because the
    // placement has none.
    float Rotation[3][3], Inverse[3][3];
    QuaternionToMatrix3(Placement.Orientation, Rotation);
    for (int Row = 0; Row < 3; ++Row) {
        for (int Column = 0; Column < 3; ++Column) {
            Inverse[Row][Column] = Rotation[Column][Row];
        }
    }
    const float* Q = Placement.Orientation;
    const float InverseTurn[4] = {-Q[0], -Q[1], -Q[2], Q[3]};
    for (int32_t Sample = 0; Sample < SampleCount; ++Sample) {
        float* P = Positions + 3 * Sample;
        // Taken into a separate array because P is also where the turned result is written.
        const float Offset[3] = {P[0] - Placement.Position[0], P[1] - Placement.Position[1],
                                 P[2] - Placement.Position[2]};
        TransformVector3(Inverse, Offset, P);
        float* O = Orientations + 4 * Sample;
        MultiplyQuaternions(InverseTurn, O, O);
    }
}

// A quaternion and its negative are the same rotation, but blending across a sign change would
// swing through unrelated ones. Each sample is compared with its already corrected predecessor, so
// one flip carries forward through the track.
void MakeSignContinuous(int32_t SampleCount, float* Orientations) {
    for (int32_t Sample = 1; Sample < SampleCount; ++Sample) {
        float* Q = Orientations + 4 * Sample;
        if (Dot4(Q, Q - 4) < 0.0f) {
            for (int C = 0; C < 4; ++C) {
                Q[C] = -Q[C];
            }
        }
    }
}

// ---- Track decisions and fitting -----------------------------------------------------------

struct track_group_state {
    track_group_builder* Builder;
    kovalt_transform InitialPlacement;
    constant_motion_result Motion;
    int32_t RootMotion; // option id of "Root Motion Type"
    // With "Tolerances follow the skeleton": each bone's derived position tolerance and
    // orientation tolerance (degrees), and its nearest included ancestor; null when off.
    float* SkeletonPosition;
    float* SkeletonDegrees;
    int32_t* SkeletonParents;
};

// Compares with the first sample rather than the previous one, so a slow drift is noticed once it
// adds up. Measure 0 is Euclidean, 1 is one minus the dot product, anything else the sum of
// absolute differences: an offset of (3, 4, 0) counts as 5 under measure 0 and 7 under 2. The test
// is strict, so identical samples pass a tolerance of 0.
bool DeviatesFromFirst(int32_t SampleCount, int Dimension, const float* Samples, float Tolerance,
                       int Measure) {
    for (int32_t Sample = 1; Sample < SampleCount; ++Sample) {
        const float* V = Samples + int64_t(Sample) * Dimension;
        float Distance = 0.0f;
        if (Measure == 1) { // quaternion
            // Takes no absolute value, so it relies on MakeSignContinuous having run: a negated
            // copy of the first sample would otherwise measure 2.
            Distance = std::fabs(1.0f - Dot4(V, Samples));
        } else {
            for (int C = 0; C < Dimension; ++C) {
                const float D = V[C] - Samples[C];
                Distance += Measure == 0 ? D * D : std::fabs(D);
            }
            if (Measure == 0) {
                Distance = std::sqrt(Distance);
            }
        }
        if (Distance > Tolerance) {
            return true;
        }
    }
    return false;
}

// Gives tolerances in the unit the error measures use: a length as entered, or degrees converted
// to one minus a cosine.
float CurveTolerance(const kovalt_settings_node* Bone, const curve_setting_ids& Ids, int32_t Id) {
    const float Value = GetSettingReal(Bone, Id);
    return Ids.Quaternion ? QuaternionTolerance(Value) : Value;
}

const kovalt_member_definition* Format(const char* Name) {
    return CurveFormatType(CurveFormatIndexByName(Name));
}

struct curve_formats {
    // The first candidate has to be the 32-bit float format. FitWithin falls back to it by cutting
    // the list to one entry, and ThroughSamples stores with it.
    const kovalt_member_definition* Candidates[3];
    const kovalt_member_definition* Constant;
};

// The curve as it will be stored (knots in seconds), in memory of its own; Memory is null when
// it cannot be built.
struct stored_curve {
    curve2 Curve{};
    void* Memory = nullptr;
    stored_curve(const fit_track_output& Fitted, const fit_track_input& Input) {
        curve_builder Builder;
        CurveBuilderInit(&Builder, Fitted.Format, Fitted.Degree, Input.Dimension, Fitted.KnotCount);
        CurveBuilderSetKnots(&Builder, Fitted.Knots);
        CurveBuilderSetControls(&Builder, Fitted.Controls);
        const int64_t Size = CurveBuilderResultSize(&Builder);
        Memory = Size > 0 ? KOVALT_ALLOCATE(Size) : nullptr;
        if (Memory && !CurveBuilderWrite(&Builder, &Curve, Memory)) {
            KOVALT_DEALLOCATE(Memory);
            Memory = nullptr;
        }
    }
    ~stored_curve() { KOVALT_DEALLOCATE(Memory); }
    stored_curve(const stored_curve&) = delete;
    stored_curve& operator=(const stored_curve&) = delete;
};

// The distance between two values of a track: the quaternion measure, else Euclidean.
float TrackDistance(const float* Value, const float* Expected, int Dimension, bool Quaternion) {
    if (Quaternion) {
        return float(QuaternionMiss(Value, Expected, 4)); // q and -q are one rotation
    }
    float Error = 0.0f;
    for (int C = 0; C < Dimension; ++C) {
        Error += (Value[C] - Expected[C]) * (Value[C] - Expected[C]);
    }
    return std::sqrt(Error);
}

// Hands `Miss` the distance of the curve, as stored, from each sample it was fitted to; false
// when the curve cannot be built.
template <typename miss_function>
bool EachStoredMiss(const fit_track_output& Fitted, const fit_track_input& Input,
                    miss_function&& Miss) {
    const stored_curve Stored(Fitted, Input);
    if (!Stored.Memory) {
        return false;
    }
    const bool Quaternion = (Input.Flags & FitQuaternion) != 0;
    float Value[MaximumFitDimension];
    for (int32_t Sample = 0; Sample < Input.SampleCount; ++Sample) {
        const float* Expected = Input.Samples + int64_t(Sample) * Input.Dimension;
        SampleCurve(Input.Dimension, Quaternion, false, false, Stored.Curve, 0.0f, -1,
                    float(Sample) * Input.SampleSpacing, Value, Input.IdentityValue);
        Miss(Sample, TrackDistance(Value, Expected, Input.Dimension, Quaternion));
    }
    return true;
}

// Largest distance of the curve, as stored, from the samples it was fitted to.
float StoredCurveError(const fit_track_output& Fitted, const fit_track_input& Input) {
    float Largest = 0.0f;
    const bool Built = EachStoredMiss(
        Fitted, Input, [&](int32_t, float Miss) { Largest = std::max(Largest, Miss); });
    return Built ? Largest : 3.0e38f;
}

// A measure of the quaternion kind as a turn in radians.
double TurnOf(double Measure) {
    return 4.0 * std::asin(std::min(1.0, std::sqrt(std::max(0.0, Measure) / 2.0)));
}

// Whether the curve stays near the motion between the samples as well: half way between two
// samples it may be no farther from their mean than the tolerance and half their distance
// (as turns for quaternions). Curves with many knots placed where the samples turn fast can
// meet every sample and still swing between them.
bool StaysNearBetweenSamples(const fit_track_output& Fitted, const fit_track_input& Input) {
    const stored_curve Stored(Fitted, Input);
    if (!Stored.Memory) {
        return false;
    }
    const bool Quaternion = (Input.Flags & FitQuaternion) != 0;
    const int D = Input.Dimension;
    float Value[MaximumFitDimension], Mean[MaximumFitDimension];
    for (int32_t Sample = 0; Sample + 1 < Input.SampleCount; ++Sample) {
        const float* A = Input.Samples + int64_t(Sample) * D;
        const float* B = A + D;
        const float Sign = Quaternion && Dot4(A, B) < 0.0f ? -1.0f : 1.0f;
        for (int C = 0; C < D; ++C) {
            Mean[C] = 0.5f * (A[C] + Sign * B[C]);
        }
        SampleCurve(D, Quaternion, false, false, Stored.Curve, 0.0f, -1,
                    (float(Sample) + 0.5f) * Input.SampleSpacing, Value, Input.IdentityValue);
        const double Miss = TrackDistance(Value, Mean, D, Quaternion);
        const double Step = TrackDistance(A, B, D, Quaternion);
        const bool Near = Quaternion ? TurnOf(Miss) <= TurnOf(Input.Tolerance) + 0.5 * TurnOf(Step)
                                     : Miss <= Input.Tolerance + 0.5 * Step;
        if (!Near) {
            return false;
        }
    }
    return true;
}

// The curve through every sample: degree 1, one knot per sample, exact at each of them.
void ThroughSamples(const fit_track_input& Input, fit_track_output& Output) {
    // Works from the samples without the solver, so it is the fallback that remains when no fit
    // meets the tolerance. The last index is valid because the grid makes at least two samples.
    Output.Degree = 1;
    Output.KnotCount = Input.SampleCount;
    Output.Format = Input.CandidateFormats[0];
    for (int32_t Sample = 0; Sample < Input.SampleCount; ++Sample) {
        Output.Knots[Sample] = float(Sample) * Input.SampleSpacing;
    }
    // The closing knot is set to the duration itself, so the curve ends exactly where the track
    // does.
    Output.Knots[Input.SampleCount - 1] = Input.TrackDuration;
    std::memcpy(Output.Controls, Input.Samples,
                sizeof(float) * size_t(Input.SampleCount) * size_t(Input.Dimension));
}

// A miss of the tolerance by float rounding is no miss. The allowance is relative only: an
// absolute one would let through curves that miss small tolerances by tens of percent.
bool MeetsTolerance(float Error, float Tolerance) {
    return Error <= Tolerance * 1.001f;
}

// FitTrack at `Tolerance`, kept when the curve as stored meets `Input.Tolerance`. A quantised
// winner that misses gives way to the float curve of the same fit: the fitter judges quantised
// knots on its sample grid, and they move a little when the curve is quantised again in
// seconds.
bool FitWithin(const fit_track_input& Input, float Tolerance, int ExtraFlags,
               fit_track_output& Output) {
    fit_track_input Attempt = Input;
    Attempt.Tolerance = Tolerance;
    Attempt.Flags |= ExtraFlags;
    FitTrack(Attempt, &Output);
    if (Output.KnotCount <= 1 || MeetsTolerance(StoredCurveError(Output, Input), Input.Tolerance)) {
        return true;
    }
    if (Output.Format == Input.CandidateFormats[0]) {
        return false;
    }
    Attempt.CandidateFormatCount = 1;
    FitTrack(Attempt, &Output);
    return Output.KnotCount <= 1 ||
           MeetsTolerance(StoredCurveError(Output, Input), Input.Tolerance);
}

int64_t StoredSize(const fit_track_output& Output, int Dimension) {
    curve_builder Sizing;
    CurveBuilderInit(&Sizing, Output.Format, Output.Degree, Dimension, Output.KnotCount);
    return CurveBuilderResultSize(&Sizing);
}

// A float curve won because every quantised candidate missed somewhere: the fit is made once
// more at the tolerance asked for, with knots put in where the curves miss, and its curve
// replaces the first when it is smaller.
void KeepSmallerQuantisedFit(const fit_track_input& Input, fit_work& Fit,
                             fit_track_output& Output) {
    if (Output.KnotCount <= 1 || Input.CandidateFormatCount <= 1 ||
        Output.Format != Input.CandidateFormats[0]) {
        return;
    }
    fit_track_output Other{};
    Other.Knots = Fit.OtherKnots;
    Other.Controls = Fit.OtherControls;
    if (!FitWithin(Input, Input.Tolerance, FitKnotsAtMisses, Other) ||
        StoredSize(Other, Input.Dimension) >= StoredSize(Output, Input.Dimension) ||
        !StaysNearBetweenSamples(Other, Input)) {
        return;
    }
    Output.Degree = Other.Degree;
    Output.KnotCount = Other.KnotCount;
    Output.Format = Other.Format;
    std::memcpy(Output.Knots, Other.Knots, sizeof(float) * size_t(Other.KnotCount));
    std::memcpy(Output.Controls, Other.Controls,
                sizeof(float) * size_t(Other.KnotCount) * size_t(Input.Dimension));
}

// The knot scale a format stores for a curve ending at `Duration`: 0 for float knots.
float KnotScaleOf(const kovalt_member_definition* Format, float Duration) {
    const int Index = CurveFormatIndexOf(Format);
    const bool Narrow = Index == CurveFormatDaK8uC8u || Index == CurveFormatD4nK8uC7u ||
                        Index == CurveFormatD3K8uC8u;
    const float Levels = Narrow ? 255.0f : 65535.0f;
    if (!(Duration > 0.0f)) {
        return 0.0f;
    }
    if (Index == CurveFormatD4nK16uC15u || Index == CurveFormatD4nK8uC7u) {
        return Levels / Duration;
    }
    if (Index == CurveFormatDaK16uC16u || Index == CurveFormatDaK8uC8u ||
        Index == CurveFormatD3K16uC16u || Index == CurveFormatD3K8uC8u) {
        return KnotScaleFromTruncatedBits(TruncatedKnotScaleBits(Levels, Duration));
    }
    return 0.0f;
}

// Whether every knot lies on a level of its own: knots that share a level leave the samples
// between them to the piece after, which then cannot pass through all of them.
bool KnotsOnDistinctLevels(const fit_track_output& Output) {
    for (int32_t Knot = 1; Knot < Output.KnotCount; ++Knot) {
        if (!(Output.Knots[Knot] > Output.Knots[Knot - 1])) {
            return false;
        }
    }
    return true;
}

// The knots of every sample in turn, each sample that `Held` marks twice: a held sample gets
// knots on both sides of its time (see PlaceLinePieces). Returns the knot count.
int32_t EverySampleKnots(int32_t SampleCount, const uint8_t* Held, int32_t* KnotSamples) {
    int32_t Count = 0;
    for (int32_t Sample = 0; Sample < SampleCount; ++Sample) {
        KnotSamples[Count++] = Sample;
        if (Held[Sample]) {
            KnotSamples[Count++] = Sample;
        }
    }
    return Count;
}

// The curve through every sample in the 16-bit format of the track: the same knots as in
// floats, on the format's knot levels with controls that keep the curve on every sample, at
// under half the bytes. A sample that the pieces to its neighbours cannot hold once the knots
// are on levels (a quaternion half a turn from both) is held by a knot on each side of its
// time, a few rounds over. Kept when the knots land on distinct levels (a long track has more
// samples than the format has levels) and the curve meets the tolerance as stored; else every
// sample stays in floats.
void KeepEverySampleQuantised(const fit_track_input& Input, fit_work& Fit,
                              fit_track_output& Output) {
    static_assert(MaximumFitDegree >= 1, "the work arrays hold two knots for every sample");
    constexpr int Rounds = 4;
    const int32_t N = Input.SampleCount;
    if (Input.CandidateFormatCount < 2 || N < 3) {
        return;
    }
    fit_track_output Quantised{};
    Quantised.Degree = 1;
    Quantised.Format = Input.CandidateFormats[1];
    Quantised.Knots = Fit.OtherKnots;
    Quantised.Controls = Fit.OtherControls;
    const line_knot_grid Grid = {Input.SampleSpacing, Input.TrackDuration,
                                 KnotScaleOf(Quantised.Format, Input.TrackDuration)};
    int32_t* Knots = KOVALT_ALLOCATE_ARRAY(2 * int64_t(N), int32_t);
    uint8_t* Held = KOVALT_ALLOCATE_ARRAY(N, uint8_t);
    bool Within = false;
    if (Knots && Held && Grid.KnotScale > 0.0f) {
        std::memset(Held, 0, size_t(N));
        for (int Round = 0; Round < Rounds && !Within; ++Round) {
            Quantised.KnotCount = EverySampleKnots(N, Held, Knots);
            PlaceLinePieces(Input.Samples, N, Input.Dimension, (Input.Flags & FitQuaternion) != 0,
                            Grid, Knots, Quantised.KnotCount, Quantised.Knots, Quantised.Controls);
            if (!KnotsOnDistinctLevels(Quantised)) {
                break;
            }
            // A miss at either end is left alone: the ends lie on their knots' levels.
            bool Missed = false, NewlyHeld = false;
            const bool Built = EachStoredMiss(Quantised, Input, [&](int32_t Sample, float Miss) {
                if (MeetsTolerance(Miss, Input.Tolerance)) {
                    return;
                }
                Missed = true;
                if (Sample > 0 && Sample + 1 < N && !Held[Sample]) {
                    Held[Sample] = 1;
                    NewlyHeld = true;
                }
            });
            Within = Built && !Missed;
            if (!Built || !NewlyHeld) {
                break;
            }
        }
    }
    KOVALT_DEALLOCATE(Knots);
    KOVALT_DEALLOCATE(Held);
    if (!Within) {
        return;
    }
    Output.Format = Quantised.Format;
    Output.KnotCount = Quantised.KnotCount;
    std::memcpy(Output.Knots, Quantised.Knots, sizeof(float) * size_t(Quantised.KnotCount));
    std::memcpy(Output.Controls, Quantised.Controls,
                sizeof(float) * size_t(Quantised.KnotCount) * size_t(Input.Dimension));
}

// FitTrack, with the curve checked once more as it will be stored. A curve can miss the
// tolerance where the samples turn faster than an interval the fitter can still split; then
// fits at tighter tolerances are tried, which split the intervals around such a turn earlier,
// each with every candidate format, the nearest first since every step costs knots along the
// whole track; at last the curve runs through every sample (in 16 bits where that holds), so
// that no track ever strays further than the settings allow.
fit_track_output FitStoredTrack(const fit_track_input& Input, fit_work& Fit, bool* EverySample) {
    fit_track_output Output{};
    Output.Knots = Fit.Knots;
    Output.Controls = Fit.Controls;
    *EverySample = false;
    for (const float Scale : {1.0f, 0.75f, 0.5f, 0.25f}) {
        if (FitWithin(Input, Input.Tolerance * Scale, 0, Output)) {
            KeepSmallerQuantisedFit(Input, Fit, Output);
            return Output;
        }
    }
    *EverySample = true;
    ThroughSamples(Input, Output);
    KeepEverySampleQuantised(Input, Fit, Output);
    return Output;
}

// Replaces the output by a curve of straight pieces between samples when one is smaller and
// meets the tolerance as stored: in the quantised format of the track (a little tighter, to
// leave room for the quantisation), else in floats.
void KeepSmallerLineCurve(const fit_track_input& Input, fit_work& Fit, fit_track_output& Output) {
    if (Output.KnotCount <= 1 || Input.SampleCount < 3) {
        return;
    }
    int32_t* Picked = KOVALT_ALLOCATE_ARRAY(Input.SampleCount, int32_t);
    if (!Picked) {
        return;
    }
    const bool Quaternion = (Input.Flags & FitQuaternion) != 0;
    int64_t Best = StoredSize(Output, Input.Dimension);
    const int FormatCount = std::min(Input.CandidateFormatCount, 2);
    const float QuantisedScales[] = {0.9f, 0.6f, 0.3f}, FloatScales[] = {1.0f};
    for (int F = FormatCount - 1; F >= 0; --F) {
        const float* Scales = F == 0 ? FloatScales : QuantisedScales;
        const int ScaleCount = F == 0 ? 1 : 3;
        for (int S = 0; S < ScaleCount; ++S) {
            const float Scale = Scales[S];
            fit_track_output Lines{};
            Lines.Degree = 1;
            Lines.Format = Input.CandidateFormats[F];
            Lines.Knots = Fit.OtherKnots;
            Lines.Controls = Fit.OtherControls;
            const float Tolerance = Input.Tolerance * Scale;
            const line_knot_grid Grid = {Input.SampleSpacing, Input.TrackDuration,
                                         KnotScaleOf(Lines.Format, Input.TrackDuration)};
            Lines.KnotCount = ChooseLineKnots(Input.Samples, Input.SampleCount, Input.Dimension,
                                              Quaternion, Tolerance, Grid, Picked);
            if (Lines.KnotCount < 2 || StoredSize(Lines, Input.Dimension) >= Best) {
                break; // a tighter piece only takes more knots
            }
            PlaceLinePieces(Input.Samples, Input.SampleCount, Input.Dimension, Quaternion, Grid,
                            Picked, Lines.KnotCount, Lines.Knots, Lines.Controls);
            if (!MeetsTolerance(StoredCurveError(Lines, Input), Input.Tolerance)) {
                continue;
            }
            Best = StoredSize(Lines, Input.Dimension);
            Output.Degree = 1;
            Output.KnotCount = Lines.KnotCount;
            Output.Format = Lines.Format;
            std::memcpy(Output.Knots, Lines.Knots, sizeof(float) * size_t(Lines.KnotCount));
            std::memcpy(Output.Controls, Lines.Controls,
                        sizeof(float) * size_t(Lines.KnotCount) * size_t(Input.Dimension));
            break;
        }
    }
    KOVALT_DEALLOCATE(Picked);
}

void ReportEverySampleKept(const char* Name) {
    KOVALT_LOG_WARNING(LogCategoryConversion,
                       "Track %s could not be fitted within its tolerance - every sample is kept",
                       Name);
}

// What FitTrack needs for one curve of a bone, with the bone's settings; the solver and the
// spare arrays are the fitting thread's.
fit_track_input BoneCurveInput(const animation_work& Work, const kovalt_settings_node* Bone,
                               const curve_setting_ids& Ids, float Tolerance, int Dimension,
                               const float* Samples, const float* Identity,
                               const curve_formats& Formats) {
    int Flags = FitStartKnots | FitMatchEndPoints;
    Flags |= GetSettingBool(Bone, Ids.AllowJumps) ? FitAllowJumps : 0;
    Flags |= GetSettingBool(Bone, Ids.AllowCreases) ? FitAllowCreases : 0;
    Flags |= Ids.Quaternion ? FitQuaternion : 0;
    int Degree = GetSettingInteger(Bone, Ids.Degree);
    Degree = Degree < 0 ? 0 : (Degree > MaximumFitDegree ? MaximumFitDegree : Degree);

    fit_track_input Input{};
    Input.TrackDuration = Work.Grid.Duration;
    Input.SampleSpacing = Work.Grid.Spacing;
    Input.SampleCount = Work.Grid.SampleCount;
    Input.Samples = Samples;
    Input.Flags = Flags;
    Input.Tolerance = Tolerance;
    Input.JumpTolerance = CurveTolerance(Bone, Ids, Ids.JumpTolerance);
    Input.CreaseTolerance = CurveTolerance(Bone, Ids, Ids.CreaseTolerance);
    Input.Reduce = GetSettingBool(Bone, SettingReduceCurves);
    Input.IdentityValue = Identity;
    Input.Dimension = Dimension;
    Input.Degree = Degree;
    Input.CandidateFormats = Formats.Candidates;
    Input.CandidateFormatCount = 3;
    Input.ConstantFormat = Formats.Constant;
    Input.IdentityFormat = Format("DaIdentity");
    return Input;
}

// One curve of a bone: fitted by any thread, stored by the builder in bone order.
struct curve_job {
    fit_track_input Input;
    bool Keyframes;   // "Compress animation data" off: the raw samples are stored
    bool TryLines;    // "Also try straight pieces"
    bool EverySample; // the fit fell back to the curve through every sample
    int Degree;
    int KnotCount;
    const kovalt_member_definition* Format;
    float* Knots; // owned copies of the result
    float* Controls;
};

// A bone's plan: whether it gets a transform track, and its three curves.
struct bone_plan {
    const char* Name;
    bool Transform;
    curve_job Curves[3]; // position, orientation, scale/shear
};

// Fits a job with the thread's work memory and keeps a copy of the result.
void FitJob(curve_job& Job, fit_work& Fit) {
    fit_track_input Input = Job.Input;
    Input.Solver = Fit.Solver;
    Input.SpareKnots = Fit.SpareKnots;
    Input.SpareControls = Fit.SpareControls;
    fit_track_output Output = FitStoredTrack(Input, Fit, &Job.EverySample);
    if (Job.TryLines) {
        KeepSmallerLineCurve(Input, Fit, Output);
        // Still every sample unless pieces replaced it (held samples add knots).
        Job.EverySample =
            Job.EverySample && Output.Degree == 1 && Output.KnotCount >= Input.SampleCount;
    }
    Job.Degree = Output.Degree;
    Job.KnotCount = Output.KnotCount;
    Job.Format = Output.Format;
    if (Output.KnotCount > 0) {
        Job.Knots = KOVALT_ALLOCATE_ARRAY(Output.KnotCount, float);
        Job.Controls = KOVALT_ALLOCATE_ARRAY(int64_t(Output.KnotCount) * Input.Dimension, float);
        if (!Job.Knots || !Job.Controls) {
            Job.KnotCount = 0; // stored as an empty curve, as a failed curve build is
            return;
        }
        std::memcpy(Job.Knots, Output.Knots, sizeof(float) * size_t(Output.KnotCount));
        std::memcpy(Job.Controls, Output.Controls,
                    sizeof(float) * size_t(Output.KnotCount) * size_t(Input.Dimension));
    }
}

void FreeJob(curve_job& Job) {
    KOVALT_DEALLOCATE(Job.Knots);
    KOVALT_DEALLOCATE(Job.Controls);
    Job.Knots = Job.Controls = nullptr;
}

bool HasNoteKeys(animation_work& Work, tool_node* Node) {
    const int32_t TrackCount = tool_get_note_track_count(Work.Tool, Node);
    for (int32_t Track = 0; Track < TrackCount; ++Track) {
        if (tool_get_note_key_count(Work.Tool, Node, Track) > 0) {
            return true;
        }
    }
    return false;
}

void AddNoteTracks(animation_work& Work, track_group_builder* Builder, tool_node* Node,
                   const char* Name) {
    kovalt_string_table* Strings = Work.Assembly->Scene->Strings;
    const int32_t TrackCount = tool_get_note_track_count(Work.Tool, Node);
    for (int32_t Track = 0; Track < TrackCount; ++Track) {
        const int32_t KeyCount = tool_get_note_key_count(Work.Tool, Node, Track);
        if (KeyCount <= 0) {
            continue;
        }
        TrackGroupBuilderOpenText(Builder, Name);
        for (int32_t Key = 0; Key < KeyCount; ++Key) {
            const char* Text = nullptr;
            float Seconds = 0.0f;
            if (tool_get_note_key(Work.Tool, Node, Work.Animation, Track, Key, Strings, &Text,
                                  &Seconds) &&
                Text) {
                TrackGroupBuilderAddText(Builder, Seconds, Text);
            }
        }
        TrackGroupBuilderCloseText(Builder);
    }
}

// Position and rotation tolerances of constant motion extraction, from the track group node.
void ConstantMotionTolerances(const kovalt_settings_node* Settings, float Position[3],
                              float Rotation[3]) {
    // Three consecutive setting ids hold the X, Y and Z values. Rotation is entered in degrees and
    // converted to the quaternion measure.
    for (int Axis = 0; Axis < 3; ++Axis) {
        Position[Axis] = GetSettingReal(Settings, SettingPositionToleranceX + Axis);
        Rotation[Axis] =
            QuaternionTolerance(GetSettingReal(Settings, SettingRotationToleranceX + Axis));
    }
}

void PrepareRootSamples(animation_work& Work, model_samples& Model, track_group_state& State,
                        float* Positions, float* Orientations) {
    // The order matters: the placement is taken from the raw first sample, signs are evened out
    // after the turn into its frame, and motion extraction works on the result. ExportBone tests
    // for movement after this, so the root is judged by its prepared samples.
    const int32_t N = Work.Grid.SampleCount;
    if (GetSettingBool(Model.Settings, SettingMoveToOrigin)) {
        State.InitialPlacement = OriginPlacement(Model.Settings, Positions, Orientations);
        MakeRelativeToPlacement(State.InitialPlacement, N, Positions, Orientations);
    }
    MakeSignContinuous(N, Orientations);
    if (State.RootMotion == OptionConstantMotion) {
        float PositionTolerance[3], RotationTolerance[3];
        ConstantMotionTolerances(Model.Settings, PositionTolerance, RotationTolerance);
        State.Motion =
            ExtractConstantMotion(Positions, Orientations, N, Work.Grid.Spacing, Work.Grid.Duration,
                                  PositionTolerance, RotationTolerance);
    }
}

curve_job BoneCurveJob(const animation_work& Work, const kovalt_settings_node* Bone, bool Compress,
                       const curve_setting_ids& Ids, float Tolerance, int Dimension,
                       const float* Samples, const float* Identity, const curve_formats& Formats) {
    curve_job Job{};
    Job.Input = BoneCurveInput(Work, Bone, Ids, Tolerance, Dimension, Samples, Identity, Formats);
    Job.Keyframes = !Compress;
    Job.TryLines = GetSettingBool(Bone, SettingTryLineCurves);
    return Job;
}

// Prepares a bone's samples and decides its tracks; the curves are fitted later, with those of
// every other bone.
void PlanBone(animation_work& Work, model_samples& Model, track_group_state& State, int32_t Bone,
              bool IsRoot, bone_plan& Plan) {
    kovalt_string_table* Strings = Work.Assembly->Scene->Strings;
    tool_node* Node = Model.Bones[Bone];
    Plan = {};
    Plan.Name = tool_get_node_name(Work.Tool, Node, Strings);
    BeginProgressStep(Work.Assembly->Progress, Plan.Name);
    const kovalt_settings_node* Settings = Model.BoneSettings[Bone];
    const bool Forced =
        GetSettingBool(Settings, SettingStoreUnchangingTracks) || HasNoteKeys(Work, Node);
    if (!Model.Buffer) {
        return;
    }
    const int32_t N = Work.Grid.SampleCount;
    float* Positions = TrackSamplePositions(Model.Buffer, Bone);
    float* Orientations = TrackSampleOrientations(Model.Buffer, Bone);
    float* ScaleShears = TrackSampleScaleShears(Model.Buffer, Bone);
    if (IsRoot) {
        PrepareRootSamples(Work, Model, State, Positions, Orientations);
    } else {
        MakeSignContinuous(N, Orientations);
    }
    float PositionTolerance =
        CurveTolerance(Settings, PositionSettings, PositionSettings.Tolerance);
    float OrientationTolerance =
        CurveTolerance(Settings, OrientationSettings, OrientationSettings.Tolerance);
    const float ScaleShearTolerance =
        CurveTolerance(Settings, ScaleShearSettings, ScaleShearSettings.Tolerance);
    if (State.SkeletonPosition) {
        PositionTolerance = std::min(PositionTolerance, State.SkeletonPosition[Bone]);
        OrientationTolerance =
            std::min(OrientationTolerance, QuaternionTolerance(State.SkeletonDegrees[Bone]));
    }
    const bool Moves = DeviatesFromFirst(N, 3, Positions, PositionTolerance, 0) ||
                       DeviatesFromFirst(N, 4, Orientations, OrientationTolerance, 1) ||
                       DeviatesFromFirst(N, 9, ScaleShears, ScaleShearTolerance, 2);
    if (!Forced && !Moves) {
        return;
    }
    const bool Compress = GetSettingBool(Settings, SettingCompressAnimation);
    static const curve_formats PositionFormats = {
        {Format("DaK32fC32f"), Format("D3K16uC16u"), Format("D3K8uC8u")}, Format("D3Constant32f")};
    static const curve_formats OrientationFormats = {
        {Format("DaK32fC32f"), Format("D4nK16uC15u"), Format("D4nK8uC7u")},
        Format("D4Constant32f")};
    static const curve_formats ScaleShearFormats = {
        {Format("DaK32fC32f"), Format("DaK16uC16u"), Format("DaK8uC8u")}, Format("DaConstant32f")};
    Plan.Transform = true;
    Plan.Curves[0] = BoneCurveJob(Work, Settings, Compress, PositionSettings, PositionTolerance, 3,
                                  Positions, IdentityPosition, PositionFormats);
    Plan.Curves[1] =
        BoneCurveJob(Work, Settings, Compress, OrientationSettings, OrientationTolerance, 4,
                     Orientations, IdentityOrientation, OrientationFormats);
    Plan.Curves[2] = BoneCurveJob(Work, Settings, Compress, ScaleShearSettings, ScaleShearTolerance,
                                  9, ScaleShears, IdentityScaleShear, ScaleShearFormats);
}

// Fitting threads, each with a solver of its own sized for the whole animation, kept for every
// round of fits of a model.
struct fit_pool {
    std::vector<fit_work> Fits; // the first is the animation's own
};

fit_pool CreateFitPool(animation_work& Work, int64_t JobCount) {
    // A few threads are enough: each solver is sized for the whole animation.
    constexpr int MaximumFitThreads = 8;
    const int Workers = ParallelWorkerCount(JobCount, MaximumFitThreads);
    fit_pool Pool;
    Pool.Fits.push_back(Work.Fit);
    for (int Worker = 1; Worker < Workers; ++Worker) {
        fit_work Fit;
        if (!CreateFitWork(Fit, Work.Grid.SampleCount)) {
            FreeFitWork(Fit);
            break;
        }
        Pool.Fits.push_back(Fit);
    }
    return Pool;
}

void FreeFitPool(fit_pool& Pool) {
    for (size_t Worker = 1; Worker < Pool.Fits.size(); ++Worker) {
        FreeFitWork(Pool.Fits[Worker]);
    }
    Pool.Fits.clear();
}

// Fits every job, each on the next free thread with that thread's own solver; each result
// depends on its own samples and settings only, so the file is the same whatever the number of
// threads.
void FitJobs(fit_pool& Pool, const std::vector<curve_job*>& Jobs) {
    const int Workers = std::min(int(Pool.Fits.size()), ParallelWorkerCount(int64_t(Jobs.size())));
    ParallelFor(int64_t(Jobs.size()), std::max(Workers, 1), [&](int64_t Index, int Worker) {
        FitJob(*Jobs[size_t(Index)], Pool.Fits[size_t(Worker)]);
    });
}

std::vector<curve_job*> PlannedJobs(bone_plan* Plans, int32_t BoneCount) {
    std::vector<curve_job*> Jobs;
    for (int32_t Bone = 0; Bone < BoneCount; ++Bone) {
        for (curve_job& Job : Plans[Bone].Curves) {
            if (Plans[Bone].Transform && !Job.Keyframes) {
                Jobs.push_back(&Job);
            }
        }
    }
    return Jobs;
}

using set_curve_function = void (*)(track_group_builder*, int, int, const float*, const float*,
                                    const kovalt_member_definition*);

void StoreBoneCurve(animation_work& Work, track_group_builder* Builder, const char* Name,
                    const curve_job& Job, set_curve_function Set) {
    if (Job.Keyframes) {
        Set(Builder, 0, Work.Grid.SampleCount, nullptr, Job.Input.Samples,
            Format("DaKeyframes32f"));
        return;
    }
    if (Job.EverySample) {
        ReportEverySampleKept(Name);
    }
    Set(Builder, Job.Degree, Job.KnotCount, Job.Knots, Job.Controls, Job.Format);
}

// The bone's note tracks and, when planned, its transform track, in the builder.
void StoreBone(animation_work& Work, model_samples& Model, track_group_state& State, int32_t Bone,
               const bone_plan& Plan) {
    AddNoteTracks(Work, State.Builder, Model.Bones[Bone], Plan.Name);
    if (!Plan.Transform) {
        return;
    }
    TrackGroupBuilderOpenTransform(State.Builder, Plan.Name);
    StoreBoneCurve(Work, State.Builder, Plan.Name, Plan.Curves[0], TrackGroupBuilderSetPosition);
    StoreBoneCurve(Work, State.Builder, Plan.Name, Plan.Curves[1], TrackGroupBuilderSetOrientation);
    StoreBoneCurve(Work, State.Builder, Plan.Name, Plan.Curves[2], TrackGroupBuilderSetScaleShear);
    TrackGroupBuilderCloseTransform(State.Builder);
}

// Three components use the same formats as bone positions. Four components have a constant format
// of their own but share the general quantised ones, as a parameter is not treated as a
// quaternion.
curve_formats VectorFormats(int Dimension) {
    if (Dimension == 3) {
        return {{Format("DaK32fC32f"), Format("D3K16uC16u"), Format("D3K8uC8u")},
                Format("D3Constant32f")};
    }
    return {{Format("DaK32fC32f"), Format("DaK16uC16u"), Format("DaK8uC8u")},
            Format(Dimension == 4 ? "D4Constant32f" : "DaConstant32f")};
}

void AddVectorTracks(animation_work& Work, model_samples& Model, track_group_builder* Builder) {
    kovalt_string_table* Strings = Work.Assembly->Scene->Strings;
    int32_t Index = 0;
    for (tool_animated_parameter* Parameter = first_group_animated_parameter(Model.Group);
         Parameter && Index < Model.ParameterCount;
         Parameter = next_group_animated_parameter(Parameter), ++Index) {
        const float* Samples = Model.ParameterSamples[Index];
        if (!Samples || Parameter->Dimension > MaximumFitDimension) {
            continue;
        }
        const curve_formats Formats = VectorFormats(Parameter->Dimension);
        fit_track_input Input{};
        Input.TrackDuration = Work.Grid.Duration;
        Input.Solver = Work.Fit.Solver;
        Input.SampleSpacing = Work.Grid.Spacing;
        Input.SampleCount = Work.Grid.SampleCount;
        Input.Samples = Samples;
        Input.Flags = FitStartKnots | FitMatchEndPoints | FitAllowJumps | FitAllowCreases;
        Input.Tolerance = 0.001f;
        Input.JumpTolerance = 0.1f;
        Input.CreaseTolerance = 0.1f;
        Input.Reduce = true;
        Input.Dimension = Parameter->Dimension;
        Input.Degree = 2;
        Input.CandidateFormats = Formats.Candidates;
        Input.CandidateFormatCount = 3;
        Input.ConstantFormat = Formats.Constant;
        Input.IdentityFormat = Format("DaIdentity");
        Input.SpareKnots = Work.Fit.SpareKnots;
        Input.SpareControls = Work.Fit.SpareControls;
        const char* Name = tool_get_parameter_name(Work.Tool, Parameter, Strings);
        bool EverySample = false;
        const fit_track_output Output = FitStoredTrack(Input, Work.Fit, &EverySample);
        if (EverySample) {
            ReportEverySampleKept(Name);
        }
        if (Output.KnotCount > 1) {
            TrackGroupBuilderAddVector(Builder,
                                       tool_get_parameter_name(Work.Tool, Parameter, Strings),
                                       Output.Format, Parameter->Dimension, Output.Degree,
                                       Output.KnotCount, Output.Knots, Output.Controls);
        }
    }
}

void FinishTrackGroup(animation_work& Work, model_samples& Model, track_group_state& State) {
    kovalt_memory_arena* Arena = Work.Assembly->Scene->Arena;
    // The group goes into the scene's arena, as it has to outlive the work arrays; its size is
    // asked for once all tracks have been added.
    void* Memory = ArenaAllocate(Arena, TrackGroupBuilderSize(State.Builder));
    track_group* Group = TrackGroupBuilderFinish(State.Builder, Memory);
    // Cleared whether or not the group was stored: the builder is not used or freed after being
    // finished.
    State.Builder = nullptr;
    if (!Group) {
        KOVALT_LOG_WARNING(
            LogCategoryConversion, "Track group %s could not be stored",
            tool_get_group_name(Work.Tool, Model.Group, Work.Assembly->Scene->Strings));
        return;
    }
    // The root's samples were made relative to this placement, so the group has to carry it for
    // the model to appear where it was animated.
    Group->InitialPlacement = State.InitialPlacement;
    // Keeps its initial value unless constant motion was extracted.
    std::memcpy(Group->LoopTranslation, State.Motion.LoopTranslation,
                sizeof Group->LoopTranslation);
    int32_t Flags = TrackGroupAccumulationFlags(*Group);
    // The root motion choice is added to the flags the group already has, so those are kept.
    if (State.RootMotion == OptionConstantMotion) {
        Flags |= AccumulationConstantMotion;
    } else if (State.RootMotion == OptionVariableDelta) {
        Flags |= AccumulationVariableDelta;
    }
    SetTrackGroupAccumulation(*Group, Flags, 0);
    if (State.Motion.HasPeriodicLoop) {
        // If the arena cannot supply the loop, the group is kept without one.
        if (periodic_loop* Loop = KOVALT_ARENA_PUSH(Arena, periodic_loop)) {
            *Loop = State.Motion.Loop;
            Group->PeriodicLoop = Loop;
        }
    }
    // A group whose settings are not referenced is built but listed nowhere. Otherwise it goes
    // into two lists, the file's and that of the animation.
    if (IsReferenced(Model.Settings)) {
        RegisterRecord(Work.Assembly->Root->TrackGroups, Group);
        RegisterRecord(Work.Record->TrackGroups, Group);
    }
}

// Whether any component of any sample differs from the first by more than `Allowance` times
// the first sample's largest magnitude (at least 1): float noise of the host's decomposition
// is not motion.
bool ChangesAtAll(int32_t SampleCount, int Dimension, const float* Samples, float Allowance) {
    float Scale = 1.0f;
    for (int C = 0; C < Dimension; ++C) {
        Scale = std::max(Scale, std::fabs(Samples[C]));
    }
    for (int64_t Index = Dimension; Index < int64_t(SampleCount) * Dimension; ++Index) {
        if (std::fabs(Samples[Index] - Samples[Index % Dimension]) > Allowance * Scale) {
            return true;
        }
    }
    return false;
}

// The nearest ancestor of a bone among the model's included bones, or -1.
int32_t IncludedParent(animation_work& Work, const model_samples& Model, int32_t Bone) {
    for (tool_node* Node = tool_get_parent_node(Work.Tool, Model.Bones[Bone]); Node;
         Node = tool_get_parent_node(Work.Tool, Node)) {
        for (int32_t Other = 0; Other < Model.BoneCount; ++Other) {
            if (Model.Bones[Other] == Node) {
                return Other;
            }
        }
    }
    return -1;
}

// With "Tolerances follow the skeleton" on and samples to measure the bones by: each bone's
// position and orientation tolerances derived from the skeleton's error.
bool DeriveModelTolerances(animation_work& Work, model_samples& Model, track_group_state& State) {
    if (!Model.Buffer || !GetSettingBool(Model.Settings, SettingSkeletonTolerance)) {
        return true;
    }
    const int32_t N = Work.Grid.SampleCount;
    auto* Bones = KOVALT_ALLOCATE_ARRAY(Model.BoneCount, skeleton_tolerance_bone);
    State.SkeletonPosition = KOVALT_ALLOCATE_ARRAY(Model.BoneCount, float);
    State.SkeletonDegrees = KOVALT_ALLOCATE_ARRAY(Model.BoneCount, float);
    State.SkeletonParents = KOVALT_ALLOCATE_ARRAY(Model.BoneCount, int32_t);
    const bool Allocated =
        Bones && State.SkeletonPosition && State.SkeletonDegrees && State.SkeletonParents;
    if (Allocated) {
        for (int32_t Bone = 0; Bone < Model.BoneCount; ++Bone) {
            const float* Positions = TrackSamplePositions(Model.Buffer, Bone);
            float Length = 0.0f;
            for (int32_t Sample = 0; Sample < N; ++Sample) {
                const float* P = Positions + 3 * Sample;
                Length = std::max(Length, std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]));
            }
            Bones[Bone].Parent = State.SkeletonParents[Bone] = IncludedParent(Work, Model, Bone);
            Bones[Bone].Length = Length;
            Bones[Bone].PositionMoves = ChangesAtAll(N, 3, Positions, 1e-6f);
            Bones[Bone].OrientationMoves =
                ChangesAtAll(N, 4, TrackSampleOrientations(Model.Buffer, Bone), 1e-6f);
        }
        DeriveSkeletonTolerances(Model.BoneCount, Bones,
                                 GetSettingReal(Model.Settings, SettingSkeletonLargestError),
                                 GetSettingReal(Model.Settings, SettingSkeletonPointDistance),
                                 State.SkeletonPosition, State.SkeletonDegrees);
    }
    KOVALT_DEALLOCATE(Bones);
    return Allocated;
}

void FreeModelTolerances(track_group_state& State) {
    KOVALT_DEALLOCATE(State.SkeletonPosition);
    KOVALT_DEALLOCATE(State.SkeletonDegrees);
    KOVALT_DEALLOCATE(State.SkeletonParents);
    State.SkeletonPosition = State.SkeletonDegrees = nullptr;
    State.SkeletonParents = nullptr;
}

// ---- Tolerances that follow the skeleton, measured in object space ---------------------------

// The derived tolerances bound the sum of every bone's largest error along a chain; real errors
// seldom line up like that and stay several times below the skeleton's error, which wastes
// bytes. So the curves are fitted, played back through the skeleton at every sample as stored,
// and loosened while every point stays within the error:
// 1. a common factor of the derived tolerances, doubled while the error holds, then narrowed;
// 2. from a little below it, rounds in which every position and orientation curve is tried one
//    step looser; the steps that save bytes are taken in the order of the bytes they save for
//    the error they add to the bone's subtree, each only while every point still stays within
//    the error, with steps ever smaller. A bone whose motion needs many knots at its tolerance
//    gets more of the error than one whose curve is cheap anyway.
// Scale/shear keeps the bone's own tolerance; the bone's own tolerances still apply where
// tighter. The result kept is always one measured within the error.
struct skeleton_search {
    animation_work* Work;
    model_samples* Model;
    track_group_state* State;
    bone_plan* Plans;
    fit_pool* Pool;
    float LargestError;
    float PointDistance;
    std::vector<float> Scales;  // of the derived tolerances, two per bone (position, orientation)
    std::vector<int32_t> Bones; // every bone
    std::vector<float> StoredPositions, StoredOrientations;
    std::vector<const float*> SourcePositionOf, SourceOrientationOf;
    std::vector<const float*> StoredPositionOf, StoredOrientationOf;
    std::unique_ptr<skeleton_point_meter> Meter; // the errors of the stored curves
    // Per curve, a trial fit that was not taken, for the next round at the same tolerance.
    std::vector<curve_job> Spares;
    std::vector<bool> HasSpare;
    // Whether a bone's points count: without "Hold the error at branch ends", a bone at the
    // end of a branch that never moves of its own only marks where its parent ends.
    std::vector<bool> Measured;
    // Per curve, how long its last fit took: the longest go first so that no thread is left
    // with a long fit at the end of a round.
    std::vector<double> FitSeconds;
};

float ScaledTolerance(const skeleton_search& Search, int32_t Bone, int Curve, float Scale) {
    const kovalt_settings_node* Settings = Search.Model->BoneSettings[Bone];
    if (Curve == 0) {
        return std::min(CurveTolerance(Settings, PositionSettings, PositionSettings.Tolerance),
                        Search.State->SkeletonPosition[Bone] * Scale);
    }
    const float Degrees = std::min(180.0f, Search.State->SkeletonDegrees[Bone] * Scale);
    return std::min(CurveTolerance(Settings, OrientationSettings, OrientationSettings.Tolerance),
                    QuaternionTolerance(Degrees));
}

// Runs Then(slot) for every slot of the jobs of the given curves (2 * bone + curve) on the
// fitting threads, right after fitting the slot's job where Fit says so: the longest fits first
// by their last time, so that no thread is left with a long fit at the end. Each result depends
// on its job alone, so the order changes nothing but the time.
void FitSearchJobs(skeleton_search& Search, const std::vector<curve_job*>& Jobs,
                   const std::vector<size_t>& Knobs, const std::vector<char>& Fit,
                   const std::function<void(size_t Slot)>& Then) {
    auto Cost = [&](size_t Slot) { return Fit[Slot] ? Search.FitSeconds[Knobs[Slot]] : -1.0; };
    std::vector<size_t> Order(Jobs.size());
    std::iota(Order.begin(), Order.end(), size_t(0));
    std::stable_sort(Order.begin(), Order.end(),
                     [&](size_t A, size_t B) { return Cost(A) > Cost(B); });
    fit_pool& Pool = *Search.Pool;
    const int Workers = std::min(int(Pool.Fits.size()), ParallelWorkerCount(int64_t(Jobs.size())));
    ParallelFor(int64_t(Jobs.size()), std::max(Workers, 1), [&](int64_t Index, int Worker) {
        const size_t Slot = Order[size_t(Index)];
        if (Fit[Slot]) {
            const auto Start = std::chrono::steady_clock::now();
            FitJob(*Jobs[Slot], Pool.Fits[size_t(Worker)]);
            Search.FitSeconds[Knobs[Slot]] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        }
        Then(Slot);
    });
}

float* StoredValuesOf(skeleton_search& Search, int32_t Bone, int Curve) {
    const size_t N = size_t(Search.Work->Grid.SampleCount);
    return Curve == 0 ? Search.StoredPositions.data() + size_t(Bone) * N * 3
                      : Search.StoredOrientations.data() + size_t(Bone) * N * 4;
}

// The value of a job's curve as stored at every sample, Dimension reals each; false when the
// curve cannot be built.
bool EvaluateStoredJob(const animation_work& Work, const curve_job& Job, float* Values) {
    const fit_track_input& Input = Job.Input;
    const int32_t N = Work.Grid.SampleCount;
    const size_t D = size_t(Input.Dimension);
    if (Job.Keyframes || Job.KnotCount <= 1) {
        const float* Value = Job.Keyframes        ? nullptr
                             : Job.KnotCount == 1 ? Job.Controls
                                                  : Input.IdentityValue;
        for (int32_t Sample = 0; Sample < N; ++Sample) {
            std::memcpy(Values + D * size_t(Sample),
                        Value ? Value : Input.Samples + D * size_t(Sample), sizeof(float) * D);
        }
        return true;
    }
    const fit_track_output Fitted{Job.Degree, Job.KnotCount, Job.Knots, Job.Controls, Job.Format};
    const stored_curve Stored(Fitted, Input);
    if (!Stored.Memory) {
        return false;
    }
    const bool Quaternion = (Input.Flags & FitQuaternion) != 0;
    for (int32_t Sample = 0; Sample < N; ++Sample) {
        SampleCurve(Input.Dimension, Quaternion, false, false, Stored.Curve, 0.0f, -1,
                    float(Sample) * Input.SampleSpacing, Values + D * size_t(Sample),
                    Input.IdentityValue);
    }
    return true;
}

// A curve of the bone as stored: a bone without a transform track keeps its first sample; a
// curve that cannot be built counts as far off.
void EvaluateStoredCurve(skeleton_search& Search, int32_t Bone, int Curve, const curve_job& Job,
                         float* Values) {
    const int32_t N = Search.Work->Grid.SampleCount;
    const int D = Curve == 0 ? 3 : 4;
    if (!Search.Plans[Bone].Transform) {
        const float* First = Curve == 0 ? Search.SourcePositionOf[size_t(Bone)]
                                        : Search.SourceOrientationOf[size_t(Bone)];
        for (int32_t Sample = 0; Sample < N; ++Sample) {
            std::memcpy(Values + D * Sample, First, sizeof(float) * size_t(D));
        }
    } else if (!EvaluateStoredJob(*Search.Work, Job, Values)) {
        std::fill(Values, Values + D * size_t(N), Curve == 0 ? 1e30f : 0.0f);
    }
}

void MeasureSearch(skeleton_search& Search) {
    Search.Meter->Measure({Search.StoredPositionOf.data(), Search.StoredOrientationOf.data()});
}

// The largest error at the measured bones of a list, of errors given in the list's order or,
// with none, as last measured.
double LargestMeasuredError(const skeleton_search& Search, const std::vector<int32_t>& Bones,
                            const std::vector<double>* Errors = nullptr) {
    double Largest = 0.0;
    for (size_t Slot = 0; Slot < Bones.size(); ++Slot) {
        if (Search.Measured[size_t(Bones[Slot])]) {
            Largest = std::max(Largest, Errors ? (*Errors)[Slot]
                                               : Search.Meter->Errors()[size_t(Bones[Slot])]);
        }
    }
    return Largest;
}

double LargestMeasuredError(const skeleton_search& Search) {
    return LargestMeasuredError(Search, Search.Bones);
}

// The errors of the bone's subtree, in Subtree order, were the curve's values the ones given.
// `Serial` for callers that measure several curves at once.
std::vector<double> SubtreeErrorsWithCurve(const skeleton_search& Search, int32_t Bone, int Curve,
                                           const float* Values, bool Serial) {
    return Search.Meter->MeasureChange(
        Bone, Curve == 0 ? Values : Search.StoredPositionOf[size_t(Bone)],
        Curve == 1 ? Values : Search.StoredOrientationOf[size_t(Bone)], Serial);
}

// The largest error of the skeleton with the bone's subtree at the errors given (in Subtree
// order) and the rest as measured.
double ErrorWithSubtree(const skeleton_search& Search, int32_t Bone,
                        const std::vector<double>& Changed) {
    const std::vector<int32_t>& Subtree = Search.Meter->Subtree(Bone);
    double Largest = LargestMeasuredError(Search, Subtree, &Changed);
    std::vector<bool> Inside(Search.Measured.size(), false);
    for (const int32_t At : Subtree) {
        Inside[size_t(At)] = true;
    }
    for (size_t At = 0; At < Inside.size(); ++At) {
        if (!Inside[At] && Search.Measured[At]) {
            Largest = std::max(Largest, Search.Meter->Errors()[At]);
        }
    }
    return Largest;
}

// A step taken at `Bone` changes what a trial at any bone of its subtree or above it measures;
// the subtree errors ranked for a trial elsewhere still hold.
void MarkStepTaken(const skeleton_search& Search, int32_t Bone, std::vector<bool>& Touched) {
    for (const int32_t At : Search.Meter->Subtree(Bone)) {
        Touched[size_t(At)] = true;
    }
    for (int32_t At = Search.Meter->Parent(Bone); At >= 0; At = Search.Meter->Parent(At)) {
        Touched[size_t(At)] = true;
    }
}

// Refits the curves whose tolerance the scales change, plays them back and measures; returns
// the largest point error of the skeleton.
double FitAtScales(skeleton_search& Search) {
    std::vector<curve_job*> Jobs;
    std::vector<std::pair<int32_t, int>> Changed;
    std::vector<size_t> Knobs;
    for (int32_t Bone = 0; Bone < Search.Model->BoneCount; ++Bone) {
        bone_plan& Plan = Search.Plans[Bone];
        for (int Curve = 0; Plan.Transform && Curve < 2; ++Curve) {
            curve_job& Job = Plan.Curves[Curve];
            const float Tolerance =
                ScaledTolerance(Search, Bone, Curve, Search.Scales[size_t(2 * Bone + Curve)]);
            if (!Job.Keyframes && Tolerance != Job.Input.Tolerance) {
                Job.Input.Tolerance = Tolerance;
                FreeJob(Job);
                Jobs.push_back(&Job);
                Changed.emplace_back(Bone, Curve);
                Knobs.push_back(size_t(2 * Bone + Curve));
            }
        }
    }
    FitSearchJobs(Search, Jobs, Knobs, std::vector<char>(Jobs.size(), 1), [&](size_t Slot) {
        const auto [Bone, Curve] = Changed[Slot];
        EvaluateStoredCurve(Search, Bone, Curve, Search.Plans[Bone].Curves[Curve],
                            StoredValuesOf(Search, Bone, Curve));
    });
    MeasureSearch(Search);
    return LargestMeasuredError(Search);
}

bool WithinAtCommonScale(skeleton_search& Search, float Scale) {
    std::fill(Search.Scales.begin(), Search.Scales.end(), Scale);
    return FitAtScales(Search) <= double(Search.LargestError);
}

bool Continues(const skeleton_search& Search) {
    return ContinueAssembly(*Search.Work->Assembly);
}

// The loosest common factor of the derived tolerances at which the stored curves keep the
// skeleton's error at every sample, roughly: the errors grow about as fast as the tolerances,
// so the first guess is the room the derived tolerances leave; from there steps of a square
// root of two up or down find the last factor that holds, and one more halves the step. When
// even the derived tolerances miss (by the allowance of the fits), tighter factors are tried.
float LoosestCommonScale(skeleton_search& Search) {
    const double Error = double(Search.LargestError);
    double Derived = 0.0;
    for (const float Scale : {1.0f, 0.5f, 0.25f}) {
        std::fill(Search.Scales.begin(), Search.Scales.end(), Scale);
        Derived = FitAtScales(Search);
        if (Derived <= Error) {
            break;
        }
    }
    const float Held0 = Search.Scales.empty() ? 1.0f : Search.Scales[0];
    if (Derived > Error) {
        return Held0;
    }
    constexpr float LargestScale = 64.0f, Step = 1.41421356f;
    const float Guess =
        float(std::clamp(Derived > 0.0 ? double(Held0) * Error / Derived : double(LargestScale),
                         double(Held0), double(LargestScale)));
    float Held = Held0, Missed = 0.0f;
    if (WithinAtCommonScale(Search, Guess)) {
        Held = Guess;
        for (int Up = 0; Up < 3 && Held * Step <= LargestScale && Continues(Search); ++Up) {
            if (!WithinAtCommonScale(Search, Held * Step)) {
                Missed = Held * Step;
                break;
            }
            Held *= Step;
        }
    } else {
        Missed = Guess;
        for (int Down = 0; Down < 3 && Missed / Step > Held0 && Continues(Search); ++Down) {
            if (WithinAtCommonScale(Search, Missed / Step)) {
                Held = Missed / Step;
                break;
            }
            Missed /= Step;
        }
    }
    if (Missed > 0.0f && Held > Held0 && Continues(Search)) {
        const float Middle = std::sqrt(Held * Missed);
        if (WithinAtCommonScale(Search, Middle)) {
            Held = Middle;
        }
    }
    return Held;
}

int64_t StoredJobBytes(const curve_job& Job) {
    const fit_track_output Fitted{Job.Degree, Job.KnotCount, Job.Knots, Job.Controls, Job.Format};
    return Job.Keyframes ? 0 : StoredSize(Fitted, Job.Input.Dimension);
}

// One curve of a bone fitted a step looser than it is: its job, its stored values, the bytes
// it saves and what that is worth.
struct curve_trial {
    int32_t Bone;
    int Curve;
    bool Refit; // false when the job was fitted in an earlier round
    curve_job Job;
    std::vector<float> Values;
    int64_t Saved;
    double Score;
    std::vector<double> Subtree; // its subtree's errors with the trial, in Subtree order
};

void FreeSpare(skeleton_search& Search, size_t Knob) {
    if (Search.HasSpare[Knob]) {
        FreeJob(Search.Spares[Knob]);
        Search.HasSpare[Knob] = false;
    }
}

std::vector<curve_trial> PlanTrials(skeleton_search& Search, float Step) {
    std::vector<curve_trial> Trials;
    for (int32_t Bone = 0; Bone < Search.Model->BoneCount; ++Bone) {
        const bone_plan& Plan = Search.Plans[Bone];
        for (int Curve = 0; Plan.Transform && Curve < 2; ++Curve) {
            const curve_job& Job = Plan.Curves[Curve];
            if (Job.Keyframes || Job.KnotCount <= 1) {
                continue; // nothing to save
            }
            const float Scale = Search.Scales[size_t(2 * Bone + Curve)] * Step;
            const float Tolerance = ScaledTolerance(Search, Bone, Curve, Scale);
            if (Tolerance == Job.Input.Tolerance) {
                continue;
            }
            const size_t Knob = size_t(2 * Bone + Curve);
            curve_trial Trial{Bone, Curve, true, Job, {}, 0, 0.0, {}};
            if (Search.HasSpare[Knob] && Search.Spares[Knob].Input.Tolerance == Tolerance) {
                Trial.Job = Search.Spares[Knob]; // the trial owns its arrays from now on
                Trial.Refit = false;
            } else {
                FreeSpare(Search, Knob);
                Trial.Job.Knots = Trial.Job.Controls = nullptr;
                Trial.Job.Input.Tolerance = Tolerance;
            }
            Search.Spares[Knob] = curve_job{};
            Search.HasSpare[Knob] = false;
            Trials.push_back(std::move(Trial));
        }
    }
    return Trials;
}

// Whether a fitted trial saves bytes and keeps its bone's subtree within the error, measured
// alone against the stored motion as it is; then its score. Trials of one round may be measured
// at once: none changes the stored motion.
bool MeasureTrial(skeleton_search& Search, curve_trial& Trial) {
    const size_t N = size_t(Search.Work->Grid.SampleCount);
    const curve_job& Current = Search.Plans[Trial.Bone].Curves[Trial.Curve];
    Trial.Saved = StoredJobBytes(Current) - StoredJobBytes(Trial.Job);
    if (Trial.Saved <= 0) {
        return false;
    }
    Trial.Values.resize(N * (Trial.Curve == 0 ? 3 : 4));
    EvaluateStoredCurve(Search, Trial.Bone, Trial.Curve, Trial.Job, Trial.Values.data());
    const std::vector<int32_t>& Subtree = Search.Meter->Subtree(Trial.Bone);
    const double Before = LargestMeasuredError(Search, Subtree);
    Trial.Subtree =
        SubtreeErrorsWithCurve(Search, Trial.Bone, Trial.Curve, Trial.Values.data(), true);
    const double After = LargestMeasuredError(Search, Subtree, &Trial.Subtree);
    if (After > double(Search.LargestError)) {
        return false;
    }
    Trial.Score = double(Trial.Saved) / std::max(1e-12, After - Before);
    return true;
}

// The round's trials fitted where they need it and each measured alone on the thread that
// fitted it: the ones worth a step, best first.
std::vector<curve_trial*> FitAndRankTrials(skeleton_search& Search,
                                           std::vector<curve_trial>& Trials) {
    std::vector<curve_job*> Jobs;
    std::vector<size_t> Knobs;
    std::vector<char> Fit, Within(Trials.size(), 0);
    for (curve_trial& Trial : Trials) {
        Jobs.push_back(&Trial.Job);
        Knobs.push_back(size_t(2 * Trial.Bone + Trial.Curve));
        Fit.push_back(Trial.Refit ? 1 : 0);
    }
    FitSearchJobs(Search, Jobs, Knobs, Fit,
                  [&](size_t Slot) { Within[Slot] = MeasureTrial(Search, Trials[Slot]) ? 1 : 0; });
    std::vector<curve_trial*> Worth;
    for (size_t Index = 0; Index < Trials.size(); ++Index) {
        if (Within[Index]) {
            Worth.push_back(&Trials[Index]);
        }
    }
    std::stable_sort(Worth.begin(), Worth.end(), [](const curve_trial* A, const curve_trial* B) {
        return A->Score > B->Score;
    });
    return Worth;
}

// One round of steps; returns whether any was taken.
bool TakeWorthwhileSteps(skeleton_search& Search, float Step) {
    std::vector<curve_trial> Trials = PlanTrials(Search, Step);
    std::vector<bool> Stepped(Search.Scales.size(), false);
    std::vector<bool> Touched(size_t(Search.Model->BoneCount), false);
    bool Taken = false;
    for (curve_trial* Trial : FitAndRankTrials(Search, Trials)) {
        if (Touched[size_t(Trial->Bone)]) {
            Trial->Subtree = SubtreeErrorsWithCurve(Search, Trial->Bone, Trial->Curve,
                                                    Trial->Values.data(), false);
        }
        if (ErrorWithSubtree(Search, Trial->Bone, Trial->Subtree) > double(Search.LargestError)) {
            continue;
        }
        float* Values = StoredValuesOf(Search, Trial->Bone, Trial->Curve);
        std::memcpy(Values, Trial->Values.data(), sizeof(float) * Trial->Values.size());
        Search.Meter->Apply(Trial->Bone, Search.StoredPositionOf[size_t(Trial->Bone)],
                            Search.StoredOrientationOf[size_t(Trial->Bone)]);
        std::swap(Search.Plans[Trial->Bone].Curves[Trial->Curve], Trial->Job);
        Search.Scales[size_t(2 * Trial->Bone + Trial->Curve)] *= Step;
        Stepped[size_t(2 * Trial->Bone + Trial->Curve)] = Taken = true;
        MarkStepTaken(Search, Trial->Bone, Touched);
    }
    for (curve_trial& Trial : Trials) {
        const size_t Knob = size_t(2 * Trial.Bone + Trial.Curve);
        if (Stepped[Knob]) {
            FreeJob(Trial.Job); // the curve's former fit
        } else {
            Search.Spares[Knob] = Trial.Job;
            Search.HasSpare[Knob] = true;
        }
    }
    return Taken;
}

// Whether a bone moves its points by more than a thousandth of the skeleton's error relative
// to its parent; less is the noise of the host's decomposition.
bool MovesOfItsOwn(const skeleton_search& Search, int32_t Bone) {
    const int32_t N = Search.Work->Grid.SampleCount;
    const float* P = Search.SourcePositionOf[size_t(Bone)];
    const float* Q = Search.SourceOrientationOf[size_t(Bone)];
    const double Noise = 0.001 * double(Search.LargestError);
    double Reach = double(Search.PointDistance);
    for (int C = 0; C < 3; ++C) {
        Reach += std::fabs(double(P[C]));
    }
    for (int32_t Sample = 1; Sample < N; ++Sample) {
        double Moved = 0.0;
        for (int C = 0; C < 3; ++C) {
            Moved += double(P[3 * Sample + C] - P[C]) * double(P[3 * Sample + C] - P[C]);
        }
        if (std::sqrt(Moved) > Noise ||
            TurnOf(QuaternionMiss(Q + 4 * Sample, Q, 4)) * Reach > Noise) {
            return true;
        }
    }
    return false;
}

void PrepareSearch(skeleton_search& Search) {
    const model_samples& Model = *Search.Model;
    const size_t Bones = size_t(Model.BoneCount), N = size_t(Search.Work->Grid.SampleCount);
    Search.LargestError = GetSettingReal(Model.Settings, SettingSkeletonLargestError);
    Search.PointDistance = GetSettingReal(Model.Settings, SettingSkeletonPointDistance);
    Search.Scales.assign(2 * Bones, 1.0f);
    Search.Spares.assign(2 * Bones, curve_job{});
    Search.HasSpare.assign(2 * Bones, false);
    Search.FitSeconds.assign(2 * Bones, 0.0);
    Search.Bones.resize(Bones);
    for (int32_t Bone = 0; Bone < Model.BoneCount; ++Bone) {
        Search.Bones[size_t(Bone)] = Bone;
    }
    Search.StoredPositions.assign(Bones * N * 3, 0.0f);
    Search.StoredOrientations.assign(Bones * N * 4, 0.0f);
    for (int32_t Bone = 0; Bone < Model.BoneCount; ++Bone) {
        Search.SourcePositionOf.push_back(TrackSamplePositions(Model.Buffer, Bone));
        Search.SourceOrientationOf.push_back(TrackSampleOrientations(Model.Buffer, Bone));
        Search.StoredPositionOf.push_back(StoredValuesOf(Search, Bone, 0));
        Search.StoredOrientationOf.push_back(StoredValuesOf(Search, Bone, 1));
    }
    const bool BranchEnds = GetSettingBool(Model.Settings, SettingSkeletonBranchEnds);
    Search.Measured.assign(Bones, false);
    for (int32_t Bone = 0; Bone < Model.BoneCount; ++Bone) {
        const int32_t Parent = Search.State->SkeletonParents[Bone];
        if (Parent >= 0) {
            Search.Measured[size_t(Parent)] = true;
        }
        if (BranchEnds || MovesOfItsOwn(Search, Bone)) {
            Search.Measured[size_t(Bone)] = true;
        }
    }
    ParallelFor(int64_t(2 * Bones), ParallelWorkerCount(int64_t(2 * Bones)),
                [&](int64_t Index, int) {
                    const int32_t Bone = int32_t(Index / 2);
                    const int Curve = int(Index % 2);
                    EvaluateStoredCurve(Search, Bone, Curve, Search.Plans[Bone].Curves[Curve],
                                        StoredValuesOf(Search, Bone, Curve));
                });
    Search.Meter = std::make_unique<skeleton_point_meter>(
        Model.BoneCount, Search.State->SkeletonParents, Search.Work->Grid.SampleCount,
        skeleton_motion{Search.SourcePositionOf.data(), Search.SourceOrientationOf.data()},
        Search.PointDistance);
    MeasureSearch(Search);
}

// With "Tolerances follow the skeleton": the bones' position and orientation curves loosened
// as far as the skeleton's error allows, as measured on the stored curves.
void LoosenToSkeletonError(animation_work& Work, model_samples& Model, track_group_state& State,
                           bone_plan* Plans, fit_pool& Pool) {
    // The search keeps, per bone and sample, the stored motion, the placements of the source
    // and the stored motion and the values of up to two trial curves; past the budget of the
    // sample buffers the derived tolerances stand alone.
    constexpr int64_t BytesPerBoneSample =
        7 * sizeof(float) + 2 * sizeof(skeleton_placement) + 2 * 4 * sizeof(float);
    const char* Name = tool_get_group_name(Work.Tool, Model.Group, Work.Assembly->Scene->Strings);
    if (int64_t(Model.BoneCount) * Work.Grid.SampleCount >
        SampleBudgetBytes() / BytesPerBoneSample) {
        KOVALT_LOG_WARNING(LogCategoryConversion,
                           "Measuring the skeleton error of %s needs more than the sample budget "
                           "(set %s to raise it) - the tolerances derived from the skeleton "
                           "apply as they are",
                           Name, SampleBudgetVariable);
        return;
    }
    skeleton_search Search{};
    Search.Work = &Work;
    Search.Model = &Model;
    Search.State = &State;
    Search.Plans = Plans;
    Search.Pool = &Pool;
    PrepareSearch(Search);
    const float Common = LoosestCommonScale(Search);
    // A little below the common factor, so that the steps can move the error to where it
    // saves the most.
    constexpr float Start = 0.7f;
    constexpr int RoundsPerStep = 8;
    if (!WithinAtCommonScale(Search, Common * Start)) {
        WithinAtCommonScale(Search, Common); // errors need not shrink with the tolerances
    }
    for (const float Step : {1.41421356f, 1.18920712f, 1.09050773f}) { // 2^(1/2), 2^(1/4), 2^(1/8)
        for (int Round = 0; Round < RoundsPerStep && ContinueAssembly(*Work.Assembly) &&
                            TakeWorthwhileSteps(Search, Step);
             ++Round) {
        }
    }
    for (size_t Knob = 0; Knob < Search.Spares.size(); ++Knob) {
        FreeSpare(Search, Knob);
    }
    const double Largest = LargestMeasuredError(Search);
    if (Largest > double(Search.LargestError)) {
        KOVALT_LOG_WARNING(
            LogCategoryConversion,
            "The curves of %s stray %g from the motion at points near the bones, more than the "
            "skeleton error tolerance",
            Name, Largest);
    }
}

void CompressModel(animation_work& Work, model_samples& Model) {
    tool_context* Tool = Work.Tool;
    kovalt_string_table* Strings = Work.Assembly->Scene->Strings;
    track_group_state State{};
    State.Builder = TrackGroupBuilderCreate(tool_get_group_name(Tool, Model.Group, Strings), false);
    if (!State.Builder) {
        return;
    }
    State.InitialPlacement = MakeIdentityTransform();
    State.RootMotion = GetChoice(Model.Settings, SettingRootMotionType);
    if (!DeriveModelTolerances(Work, Model, State)) {
        KOVALT_LOG_WARNING(LogCategoryConversion,
                           "Unable to derive the skeleton's tolerances - the bones' own apply");
        FreeModelTolerances(State);
    }
    tool_node* Root = tool_get_group_root_node(Tool, Model.Group);
    bone_plan* Plans =
        Model.BoneCount > 0 ? KOVALT_ALLOCATE_ARRAY(Model.BoneCount, bone_plan) : nullptr;
    bool Planned = Model.BoneCount == 0 || Plans;
    for (int32_t Bone = 0; Planned && Bone < Model.BoneCount; ++Bone) {
        Planned = ContinueAssembly(*Work.Assembly);
        if (Planned) {
            PlanBone(Work, Model, State, Bone, Model.Bones[Bone] == Root, Plans[Bone]);
        } else {
            Model.BoneCount = Bone; // only the bones planned hold anything to free
        }
    }
    if (Planned) {
        const std::vector<curve_job*> Jobs = PlannedJobs(Plans, Model.BoneCount);
        fit_pool Pool = CreateFitPool(Work, int64_t(Jobs.size()));
        FitJobs(Pool, Jobs);
        if (State.SkeletonPosition && Model.BoneCount > 0) {
            LoosenToSkeletonError(Work, Model, State, Plans, Pool);
        }
        FreeFitPool(Pool);
        for (int32_t Bone = 0; Bone < Model.BoneCount; ++Bone) {
            StoreBone(Work, Model, State, Bone, Plans[Bone]);
        }
    }
    for (int32_t Bone = 0; Plans && Bone < Model.BoneCount; ++Bone) {
        for (curve_job& Job : Plans[Bone].Curves) {
            FreeJob(Job);
        }
    }
    KOVALT_DEALLOCATE(Plans);
    FreeModelTolerances(State);
    if (!Planned) {
        TrackGroupBuilderFree(State.Builder);
        return;
    }
    AddVectorTracks(Work, Model, State.Builder);
    FinishTrackGroup(Work, Model, State);
}

animation* CreateAnimationRecord(file_assembly& Assembly, tool_animation* Animation,
                                 const animation_sampling_grid& Grid) {
    // Record and list come from the scene's arena, so the failure paths have nothing to free.
    // Registration waits until both exist, which keeps an incomplete record out of the file.
    scene_parse_context* Scene = Assembly.Scene;
    animation* Record = KOVALT_ARENA_PUSH(Scene->Arena, animation);
    if (!Record) {
        return nullptr;
    }
    *Record = {};
    const char* Name = Animation->Settings ? Animation->Settings->Name : nullptr;
    Record->Name = MapString(Scene->Strings, Name ? Name : "Animation");
    Record->Duration = Grid.Duration;
    Record->TimeStep = Grid.Spacing;
    Record->Oversampling = float(Grid.Oversampling);
    const int32_t Models = Scene->Graph->GroupCount;
    if (Models > 0) {
        // One slot per group is enough, since each model registers at most one track group with
        // the animation.
        Record->TrackGroups.Items = KOVALT_ARENA_PUSH_ARRAY(Scene->Arena, Models, track_group*);
        if (!Record->TrackGroups.Items) {
            return nullptr;
        }
    }
    RegisterRecord(Assembly.Root->Animations, Record);
    return Record;
}

} // namespace

animation_sampling_grid AnimationSamplingGrid(int32_t FrameCount, int32_t Oversampling,
                                              float SecondsPerFrame) {
    animation_sampling_grid Grid{};
    // Limits oversampling to 1 through 8 samples per frame and the frame count to at least 1, so
    // there are always two samples or more and at least one interval. With 30 frames, an
    // oversampling of 4 and 1/30 second per frame, the grid has 121 samples spaced 1/120 second
    // apart over 1 second.
    Grid.Oversampling = Oversampling < 1 ? 1 : (Oversampling > 8 ? 8 : Oversampling);
    const int32_t Frames = FrameCount < 1 ? 1 : FrameCount;
    Grid.SampleCount = Frames * Grid.Oversampling + 1;
    Grid.Spacing = SecondsPerFrame / float(Grid.Oversampling);
    // Derived from the spacing rather than from the frame time, so the last sample's time and the
    // duration agree.
    Grid.Duration = Grid.Spacing * float(Frames * Grid.Oversampling);
    return Grid;
}

// Converts an angle between two rotations into one minus their quaternion dot product, the measure
// used by the movement test and the fits. The dot product is the cosine of half the angle, and the
// half-angle formula halves it once more, hence the division by 4. For 180 degrees the result is 2
// sin^2(45) = 1, for 1 degree about 0.000038.
float QuaternionTolerance(float Degrees) {
    // 1 - cos(a) = 2 sin^2(a / 2): the same measure without the cancellation that would turn
    // tolerances below a few hundredths of a degree into 0.
    const float Half = std::sin(Degrees * 0.017453292f / 4.0f);
    return 2.0f * Half * Half;
}

void ExportAnimationNode(file_assembly& Assembly, tool_animation* Animation) {
    animation_work Work{};
    Work.Assembly = &Assembly;
    Work.Tool = Assembly.Scene->ToolContext;
    Work.Animation = Animation;
    const int32_t Oversampling = GetSettingInteger(Animation->Settings, SettingOversampling);
    const char* Name = Animation->Settings ? Animation->Settings->Name : nullptr;
    if (!AnimationFitsSampleBudget(Assembly.Scene->Graph, Animation, Name ? Name : "Animation",
                                   Oversampling)) {
        Assembly.Failed = true;
        return;
    }
    Work.Grid = AnimationSamplingGrid(Animation->FrameCount, Oversampling,
                                      tool_get_seconds_per_frame(Work.Tool, Animation));
    Work.Record = CreateAnimationRecord(Assembly, Animation, Work.Grid);
    if (!Work.Record) {
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to create the animation record");
        Assembly.Failed = true;
        return;
    }
    // A file without the animation must not pass for a complete export.
    if (!CreateFitWork(Work.Fit, Work.Grid.SampleCount) || !PrepareModels(Work)) {
        KOVALT_LOG_ERROR(LogCategoryConversion,
                         "Unable to allocate the work arrays of animation %s - export aborted",
                         Work.Record->Name);
        Assembly.Failed = true;
        FreeWork(Work);
        return;
    }
    SampleAnimation(Work);
    BeginProgressStage(Assembly.Progress, "Compressing bones");
    for (int32_t Model = 0; Model < Work.ModelCount && ContinueAssembly(Assembly); ++Model) {
        CompressModel(Work, Work.Models[Model]);
    }
    FreeWork(Work);
}

} // namespace kovalt
