// Animation export on real motion capture, one clip at a time, through the whole export, with
// the measure that compression of skeletal motion is usually compared by:
//
// - ratio: 10 float32 per joint of the source file per source frame, over the bytes of all
//   curve data (headers and arrays) of the exported track group;
// - error: the distance between the points 3 cm from each joint along its three axes, carried
//   into object space once by the source motion (the host scene at every source frame) and
//   once by the stored curves, largest and 99th percentile over every point and frame, in cm
//   taking the clip's units as cm.
//
// For each clip: the export at the default settings, a sweep of the bones' own position and
// orientation tolerances, and a sweep of the skeleton-following tolerance, each line with its
// ratio, errors and seconds; then the best ratio at a largest error of at most 0.05 cm.
//
//     build/bench/bench_animation [options] [clip.bvh ...]
//
//     --tolerance P,D    export at bone tolerances P (units) and D (degrees) only (repeatable)
//     --skin E           export with the skeleton-following tolerance E (cm) only (repeatable)
//     --oversampling O   animation oversampling of the sweeps; by default the one that puts a
//                        sample on every source frame where the scene's frame rate allows it
//                        (the "default" line always uses the setting's default, 2)
//     --threads N        fitting threads (0: every core, the default)
//     --lines            "Also try straight pieces" on for every line
//     --breakdown        bytes by curve kind and format, for every line
//     --keep DIR         copy each line's file to DIR/<clip>-<line>.kv2 (to compare exports)
//     --where            the joint and source frame of each line's largest error
//     --grid             measure at the frame grid of the source's rounded rate instead of where
//                        the import put the source's frames (keys that an import placed off
//                        the grid then show the fitter's error rather than the import's)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/scene/scene_import.h"
#include "host/scene/scene_import_time.h"
#include "host/sdk/max.h"
#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_curve.h"
#include "kovalt2/lib/kovalt2_types.h"
#include "kovalt_max7/export/kovalt_animation_export.h"
#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_scene_parser.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/rt/kovalt_parallel.h"
#include "kovalt_max7/shared/kovalt_progress_window.h"

using namespace kovalt;
namespace fs = std::filesystem;

namespace {

constexpr double PointReachCm = 3.0;
constexpr double GoalErrorCm = 0.05;
bool Verbose = false;

// A rigid transform, column vectors: p' = R p + P.
struct rigid {
    // The first index is the row, so column J of R is where the bone's axis J points.
    double R[3][3];
    double P[3];
};

// Q is in the order x, y, z, w. It is scaled to unit length first, since the matrix formula holds
// only for unit quaternions and evaluated curve values may be slightly off. Q must not be zero,
// because it is divided by its length.
rigid FromParts(const float* Position, const float* Q) {
    double X = Q[0], Y = Q[1], Z = Q[2], W = Q[3];
    const double L = std::sqrt(X * X + Y * Y + Z * Z + W * W);
    X /= L, Y /= L, Z /= L, W /= L;
    return {{{1 - 2 * (Y * Y + Z * Z), 2 * (X * Y - Z * W), 2 * (X * Z + Y * W)},
             {2 * (X * Y + Z * W), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z - X * W)},
             {2 * (X * Z - Y * W), 2 * (Y * Z + X * W), 1 - 2 * (X * X + Y * Y)}},
            {Position[0], Position[1], Position[2]}};
}

// The result applies B first and then A: p' = A.R (B.R p + B.P) + A.P. A parent therefore goes on
// the left and its child's local transform on the right.
rigid Compose(const rigid& A, const rigid& B) {
    // The zeroed start matters because the rotation is summed up in place.
    rigid T{};
    for (int I = 0; I < 3; ++I) {
        T.P[I] = A.P[I];
        for (int J = 0; J < 3; ++J) {
            T.P[I] += A.R[I][J] * B.P[J];
            for (int K = 0; K < 3; ++K) {
                T.R[I][J] += A.R[I][K] * B.R[K][J];
            }
        }
    }
    return T;
}

rigid FromHost(const Matrix3& M) {
    rigid T;
    for (int I = 0; I < 3; ++I) {
        for (int J = 0; J < 3; ++J) {
            // The host multiplies row vectors from the left, so its rows are the columns of R and
            // the indices swap. The translation needs no such change.
            T.R[I][J] = M[J][I];
        }
        T.P[I] = M.GetTrans()[I];
    }
    return T;
}

// Distance between the two placements of the point `Reach` along `Axis` of the joint.
double PointError(const rigid& A, const rigid& B, int Axis, double Reach) {
    double Sum = 0;
    for (int I = 0; I < 3; ++I) {
        const double D = (A.P[I] + A.R[I][Axis] * Reach) - (B.P[I] + B.R[I][Axis] * Reach);
        Sum += D * D;
    }
    return std::sqrt(Sum);
}

// ---- The source clip ------------------------------------------------------------------------

// The joints and frames of the source file: from a BVH header the joint names, the frame count
// and the frame time; for other files the scene's nodes and frames.
struct source_clip {
    std::vector<std::string> Joints;
    int Frames = 0;
    double FrameSeconds = 0;
    // Where the import puts the frames: a BVH counts its frames, 1 / frame time of them a
    // second.
    ClipTiming Timing;
    // Object-space placement of every joint at every source frame, frame by frame.
    std::vector<rigid> Motion;
};

bool ReadBvhHeader(const fs::path& Path, source_clip& Clip) {
    std::ifstream In(Path);
    std::string Word;
    while (In >> Word) {
        if (Word == "ROOT" || Word == "JOINT") {
            std::string Name;
            In >> Name;
            Clip.Joints.push_back(Name);
        } else if (Word == "Frames:") {
            In >> Clip.Frames;
        } else if (Word == "Frame") {
            In >> Word; // "Time:"
            In >> Clip.FrameSeconds;
            break;
        }
    }
    return !Clip.Joints.empty() && Clip.Frames > 0 && Clip.FrameSeconds > 0;
}

void CollectNodes(INode* Node, std::vector<std::string>& Names) {
    for (int C = 0; C < Node->NumberOfChildren(); ++C) {
        INode* Child = Node->GetChildNode(C);
        Names.push_back(Child->GetName());
        CollectNodes(Child, Names);
    }
}

// Where source frame `Frame` lies, in ticks from the start: where the import put its keys (a
// file that rounds its frame time to .0083333 runs at 120 fps, its frames on the 1/120 s grid;
// frame time x frame would drift a tick off the keys from frame 3126 on and measure the blend
// between two keys), or with `OnFrameGrid` on the grid of the rate the frame time rounds to.
bool OnFrameGrid = false;

TimeValue SourceFrameOffset(const source_clip& Clip, int Frame) {
    if (OnFrameGrid) {
        const double Rate = std::round(1.0 / Clip.FrameSeconds);
        return SecToTicks(double(Frame) / Rate);
    }
    return Clip.Timing.HostTicks(Frame);
}

TimeValue SourceFrameTime(const source_clip& Clip, int Frame) {
    return GetCOREInterface()->GetAnimRange().Start() + SourceFrameOffset(Clip, Frame);
}

void CaptureSourceMotion(source_clip& Clip) {
    std::vector<INode*> Nodes;
    for (const std::string& Joint : Clip.Joints) {
        Nodes.push_back(GetCOREInterface()->GetINodeByName(Joint.c_str()));
    }
    Clip.Motion.clear();
    Clip.Motion.reserve(size_t(Clip.Frames) * Nodes.size());
    for (int Frame = 0; Frame < Clip.Frames; ++Frame) {
        const TimeValue Time = SourceFrameTime(Clip, Frame);
        for (INode* Node : Nodes) {
            Clip.Motion.push_back(Node ? FromHost(Node->GetNodeTM(Time)) : rigid{});
        }
    }
}

source_clip LoadSourceClip(const fs::path& Path) {
    source_clip Clip;
    std::string Extension = Path.extension().string();
    std::transform(Extension.begin(), Extension.end(), Extension.begin(), ::tolower);
    if (Extension != ".bvh" || !ReadBvhHeader(Path, Clip)) {
        Clip = {};
        CollectNodes(GetCOREInterface()->GetRootNode(), Clip.Joints);
        const Interval Range = GetCOREInterface()->GetAnimRange();
        Clip.Frames = int((Range.End() - Range.Start()) / GetTicksPerFrame()) + 1;
        Clip.FrameSeconds = double(GetTicksPerFrame()) / TIME_TICKSPERSEC;
    }
    std::vector<double> Frames(size_t(Clip.Frames));
    for (int Frame = 0; Frame < Clip.Frames; ++Frame) {
        Frames[size_t(Frame)] = Frame;
    }
    Clip.Timing = TimeClip(Frames, 1.0 / Clip.FrameSeconds);
    CaptureSourceMotion(Clip);
    return Clip;
}

// ---- Bytes of the stored curves ---------------------------------------------------------------

// Bytes of a curve in the file: its header record and the arrays it refers to.
long long CurveFileBytes(const kovalt2::decoded_curve& Curve) {
    const long long K = Curve.KnotCount(), D = Curve.Dimension;
    // Size of one stored knot or control in the quantised formats. The 32-bit formats below don't
    // use it.
    const long long Word = (Curve.Format == kovalt2::DaK8uC8u ||
                            Curve.Format == kovalt2::D4nK8uC7u || Curve.Format == kovalt2::D3K8uC8u)
                               ? 1
                               : 2;
    long long Arrays = 0;
    // Array sizes by format, for K knots of D values. Ten knots of a position in DaK32fC32f take 4
    // * 10 * (3 + 1) = 160 bytes, a float for the knot and three for its controls; the same curve
    // in DaK16uC16u takes 8 * 3 + 2 * 10 * 4 = 104.
    switch (Curve.Format) {
    case kovalt2::DaKeyframes32f:
        Arrays = 4 * K * D;
        break;
    case kovalt2::DaK32fC32f:
        Arrays = 4 * K * (D + 1);
        break;
    case kovalt2::DaConstant32f:
        Arrays = 4 * D;
        break;
    case kovalt2::DaK16uC16u:
    case kovalt2::DaK8uC8u:
        Arrays = 8 * D + Word * K * (D + 1);
        break;
    case kovalt2::D4nK16uC15u:
    case kovalt2::D4nK8uC7u:
    case kovalt2::D3K16uC16u:
    case kovalt2::D3K8uC8u:
        // Four words per knot, whatever the dimension; AddCurveShare books one of them as the knot
        // and three as controls.
        Arrays = Word * 4 * K;
        break;
    default:
        // Formats not listed add nothing beyond their header.
        break;
    }
    // The header size comes from the file type registered under the format's name, so it follows
    // the type definition and not a number kept here.
    return kovalt2::BuiltinType(kovalt2::CurveFormatName(Curve.Format))->fileSize + Arrays;
}

// Bytes of the stored curves by kind (position, orientation, scale/shear) and format, split
// into headers, knots and controls, with the count of curves and knots.
struct byte_share {
    // Header, KnotBytes and ControlBytes together make up the curve's size from CurveFileBytes.
    long long Curves = 0, Knots = 0, Header = 0, KnotBytes = 0, ControlBytes = 0;
};
using byte_breakdown = std::map<std::string, byte_share>;

void AddCurveShare(byte_breakdown& Breakdown, const char* Kind, const kovalt2::decoded_curve& Curve,
                   long long Bytes) {
    // Bytes must be the CurveFileBytes of this same curve, because the controls are found as what
    // is left after header and knots.
    const long long K = Curve.KnotCount();
    long long KnotBytes = 0;
    switch (Curve.Format) {
    case kovalt2::DaK32fC32f:
        KnotBytes = 4 * K;
        break;
    case kovalt2::DaK16uC16u:
    case kovalt2::D4nK16uC15u:
    case kovalt2::D3K16uC16u:
        KnotBytes = 2 * K;
        break;
    case kovalt2::DaK8uC8u:
    case kovalt2::D4nK8uC7u:
    case kovalt2::D3K8uC8u:
        KnotBytes = K;
        break;
    default:
        // A format without a knot array keeps KnotBytes at 0, so its whole payload is counted as
        // controls, although its knots still go into the count.
        break;
    }
    const long long Header = kovalt2::BuiltinType(kovalt2::CurveFormatName(Curve.Format))->fileSize;
    std::string Key = std::string(Kind) + " " + kovalt2::CurveFormatName(Curve.Format);
    // Linear curves in this format get a row of their own, apart from those of other degrees.
    if (Curve.Format == kovalt2::DaK32fC32f && Curve.Degree == 1) {
        Key += " (degree 1)";
    }
    // The first curve of a kind and format creates a zeroed entry here.
    byte_share& Share = Breakdown[Key];
    ++Share.Curves;
    Share.Knots += K;
    Share.Header += Header;
    Share.KnotBytes += KnotBytes;
    // The remainder includes the eight bytes per dimension that the DaK16uC16u and DaK8uC8u
    // formats carry beside their words.
    Share.ControlBytes += Bytes - Header - KnotBytes;
}

// ---- One export and its measure ----------------------------------------------------------------

struct measurement {
    byte_breakdown Breakdown;
    long long Bytes = 0;
    long long RawBytes = 0;
    double LargestCm = 0;
    double Percentile99Cm = 0;
    double Seconds = 0;
    int Joints = 0;
    int Samples = 0;
    int FramesBeyond = 0; // source frames after the exported range, left out of the errors
    std::string Worst;    // joint and frame of the largest error
    bool Valid = false;
};

// What one export line sets: the bones' own tolerances, or the skeleton-following tolerance.
struct export_setup {
    const char* Label = "default";
    float Position = 0.01f;
    float Degrees = 1.0f;
    float SkinCm = 0;     // 0: the skeleton-following tolerance stays off
    bool Lines = false;   // "Also try straight pieces"
    int Oversampling = 0; // 0: the sweep's
    int Threads = 0;
};

template <typename Visit> void ForEachAnimationNode(Visit&& Visit_) {
    max_tool_context* Tool = create_max_tool_context(false);
    scene_parse_context* Context = create_scene_parse_context(Tool);
    kovalt_settings_node* Animations = FindCategoryNode(Context->SettingsRoot, AnimationSettingsId);
    for (kovalt_settings_node* Animation = Animations->FirstChild; Animation;
         Animation = Animation->NextSibling) {
        Visit_(Animation, 0);
        for (kovalt_settings_node* Group = Animation->FirstChild; Group;
             Group = Group->NextSibling) {
            Visit_(Group, 1);
            for (kovalt_settings_node* Bone = Group->FirstChild; Bone; Bone = Bone->NextSibling) {
                Visit_(Bone, 2);
            }
        }
    }
    commit_scene_settings(Context);
    destroy_scene_parse_context(Context);
    destroy_max_tool_context(Tool);
}

void ApplySetup(const export_setup& Setup) {
    ForEachAnimationNode([&](kovalt_settings_node* Node, int Level) {
        if (Level == 0) {
            SetSettingInteger(FindSetting(Node, 173), Setup.Oversampling);
        }
        if (Level <= 1) {
            SetSettingInteger(FindSetting(Node, SettingSkeletonTolerance),
                              Setup.SkinCm > 0 ? 1 : 0);
            if (Setup.SkinCm > 0) {
                SetSettingReal(FindSetting(Node, SettingSkeletonLargestError), Setup.SkinCm);
                SetSettingReal(FindSetting(Node, SettingSkeletonPointDistance),
                               float(PointReachCm));
                // The measure holds the source's joints only, not the end sites.
                SetSettingInteger(FindSetting(Node, SettingSkeletonBranchEnds), 0);
            }
        }
        SetSettingInteger(FindSetting(Node, SettingTryLineCurves), Setup.Lines ? 1 : 0);
        if (Level == 2) {
            SetSettingReal(FindSetting(Node, 149), Setup.Position);
            SetSettingReal(FindSetting(Node, 150), Setup.Degrees);
        }
    });
}

// Every point error of every joint at every source frame, against the stored curves played
// back through the skeleton.
void Measure(const kovalt2::file_info& Info, const source_clip& Clip, measurement& Result) {
    const kovalt2::animation& Animation = *Info.Animations[0];
    Result.Samples = int(std::lround(Animation.Duration / Animation.TimeStep)) + 1;
    std::vector<float> Errors;
    double Largest = -1;
    for (int32_t G = 0; G < Animation.TrackGroupCount; ++G) {
        const kovalt2::track_group& Group = *Animation.TrackGroups[G];
        const kovalt2::skeleton* Skeleton = nullptr;
        for (int32_t S = 0; S < Info.SkeletonCount; ++S) {
            if (std::string(Info.Skeletons[S]->Name) == Group.Name) {
                Skeleton = Info.Skeletons[S];
            }
        }
        std::map<std::string, kovalt2::decoded_curve[2]> Tracks;
        for (int32_t T = 0; T < Group.TransformTrackCount; ++T) {
            const kovalt2::transform_track& Track = Group.TransformTracks[T];
            kovalt2::decoded_curve* Curves = Tracks[Track.Name];
            kovalt2::decoded_curve Scale;
            std::string Error;
            kovalt2::DecodeCurve(Track.PositionCurve, Animation.TimeStep, &Curves[0], &Error);
            kovalt2::DecodeCurve(Track.OrientationCurve, Animation.TimeStep, &Curves[1], &Error);
            kovalt2::DecodeCurve(Track.ScaleShearCurve, Animation.TimeStep, &Scale, &Error);
            Result.Bytes +=
                CurveFileBytes(Curves[0]) + CurveFileBytes(Curves[1]) + CurveFileBytes(Scale);
            AddCurveShare(Result.Breakdown, "position", Curves[0], CurveFileBytes(Curves[0]));
            AddCurveShare(Result.Breakdown, "orientation", Curves[1], CurveFileBytes(Curves[1]));
            AddCurveShare(Result.Breakdown, "scale/shear", Scale, CurveFileBytes(Scale));
        }
        for (int32_t V = 0; V < Group.VectorTrackCount; ++V) {
            kovalt2::decoded_curve Value;
            std::string Error;
            kovalt2::DecodeCurve(Group.VectorTracks[V].ValueCurve, Animation.TimeStep, &Value,
                                 &Error);
            Result.Bytes += CurveFileBytes(Value);
            AddCurveShare(Result.Breakdown, "vector", Value, CurveFileBytes(Value));
        }
        if (!Skeleton) {
            continue;
        }
        std::map<std::string, int> JointOfName;
        for (size_t J = 0; J < Clip.Joints.size(); ++J) {
            JointOfName[Clip.Joints[J]] = int(J);
        }
        std::vector<int> JointOfBone(size_t(Skeleton->BoneCount), -1);
        for (int32_t B = 0; B < Skeleton->BoneCount; ++B) {
            auto Found = JointOfName.find(Skeleton->Bones[B].Name);
            if (Found != JointOfName.end()) {
                JointOfBone[size_t(B)] = Found->second;
                ++Result.Joints;
            }
        }
        const rigid Placement =
            FromParts(Group.InitialPlacement.Position, Group.InitialPlacement.Orientation);
        std::vector<rigid> World(size_t(Skeleton->BoneCount));
        for (int Frame = 0; Frame < Clip.Frames; ++Frame) {
            const float Time = float(TicksToSec(SourceFrameOffset(Clip, Frame)));
            if (Time > Animation.Duration + 0.25f * Animation.TimeStep) {
                ++Result.FramesBeyond;
                continue;
            }
            const rigid* Source = Clip.Motion.data() + size_t(Frame) * Clip.Joints.size();
            for (int32_t B = 0; B < Skeleton->BoneCount; ++B) {
                const kovalt2::bone& Bone = Skeleton->Bones[B];
                rigid Local = FromParts(Bone.Transform.Position, Bone.Transform.Orientation);
                auto Found = Tracks.find(Bone.Name);
                if (Found != Tracks.end()) {
                    const float Zero[3] = {0, 0, 0}, Unit[4] = {0, 0, 0, 1};
                    float P[3], Q[4];
                    kovalt2::EvaluateCurve(Found->second[0], Time, false, Zero, 3, P);
                    kovalt2::EvaluateCurve(Found->second[1], Time, true, Unit, 4, Q);
                    Local = FromParts(P, Q);
                }
                World[size_t(B)] = Bone.ParentIndex >= 0
                                       ? Compose(World[size_t(Bone.ParentIndex)], Local)
                                       : Compose(Placement, Local);
                if (const int Joint = JointOfBone[size_t(B)]; Joint >= 0) {
                    for (int Axis = 0; Axis < 3; ++Axis) {
                        const double Error =
                            PointError(World[size_t(B)], Source[Joint], Axis, PointReachCm);
                        if (Error > Largest) {
                            Largest = Error;
                            Result.Worst =
                                Clip.Joints[size_t(Joint)] + " frame " + std::to_string(Frame);
                        }
                        Errors.push_back(float(Error));
                    }
                }
            }
        }
    }
    Result.RawBytes = 10LL * 4 * Result.Joints * Clip.Frames;
    if (!Errors.empty()) {
        const size_t At = std::min(Errors.size() - 1, size_t(double(Errors.size()) * 0.99));
        std::nth_element(Errors.begin(), Errors.begin() + long(At), Errors.end());
        Result.Percentile99Cm = Errors[At];
        Result.LargestCm = *std::max_element(Errors.begin() + long(At), Errors.end());
        Result.Valid = true;
    }
}

measurement ExportClip(const fs::path& Output, const source_clip& Clip, const export_setup& Setup) {
    measurement Result;
    ApplySetup(Setup);
    SetWorkerThreadCount(Setup.Threads);
    const auto Start = std::chrono::steady_clock::now();
    if (!export_scene(Output.c_str(), false, false)) {
        std::fprintf(stderr, "export failed\n");
        return Result;
    }
    Result.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    kovalt2::File* File = KovaltReadEntireFile(Output.c_str());
    if (!File) {
        std::fprintf(stderr, "%s\n", KovaltGetLastError());
        return Result;
    }
    Measure(*KovaltGetFileInfo(File), Clip, Result);
    KovaltFreeFile(File);
    return Result;
}

double Ratio(const measurement& M) {
    return M.Bytes > 0 ? double(M.RawBytes) / double(M.Bytes) : 0.0;
}

void Report(const std::string& Clip, const export_setup& Setup, const measurement& M) {
    char Tolerance[64];
    if (Setup.SkinCm > 0) {
        std::snprintf(Tolerance, sizeof Tolerance, "skin %-6g cm%s", Setup.SkinCm,
                      Setup.Lines ? " lines" : "");
    } else {
        std::snprintf(Tolerance, sizeof Tolerance, "pos %-7g rot %-6g", Setup.Position,
                      Setup.Degrees);
    }
    std::printf("%-16s %-8s %-22s O%d joints %3d samples %5d %9lld / %10lld B %6.2f : 1  "
                "largest %.4f cm  p99 %.4f cm  %6.2f s",
                Clip.c_str(), Setup.Label, Tolerance, Setup.Oversampling, M.Joints, M.Samples,
                M.Bytes, M.RawBytes, Ratio(M), M.LargestCm, M.Percentile99Cm, M.Seconds);
    if (Verbose) {
        std::printf("  at %s", M.Worst.c_str());
    }
    if (M.FramesBeyond > 0) {
        std::printf("  (%d source frames past the exported range)", M.FramesBeyond);
    }
    std::printf("\n");
}

void ReportBreakdown(const measurement& M) {
    std::printf("    %-36s %6s %7s %9s %9s %10s %6s\n", "curves", "count", "knots", "header",
                "knots B", "controls B", "share");
    for (const auto& [Key, Share] : M.Breakdown) {
        const long long Bytes = Share.Header + Share.KnotBytes + Share.ControlBytes;
        std::printf("    %-36s %6lld %7lld %9lld %9lld %10lld %5.1f%%\n", Key.c_str(), Share.Curves,
                    Share.Knots, Share.Header, Share.KnotBytes, Share.ControlBytes,
                    M.Bytes > 0 ? 100.0 * double(Bytes) / double(M.Bytes) : 0.0);
    }
}

// The oversampling that puts a sample on every source frame, where the scene's frame is a
// whole number (1 to 8) of source frames; else the finest, 8.
int MatchingOversampling(const source_clip& Clip) {
    const double SceneFrame = double(GetTicksPerFrame()) / TIME_TICKSPERSEC;
    const double Steps = SceneFrame / Clip.FrameSeconds;
    const long Whole = std::lround(Steps);
    return Whole >= 1 && Whole <= 8 && std::fabs(Steps - double(Whole)) < 1e-3 ? int(Whole) : 8;
}

std::vector<export_setup> DefaultSweep() {
    std::vector<export_setup> Setups;
    export_setup Default;
    Default.Oversampling = 2;
    Setups.push_back(Default);
    for (const float Position : {0.01f, 0.002f}) {
        for (const float Degrees : {0.2f, 0.1f, 0.05f, 0.03f, 0.02f, 0.01f}) {
            export_setup Setup;
            Setup.Label = "bones";
            Setup.Position = Position;
            Setup.Degrees = Degrees;
            Setups.push_back(Setup);
        }
    }
    for (const bool Lines : {false, true}) {
        for (const float Skin : {0.2f, 0.1f, 0.05f}) {
            export_setup Setup;
            Setup.Label = Lines ? "skel+lin" : "skeleton";
            Setup.SkinCm = Skin;
            Setup.Lines = Lines;
            Setups.push_back(Setup);
        }
    }
    return Setups;
}

} // namespace

// The exported file under a name of the clip and the line's settings.
void KeepCopy(const fs::path& Output, const fs::path& Folder, const std::string& Clip,
              const export_setup& Setup) {
    char Line[96];
    std::snprintf(Line, sizeof Line, "%s-p%g-d%g-skin%g%s-o%d-t%d", Setup.Label, Setup.Position,
                  Setup.Degrees, Setup.SkinCm, Setup.Lines ? "-lines" : "", Setup.Oversampling,
                  Setup.Threads);
    std::error_code Failed;
    fs::create_directories(Folder, Failed);
    fs::copy_file(Output, Folder / (fs::path(Clip).stem().string() + "-" + Line + ".kv2"),
                  fs::copy_options::overwrite_existing, Failed);
    if (Failed) {
        std::fprintf(stderr, "--keep: %s\n", Failed.message().c_str());
    }
}

int main(int argc, char** argv) {
    std::vector<fs::path> Clips;
    std::vector<export_setup> Given;
    bool Breakdown = false;
    int Oversampling = 0;
    int Threads = 0;
    bool AllLines = false;
    fs::path Keep;
    for (int I = 1; I < argc; ++I) {
        float Position = 0, Degrees = 0, Skin = 0;
        if (std::strcmp(argv[I], "--breakdown") == 0) {
            Breakdown = true;
        } else if (std::strcmp(argv[I], "--lines") == 0) {
            AllLines = true;
        } else if (std::strcmp(argv[I], "--grid") == 0) {
            OnFrameGrid = true;
        } else if (std::strcmp(argv[I], "--where") == 0) {
            Verbose = true;
        } else if (std::strcmp(argv[I], "--tolerance") == 0 && I + 1 < argc &&
                   std::sscanf(argv[I + 1], "%f,%f", &Position, &Degrees) == 2) {
            export_setup Setup;
            Setup.Label = "given";
            Setup.Position = Position;
            Setup.Degrees = Degrees;
            Given.push_back(Setup);
            ++I;
        } else if (std::strcmp(argv[I], "--skin") == 0 && I + 1 < argc &&
                   std::sscanf(argv[I + 1], "%f", &Skin) == 1) {
            export_setup Setup;
            Setup.Label = "given";
            Setup.SkinCm = Skin;
            Given.push_back(Setup);
            ++I;
        } else if (std::strcmp(argv[I], "--oversampling") == 0 && I + 1 < argc) {
            Oversampling = std::atoi(argv[++I]);
        } else if (std::strcmp(argv[I], "--keep") == 0 && I + 1 < argc) {
            Keep = argv[++I];
        } else if (std::strcmp(argv[I], "--threads") == 0 && I + 1 < argc) {
            Threads = std::atoi(argv[++I]);
        } else {
            Clips.emplace_back(argv[I]);
        }
    }
    if (Clips.empty()) {
        for (const char* Name : {"01_01.bvh", "01_03.bvh", "Boxing_Toes.bvh"}) {
            Clips.push_back(fs::path("/usr/share/assimp/models/BVH") / Name);
        }
    }
    static const kovalt_progress_view Quiet = {nullptr, nullptr, nullptr, nullptr};
    SetProgressView(&Quiet);
    const fs::path Folder =
        fs::temp_directory_path() / ("kovalt-animation-bench-" + std::to_string(getpid()));
    fs::create_directories(Folder);
    for (const fs::path& Path : Clips) {
        std::string Error;
        ImportReport Imported;
        std::unique_ptr<Scene> Scene =
            ImportSceneFile(Path.string(), &Imported, &Error, (Folder / "textures").string());
        if (!Scene) {
            std::fprintf(stderr, "%s: %s\n", Path.c_str(), Error.c_str());
            continue;
        }
        Scene->MakeCurrent();
        const source_clip Clip = LoadSourceClip(Path);
        const int SweepOversampling = Oversampling > 0 ? Oversampling : MatchingOversampling(Clip);
        std::printf("# %s: %zu source joints, %d frames at %.2f fps; scene at %d fps\n",
                    Path.filename().c_str(), Clip.Joints.size(), Clip.Frames,
                    1.0 / Clip.FrameSeconds, GetFrameRate());
        const fs::path Output = Folder / "clip.kv2";
        const std::string Name = Path.filename().string();
        double BestRatio = 0;
        std::string BestLine = "none";
        for (export_setup Setup : Given.empty() ? DefaultSweep() : Given) {
            if (Setup.Oversampling <= 0) {
                Setup.Oversampling = SweepOversampling;
            }
            Setup.Threads = Threads;
            Setup.Lines = Setup.Lines || AllLines;
            const measurement M = ExportClip(Output, Clip, Setup);
            Report(Name, Setup, M);
            if (!Keep.empty()) {
                KeepCopy(Output, Keep, Name, Setup);
            }
            if (Breakdown) {
                ReportBreakdown(M);
            }
            if (M.Valid && M.LargestCm <= GoalErrorCm && Ratio(M) > BestRatio) {
                BestRatio = Ratio(M);
                char Line[128];
                std::snprintf(Line, sizeof Line, "%.2f : 1 (%s, largest %.4f cm)", BestRatio,
                              Setup.Label, M.LargestCm);
                BestLine = Line;
            }
        }
        std::printf("# %s: best ratio at largest error <= %.2f cm: %s\n\n", Name.c_str(),
                    GoalErrorCm, BestLine.c_str());
    }
    fs::remove_all(Folder);
    return 0;
}
