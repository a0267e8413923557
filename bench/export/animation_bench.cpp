// Animation export on real motion capture, one clip at a time, through the whole export: the
// size of the exported track groups against raw samples (10 floats per bone per sample), the
// largest error of a point 3 cm from each bone over every sample (bones placed through their
// parents, in centimetres; each bone's own track in parent space beside it), and the seconds
// per clip; at the default tolerances and at the loosest tolerances (position and orientation
// halved together) that keep that error under 0.01 cm ("parent" when only the parent-space
// error gets there, "floor" when the error stops falling).
//
//     build/bench/bench_animation [clip.bvh ...]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/scene/scene_import.h"
#include "host/sdk/max.h"
#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_curve.h"
#include "kovalt2/lib/kovalt2_types.h"
#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_scene_parser.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/shared/kovalt_progress_window.h"

using namespace kovalt;
namespace fs = std::filesystem;

namespace {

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

rigid HostWorld(INode* Node, TimeValue Time) {
    return FromHost(Node->GetNodeTM(Time));
}

rigid HostLocal(INode* Node, TimeValue Time) {
    // With row vectors, world = local * parent, so the local transform is the world one times the
    // inverse of the parent's, in this order.
    return FromHost(Node->GetNodeTM(Time) * Inverse(Node->GetParentTM(Time)));
}

// The largest distance between the two placements of the points `Reach` away from the bone
// along each of its axes.
double PointError(const rigid& A, const rigid& B, double Reach) {
    // Three axes are needed because a rotation about one of them leaves the point on that axis
    // where it was. An error of 1 degree about z at a reach of 3 moves the points on x and y by 2
    // * 3 * sin(0.5 degrees) = 0.052, while the point on z stays put.
    double Largest = 0;
    for (int Axis = 0; Axis < 3; ++Axis) {
        double Sum = 0;
        for (int I = 0; I < 3; ++I) {
            const double D = (A.P[I] + A.R[I][Axis] * Reach) - (B.P[I] + B.R[I][Axis] * Reach);
            Sum += D * D;
        }
        Largest = std::max(Largest, std::sqrt(Sum));
    }
    return Largest;
}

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

constexpr long long TransformTrackFileBytes = 4 + 3 * 8; // name and three curve references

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

struct measurement {
    // Bytes, RawBytes and Bones are sums over the track groups that were matched to a skeleton,
    // while the errors are maxima over them.
    byte_breakdown Breakdown;
    long long Bytes = 0;
    long long RawBytes = 0;
    double ErrorCm = 0;      // object space: the errors of the parents add up
    double LocalErrorCm = 0; // parent space: each bone's own track
    double Seconds = 0;
    int Bones = 0;
    int Samples = 0;
};

// Stores the tolerances on every bone animation node of the scene.
void SetTolerances(float Position, float OrientationDegrees) {
    // The export takes no tolerances as arguments, so they have to reach it through the settings
    // of the current scene. The settings tree is walked three levels deep below its animation
    // category: animation, group, bone.
    max_tool_context* Tool = create_max_tool_context(false);
    scene_parse_context* Context = create_scene_parse_context(Tool);
    kovalt_settings_node* Animations = FindCategoryNode(Context->SettingsRoot, AnimationSettingsId);
    for (kovalt_settings_node* Animation = Animations->FirstChild; Animation;
         Animation = Animation->NextSibling) {
        for (kovalt_settings_node* Group = Animation->FirstChild; Group;
             Group = Group->NextSibling) {
            for (kovalt_settings_node* Bone = Group->FirstChild; Bone; Bone = Bone->NextSibling) {
                SetSettingReal(FindSetting(Bone, 149), Position);
                SetSettingReal(FindSetting(Bone, 150), OrientationDegrees);
            }
        }
    }
    // The changes are made on the context's copy of the settings tree and committed to the scene
    // before that context is destroyed.
    commit_scene_settings(Context);
    // The parse context was created from the tool context, so it goes first.
    destroy_scene_parse_context(Context);
    destroy_max_tool_context(Tool);
}

// Host time of a sample, counted in ticks from the start of the range. With 160 ticks per frame
// and an oversampling of 4, sample 3 falls at 3 * 160 / 4 = 120 ticks.
TimeValue SampleTime(int Sample, int Oversampling) {
    const Interval Range = GetCOREInterface()->GetAnimRange();
    const long long Frames = (Range.End() - Range.Start()) / GetTicksPerFrame();
    // Multiplying before dividing keeps the fraction of a frame, and long long gives the product
    // room. Frames is a divisor, so the range has to span at least one whole frame.
    return TimeValue(Range.Start() +
                     (long long)(Sample)*GetTicksPerFrame() * Frames / (Frames * Oversampling));
}

// Plays the file's animation back through each skeleton and compares every bone with the
// host's own world transform.
void Measure(const kovalt2::file_info& Info, measurement& Result) {
    // Reads the first animation, so the file must hold one.
    const kovalt2::animation& Animation = *Info.Animations[0];
    // Bones are compared in file units and the result is divided by this; 100 units per metre give
    // 1 unit per centimetre.
    const double UnitsPerCm = Info.ArtToolInfo->UnitsPerMeter / 100.0;
    const int Oversampling = int(Animation.Oversampling);
    // Rounding absorbs the float error of the quotient, and the extra one counts both ends: 1
    // second at 30 steps per second gives 31 samples.
    Result.Samples = int(std::lround(Animation.Duration / Animation.TimeStep)) + 1;
    for (int32_t G = 0; G < Animation.TrackGroupCount; ++G) {
        const kovalt2::track_group& Group = *Animation.TrackGroups[G];
        const kovalt2::skeleton* Skeleton = nullptr;
        for (int32_t S = 0; S < Info.SkeletonCount; ++S) {
            // Group and skeleton are paired by name. A group without a skeleton is skipped whole,
            // so it adds neither bytes nor errors.
            if (std::string(Info.Skeletons[S]->Name) == Group.Name) {
                Skeleton = Info.Skeletons[S];
            }
        }
        if (!Skeleton) {
            continue;
        }
        // Per bone name, entry 0 is the position curve and entry 1 the orientation curve. Scale
        // and shear are decoded for their size alone and take no part in the playback.
        std::map<std::string, kovalt2::decoded_curve[2]> Tracks;
        for (int32_t T = 0; T < Group.TransformTrackCount; ++T) {
            const kovalt2::transform_track& Track = Group.TransformTracks[T];
            kovalt2::decoded_curve* Curves = Tracks[Track.Name];
            kovalt2::decoded_curve Scale;
            std::string Error;
            kovalt2::DecodeCurve(Track.PositionCurve, Animation.TimeStep, &Curves[0], &Error);
            kovalt2::DecodeCurve(Track.OrientationCurve, Animation.TimeStep, &Curves[1], &Error);
            kovalt2::DecodeCurve(Track.ScaleShearCurve, Animation.TimeStep, &Scale, &Error);
            Result.Bytes += TransformTrackFileBytes + CurveFileBytes(Curves[0]) +
                            CurveFileBytes(Curves[1]) + CurveFileBytes(Scale);
            AddCurveShare(Result.Breakdown, "position", Curves[0], CurveFileBytes(Curves[0]));
            AddCurveShare(Result.Breakdown, "orientation", Curves[1], CurveFileBytes(Curves[1]));
            AddCurveShare(Result.Breakdown, "scale/shear", Scale, CurveFileBytes(Scale));
        }
        Result.Bones += Skeleton->BoneCount;
        // Ten floats of 4 bytes for each bone at each sample: 20 bones over 100 samples come to
        // 80,000 bytes.
        Result.RawBytes += 10LL * 4 * Skeleton->BoneCount * Result.Samples;
        const rigid Placement =
            FromParts(Group.InitialPlacement.Position, Group.InitialPlacement.Orientation);
        std::vector<INode*> Nodes(size_t(Skeleton->BoneCount));
        for (int32_t B = 0; B < Skeleton->BoneCount; ++B) {
            // Looked up once per bone and not once per sample. A bone whose node isn't found is
            // left out of the comparison, but is still placed so that its children have a parent.
            Nodes[size_t(B)] = GetCOREInterface()->GetINodeByName(Skeleton->Bones[B].Name);
        }
        std::vector<rigid> World(size_t(Skeleton->BoneCount));
        for (int Sample = 0; Sample < Result.Samples; ++Sample) {
            const float Time = float(Sample) * Animation.TimeStep;
            const TimeValue HostTime = SampleTime(Sample, Oversampling);
            // World holds the placements of the current sample, so a parent has to come before its
            // children in the bone array.
            for (int32_t B = 0; B < Skeleton->BoneCount; ++B) {
                const kovalt2::bone& Bone = Skeleton->Bones[B];
                // A bone without a track of its own name stays in the skeleton's rest pose.
                rigid Local = FromParts(Bone.Transform.Position, Bone.Transform.Orientation);
                auto Found = Tracks.find(Bone.Name);
                if (Found != Tracks.end()) {
                    const float Zero[3] = {0, 0, 0}, Unit[4] = {0, 0, 0, 1};
                    float P[3], Q[4];
                    kovalt2::EvaluateCurve(Found->second[0], Time, false, Zero, 3, P);
                    kovalt2::EvaluateCurve(Found->second[1], Time, true, Unit, 4, Q);
                    Local = FromParts(P, Q);
                }
                // A root bone has no parent to be placed through, so the group's initial placement
                // takes that role.
                World[size_t(B)] = Bone.ParentIndex >= 0
                                       ? Compose(World[size_t(Bone.ParentIndex)], Local)
                                       : Compose(Placement, Local);
                if (INode* Node = Nodes[size_t(B)]) {
                    const double Reach = 3 * UnitsPerCm;
                    const double Error =
                        PointError(World[size_t(B)], HostWorld(Node, HostTime), Reach);
                    const double LocalError =
                        PointError(Bone.ParentIndex >= 0 ? Local : World[size_t(B)],
                                   HostLocal(Node, HostTime), Reach);
                    // One worst value is kept over groups, samples and bones; a single bad sample
                    // decides the figure.
                    Result.ErrorCm = std::max(Result.ErrorCm, Error / UnitsPerCm);
                    Result.LocalErrorCm = std::max(Result.LocalErrorCm, LocalError / UnitsPerCm);
                }
            }
        }
    }
}

measurement ExportClip(const fs::path& Output, float Position, float Orientation) {
    measurement Result;
    // The tolerances are written before the clock starts, so Seconds covers the export alone and
    // neither this step nor the reading back.
    SetTolerances(Position, Orientation);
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
    // Info belongs to File, so the measuring has to end before the file is freed. Result keeps
    // numbers and strings of its own and no pointer into the file.
    Measure(*KovaltGetFileInfo(File), Result);
    KovaltFreeFile(File);
    return Result;
}

void Report(const char* Clip, const char* Label, float Position, float Orientation,
            const measurement& M) {
    // The ratio is raw size over stored size, so 80,000 raw and 8,000 stored bytes print as 10.00
    // : 1; with no stored bytes it prints 0.
    std::printf("%-18s %-8s pos %-8g rot %-7g bones %3d samples %5d  %9lld / %10lld bytes  "
                "%6.2f : 1  error %.4f cm (parent space %.4f cm)  %.2f s\n",
                Clip, Label, Position, Orientation, M.Bones, M.Samples, M.Bytes, M.RawBytes,
                M.Bytes > 0 ? double(M.RawBytes) / double(M.Bytes) : 0.0, M.ErrorCm, M.LocalErrorCm,
                M.Seconds);
}

void ReportBreakdown(const measurement& M) {
    std::printf("    %-36s %6s %7s %9s %9s %9s\n", "curves", "count", "knots", "header", "knots B",
                "controls B");
    // The map is sorted by key, which groups the rows by kind and then by format name.
    for (const auto& [Key, Share] : M.Breakdown) {
        std::printf("    %-36s %6lld %7lld %9lld %9lld %9lld\n", Key.c_str(), Share.Curves,
                    Share.Knots, Share.Header, Share.KnotBytes, Share.ControlBytes);
    }
}

} // namespace

int main(int argc, char** argv) {
    // --tolerance POSITION,DEGREES (repeatable) exports at just those tolerances instead of
    // searching; --breakdown adds the bytes by curve kind and format.
    std::vector<fs::path> Clips;
    std::vector<std::pair<float, float>> Tolerances;
    bool Breakdown = false;
    for (int I = 1; I < argc; ++I) {
        float Position = 0, Orientation = 0;
        if (std::strcmp(argv[I], "--breakdown") == 0) {
            Breakdown = true;
        } else if (std::strcmp(argv[I], "--tolerance") == 0 && I + 1 < argc &&
                   std::sscanf(argv[I + 1], "%f,%f", &Position, &Orientation) == 2) {
            Tolerances.emplace_back(Position, Orientation);
            // Steps over the pair that was just read, so that it isn't taken for a clip.
            ++I;
        } else {
            // Whatever is not a recognised option counts as the path of a clip.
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
    // The process id keeps simultaneous runs from writing over each other's clip.kv2.
    const fs::path Folder =
        fs::temp_directory_path() / ("kovalt-animation-bench-" + std::to_string(getpid()));
    fs::create_directories(Folder);
    for (const fs::path& Clip : Clips) {
        std::string Error;
        ImportReport Imported;
        std::unique_ptr<Scene> Scene =
            ImportSceneFile(Clip.string(), &Imported, &Error, (Folder / "textures").string());
        if (!Scene) {
            // A clip that can't be imported is reported, and the run goes on with the next one.
            std::fprintf(stderr, "%s: %s\n", Clip.c_str(), Error.c_str());
            continue;
        }
        // Export, settings and measurement are given no scene and reach it through the host's
        // global interface, so this must come before ExportClip.
        Scene->MakeCurrent();
        // Each export of the search overwrites the same file; what is kept of it is its
        // measurement.
        const fs::path Output = Folder / "clip.kv2";
        const std::string Name = Clip.filename().string();
        if (!Tolerances.empty()) {
            for (const auto& [Position, Orientation] : Tolerances) {
                const measurement M = ExportClip(Output, Position, Orientation);
                Report(Name.c_str(), "given", Position, Orientation, M);
                if (Breakdown) {
                    ReportBreakdown(M);
                }
            }
            continue;
        }
        Report(Name.c_str(), "default", 0.01f, 1.0f, ExportClip(Output, 0.01f, 1.0f));
        // Halve both tolerances until a point 3 cm from every bone stays within 0.01 cm, in
        // object space and in parent space; stop when the error no longer falls.
        bool ObjectSpaceMet = false, ParentSpaceMet = false;
        // The huge start value keeps the first step from counting as stalled.
        double Previous = 1e30;
        int Stalled = 0;
        // Scale runs 1/2, 1/4 and so on down to 1/8192 = 0.000122, the last value above the limit,
        // so there are at most 13 exports. The first one uses 0.005 for position and 0.5 degrees.
        for (float Scale = 0.5f; Scale > 0.0001f && !ObjectSpaceMet && Stalled < 2; Scale *= 0.5f) {
            const measurement Tuned = ExportClip(Output, 0.01f * Scale, 1.0f * Scale);
            // The flag lets this row appear once, at the loosest step that meets the limit.
            if (!ParentSpaceMet && Tuned.LocalErrorCm < 0.01) {
                Report(Name.c_str(), "parent", 0.01f * Scale, Scale, Tuned);
                ParentSpaceMet = true;
            }
            if (Tuned.ErrorCm < 0.01) {
                Report(Name.c_str(), "tuned", 0.01f * Scale, Scale, Tuned);
                ObjectSpaceMet = true;
            } else if (Tuned.ErrorCm >= Previous * 0.98) {
                // A step has to bring the error more than 2 percent below the best so far. After
                // 0.0500 a result of 0.0495 is above 0.0490 and counts as stalled.
                Report(Name.c_str(), "floor", 0.01f * Scale, Scale, Tuned);
                // The count isn't reset by a better step in between, so the second stall ends the
                // search even when the two are not in a row.
                ++Stalled;
            }
            // Keeping the minimum stops a worse step from lowering the bar for the next.
            Previous = std::min(Previous, Tuned.ErrorCm);
        }
    }
    fs::remove_all(Folder);
    return 0;
}
