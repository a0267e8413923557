// Exports of scene documents, read back through the reader: skeletons, models, materials,
// coordinate systems, failures and leaks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/scene/scene_document.h"
#include "host/scene/scene_import.h"
#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_file.h"
#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_scene_parser.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "tests/kovalt_max7/export/stored_settings_support.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"

using namespace kovalt;
using kovalt_test::StoreFileSettings;
namespace fs = std::filesystem;

namespace {

// The path starts from the source directory the build passes in, so the tests find their fixtures
// from any working directory.
const fs::path Fixtures = fs::path(KOVALT_SOURCE_DIR) / "tests/kovalt_max7/export/fixtures";

// Returns the raw bytes of a file. A file that cannot be opened gives an empty vector rather than
// an error, so callers compare contents or size to notice it.
std::vector<uint8_t> ReadBytes(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// A world matrix (row vectors) from a transform: p' = R S p + position.
void Matrix(const kovalt2::transform& T, double M[4][4]) {
    // The orientation is a quaternion stored as x, y, z, w, and it has to be of unit length for
    // the formula below to give a pure rotation. R is written for column vectors: a quarter turn
    // about Z has Z = W = 0.7071, so R[0][1] is -1 and R[1][0] is 1, which takes X to Y.
    double X = T.Orientation[0], Y = T.Orientation[1], Z = T.Orientation[2], W = T.Orientation[3];
    double R[3][3] = {{1 - 2 * (Y * Y + Z * Z), 2 * (X * Y - Z * W), 2 * (X * Z + Y * W)},
                      {2 * (X * Y + Z * W), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z - X * W)},
                      {2 * (X * Z - Y * W), 2 * (Y * Z + X * W), 1 - 2 * (X * X + Y * Y)}};
    double L[3][3];
    for (int Row = 0; Row < 3; ++Row) {
        for (int Column = 0; Column < 3; ++Column) {
            L[Row][Column] = 0;
            for (int K = 0; K < 3; ++K) {
                // Bit 4 of the flags decides whether ScaleShear is used; without it the identity
                // stands in and L is just R. Orientation and position are read whatever the flags
                // say.
                double S = (T.Flags & 4) ? T.ScaleShear[K][Column] : (K == Column ? 1.0 : 0.0);
                L[Row][Column] += R[Row][K] * S;
            }
        }
    }
    for (int Row = 0; Row < 3; ++Row) {
        for (int Column = 0; Column < 3; ++Column) {
            // L is built for column vectors, while the tests multiply row vectors, so it is
            // transposed here. For the same reason the translation lands in the last row and not
            // in the last column.
            M[Row][Column] = L[Column][Row];
        }
        M[Row][3] = 0;
        M[3][Row] = T.Position[Row];
    }
    M[3][3] = 1;
}

// With row vectors, A is applied first and B second. The product is collected in a local array and
// copied at the end, so Out may be the same matrix as A or B.
void Multiply(const double A[4][4], const double B[4][4], double Out[4][4]) {
    double Result[4][4];
    for (int Row = 0; Row < 4; ++Row) {
        for (int Column = 0; Column < 4; ++Column) {
            Result[Row][Column] = 0;
            for (int K = 0; K < 4; ++K) {
                Result[Row][Column] += A[Row][K] * B[K][Column];
            }
        }
    }
    std::memcpy(Out, Result, sizeof Result);
}

// Every bone's world transform (its local ones down from the root, placed by the model) times
// its stored inverse world transform is the identity; parents come before their children.
void ExpectConsistentSkeleton(const kovalt2::skeleton& Skeleton,
                              const kovalt2::transform* Placement = nullptr) {
    double PlacementMatrix[4][4];
    // PlacementMatrix is filled only when there is a placement, and the loop below reads it only
    // under the same condition.
    if (Placement) {
        Matrix(*Placement, PlacementMatrix);
    }
    std::vector<std::array<double, 16>> Worlds(size_t(Skeleton.BoneCount));
    for (int32_t Index = 0; Index < Skeleton.BoneCount; ++Index) {
        const kovalt2::bone& Bone = Skeleton.Bones[Index];
        // The loop reads the parent's world matrix from Worlds, which is filled in index order, so
        // a parent has to come earlier. A root with parent -1 passes as well, since -1 is below
        // index 0. A failure leaves this helper only; the calling test goes on.
        ASSERT_LT(Bone.ParentIndex, Index) << Bone.Name;
        double Local[4][4], World[4][4];
        Matrix(Bone.Transform, Local);
        if (Bone.ParentIndex >= 0) {
            // Local comes first and the parent's world second, following the row vector order. The
            // cast views the 16 contiguous doubles of the parent as four rows of four.
            Multiply(Local,
                     reinterpret_cast<const double(*)[4]>(Worlds[size_t(Bone.ParentIndex)].data()),
                     World);
        } else if (Placement) {
            // The placement is applied to roots only. Children receive it through their parent's
            // world matrix, so applying it to them too would count it twice.
            Multiply(Local, PlacementMatrix, World);
        } else {
            std::memcpy(World, Local, sizeof World);
        }
        std::memcpy(Worlds[size_t(Index)].data(), World, sizeof World);
        double Inverse[4][4], Product[4][4];
        for (int Element = 0; Element < 16; ++Element) {
            // The stored inverse is a flat array of 16 values in row order: element 7 goes to row
            // 1, column 3, and elements 12 to 14 hold the translation.
            Inverse[Element / 4][Element % 4] = Bone.InverseWorldTransform[Element];
        }
        Multiply(World, Inverse, Product);
        for (int Row = 0; Row < 4; ++Row) {
            for (int Column = 0; Column < 4; ++Column) {
                EXPECT_NEAR(Product[Row][Column], Row == Column ? 1.0 : 0.0, 1e-5)
                    << Bone.Name << " " << Row << "," << Column;
            }
        }
    }
}

// Every model's skeleton, placed by the model.
void ExpectConsistentModels(const kovalt2::file_info& Info) {
    for (int32_t Index = 0; Index < Info.ModelCount; ++Index) {
        const kovalt2::model& Model = *Info.Models[Index];
        // A model may have no skeleton, in which case there is nothing to check and it is skipped.
        if (Model.Skeleton) {
            ExpectConsistentSkeleton(*Model.Skeleton, &Model.InitialPlacement);
        }
    }
}

// Gives each test a private folder, the current scene and the last file read back. Tests call
// Load, then Export, then ReadBack; the base class is set up before all of this and torn down
// after the folder and the read file are gone.
class ExportTest : public kovalt_test::leak_checked_test {
protected:
    void SetUp() override {
        leak_checked_test::SetUp();
        // The process id and the test name keep tests running in parallel apart. What an earlier
        // run with the same id left behind is deleted before the folder is made.
        Folder = fs::temp_directory_path() /
                 ("kovalt-export-" + std::to_string(getpid()) + "-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(Folder);
        fs::create_directories(Folder / "tmp");
        // The builder's part files go below TMPDIR: this test's own, so it can be checked.
        setenv("TMPDIR", (Folder / "tmp").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        // The file read back is released before the base class's TearDown runs. Read is still null
        // here in tests that read nothing back.
        KovaltFreeFile(Read);
        fs::remove_all(Folder);
        leak_checked_test::TearDown();
    }
    void Load(const fs::path& Document) {
        std::string Error;
        // Assigning the new scene destroys the one loaded before it, so a test may call Load
        // repeatedly, but pointers into the old scene end here.
        Scene = LoadSceneDocument(Document.string(), &Error);
        ASSERT_TRUE(Scene) << Error;
        // export_scene takes no scene argument, so the scene to export has to be made current
        // first.
        Scene->MakeCurrent();
    }
    bool Export(const fs::path& Output) { return export_scene(Output.c_str(), false, false); }
    kovalt2::file_info* ReadBack(const fs::path& Output) {
        // Releases the previous file first. The tests treat the returned info as part of Read:
        // they do not free it, and they stop using it before the next call. A failed read is
        // reported here without ending the test and gives null, which callers can assert on.
        KovaltFreeFile(Read);
        Read = KovaltReadEntireFile(Output.c_str());
        EXPECT_NE(Read, nullptr) << KovaltGetLastError();
        return Read ? KovaltGetFileInfo(Read) : nullptr;
    }
    fs::path Folder;
    std::unique_ptr<::Scene> Scene;
    kovalt2::File* Read = nullptr;
};

TEST_F(ExportTest, RiggedCharacterReadsBackWithConsistentSkeletons) {
    Load(Fixtures / "rigged_character.scene.json");
    fs::path Output = Folder / "character.kv2";
    // The capture starts after loading, so the messages checked below come from the export and not
    // from reading the fixture.
    kovalt_test::log_capture Log;
    ASSERT_TRUE(Export(Output));
    for (const kovalt_test::logged_message& Message : Log.Messages) {
        EXPECT_EQ(Message.Text.find("Unfreed block"), std::string::npos) << Message.Text;
    }
    kovalt2::file_info* Info = ReadBack(Output);
    ASSERT_NE(Info, nullptr);
    ASSERT_NE(Info->ArtToolInfo, nullptr);
    EXPECT_STREQ(Info->ArtToolInfo->FromArtToolName, "3D Studio MAX");
    EXPECT_FLOAT_EQ(Info->ArtToolInfo->UnitsPerMeter, 100); // unit_meters 0.01
    EXPECT_FLOAT_EQ(Info->ArtToolInfo->UpVector[2], 1);
    ASSERT_NE(Info->ExporterInfo, nullptr);
    EXPECT_EQ(Info->ExporterInfo->ExporterMajorRevision, 2);
    EXPECT_STREQ(Info->FromFileName, (Fixtures / "rigged_character.scene.json").c_str());

    ASSERT_GE(Info->SkeletonCount, 1);
    ExpectConsistentModels(*Info);
    // Equal counts are asserted because the loop below uses one index for both Models and
    // Skeletons.
    ASSERT_EQ(Info->ModelCount, Info->SkeletonCount);
    bool SawSpine = false;
    for (int32_t Index = 0; Index < Info->SkeletonCount; ++Index) {
        const kovalt2::skeleton& Skeleton = *Info->Skeletons[Index];
        for (int32_t Bone = 0; Bone < Skeleton.BoneCount; ++Bone) {
            SawSpine |= std::string(Skeleton.Bones[Bone].Name) == "Spine";
        }
        // Compares addresses, not contents: the model has to refer to the very skeleton object in
        // the file's list, not to a copy of it.
        EXPECT_EQ(Info->Models[Index]->Skeleton, Info->Skeletons[Index]);
        EXPECT_STREQ(Info->Models[Index]->Name, Skeleton.Name);
    }
    EXPECT_TRUE(SawSpine);
    ASSERT_GE(Info->MaterialCount, 1);
    bool SawSkin = false;
    for (int32_t Index = 0; Index < Info->MaterialCount; ++Index) {
        SawSkin |= std::string(Info->Materials[Index]->Name) == "Skin";
    }
    EXPECT_TRUE(SawSkin);
    // A successful export has to clear away its part files too, not just a failed one.
    EXPECT_TRUE(fs::is_empty(Folder / "tmp"));
}

TEST_F(ExportTest, CoordinateSystemsGiveTheirBasis) {
    // Up and Back together fix the handedness when X points right. For the right-handed rows Up x
    // Back is +X, as (0,0,1) x (0,-1,0) = (1,0,0); for the left-handed rows it is -X, as (0,0,1) x
    // (0,1,0) = (-1,0,0). The two Z-up systems therefore differ only in the sign of Back.
    struct {
        int32_t Option;
        float Up[3];
        float Back[3];
    } const Cases[] = {
        {OptionToolCoordinates, {0, 0, 1}, {0, -1, 0}},
        {OptionRightHandedZUp, {0, 0, 1}, {0, -1, 0}},
        {OptionLeftHandedYUp, {0, 1, 0}, {0, 0, -1}},
        {OptionLeftHandedZUp, {0, 0, 1}, {0, 1, 0}},
    };
    for (const auto& Case : Cases) {
        // Each case starts from a freshly loaded scene, not from one that an earlier case has
        // already exported.
        Load(Fixtures / "rigged_character.scene.json");
        // The callback captures nothing, so it can only reach the option through a variable with
        // static storage. A static is initialised just once, which is why the value is assigned
        // separately on each pass.
        static int32_t Option;
        Option = Case.Option;
        StoreFileSettings([](kovalt_requester* File) {
            SelectOption(FindRequesterSetting(File, SettingCoordinateSystem), Option);
        });
        fs::path Output = Folder / "basis.kv2";
        ASSERT_TRUE(Export(Output));
        kovalt2::file_info* Info = ReadBack(Output);
        ASSERT_NE(Info, nullptr);
        for (int Axis = 0; Axis < 3; ++Axis) {
            EXPECT_FLOAT_EQ(Info->ArtToolInfo->UpVector[Axis], Case.Up[Axis]) << Case.Option;
            EXPECT_FLOAT_EQ(Info->ArtToolInfo->BackVector[Axis], Case.Back[Axis]) << Case.Option;
        }
        // Changing the basis has to convert local transforms, inverse world matrices and model
        // placements alike; if one were left in the old basis, the products would no longer be the
        // identity.
        ExpectConsistentModels(*Info);
    }

    // Right-handed, Y up without rescaling keeps the tool's basis as recorded; with rescaling
    // to meters it converts, and positions shrink by the tool's 100 units per meter.
    Load(Fixtures / "rigged_character.scene.json");
    StoreFileSettings([](kovalt_requester* File) {
        SelectOption(FindRequesterSetting(File, SettingCoordinateSystem), OptionRightHandedYUp);
    });
    ASSERT_TRUE(Export(Folder / "kept.kv2"));
    kovalt2::file_info* Kept = ReadBack(Folder / "kept.kv2");
    EXPECT_FLOAT_EQ(Kept->ArtToolInfo->UpVector[2], 1);

    Load(Fixtures / "rigged_character.scene.json");
    StoreFileSettings([](kovalt_requester* File) {
        SelectOption(FindRequesterSetting(File, SettingCoordinateSystem), OptionRightHandedYUp);
        // Same coordinate system as the export above; the rescale setting and its target of one
        // unit per meter are the only difference.
        SetSettingInteger(FindRequesterSetting(File, SettingRescaleScene), 1);
        SetSettingReal(FindRequesterSetting(File, SettingUnitsPerMeter), 1);
    });
    ASSERT_TRUE(Export(Folder / "meters.kv2"));
    kovalt2::file_info* Meters = ReadBack(Folder / "meters.kv2");
    EXPECT_FLOAT_EQ(Meters->ArtToolInfo->UpVector[1], 1);
    EXPECT_FLOAT_EQ(Meters->ArtToolInfo->UnitsPerMeter, 1);
    ExpectConsistentModels(*Meters);
    for (int32_t Index = 0; Index < Meters->SkeletonCount; ++Index) {
        const kovalt2::skeleton& Skeleton = *Meters->Skeletons[Index];
        for (int32_t Bone = 0; Bone < Skeleton.BoneCount; ++Bone) {
            if (std::string(Skeleton.Bones[Bone].Name) == "Spine") {
                // 5 units above Hips along Z become 0.05 m along Y.
                EXPECT_NEAR(Skeleton.Bones[Bone].Transform.Position[1], 0.05f, 1e-6);
            }
        }
    }
}

TEST_F(ExportTest, UnwritableOutputFailsAndKeepsThePreviousFile) {
    Load(Fixtures / "rigged_character.scene.json");
    fs::path Output = Folder / "kept.kv2";
    { std::ofstream(Output) << "previous export"; }
    // Without write permission on the folder, entries in it cannot be created, renamed or removed,
    // but the old file can still be read. That file keeps its own write permission, so an export
    // that overwrote it in place would still succeed. The tmp folder below has its own permissions
    // and stays writable.
    fs::permissions(Folder, fs::perms::owner_read | fs::perms::owner_exec);
    testing::internal::CaptureStderr();
    bool Written = Export(Output);
    std::string Printed = testing::internal::GetCapturedStderr();
    // Permissions are restored before any check, so that the file can be examined and TearDown can
    // delete the folder whatever the outcome.
    fs::permissions(Folder, fs::perms::owner_all);
    if (geteuid() != 0) { // root writes anywhere; the check needs an ordinary user
        EXPECT_FALSE(Written);
        EXPECT_EQ(ReadBytes(Output), (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's',
                                                           ' ', 'e', 'x', 'p', 'o', 'r', 't'}));
    }
    // The last stage says how the write went.
    EXPECT_NE(Printed.find(Written ? "Export Complete" : "Export Aborted"), std::string::npos);

    // A folder that does not exist at all fails for every user.
    testing::internal::CaptureStderr();
    // The folder "missing" is not created by the test, so there is no place for the output,
    // whatever rights the user has.
    EXPECT_FALSE(Export(Folder / "missing" / "out.kv2"));
    Printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(Printed.find("Export Aborted"), std::string::npos);
    EXPECT_EQ(Printed.find("Export Complete"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(Folder / "tmp"));
}

namespace {

// A geometry object of a broken plug-in: turning it into triangles throws.
class ThrowingObject : public GeomObject {
public:
    ThrowingObject() : GeomObject(Class_ID(0x7A7A, 0x7A7A)) {}
    // Answering yes for the triangle type invites the exporter to ask for the conversion, which is
    // where the exception is thrown.
    int CanConvertToType(Class_ID Id) override { return Id == TriObjectClassID(); }
    Object* ConvertToType(TimeValue, Class_ID) override {
        throw std::runtime_error("a broken plug-in object");
    }
};

// A pid that no longer lives: a child that has exited and been reaped.
int DeadPid() {
    pid_t Child = fork();
    if (Child == 0) {
        // _exit ends the child at once, without running exit handlers or flushing buffers copied
        // from the test process, which could otherwise print its output twice.
        _exit(0);
    }
    // Until it is waited for, an exited child remains as a zombie and its pid still counts as
    // existing.
    waitpid(Child, nullptr, 0);
    return int(Child);
}

} // namespace

// An exception during the export discards its temporary folder and part files, reports the
// failure and keeps the previous file.
TEST_F(ExportTest, ExceptionDuringTheExportLeavesNothingBehind) {
    Load(Fixtures / "rigged_character.scene.json");
    INode* Broken = Scene->CreateNode("broken");
    // The broken node joins an otherwise good scene, so the failure comes from this one object.
    Broken->SetObjectRef(Scene->Create<ThrowingObject>());
    fs::path Output = Folder / "kept.kv2";
    { std::ofstream(Output) << "previous export"; }
    testing::internal::CaptureStderr();
    // The exception must not escape from export_scene: it has to be caught inside and turned into
    // a false result.
    EXPECT_FALSE(Export(Output));
    std::string Printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(Printed.find("unexpected fatal error"), std::string::npos) << Printed;
    EXPECT_TRUE(fs::is_empty(Folder / "tmp"));
    // "previous export" is 8 + 1 + 6 = 15 characters, so an emptied or partly written file would
    // show up as a different size.
    EXPECT_EQ(ReadBytes(Output).size(), 15u);
}

// Temporary folders of runs that died are removed by the next export; those of live runs,
// and folders that are not ours by name, stay.
TEST_F(ExportTest, DeadRunsTemporaryFoldersAreRemoved) {
    Load(Fixtures / "rigged_character.scene.json");
    const std::string DeadRun = "KovaltExport." + std::to_string(DeadPid()) + ".Ab12Cd";
    // The parent process is alive while this test runs, which makes its pid a live one that
    // differs from the exporting process's own.
    const std::string LiveRun = "KovaltExport." + std::to_string(getppid()) + ".Ab12Cd";
    const char* const Unknown = "KovaltExport.Ab12Cd"; // no pid: cannot be told apart
    for (const std::string& Name : {DeadRun, LiveRun, std::string(Unknown)}) {
        fs::create_directories(Folder / "tmp" / Name);
        // Each folder gets a file, so removing the dead run's folder means deleting its contents
        // as well.
        std::ofstream(Folder / "tmp" / Name / "part_0_0.utf") << "part";
    }
    std::ofstream(Folder / "outside") << "kept";
    // The link sits in the folder to be removed but points outside tmp. Cleaning up has to delete
    // the link itself and not follow it to its target, which is checked at the end.
    fs::create_symlink(Folder / "outside", Folder / "tmp" / DeadRun / "link");
    EXPECT_TRUE(Export(Folder / "out.kv2"));
    EXPECT_FALSE(fs::exists(Folder / "tmp" / DeadRun));
    EXPECT_TRUE(fs::exists(Folder / "tmp" / LiveRun / "part_0_0.utf"));
    EXPECT_TRUE(fs::exists(Folder / "tmp" / Unknown / "part_0_0.utf"));
    EXPECT_TRUE(fs::exists(Folder / "outside"));
}

// Skinned characters nobody here made: their skeletons keep parents first and inverse world
// matrices that undo the bones' world transforms, and every mesh a model binds is bound to
// bones of that model's skeleton.
TEST_F(ExportTest, ImportedCharactersExportConsistentSkeletons) {
    const char* const Files[] = {"X/anim_test.x", "SMD/WusonSMD.smd", "FBX/huesitos.fbx",
                                 "FBX/animation_with_skeleton.fbx", "X/BCN_Epileptic.X"};
    for (const char* File : Files) {
        fs::path Source = fs::path("/usr/share/assimp/models") / File;
        // The sample models have to be installed on the machine; a missing one fails the test
        // instead of skipping it.
        ASSERT_TRUE(fs::exists(Source)) << Source;
        ImportReport Report;
        std::string Error;
        Scene = ImportSceneFile(Source.string(), &Report, &Error);
        ASSERT_TRUE(Scene) << Error;
        // These scenes come from the importer and not through Load, so they have to be made
        // current here.
        Scene->MakeCurrent();
        fs::path Output = Folder / "imported.kv2";
        ASSERT_TRUE(Export(Output)) << File;
        kovalt2::file_info* Info = ReadBack(Output);
        ASSERT_NE(Info, nullptr) << File;
        int32_t Bones = 0, BoundMeshes = 0;
        for (int32_t Index = 0; Index < Info->ModelCount; ++Index) {
            const kovalt2::model& Model = *Info->Models[Index];
            // Bindings are counted before models without a skeleton are skipped, so that meshes
            // bound to those models enter the total too.
            BoundMeshes += Model.MeshBindingCount;
            if (!Model.Skeleton) {
                continue;
            }
            ExpectConsistentSkeleton(*Model.Skeleton, &Model.InitialPlacement);
            Bones += Model.Skeleton->BoneCount;
            std::set<std::string> Names;
            for (int32_t Bone = 0; Bone < Model.Skeleton->BoneCount; ++Bone) {
                // Meshes refer to bones by name and not by index, so the names of this model's
                // skeleton are gathered for the lookup below. A bone found only in another model's
                // skeleton counts as a failure.
                Names.insert(Model.Skeleton->Bones[Bone].Name);
            }
            for (int32_t Binding = 0; Binding < Model.MeshBindingCount; ++Binding) {
                const kovalt2::mesh& Mesh = *Model.MeshBindings[Binding].Mesh;
                for (int32_t Bone = 0; Bone < Mesh.BoneBindingCount; ++Bone) {
                    EXPECT_TRUE(Names.count(Mesh.BoneBindings[Bone].BoneName))
                        << File << ": " << Mesh.Name << " " << Mesh.BoneBindings[Bone].BoneName;
                }
            }
        }
        // Keeps the loops above from passing on nothing: an export without skeletons would run no
        // bone check at all.
        EXPECT_GT(Bones, 1) << File;
        // The number of bindings over all models has to match the number of meshes, so a mesh left
        // unbound, with no other bound twice, fails here.
        EXPECT_EQ(BoundMeshes, Info->MeshCount) << File;
    }
}

TEST_F(ExportTest, FileSettingsFormatEverySectionButTheTextureSection) {
    Load(Fixtures / "rigged_character.scene.json");
    StoreFileSettings([](kovalt_requester* File) {
        SelectOption(FindRequesterSetting(File, SettingFileCompression), OptionPakko0Compression);
        SetSettingInteger(FindRequesterSetting(File, SettingObjectAlignment), 16);
        SetSettingInteger(FindRequesterSetting(File, SettingVertexObjectAlignment), 64);
    });
    fs::path Output = Folder / "pakko0.kv2";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Export(Output));
    std::string Printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(Printed.find("Pakko 0 compression is obsolete: Pakko 0 compression is now obsolete"),
              std::string::npos);
    ASSERT_NE(ReadBack(Output), nullptr);
    // The section headers are taken from Read, which the ReadBack call just above has set; the
    // file info does not serve here.
    const std::vector<kovalt2::LoadedSection>& Sections = Read->Sections();
    ASSERT_EQ(Sections.size(), 8u);
    for (size_t Index = 0; Index < Sections.size(); ++Index) {
        const kovalt2::SectionHeader& Header = Sections[Index].header;
        // Section 5 ignores the file settings: it stays uncompressed with an alignment of 4. The
        // others use the chosen compression, with 64 from the vertex setting for sections 1 and 3
        // and 16 from the object setting for the rest, so section 0 expects 16 and section 3
        // expects 64.
        if (Index == 5) {
            EXPECT_EQ(Header.compression, 0u);
            EXPECT_EQ(Header.alignment, 4u);
        } else {
            EXPECT_EQ(Header.compression, 1u) << Index;
            EXPECT_EQ(Header.alignment, Index == 1 || Index == 3 ? 64u : 16u) << Index;
        }
    }
}

TEST(ExporterClassTest, DescribesItselfToTheHost) {
    ClassDesc* Descriptor = GetKovaltExporterClassDesc();
    EXPECT_STREQ(Descriptor->ClassName(), "Kovalt Exporter");
    EXPECT_EQ(Descriptor->SuperClassID(), SCENE_EXPORT_CLASS_ID);
    EXPECT_EQ(Descriptor->ClassID(), Class_ID(0x528B00F8, 0x2EC43296));
    // Create returns an untyped pointer to a new exporter, which the test owns and deletes through
    // SceneExport.
    std::unique_ptr<SceneExport> Exporter(static_cast<SceneExport*>(Descriptor->Create(FALSE)));
    EXPECT_EQ(Exporter->ExtCount(), 1);
    EXPECT_STREQ(Exporter->Ext(0), "kv2");
    // One extension means that index 0 is the only valid one; the next index gives null and not an
    // empty string.
    EXPECT_EQ(Exporter->Ext(1), nullptr);
    EXPECT_EQ(Exporter->Version(), 200u);
    EXPECT_TRUE(Exporter->SupportsOptions(0, SCENE_EXPORT_SELECTED));
    EXPECT_FALSE(Exporter->SupportsOptions(0, 2));
    EXPECT_EQ(GetKovaltMarkerClassDesc()->ClassID(), Class_ID(0x3A22708B, 0x2DB14ACC));
}

TEST(TextureSizeTest, PowersOfTwoMaximumsAndMipLevels) {
    // Forcing rounds to the nearest power of two, with the midpoint going up: 192 lies halfway
    // between 128 and 256 and gives 256, while 191 gives 128. The maximum applies with or without
    // forcing, so an unforced 5000 becomes 4096 while an unforced 300 stays. A size of 0 still
    // gives a side of 1.
    struct {
        int32_t Size;
        bool Force;
        int32_t Maximum, Side;
    } const Sides[] = {{300, true, 256, 256},    {200, true, 256, 256},   {192, true, 4096, 256},
                       {191, true, 4096, 128},   {300, false, 4096, 300}, {0, true, 256, 1},
                       {5000, false, 4096, 4096}};
    for (const auto& Case : Sides) {
        EXPECT_EQ(TextureTargetSide(Case.Size, Case.Force, Case.Maximum), Case.Side) << Case.Size;
    }
    // Halving 256 down to 1 gives 256, 128, 64, 32, 16, 8, 4, 2, 1, which is nine levels.
    EXPECT_EQ(TextureMipLevelCount(256, 256, 1, 1), 9);
    // The chain stops as soon as one side reaches its minimum: widths 256, 128, 64 and 32 make
    // four levels, although the height is only down to 8.
    EXPECT_EQ(TextureMipLevelCount(256, 64, 32, 1), 4);
    // A texture already smaller than the minimum still has its one full-size level.
    EXPECT_EQ(TextureMipLevelCount(16, 16, 32, 32), 1);
}

TEST_F(ExportTest, ExampleSceneTexturesCarryPixels) {
    Load(fs::path(KOVALT_SOURCE_DIR) / "examples/example.scene.json");
    fs::path Output = Folder / "example.kv2";
    ASSERT_TRUE(Export(Output));
    kovalt2::file_info* Info = ReadBack(Output);
    ASSERT_NE(Info, nullptr);
    ASSERT_GE(Info->TextureCount, 3);
    int WithPixels = 0;
    for (int32_t Index = 0; Index < Info->TextureCount; ++Index) {
        const kovalt2::texture& Texture = *Info->Textures[Index];
        ASSERT_NE(Texture.FromFileName, nullptr);
        // A texture may be listed with its file name but no image; it is passed over here, and the
        // count at the end makes sure that enough others have pixels.
        if (Texture.ImageCount == 0) {
            continue;
        }
        ++WithPixels;
        EXPECT_GT(Texture.Width, 0) << Texture.FromFileName;
        // A power of two shares no bit with the number below it: 256 & 255 is 0, while 300 & 299
        // is 296. Zero would pass this test as well, hence the check above that the width is
        // positive.
        EXPECT_EQ(Texture.Width & (Texture.Width - 1), 0) << Texture.FromFileName;
        EXPECT_LE(Texture.Width, 256);
        // Ends the test on a mismatch, because the next line reads the first level and needs it to
        // exist.
        ASSERT_EQ(Texture.Images[0].MIPLevelCount, 1);
        EXPECT_GT(Texture.Images[0].MIPLevels[0].PixelCount, 0);
    }
    EXPECT_GE(WithPixels, 3); // three bitmaps and a procedural checker
}

} // namespace
