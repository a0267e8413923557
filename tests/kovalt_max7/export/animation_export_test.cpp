// Animations exported from scene documents and real motion capture, read back with the reader
// and played back: every sample of every bone within the tolerances the settings asked for,
// root motion that reproduces the motion, note tracks, unchanging bones and raw keyframes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/scene/scene_document.h"
#include "host/scene/scene_import.h"
#include "host/sdk/max.h"
#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_curve.h"
#include "kovalt2/lib/kovalt2_types.h"
#include "kovalt_max7/export/kovalt_animation_export.h"
#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_sample_budget.h"
#include "kovalt_max7/export/kovalt_scene_parser.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/rt/kovalt_parallel.h"
#include "kovalt_max7/shared/kovalt_progress_window.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"

using namespace kovalt;
namespace fs = std::filesystem;

namespace {

const fs::path Examples = fs::path(KOVALT_SOURCE_DIR) / "examples";
const fs::path Models = "/usr/share/assimp/models";
const fs::path MotionCapture = Models / "BVH";

// ---- Rigid transforms in column-vector form ----------------------------------------------

struct rigid {
    double R[3][3];
    double P[3];
};

rigid Identity() {
    return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
}

void QuaternionMatrix(const float* Q, double R[3][3]) {
    double X = Q[0], Y = Q[1], Z = Q[2], W = Q[3];
    const double L = std::sqrt(X * X + Y * Y + Z * Z + W * W);
    X /= L, Y /= L, Z /= L, W /= L;
    const double M[3][3] = {{1 - 2 * (Y * Y + Z * Z), 2 * (X * Y - Z * W), 2 * (X * Z + Y * W)},
                            {2 * (X * Y + Z * W), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z - X * W)},
                            {2 * (X * Z - Y * W), 2 * (Y * Z + X * W), 1 - 2 * (X * X + Y * Y)}};
    std::memcpy(R, M, sizeof M);
}

rigid FromParts(const float* Position, const float* Orientation) {
    rigid T;
    QuaternionMatrix(Orientation, T.R);
    for (int I = 0; I < 3; ++I) {
        T.P[I] = Position[I];
    }
    return T;
}

// A then B: the transform that applies B first.
rigid Compose(const rigid& A, const rigid& B) {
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

rigid Inverse(const rigid& A) {
    rigid T{};
    for (int I = 0; I < 3; ++I) {
        for (int J = 0; J < 3; ++J) {
            T.R[I][J] = A.R[J][I];
            T.P[I] -= A.R[J][I] * A.P[J];
        }
    }
    return T;
}

double Distance(const rigid& A, const rigid& B) {
    double Sum = 0;
    for (int I = 0; I < 3; ++I) {
        Sum += (A.P[I] - B.P[I]) * (A.P[I] - B.P[I]);
    }
    return std::sqrt(Sum);
}

// The angle between two rotations, from |A - B| = 2 sqrt(2) sin(angle / 2), which stays exact
// for small angles (unlike the trace).
double AngleDegrees(const rigid& A, const rigid& B) {
    double Sum = 0;
    for (int I = 0; I < 3; ++I) {
        for (int K = 0; K < 3; ++K) {
            Sum += (A.R[I][K] - B.R[I][K]) * (A.R[I][K] - B.R[I][K]);
        }
    }
    return 2 * std::asin(std::min(1.0, std::sqrt(Sum) / (2 * std::sqrt(2.0)))) * 57.29577951308232;
}

// p -> L p, R -> L R L^T for the orthonormal change of basis L.
rigid ChangeBasis(const double L[3][3], const rigid& A) {
    rigid T{};
    for (int I = 0; I < 3; ++I) {
        for (int J = 0; J < 3; ++J) {
            T.P[I] += L[I][J] * A.P[J];
            for (int K = 0; K < 3; ++K) {
                for (int M = 0; M < 3; ++M) {
                    T.R[I][J] += L[I][K] * A.R[K][M] * L[J][M];
                }
            }
        }
    }
    return T;
}

// ---- The scene's own motion ----------------------------------------------------------------

// A node's transform relative to its parent at a host time, from the host's matrices.
rigid HostLocal(INode* Node, TimeValue Time) {
    Matrix3 Local = Node->GetNodeTM(Time) * Inverse(Node->GetParentTM(Time));
    rigid T;
    for (int I = 0; I < 3; ++I) {
        for (int J = 0; J < 3; ++J) {
            T.R[I][J] = Local[J][I]; // host rows are the images of the axes
        }
        T.P[I] = Local.GetTrans()[I];
    }
    return T;
}

// The host time of sample s of the grid, as the animation range is divided.
TimeValue SampleTime(int32_t Sample, int32_t Oversampling) {
    Interval Range = GetCOREInterface()->GetAnimRange();
    const int64_t Frames = (Range.End() - Range.Start()) / GetTicksPerFrame();
    return TimeValue(Range.Start() +
                     int64_t(Sample) * GetTicksPerFrame() * Frames / (Frames * Oversampling));
}

// ---- The file's motion ---------------------------------------------------------------------

struct played_track {
    kovalt2::decoded_curve Position, Orientation, ScaleShear;
};

played_track Decode(const kovalt2::transform_track& Track, float TimeStep) {
    played_track Played;
    std::string Error;
    EXPECT_TRUE(kovalt2::DecodeCurve(Track.PositionCurve, TimeStep, &Played.Position, &Error))
        << Track.Name << ": " << Error;
    EXPECT_TRUE(kovalt2::DecodeCurve(Track.OrientationCurve, TimeStep, &Played.Orientation, &Error))
        << Track.Name << ": " << Error;
    EXPECT_TRUE(kovalt2::DecodeCurve(Track.ScaleShearCurve, TimeStep, &Played.ScaleShear, &Error))
        << Track.Name << ": " << Error;
    return Played;
}

rigid Play(const played_track& Track, float Time) {
    const float Zero[3] = {0, 0, 0}, Unit[4] = {0, 0, 0, 1};
    float Position[3], Orientation[4];
    kovalt2::EvaluateCurve(Track.Position, Time, false, Zero, 3, Position);
    kovalt2::EvaluateCurve(Track.Orientation, Time, true, Unit, 4, Orientation);
    return FromParts(Position, Orientation);
}

// The root motion a game adds on top of the root's track: the periodic loop's helix, or the
// loop translation spread over the animation.
rigid RootMotion(const kovalt2::track_group& Group, float Time, float Duration) {
    rigid M = Identity();
    if (const kovalt2::periodic_loop* Loop = Group.PeriodicLoop) {
        const float Angle = Loop->dAngle * Time;
        const float Half[4] = {std::sin(Angle / 2) * Loop->Axis[0],
                               std::sin(Angle / 2) * Loop->Axis[1],
                               std::sin(Angle / 2) * Loop->Axis[2], std::cos(Angle / 2)};
        QuaternionMatrix(Half, M.R);
        for (int I = 0; I < 3; ++I) {
            M.P[I] = Loop->dZ * Time * Loop->Axis[I] +
                     Loop->Radius * (std::cos(Angle) - 1) * Loop->BasisX[I] +
                     Loop->Radius * std::sin(Angle) * Loop->BasisY[I];
        }
        return M;
    }
    for (int I = 0; I < 3; ++I) {
        M.P[I] = Group.LoopTranslation[I] * Time / Duration;
    }
    return M;
}

const kovalt2::transform_track* FindTrack(const kovalt2::track_group& Group, const char* Name) {
    for (int32_t Index = 0; Index < Group.TransformTrackCount; ++Index) {
        if (std::string(Group.TransformTracks[Index].Name) == Name) {
            return &Group.TransformTracks[Index];
        }
    }
    return nullptr;
}

struct playback_error {
    double Position = 0;    // scene units
    double Orientation = 0; // degrees
    int32_t Tracks = 0;
    int32_t Samples = 0;
};

// Plays every transform track of the group at every sample of the grid and compares it with
// the host's own local transform of that bone, converted by L. The root bone (named like the
// group) carries the initial placement and the root motion, anchored at the first sample.
playback_error CompareWithScene(const kovalt2::animation& Animation,
                                const kovalt2::track_group& Group, const double L[3][3]) {
    playback_error Error;
    const int32_t Oversampling = int32_t(Animation.Oversampling);
    const int32_t Samples = int32_t(std::lround(Animation.Duration / Animation.TimeStep)) + 1;
    const rigid Placement =
        FromParts(Group.InitialPlacement.Position, Group.InitialPlacement.Orientation);
    for (int32_t Index = 0; Index < Group.TransformTrackCount; ++Index) {
        const kovalt2::transform_track& Track = Group.TransformTracks[Index];
        INode* Node = GetCOREInterface()->GetINodeByName(Track.Name);
        EXPECT_NE(Node, nullptr) << Track.Name;
        if (!Node) {
            continue;
        }
        const played_track Played = Decode(Track, Animation.TimeStep);
        const bool Root = std::string(Track.Name) == Group.Name;
        // A periodic loop runs in the frame the root started in: its first sample.
        rigid Anchor = Identity();
        if (Root && Group.PeriodicLoop) {
            const rigid First = ChangeBasis(L, HostLocal(Node, SampleTime(0, Oversampling)));
            Anchor = Compose(Compose(Inverse(Placement), First), Inverse(Play(Played, 0)));
        }
        for (int32_t Sample = 0; Sample < Samples; ++Sample) {
            const float Time = float(Sample) * Animation.TimeStep;
            rigid Stored = Play(Played, Time);
            if (Root) {
                Stored = Compose(
                    Placement,
                    Compose(Anchor, Compose(RootMotion(Group, Time, Animation.Duration), Stored)));
            }
            const rigid Expected =
                ChangeBasis(L, HostLocal(Node, SampleTime(Sample, Oversampling)));
            Error.Position = std::max(Error.Position, Distance(Stored, Expected));
            Error.Orientation = std::max(Error.Orientation, AngleDegrees(Stored, Expected));
            ++Error.Samples;
        }
        ++Error.Tracks;
    }
    return Error;
}

const double ToolBasis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Tool axes (x right, z up, -y back) to left-handed Y up: a mirror.
const double LeftHandedYUpBasis[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};

// ---- Settings ------------------------------------------------------------------------------

void SetValue(kovalt_settings_node* Node, int32_t Id, float Value) {
    kovalt_requester_item* Setting = FindSetting(Node, Id);
    ASSERT_NE(Setting, nullptr) << Id;
    SetSettingReal(Setting, Value);
}

void Choose(kovalt_settings_node* Node, int32_t ChoiceId, int32_t OptionId) {
    kovalt_requester_item* Choice = FindSetting(Node, ChoiceId);
    ASSERT_NE(Choice, nullptr) << ChoiceId;
    SelectOption(Choice, OptionId);
}

enum animation_level { AnimationLevel = 0, TrackGroupLevel = 1, BoneLevel = 2 };
using settings_edit = std::function<void(kovalt_settings_node*, animation_level)>;

class AnimationExportTest : public kovalt_test::leak_checked_test {
protected:
    void SetUp() override {
        leak_checked_test::SetUp();
        Folder = fs::temp_directory_path() /
                 ("kovalt-animation-" + std::to_string(getpid()) + "-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(Folder);
        fs::create_directories(Folder / "tmp");
        setenv("TMPDIR", (Folder / "tmp").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        KovaltFreeFile(Read);
        Scene.reset();
        fs::remove_all(Folder);
        leak_checked_test::TearDown();
    }
    void Load(const fs::path& Document) {
        std::string Error;
        Scene = LoadSceneDocument(Document.string(), &Error);
        ASSERT_TRUE(Scene) << Error;
        Scene->MakeCurrent();
    }
    void Import(const fs::path& File) {
        std::string Error;
        ImportReport Report;
        Scene = ImportSceneFile(File.string(), &Report, &Error, (Folder / "textures").string());
        ASSERT_TRUE(Scene) << Error;
        Scene->MakeCurrent();
    }
    void LoadText(const std::string& Document) {
        const fs::path Path = Folder / "scene.scene.json";
        std::ofstream(Path) << Document;
        Load(Path);
    }
    // Edits every node below "Animations" and the file's coordinate system, and stores them in
    // the scene as a committed export would.
    void EditSettings(int32_t CoordinateSystem, const settings_edit& Edit) {
        max_tool_context* Tool = create_max_tool_context(false);
        ASSERT_NE(Tool, nullptr);
        scene_parse_context* Context = create_scene_parse_context(Tool);
        ASSERT_NE(Context, nullptr);
        Choose(FindCategoryNode(Context->SettingsRoot, FileSettingsId), SettingCoordinateSystem,
               CoordinateSystem);
        kovalt_settings_node* Animations =
            FindCategoryNode(Context->SettingsRoot, AnimationSettingsId);
        for (kovalt_settings_node* Animation = Animations ? Animations->FirstChild : nullptr;
             Animation; Animation = Animation->NextSibling) {
            Edit(Animation, AnimationLevel);
            for (kovalt_settings_node* Group = Animation->FirstChild; Group;
                 Group = Group->NextSibling) {
                Edit(Group, TrackGroupLevel);
                for (kovalt_settings_node* Bone = Group->FirstChild; Bone;
                     Bone = Bone->NextSibling) {
                    Edit(Bone, BoneLevel);
                }
            }
        }
        EXPECT_TRUE(commit_scene_settings(Context));
        destroy_scene_parse_context(Context);
        destroy_max_tool_context(Tool);
    }
    // Edits every item of a category (meshes, models...) and stores them in the scene.
    void EditItems(int32_t CategoryId, const std::function<void(kovalt_settings_node*)>& Edit) {
        max_tool_context* Tool = create_max_tool_context(false);
        ASSERT_NE(Tool, nullptr);
        scene_parse_context* Context = create_scene_parse_context(Tool);
        ASSERT_NE(Context, nullptr);
        kovalt_settings_node* Category = FindCategoryNode(Context->SettingsRoot, CategoryId);
        for (kovalt_settings_node* Item = Category ? Category->FirstChild : nullptr; Item;
             Item = Item->NextSibling) {
            Edit(Item);
        }
        EXPECT_TRUE(commit_scene_settings(Context));
        destroy_scene_parse_context(Context);
        destroy_max_tool_context(Tool);
    }
    const kovalt2::file_info* ExportAndRead() {
        const fs::path Output = Folder / "animation.kv2";
        EXPECT_TRUE(export_scene(Output.c_str(), false, false));
        KovaltFreeFile(Read);
        Read = KovaltReadEntireFile(Output.c_str());
        EXPECT_NE(Read, nullptr) << KovaltGetLastError();
        return Read ? KovaltGetFileInfo(Read) : nullptr;
    }
    const kovalt2::track_group* Group(const kovalt2::file_info* Info, const char* Name) {
        for (int32_t Index = 0; Info && Index < Info->TrackGroupCount; ++Index) {
            if (std::string(Info->TrackGroups[Index]->Name) == Name) {
                return Info->TrackGroups[Index];
            }
        }
        return nullptr;
    }

    fs::path Folder;
    std::unique_ptr<::Scene> Scene;
    kovalt2::File* Read = nullptr;
};

TEST(AnimationGrid, OversamplingDividesEveryFrame) {
    const animation_sampling_grid Grid = AnimationSamplingGrid(30, 2, 1.0f / 30);
    EXPECT_EQ(Grid.SampleCount, 61);
    EXPECT_FLOAT_EQ(Grid.Spacing, 1.0f / 60);
    EXPECT_FLOAT_EQ(Grid.Duration, 1.0f);
    EXPECT_EQ(AnimationSamplingGrid(10, 9, 0.1f).Oversampling, 8);
    EXPECT_FLOAT_EQ(QuaternionTolerance(60), 1 - std::cos(0.5235988f));
}

// The example character at the default settings and at tighter ones, in the tool's axes and
// converted to left-handed Y up: every bone at every sample within the asked tolerances.
TEST_F(AnimationExportTest, ExampleCharacterPlaysBackWithinTolerance) {
    struct {
        int32_t CoordinateSystem;
        const double (*Basis)[3];
        float PositionTolerance, OrientationTolerance;
    } Cases[] = {
        {OptionToolCoordinates, ToolBasis, 0.01f, 1.0f},
        {OptionLeftHandedYUp, LeftHandedYUpBasis, 0.01f, 1.0f},
        {OptionToolCoordinates, ToolBasis, 0.001f, 0.05f},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.PositionTolerance);
        SCOPED_TRACE(Case.CoordinateSystem);
        Load(Examples / "example.scene.json");
        EditSettings(Case.CoordinateSystem, [&](kovalt_settings_node* Node, animation_level Level) {
            if (Level == BoneLevel) {
                SetValue(Node, 149, Case.PositionTolerance);
                SetValue(Node, 150, Case.OrientationTolerance);
            }
        });
        const kovalt2::file_info* Info = ExportAndRead();
        ASSERT_NE(Info, nullptr);
        ASSERT_EQ(Info->AnimationCount, 1);
        const kovalt2::animation& Animation = *Info->Animations[0];
        EXPECT_STREQ(Animation.Name, "example.scene");
        EXPECT_FLOAT_EQ(Animation.Oversampling, 2);
        EXPECT_FLOAT_EQ(Animation.TimeStep, 1.0f / 60);
        EXPECT_FLOAT_EQ(Animation.Duration, 1.0f);
        EXPECT_EQ(Animation.TrackGroupCount, Info->TrackGroupCount);
        const kovalt2::track_group* Hero = Group(Info, "hero_root");
        ASSERT_NE(Hero, nullptr);
        EXPECT_EQ(Hero->AccumulationFlags, 2);
        const playback_error Error = CompareWithScene(Animation, *Hero, Case.Basis);
        EXPECT_GE(Error.Tracks, 13);
        EXPECT_LE(Error.Position, Case.PositionTolerance * 1.001 + 1e-5);
        EXPECT_LE(Error.Orientation, Case.OrientationTolerance * 1.001 + 0.01);
        // The footsteps of the root's note track, at their seconds.
        ASSERT_EQ(Hero->TextTrackCount, 1);
        EXPECT_STREQ(Hero->TextTracks[0].Name, "hero_root");
        ASSERT_EQ(Hero->TextTracks[0].EntryCount, 2);
        EXPECT_STREQ(Hero->TextTracks[0].Entries[1].Text, "footstep_right");
        EXPECT_NEAR(Hero->TextTracks[0].Entries[1].TimeStamp, 3680.0f / 4800, 1e-6);
    }
}

// A real motion-capture clip, imported from its file: 31 bones over thousands of samples.
TEST_F(AnimationExportTest, MotionCapturePlaysBackWithinTolerance) {
    Import(MotionCapture / "01_01.bvh");
    EditSettings(OptionToolCoordinates, [](kovalt_settings_node* Node, animation_level Level) {
        if (Level == AnimationLevel) {
            SetValue(Node, 173, 1); // one sample per frame keeps the test quick
        }
    });
    const kovalt2::file_info* Info = ExportAndRead();
    ASSERT_NE(Info, nullptr);
    ASSERT_EQ(Info->AnimationCount, 1);
    ASSERT_GE(Info->TrackGroupCount, 1);
    const kovalt2::animation& Animation = *Info->Animations[0];
    playback_error Total;
    for (int32_t Index = 0; Index < Animation.TrackGroupCount; ++Index) {
        const playback_error Error =
            CompareWithScene(Animation, *Animation.TrackGroups[Index], ToolBasis);
        Total.Position = std::max(Total.Position, Error.Position);
        Total.Orientation = std::max(Total.Orientation, Error.Orientation);
        Total.Tracks += Error.Tracks;
        Total.Samples += Error.Samples;
    }
    EXPECT_GE(Total.Tracks, 31);
    EXPECT_GT(Total.Samples, 31 * 600);
    EXPECT_LE(Total.Position, 0.01 * 1.001 + 1e-4);
    EXPECT_LE(Total.Orientation, 1.0 * 1.001 + 0.01);
}

// An imported character of three skinned meshes on one hierarchy, jumping: every node of it,
// bones and meshes alike, plays back within the default tolerances, and the pelvis that
// carries the jump really moves.
TEST_F(AnimationExportTest, ImportedJumpPlaysBackWithinTolerance) {
    Import(Models / "X/BCN_Epileptic.X");
    const kovalt2::file_info* Info = ExportAndRead();
    ASSERT_NE(Info, nullptr);
    ASSERT_EQ(Info->AnimationCount, 1);
    const kovalt2::animation& Animation = *Info->Animations[0];
    EXPECT_NEAR(Animation.Duration, 99.0f / 30, 1e-5);
    ASSERT_EQ(Animation.TrackGroupCount, 1);
    const kovalt2::track_group& Group = *Animation.TrackGroups[0];
    const playback_error Error = CompareWithScene(Animation, Group, ToolBasis);
    EXPECT_EQ(Error.Tracks, 58);
    EXPECT_LE(Error.Position, 0.01 * 1.001 + 1e-4);
    EXPECT_LE(Error.Orientation, 1.0 * 1.001 + 0.01);

    const kovalt2::transform_track* Pelvis = FindTrack(Group, "B_Root_Pelvis_L");
    ASSERT_NE(Pelvis, nullptr);
    const played_track Played = Decode(*Pelvis, Animation.TimeStep);
    const rigid Start = Play(Played, 0);
    double Farthest = 0;
    for (float Time = 0; Time <= Animation.Duration; Time += Animation.TimeStep) {
        Farthest = std::max(Farthest, Distance(Play(Played, Time), Start));
    }
    EXPECT_GT(Farthest, 0.1);
}

// Tracks whose first fit misses the tolerance where the capture turns fast are fitted again at
// tighter tolerances with every format, so they still compress: the orientation curves of the
// motion capture take less than 160 kB at the default settings (176 kB when such tracks were
// refitted as floats only), and still play back within the tolerance.
TEST_F(AnimationExportTest, RefittedMotionCaptureTracksStayCompressed) {
    Import(MotionCapture / "01_01.bvh");
    const kovalt2::file_info* Info = ExportAndRead();
    ASSERT_NE(Info, nullptr);
    ASSERT_EQ(Info->AnimationCount, 1);
    const kovalt2::animation& Animation = *Info->Animations[0];
    int64_t Bytes = 0;
    for (int32_t Index = 0; Index < Animation.TrackGroupCount; ++Index) {
        const kovalt2::track_group& Group = *Animation.TrackGroups[Index];
        for (int32_t T = 0; T < Group.TransformTrackCount; ++T) {
            const kovalt2::decoded_curve Curve =
                Decode(Group.TransformTracks[T], Animation.TimeStep).Orientation;
            const int64_t Knots = Curve.KnotCount();
            switch (Curve.Format) {
            case kovalt2::DaK32fC32f:
                Bytes += 4 * Knots * 5;
                break;
            case kovalt2::D4nK16uC15u:
                Bytes += 2 * Knots * 4;
                break;
            case kovalt2::D4nK8uC7u:
                Bytes += Knots * 4;
                break;
            default:
                break;
            }
        }
        const playback_error Error = CompareWithScene(Animation, Group, ToolBasis);
        EXPECT_GT(Error.Tracks, 20);
        EXPECT_LE(Error.Orientation, 1.0 * 1.001 + 0.01);
        EXPECT_LE(Error.Position, 0.01 * 1.001 + 1e-4);
    }
    EXPECT_GT(Bytes, 50000);
    EXPECT_LT(Bytes, 160000);
}

// A walker whose root moves 100 units along x in a second, or turns a quarter circle of
// radius 100 about z while walking it; a head rides on the root.
std::string WalkerScene(bool Turning) {
    std::string Position = "[", Rotation = "[";
    for (int Key = 0; Key <= 8; ++Key) {
        const double Angle = 1.5707963267948966 * Key / 8;
        const int Time = 600 * Key;
        const double X = Turning ? 100 * std::sin(Angle) : 100.0 * Key / 8;
        const double Y = Turning ? 100 * (1 - std::cos(Angle)) : 0.0;
        const double Turn = Turning ? Angle / 2 : 0.0;
        const std::string Separator = Key ? "," : "";
        Position += Separator + "[" + std::to_string(Time) + "," + std::to_string(X) + "," +
                    std::to_string(Y) + ",0]";
        Rotation += Separator + "[" + std::to_string(Time) + ",0,0," +
                    std::to_string(std::sin(Turn)) + "," + std::to_string(std::cos(Turn)) + "]";
    }
    return R"({"format": "scenehost-scene", "version": 1,
  "scene": {"ticks_per_frame": 160, "animation_range": [0, 4800], "unit_meters": 0.01},
  "nodes": [{"name": "walker", "object": {"type": "helper", "class_id": ["0x2003", "0x0"]},
    "transform": {"position": {"interpolation": "linear", "keys": )" +
           Position + R"(]}, "rotation": {"interpolation": "linear", "keys": )" + Rotation +
           R"(]}},
    "children": [{"name": "walker_head", "object": {"type": "helper",
      "class_id": ["0x2003", "0x0"]}, "transform": {"position": [0, 0, 50]}}]}]})";
}

// Constant motion extraction: a straight walk becomes the loop translation, a turning one a
// periodic loop; either way what stays in the root's track starts and ends at the same place,
// and the root motion laid over the track gives back the walk.
TEST_F(AnimationExportTest, ConstantMotionLeavesTheRootTrackInPlace) {
    for (bool Turning : {false, true}) {
        SCOPED_TRACE(Turning ? "turning" : "straight");
        LoadText(WalkerScene(Turning));
        EditSettings(OptionToolCoordinates, [](kovalt_settings_node* Node, animation_level Level) {
            if (Level == TrackGroupLevel) {
                Choose(Node, 185, 177);
                SetValue(Node, 97, 0); // no move to origin: the walk starts at the origin
            }
        });
        const kovalt2::file_info* Info = ExportAndRead();
        ASSERT_NE(Info, nullptr);
        const kovalt2::track_group* Walker = Group(Info, "walker");
        ASSERT_NE(Walker, nullptr);
        EXPECT_EQ(Walker->AccumulationFlags, 2 | 1);
        const float Along = Turning ? 0.0f : 100.0f;
        EXPECT_NEAR(Walker->LoopTranslation[0], Along, 1e-3);
        EXPECT_NEAR(Walker->LoopTranslation[1], 0, 1e-3);
        EXPECT_NEAR(Walker->LoopTranslation[2], 0, 1e-3);
        ASSERT_EQ(Walker->PeriodicLoop != nullptr, Turning);
        if (Turning) {
            EXPECT_NEAR(Walker->PeriodicLoop->Radius, 100, 0.01);
            EXPECT_NEAR(Walker->PeriodicLoop->dAngle, 1.5707963f, 1e-4);
            EXPECT_NEAR(std::fabs(Walker->PeriodicLoop->Axis[2]), 1, 1e-5);
        }
        const kovalt2::transform_track* Root = FindTrack(*Walker, "walker");
        ASSERT_NE(Root, nullptr);
        const kovalt2::animation& Animation = *Info->Animations[0];
        const played_track Played = Decode(*Root, Animation.TimeStep);
        const rigid Start = Play(Played, 0), End = Play(Played, Animation.Duration);
        EXPECT_LE(Distance(Start, End), 0.02);
        EXPECT_LE(AngleDegrees(Start, End), 1.0);
        const playback_error Error = CompareWithScene(Animation, *Walker, ToolBasis);
        EXPECT_EQ(Error.Tracks, 2);
        EXPECT_LE(Error.Position, 0.01 * 1.001 + 1e-4);
        EXPECT_LE(Error.Orientation, 1.001 + 0.01);
    }
}

// Bones that never move get no track unless they carry notes or unchanging tracks are stored;
// without compression every kept bone stores its samples as raw keyframes; a track group whose
// reference is left out is converted but not stored.
TEST_F(AnimationExportTest, UnchangingBonesRawKeyframesAndLeftOutGroups) {
    Load(Examples / "example.scene.json");
    EditSettings(OptionToolCoordinates, [](kovalt_settings_node* Node, animation_level Level) {
        if (Level == BoneLevel) {
            SetValue(Node, 107, 0); // "Store unchanging tracks"
            SetValue(Node, 52, 0);  // "Compress animation data"
        }
        if (Level == TrackGroupLevel && std::string(Node->Name) == "crate") {
            SetValue(Node, 75, 0);
        }
    });
    const kovalt2::file_info* Info = ExportAndRead();
    ASSERT_NE(Info, nullptr);
    EXPECT_EQ(Group(Info, "crate"), nullptr);
    EXPECT_NE(Group(Info, "floor"), nullptr);
    const kovalt2::track_group* Hero = Group(Info, "hero_root");
    ASSERT_NE(Hero, nullptr);
    EXPECT_EQ(FindTrack(*Hero, "Ribcage"), nullptr);
    EXPECT_EQ(FindTrack(*Hero, "f_jaw"), nullptr);
    EXPECT_NE(FindTrack(*Hero, "hero_root"), nullptr); // still, but it has notes
    for (const char* Moving : {"Pelvis", "Spine", "Head", "L_UpperArm", "R_UpperArm"}) {
        EXPECT_NE(FindTrack(*Hero, Moving), nullptr) << Moving;
    }
    const kovalt2::animation& Animation = *Info->Animations[0];
    for (int32_t Index = 0; Index < Hero->TransformTrackCount; ++Index) {
        const kovalt2::transform_track& Track = Hero->TransformTracks[Index];
        const played_track Played = Decode(Track, Animation.TimeStep);
        for (const kovalt2::decoded_curve* Curve :
             {&Played.Position, &Played.Orientation, &Played.ScaleShear}) {
            EXPECT_EQ(Curve->Format, kovalt2::DaKeyframes32f) << Track.Name;
            EXPECT_EQ(Curve->KnotCount(), 61) << Track.Name;
        }
    }
    const playback_error Error = CompareWithScene(Animation, *Hero, ToolBasis);
    EXPECT_LE(Error.Position, 1e-4);
    EXPECT_LE(Error.Orientation, 0.01);
}

// A bone that turns half a turn between two samples leaves the fitter an interval it cannot
// split: the track still plays back within its tolerance, by keeping every sample (in the
// 16-bit quaternion format, which holds them within it at 8 bytes a sample instead of 20), and
// the export says so. Half way through, the turn starts from a sample whose time lies between
// two knot levels: its knot goes to the level after it, since the piece across the turn could
// not be held on the sample at a tight tolerance; a sample half a turn from both neighbours is
// held by a knot on each side of its time.
TEST_F(AnimationExportTest, TrackTheFitterCannotFollowKeepsEverySample) {
    struct flip_case {
        const char* Name;
        const char* Keys;
        float Degrees;     // the bone's orientation tolerance
        const char* End;   // of the animation range, in ticks (160 a frame, two samples)
        int32_t KnotCount; // a knot a sample, one more for each that is held
        kovalt2::curve_format Format;
    };
    const flip_case Cases[] = {
        {"flipper",
         "[0, 0, 0, 0, 1], [10, 0.7071068, 0, 0, 0.7071068], [30, 1, 0, 0, 0], [4800, 1, 0, 0, 0]",
         1.0f, "4800", 61, kovalt2::D4nK16uC15u},
        {"turner",
         "[0, 0, 0, 0, 1], [800, 0, 0, 0, 1], [810, 0.7071068, 0, 0, 0.7071068], "
         "[830, 1, 0, 0, 0], [4800, 1, 0, 0, 0]",
         0.01f, "4800", 61, kovalt2::D4nK16uC15u},
        {"spiker",
         "[0, 0, 0, 0, 1], [800, 0, 0, 0, 1], [840, 0.7071068, 0, 0, 0.7071068], "
         "[880, 1, 0, 0, 0], [920, 0.7071068, 0, 0, 0.7071068], [960, 0, 0, 0, 1], "
         "[4800, 0, 0, 0, 1]",
         0.01f, "4800", 62, kovalt2::D4nK16uC15u},
    };
    for (const flip_case& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        LoadText(std::string(R"({"format": "scenehost-scene", "version": 1,
  "scene": {"ticks_per_frame": 160, "animation_range": [0, )") +
                 Case.End + R"(], "unit_meters": 0.01},
  "nodes": [{"name": ")" +
                 Case.Name +
                 R"(", "object": {"type": "helper", "class_id": ["0x2003", "0x0"]},
    "transform": {"rotation": {"interpolation": "linear", "keys": [)" +
                 Case.Keys + "]}}}]}");
        EditSettings(OptionToolCoordinates, [&](kovalt_settings_node* Node, animation_level) {
            SetValue(Node, 150, Case.Degrees); // "Orientation curve tolerance"
        });
        // While the export runs, its messages go to the progress window's log.
        static std::vector<std::string> Lines;
        Lines.clear();
        static const kovalt_progress_view Recorder = {
            nullptr, [](kovalt_progress_window*, const char* Line) { Lines.push_back(Line); },
            nullptr, nullptr};
        SetProgressView(&Recorder);
        const kovalt2::file_info* Info = ExportAndRead();
        SetProgressView(nullptr);
        ASSERT_NE(Info, nullptr);
        const kovalt2::track_group* Flipper = Group(Info, Case.Name);
        ASSERT_NE(Flipper, nullptr);
        const playback_error Error = CompareWithScene(*Info->Animations[0], *Flipper, ToolBasis);
        EXPECT_EQ(Error.Tracks, 1);
        EXPECT_LE(Error.Orientation, Case.Degrees * 1.001 + 1e-4);
        ASSERT_EQ(Flipper->TransformTrackCount, 1);
        const played_track Played =
            Decode(Flipper->TransformTracks[0], Info->Animations[0]->TimeStep);
        EXPECT_EQ(Played.Orientation.Format, Case.Format);
        EXPECT_EQ(Played.Orientation.KnotCount(), Case.KnotCount);
        bool Warned = false;
        for (const std::string& Line : Lines) {
            Warned |= Line.find(std::string("Track ") + Case.Name +
                                " could not be fitted within its tolerance - "
                                "every sample is kept") != std::string::npos;
        }
        EXPECT_TRUE(Warned);
    }
}

// Animated parameters become vector tracks of their dimension that follow the values within
// the vector tolerance (0.001); a parameter that never changes leaves no track.
TEST_F(AnimationExportTest, AnimatedParametersBecomeVectorTracks) {
    LoadText(R"({"format": "scenehost-scene", "version": 1,
  "scene": {"ticks_per_frame": 160, "animation_range": [0, 4800], "unit_meters": 0.01},
  "nodes": [{"name": "lamp", "object": {"type": "helper", "class_id": ["0x2003", "0x0"],
    "param_blocks": [{"name": "Parameters", "params": [
      {"id": 1, "name": "Glow", "type": "float",
       "value": {"interpolation": "linear", "keys": [[0, 0], [2400, 10], [4800, 0]]}},
      {"id": 2, "name": "Tint", "type": "color",
       "value": {"interpolation": "linear", "keys": [[0, 1, 0, 0], [4800, 0, 0, 1]]}},
      {"id": 3, "name": "Still", "type": "float", "value": 5}]}]}}]})");
    const kovalt2::file_info* Info = ExportAndRead();
    ASSERT_NE(Info, nullptr);
    const kovalt2::track_group* Lamp = Group(Info, "lamp");
    ASSERT_NE(Lamp, nullptr);
    ASSERT_EQ(Lamp->VectorTrackCount, 2); // in name order
    const kovalt2::vector_track& Glow = Lamp->VectorTracks[0];
    const kovalt2::vector_track& Tint = Lamp->VectorTracks[1];
    EXPECT_STREQ(Glow.Name, "Glow");
    EXPECT_EQ(Glow.Dimension, 1);
    EXPECT_STREQ(Tint.Name, "Tint");
    EXPECT_EQ(Tint.Dimension, 3);
    const kovalt2::animation& Animation = *Info->Animations[0];
    kovalt2::decoded_curve GlowCurve, TintCurve;
    std::string Error;
    ASSERT_TRUE(kovalt2::DecodeCurve(Glow.ValueCurve, Animation.TimeStep, &GlowCurve, &Error));
    ASSERT_TRUE(kovalt2::DecodeCurve(Tint.ValueCurve, Animation.TimeStep, &TintCurve, &Error));
    for (int32_t Sample = 0; Sample <= 60; ++Sample) {
        const float Time = float(Sample) * Animation.TimeStep, Share = float(Sample) / 60;
        float Value[3];
        kovalt2::EvaluateCurve(GlowCurve, Time, false, nullptr, 0, Value);
        EXPECT_NEAR(Value[0], 10 * (1 - std::fabs(2 * Share - 1)), 0.0011) << Sample;
        kovalt2::EvaluateCurve(TintCurve, Time, false, nullptr, 0, Value);
        EXPECT_NEAR(Value[0], 1 - Share, 0.0011) << Sample;
        EXPECT_NEAR(Value[2], Share, 0.0011) << Sample;
    }
}

// A moving mesh captured frame by frame, once as morph targets and once as vertex morph curves:
// every vertex's position curve, played at each frame's time, stays within the position
// tolerance of that frame's snapshot; the snapshots themselves are then left out.
TEST_F(AnimationExportTest, VertexMorphCurvesFollowTheCapturedFrames) {
    LoadText(R"({"format": "scenehost-scene", "version": 1,
  "scene": {"ticks_per_frame": 160, "animation_range": [0, 4800], "unit_meters": 0.01},
  "nodes": [{"name": "blob", "transform": {"position": {"interpolation": "smooth",
      "keys": [[0, 0, 0, 0], [2400, 10, 0, 5], [4800, 0, 0, 0]]}},
    "object": {"type": "mesh", "vertices": [0, 0, 0, 1, 0, 0, 0, 1, 0],
      "faces": [0, 1, 2]}}]})");
    const auto Positions = [](const kovalt2::vertex_data& Data, int32_t Vertex) {
        const kovalt2::MemberDefinition* Member = Data.VertexType->FindMember("Position");
        const float* P = reinterpret_cast<const float*>(
            static_cast<const uint8_t*>(Data.Vertices) +
            size_t(Vertex) * Data.VertexType->nativeSize + Member->nativeOffset);
        return std::vector<float>(P, P + 3);
    };
    std::vector<std::vector<std::vector<float>>> Frames; // frame, vertex, xyz
    for (bool Curves : {false, true}) {
        EditItems(MeshSettingsId, [&](kovalt_settings_node* Mesh) {
            SetValue(Mesh, 164, 1);
            SetValue(Mesh, 188, Curves ? 1 : 0);
        });
        const kovalt2::file_info* Info = ExportAndRead();
        ASSERT_NE(Info, nullptr);
        const kovalt2::mesh* Body = nullptr;
        for (int32_t Index = 0; Index < Info->MeshCount; ++Index) {
            if (std::string(Info->Meshes[Index]->Name) == "blob") {
                Body = Info->Meshes[Index];
            }
        }
        ASSERT_NE(Body, nullptr);
        ASSERT_EQ(Body->MorphTargetCount, 30);
        const kovalt2::vertex_data& Primary = *Body->PrimaryVertexData;
        if (!Curves) {
            for (int32_t Frame = 0; Frame < Body->MorphTargetCount; ++Frame) {
                ASSERT_NE(Body->MorphTargets[Frame].VertexData, nullptr);
                Frames.emplace_back();
                for (int32_t Vertex = 0; Vertex < Primary.VertexCount; ++Vertex) {
                    Frames.back().push_back(
                        Positions(*Body->MorphTargets[Frame].VertexData, Vertex));
                }
            }
            continue;
        }
        EXPECT_EQ(Body->MorphTargets[0].VertexData, nullptr);
        const kovalt2::vertex_annotation_set* Set = nullptr;
        for (int32_t Index = 0; Index < Primary.VertexAnnotationSetCount; ++Index) {
            if (std::string(Primary.VertexAnnotationSets[Index].Name) ==
                "VertexMorphCurvePosition") {
                Set = &Primary.VertexAnnotationSets[Index];
            }
        }
        ASSERT_NE(Set, nullptr);
        ASSERT_EQ(Set->VertexAnnotationCount, Primary.VertexCount); // one per vertex by default
        const kovalt2::curve2* Curves2 =
            static_cast<const kovalt2::curve2*>(Set->VertexAnnotations);
        double Largest = 0;
        int32_t Moving = 0;
        for (int32_t Vertex = 0; Vertex < Primary.VertexCount; ++Vertex) {
            kovalt2::decoded_curve Curve;
            std::string Error;
            ASSERT_TRUE(kovalt2::DecodeCurve(Curves2[Vertex], 1.0f / 30, &Curve, &Error)) << Error;
            Moving += Curve.KnotCount() > 1 ? 1 : 0;
            for (int32_t Frame = 0; Frame < 30; ++Frame) {
                const float Zero[3] = {0, 0, 0};
                float Value[3];
                kovalt2::EvaluateCurve(Curve, float(Frame) / 30, false, Zero, 3, Value);
                double Sum = 0;
                for (int C = 0; C < 3; ++C) {
                    Sum += (Value[C] - Frames[size_t(Frame)][size_t(Vertex)][size_t(C)]) *
                           (Value[C] - Frames[size_t(Frame)][size_t(Vertex)][size_t(C)]);
                }
                Largest = std::max(Largest, std::sqrt(Sum));
            }
        }
        EXPECT_GT(Moving, 0);
        EXPECT_LE(Largest, 0.01 * 1.001 + 1e-4);
    }
}

} // namespace

// The largest distance, over every sample, between the points `Reach` from each bone along
// its axes as the file's skeleton and tracks place them in object space and as the scene does;
// without `BranchEnds`, bones without children are left out.
double LargestPointError(const kovalt2::file_info& Info, float Reach, bool BranchEnds = true) {
    const kovalt2::animation& Animation = *Info.Animations[0];
    const int32_t Samples = int32_t(std::lround(Animation.Duration / Animation.TimeStep)) + 1;
    double Largest = 0;
    for (int32_t G = 0; G < Animation.TrackGroupCount; ++G) {
        const kovalt2::track_group& Group = *Animation.TrackGroups[G];
        const kovalt2::skeleton* Skeleton = nullptr;
        for (int32_t S = 0; S < Info.SkeletonCount; ++S) {
            if (std::string(Info.Skeletons[S]->Name) == Group.Name) {
                Skeleton = Info.Skeletons[S];
            }
        }
        EXPECT_NE(Skeleton, nullptr) << Group.Name;
        if (!Skeleton) {
            continue;
        }
        std::map<std::string, played_track> Tracks;
        for (int32_t T = 0; T < Group.TransformTrackCount; ++T) {
            Tracks[Group.TransformTracks[T].Name] =
                Decode(Group.TransformTracks[T], Animation.TimeStep);
        }
        const rigid Placement =
            FromParts(Group.InitialPlacement.Position, Group.InitialPlacement.Orientation);
        std::vector<rigid> World(size_t(Skeleton->BoneCount));
        std::vector<bool> HasChildren(size_t(Skeleton->BoneCount), false);
        for (int32_t B = 0; B < Skeleton->BoneCount; ++B) {
            if (Skeleton->Bones[B].ParentIndex >= 0) {
                HasChildren[size_t(Skeleton->Bones[B].ParentIndex)] = true;
            }
        }
        for (int32_t Sample = 0; Sample < Samples; ++Sample) {
            const float Time = float(Sample) * Animation.TimeStep;
            const TimeValue HostTime = SampleTime(Sample, int32_t(Animation.Oversampling));
            for (int32_t B = 0; B < Skeleton->BoneCount; ++B) {
                const kovalt2::bone& Bone = Skeleton->Bones[B];
                auto Found = Tracks.find(Bone.Name);
                const rigid Local = Found != Tracks.end() ? Play(Found->second, Time)
                                                          : FromParts(Bone.Transform.Position,
                                                                      Bone.Transform.Orientation);
                World[size_t(B)] = Compose(
                    Bone.ParentIndex >= 0 ? World[size_t(Bone.ParentIndex)] : Placement, Local);
                INode* Node = GetCOREInterface()->GetINodeByName(Bone.Name);
                if (!Node || (!BranchEnds && !HasChildren[size_t(B)])) {
                    continue;
                }
                const Matrix3 M = Node->GetNodeTM(HostTime);
                for (int Axis = 0; Axis < 3; ++Axis) {
                    double Sum = 0;
                    for (int I = 0; I < 3; ++I) {
                        const double Stored =
                            World[size_t(B)].P[I] + World[size_t(B)].R[I][Axis] * Reach;
                        const double Expected = M.GetTrans()[I] + M[Axis][I] * Reach;
                        Sum += (Stored - Expected) * (Stored - Expected);
                    }
                    Largest = std::max(Largest, std::sqrt(Sum));
                }
            }
        }
    }
    return Largest;
}

// Tolerances that follow the skeleton hold the points 3 units from every bone of a captured
// walk within the error asked for in object space, where the bones' own default tolerances,
// adding up from the hips to the toes, let them stray several times as far.
TEST_F(AnimationExportTest, SkeletonTolerancesHoldPointsNearEveryBone) {
    Import(MotionCapture / "01_01.bvh");
    const float Error = 0.1f, Reach = 3.0f;
    EditSettings(OptionToolCoordinates, [](kovalt_settings_node* Node, animation_level Level) {
        if (Level == AnimationLevel) {
            SetValue(Node, 173, 1);
        }
    });
    const kovalt2::file_info* Defaults = ExportAndRead();
    ASSERT_NE(Defaults, nullptr);
    EXPECT_GT(LargestPointError(*Defaults, Reach), 2 * Error);
    EditSettings(OptionToolCoordinates, [&](kovalt_settings_node* Node, animation_level Level) {
        if (Level != BoneLevel) {
            SetValue(Node, SettingSkeletonTolerance, 1);
            SetValue(Node, SettingSkeletonLargestError, Error);
            SetValue(Node, SettingSkeletonPointDistance, Reach);
        }
    });
    const kovalt2::file_info* Following = ExportAndRead();
    ASSERT_NE(Following, nullptr);
    EXPECT_LE(LargestPointError(*Following, Reach), Error * 1.001);
}

// The first `Frames` frames of a motion capture file, beside the test's other files.
fs::path ShortenedCapture(const fs::path& Source, int Frames, const fs::path& Folder) {
    std::ifstream In(Source);
    const fs::path Output = Folder / ("short-" + Source.filename().string());
    std::ofstream Out(Output);
    std::string Line;
    bool InMotion = false;
    int Written = 0;
    while (std::getline(In, Line) && Written < Frames) {
        if (Line.rfind("Frames:", 0) == 0) {
            Out << "Frames: " << Frames << "\n";
        } else {
            Out << Line << "\n";
            Written += InMotion ? 1 : 0;
            InMotion = InMotion || Line.rfind("Frame Time:", 0) == 0;
        }
    }
    return Output;
}

// The skeleton's error is spent, not only bounded: the curves are loosened until the largest
// point error comes close to the error asked for, never above it, whether the ends of the
// branches are held too or not; and the file is the same with one thread or several.
TEST_F(AnimationExportTest, SkeletonErrorIsSpentUpToTheTolerance) {
    Import(ShortenedCapture(MotionCapture / "01_01.bvh", 120, Folder));
    const float Error = 0.05f, Reach = 3.0f;
    for (const bool BranchEnds : {true, false}) {
        EditSettings(OptionToolCoordinates, [&](kovalt_settings_node* Node, animation_level Level) {
            if (Level == AnimationLevel) {
                SetValue(Node, 173, 1);
            }
            if (Level != BoneLevel) {
                SetValue(Node, SettingSkeletonTolerance, 1);
                SetValue(Node, SettingSkeletonLargestError, Error);
                SetValue(Node, SettingSkeletonPointDistance, Reach);
                SetValue(Node, SettingSkeletonBranchEnds, BranchEnds ? 1 : 0);
            }
        });
        SetWorkerThreadCount(1);
        const kovalt2::file_info* Info = ExportAndRead();
        SetWorkerThreadCount(0);
        ASSERT_NE(Info, nullptr);
        const double Largest = LargestPointError(*Info, Reach, BranchEnds);
        EXPECT_LE(Largest, Error * 1.001) << BranchEnds;
        EXPECT_GE(Largest, Error * 0.8) << BranchEnds;
        if (!BranchEnds) {
            EXPECT_GT(LargestPointError(*Info, Reach, true), Error); // the tips stray farther
        }
        const auto FileBytes = [&] {
            std::ifstream In(Folder / "animation.kv2", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(In),
                               std::istreambuf_iterator<char>());
        };
        if (!BranchEnds) {
            const std::string OneThread = FileBytes();
            SetWorkerThreadCount(4);
            ExportAndRead();
            SetWorkerThreadCount(0);
            EXPECT_EQ(FileBytes(), OneThread);
        }
    }
}

// Measuring the skeleton's error keeps several times the memory of the samples: past the
// sample budget the export goes on with the tolerances derived from the skeleton alone, which
// hold the error with room to spare.
TEST_F(AnimationExportTest, SkeletonErrorPastTheSampleBudgetKeepsTheDerivedTolerances) {
    Import(ShortenedCapture(MotionCapture / "01_01.bvh", 240, Folder));
    const float Error = 0.05f, Reach = 3.0f;
    EditSettings(OptionToolCoordinates, [&](kovalt_settings_node* Node, animation_level Level) {
        if (Level == AnimationLevel) {
            SetValue(Node, 173, 1);
        }
        if (Level != BoneLevel) {
            SetValue(Node, SettingSkeletonTolerance, 1);
            SetValue(Node, SettingSkeletonLargestError, Error);
            SetValue(Node, SettingSkeletonPointDistance, Reach);
        }
    });
    setenv(SampleBudgetVariable, "1", 1);
    ::testing::internal::CaptureStderr();
    const kovalt2::file_info* Info = ExportAndRead();
    const std::string Messages = ::testing::internal::GetCapturedStderr();
    unsetenv(SampleBudgetVariable);
    ASSERT_NE(Info, nullptr);
    EXPECT_NE(Messages.find("needs more than the sample budget (set KOVALT_SAMPLE_BUDGET_MB"),
              std::string::npos)
        << Messages;
    EXPECT_LT(LargestPointError(*Info, Reach), Error / 2);
}

// The tracks of a track group and the vertex morph curves of a mesh are fitted on several
// threads: the file is the same, byte for byte, as one thread's.
TEST_F(AnimationExportTest, FilesAreTheSameWithOneThreadOrMany) {
    const auto ExportBytes = [&](int Threads) {
        SetWorkerThreadCount(Threads);
        const fs::path Output = Folder / ("threads-" + std::to_string(Threads) + ".kv2");
        EXPECT_TRUE(export_scene(Output.c_str(), false, false));
        SetWorkerThreadCount(0);
        std::ifstream In(Output, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    };
    Import(MotionCapture / "01_01.bvh");
    EditSettings(OptionToolCoordinates, [](kovalt_settings_node* Node, animation_level Level) {
        if (Level == AnimationLevel) {
            SetValue(Node, 173, 1);
        }
    });
    const std::string Capture = ExportBytes(1);
    EXPECT_GT(Capture.size(), 10000u);
    EXPECT_EQ(ExportBytes(4), Capture);

    Import(Models / "X/BCN_Epileptic.X");
    EditItems(MeshSettingsId, [&](kovalt_settings_node* Mesh) {
        SetValue(Mesh, 164, 1); // every frame captured
        SetValue(Mesh, 188, 1); // and fitted with vertex morph curves
    });
    const std::string Morphs = ExportBytes(1);
    EXPECT_GT(Morphs.size(), 10000u);
    EXPECT_EQ(ExportBytes(5), Morphs);
}

// "Also try straight pieces" at a tight tolerance: the captured walk still plays back within
// the tolerance at every sample, in fewer bytes than the smooth curves alone take.
TEST_F(AnimationExportTest, StraightPiecesKeepTheToleranceInFewerBytes) {
    Import(MotionCapture / "01_01.bvh");
    const auto ExportWith = [&](bool Lines) {
        EditSettings(OptionToolCoordinates, [&](kovalt_settings_node* Node, animation_level Level) {
            if (Level == AnimationLevel) {
                SetValue(Node, 173, 1);
            }
            SetValue(Node, 150, 0.05f);
            SetValue(Node, SettingTryLineCurves, Lines ? 1 : 0);
        });
        return ExportAndRead();
    };
    const auto CurveBytes = [](const kovalt2::file_info& Info) {
        int64_t Bytes = 0;
        const kovalt2::animation& Animation = *Info.Animations[0];
        for (int32_t G = 0; G < Animation.TrackGroupCount; ++G) {
            const kovalt2::track_group& Group = *Animation.TrackGroups[G];
            for (int32_t T = 0; T < Group.TransformTrackCount; ++T) {
                const kovalt2::decoded_curve Curve =
                    Decode(Group.TransformTracks[T], Animation.TimeStep).Orientation;
                const int64_t Knots = Curve.KnotCount();
                Bytes += Curve.Format == kovalt2::DaK32fC32f
                             ? 20 * Knots
                             : (Curve.Format == kovalt2::D4nK16uC15u ? 8 * Knots : 0);
            }
        }
        return Bytes;
    };
    const kovalt2::file_info* Smooth = ExportWith(false);
    ASSERT_NE(Smooth, nullptr);
    const int64_t SmoothBytes = CurveBytes(*Smooth);
    const kovalt2::file_info* Lines = ExportWith(true);
    ASSERT_NE(Lines, nullptr);
    EXPECT_LT(CurveBytes(*Lines), SmoothBytes * 3 / 4);
    const kovalt2::animation& Animation = *Lines->Animations[0];
    for (int32_t G = 0; G < Animation.TrackGroupCount; ++G) {
        const playback_error Error =
            CompareWithScene(Animation, *Animation.TrackGroups[G], ToolBasis);
        EXPECT_GT(Error.Tracks, 20);
        EXPECT_LE(Error.Orientation, 0.05 * 1.001 + 0.001);
        EXPECT_LE(Error.Position, 0.01 * 1.001 + 1e-4);
    }
}
