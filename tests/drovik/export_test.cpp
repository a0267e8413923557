/*
 * Runs whole exports through Drovik::DoExport and reads the results back with MDB_ReadFile,
 * checking packets, log text, message boxes and files left on disk. The ExportTest fixture
 * supplies the scene, a scratch working directory and recorders for boxes and progress stages.
 * Failures normally show up as a return value plus a recorded box, not as an exception. The last
 * two tests go below DoExport and drive AutoMesh and Drov_EnumProc directly, where the exceptions
 * themselves can be caught.
 */
#include "drovik/AutoMesh.h"
#include "drovik/Drov_EnumProc.h"
#include "drovik/Drov_Exceptions.h"
#include "drovik/Drov_Progress.h"
#include "drovik/Drovik.h"
#include "drovik/MDB_Reader.h"

#include "drovik_test_util.h"
#include "skeleton_file.h"
#include "test_scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace drovik_test;

// Runs exports in a scratch folder with the boxes and the progress lines recorded.
class ExportTest : public ::testing::Test {
protected:
    ExportTest() : dir("export"), previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir.path);
        previousSink =
            Drov_ProgressDialog::SetDefaultSink([this](int line, const std::string& text) {
                if (line == 1)
                    stages.push_back(text);
            });
        // Places the scene document in the scratch folder by name alone; no such file is created.
        scene.filePath = (dir.path / "hero.scene.json").string();
    }
    ~ExportTest() override {
        Drov_ProgressDialog::SetDefaultSink(previousSink);
        std::filesystem::current_path(previous);
    }

    // Returns 1 for a written file, 0 for a failure or nothing to export, and 2 for a cancel. With
    // suppress left at TRUE the host's export options are not consulted, so tests that set them
    // pass FALSE. Each call uses a new Drovik, so switches do not carry over from one export to
    // the next.
    int Export(const std::string& output, BOOL suppress = TRUE, DWORD options = 0) {
        Drovik exporter;
        return exporter.DoExport(output.c_str(), &scene.GetExpInterface(), &scene.GetInterface(),
                                 suppress, options);
    }

    // Files in the scratch folder other than the scene's own inputs.
    std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before tests compare
        // them with fixed lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    // ASSERT macros return from the enclosing function without a value, so this helper has to be
    // void.
    void BuildCharacter() { ASSERT_TRUE(AddCharacter(scene, (dir.path / "hero.kv2").string())); }

    ScratchDir dir;
    std::filesystem::path previous;
    Drov_ProgressDialog::Sink previousSink;
    std::vector<std::string> stages;
    BoxRecorder boxes;
    Scene scene;
};

std::vector<std::string> Types(const MDBReadFile& file) {
    std::vector<std::string> types;
    for (const MDBReadPacket& packet : file.packets)
        types.push_back(packet.type);
    return types;
}

TEST_F(ExportTest, SceneWithoutExportedTypesCreatesNothing) {
    AddMeshNode(scene, "tile01", Quad(), "type = tile");
    AddMeshNode(scene, "plain", Quad(), "");
    EXPECT_EQ(Export("out.mdb"), 0);
    // The count in the message is 1 because "tile" is a type tag, though not an exported one,
    // while the second node has no tag.
    EXPECT_EQ(boxes.boxes,
              std::vector<std::string>{
                  "Drovik Error|Did find anything for export. Did not create file.\n1 node "
                  "carries a type tag, but none gave anything to export (the export options "
                  "may leave their kinds out)."});
    EXPECT_FALSE(std::filesystem::exists("out.mdb"));
    EXPECT_FALSE(std::filesystem::exists("out.mdb.log"));
}

TEST_F(ExportTest, CharacterExportWritesEveryKindInStageOrder) {
    BuildCharacter();
    // The box list is empty on success, so the extra text guards its access to the first element.
    ASSERT_EQ(Export("out.mdb"), 1) << (boxes.boxes.empty() ? "" : boxes.boxes[0]);
    EXPECT_TRUE(boxes.boxes.empty());

    MDBReadFile file;
    ASSERT_TRUE(MDB_ReadFile("out.mdb", file));
    ASSERT_TRUE(file.Sound()) << file.problems.front();
    // The checks below address packets by position and depend on this order.
    EXPECT_EQ(Types(file), (std::vector<std::string>{"RIGD", "SKIN", "HOOK", "HAIR", "HELM", "WALK",
                                                     "COL2", "COLS"}));
    const MDBReadPacket& rigid = file.packets[0];
    EXPECT_EQ(rigid.name, "crate");
    EXPECT_EQ(rigid.mesh.flags, 1u);
    const MDBReadPacket& skin = file.packets[1];
    EXPECT_EQ(skin.skeletonName, "Hero");
    EXPECT_EQ(skin.mesh.material.diffuseMap, "hero_d");
    EXPECT_EQ(skin.mesh.material.normalMap, "hero_n");
    EXPECT_EQ(skin.mesh.vertices.size(), 4u);
    EXPECT_EQ(skin.mesh.vertices[2].boneIndices[1], 1);
    const MDBReadPacket& hook = file.packets[2];
    EXPECT_FLOAT_EQ(hook.position[0], 1.0f);
    EXPECT_FLOAT_EQ(hook.position[2], 0.5f);
    EXPECT_FLOAT_EQ(hook.right[0], 1.0f);
    EXPECT_FLOAT_EQ(hook.heading[1], 1.0f);
    EXPECT_FLOAT_EQ(hook.up[2], 1.0f);
    EXPECT_EQ(file.packets[3].flags, 0u); // hair without "flag"
    EXPECT_EQ(file.packets[4].flags, 3u);
    EXPECT_EQ(file.packets[5].mesh.faceFlags, (std::vector<uint32_t>{9, 9}));
    ASSERT_EQ(file.packets[7].spheres.size(), 1u);
    EXPECT_EQ(file.packets[7].spheres[0].boneIndex, 1);
    EXPECT_FLOAT_EQ(file.packets[7].spheres[0].radius, 0.12f);

    // The scene now holds lower-case tags.
    MSTR props;
    scene.FindNode("body")->GetUserPropBuffer(props);
    EXPECT_EQ(props.str(), "type = skin\nskelfile = hero");

    std::string log = ReadText("out.mdb.log");
    // rfind with position 0 is a prefix test: the log must begin with "# ".
    EXPECT_EQ(log.rfind("# ", 0), 0u);
    EXPECT_NE(log.find("out.mdb.log \n"), std::string::npos);
    EXPECT_NE(log.find("Name:  crate (rigid)\n"), std::string::npos);
    EXPECT_NE(log.find("     Flag: Alpha Test Flag Set\n"), std::string::npos);
    EXPECT_NE(log.find("Hook Attachment Name: hand_r\n"), std::string::npos);
    EXPECT_NE(log.find("\tNumber of Spheres: 1 \n\t\tSphere: 0, Bone Index: 1, Radius: 0.120000\n"),
              std::string::npos);
    EXPECT_EQ(stages.front(), "Enumerating scene");
    EXPECT_EQ(stages.back(), "Writing MDB");
    // Nothing but the output, its log and the inputs is left behind.
    EXPECT_EQ(FilesIn(dir.path),
              (std::vector<std::string>{"hero.kv2", "out.mdb", "out.mdb.log", "skel.log"}));
    // The sphere list is shared by the process, so an export has to leave it empty or the next one
    // would write these spheres again.
    EXPECT_EQ(AutoMesh::GetSphereList().GetCount(), 0);
}

TEST_F(ExportTest, PromptedOptionsComeFromTheHost) {
    BuildCharacter();
    Interface& ip = scene.GetInterface();
    ip.SetExportOption("skins", FALSE);
    ip.SetExportOption("log", FALSE);
    ASSERT_EQ(Export("out.mdb", FALSE), 1);
    MDBReadFile file;
    ASSERT_TRUE(MDB_ReadFile("out.mdb", file));
    // COLS disappears along with SKIN: the sphere list is filled while skinned meshes are built,
    // so without them there is nothing to write.
    EXPECT_EQ(Types(file),
              (std::vector<std::string>{"RIGD", "HOOK", "HAIR", "HELM", "WALK", "COL2"}));
    EXPECT_FALSE(std::filesystem::exists("out.mdb.log"));

    // Options stay set on the host interface, so skins and log are still off for this second
    // export.
    ip.SetExportOption("cancel", TRUE);
    EXPECT_EQ(Export("cancelled.mdb", FALSE), 2);
    EXPECT_EQ(boxes.boxes.back(), "Drovik Error|Drovik Cancelled");
    EXPECT_FALSE(std::filesystem::exists("cancelled.mdb"));
}

TEST_F(ExportTest, PacketsFollowEnumerationThenSubMeshOrder) {
    MeshSpec twoMaterials = Quad();
    twoMaterials.materialIds = {1, 0};
    INode* first = AddMeshNode(scene, "first", twoMaterials, "type = rigid");
    auto* multi = scene.Create<MultiMtl>();
    multi->SetNumSubMtls(2);
    multi->SetSubMtl(0, AddMaterial(scene, "zero.tga"));
    multi->SetSubMtl(1, AddMaterial(scene, "one.tga"));
    first->SetMtl(multi);
    AddMeshNode(scene, "second", Quad(), "type = rigid");
    ASSERT_EQ(Export("out.mdb"), 1);
    MDBReadFile file;
    ASSERT_TRUE(MDB_ReadFile("out.mdb", file));
    ASSERT_EQ(file.packets.size(), 3u);
    // Sub-meshes come out by material slot, so "zero" leads even though face 0 uses slot 1.
    EXPECT_EQ(file.packets[0].mesh.material.diffuseMap, "zero");
    EXPECT_EQ(file.packets[1].mesh.material.diffuseMap, "one");
    EXPECT_EQ(file.packets[0].name, "first");
    EXPECT_EQ(file.packets[1].name, "first");
    EXPECT_EQ(file.packets[2].name, "second");
}

TEST_F(ExportTest, SelectedOnlyExportsTheSelection) {
    AddMeshNode(scene, "crate", Quad(), "type = rigid");
    INode* floor = AddMeshNode(scene, "floor", Quad(), "type = walk");
    // The unselected crate must be left out although its type is exported by default.
    floor->SetSelected(true);
    ASSERT_EQ(Export("out.mdb", TRUE, SCENE_EXPORT_SELECTED), 1);
    MDBReadFile file;
    ASSERT_TRUE(MDB_ReadFile("out.mdb", file));
    EXPECT_EQ(Types(file), std::vector<std::string>{"WALK"});
}

TEST_F(ExportTest, FailedExportLeavesThePreviousFileAlone) {
    {
        Drov_File old("out.mdb", "wb");
        old.printf("previous export");
    }
    MeshSpec bad = Triangle();
    // The triangle then has no area, and the walk packet refuses it.
    bad.vertices[2] = bad.vertices[1]; // corners 1 and 2 coincide
    AddMeshNode(scene, "crate", Quad(), "type = rigid");
    AddMeshNode(scene, "floor", bad, "type = walk");
    // The crate is sound and precedes the floor, yet one failing node stops the whole export.
    EXPECT_EQ(Export("out.mdb"), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0], "Drovik Exception|Poorly constructed surface mesh\nNode:  floor\n"
                              "\n\nProgrammer Info:\n   WALK_Packet::WALK_Packet\n"
                              "   Drov_MDBPacket_WALK\n   Line: 128");
    EXPECT_EQ(ReadText("out.mdb"), "previous export");
    // The log stays behind after a failure, but no partly written MDB file does.
    EXPECT_EQ(FilesIn(dir.path), (std::vector<std::string>{"out.mdb", "out.mdb.log"}));
}

TEST_F(ExportTest, UnopenableOutputsAreReportedWithPathAndReason) {
    AddMeshNode(scene, "crate", Quad(), "type = rigid");
    // The log is opened before the MDB file, so it is the one named here.
    EXPECT_EQ(Export("missing/out.mdb"), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0], "Drovik Error|Could not open the log file missing/out.mdb.log: "
                              "No such file or directory");
    EXPECT_TRUE(FilesIn(dir.path).empty());

    // With the log off the MDB file itself is the first to fail.
    scene.GetInterface().SetExportOption("log", FALSE);
    // FALSE is needed for the log option to take effect.
    EXPECT_EQ(Export("missing/out.mdb", FALSE), 0);
    EXPECT_EQ(boxes.boxes.back(), "Drovik Error|Could not open the MDB file missing/out.mdb: "
                                  "No such file or directory");
}

TEST_F(ExportTest, MissingHostInterfaceIsReportedBeforeAnyFile) {
    AddMeshNode(scene, "crate", Quad(), "type = rigid");
    Drovik exporter;
    EXPECT_EQ(exporter.DoExport("out.mdb", &scene.GetExpInterface(), nullptr, TRUE, 0), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // Just the start is compared, because programmer details follow the message in the box.
    EXPECT_EQ(boxes.boxes[0].rfind("Drovik Exception|Cant find Interface\n", 0), 0u)
        << boxes.boxes[0];
    EXPECT_TRUE(FilesIn(dir.path).empty());
}

TEST_F(ExportTest, TooManyVertexRecordsForSixteenBitFacesIsRefused) {
    // Unsmoothed separate triangles: every corner is its own record.
    MeshSpec mesh;
    // 21845 triangles would give 65,535 records; one more gives 65,538, beyond the 65,536 values
    // that a 16-bit corner can name.
    const int triangles = 21846; // 65,538 records
    for (int t = 0; t < triangles; ++t) {
        float x = static_cast<float>(t);
        // No vertex is shared between triangles, so nothing can weld and three records per
        // triangle remain.
        mesh.vertices.insert(mesh.vertices.end(),
                             {{x, 0.0f, 0.0f}, {x + 1, 0.0f, 0.0f}, {x, 1.0f, 0.0f}});
        mesh.faces.push_back({3 * t, 3 * t + 1, 3 * t + 2});
        mesh.uvs.insert(mesh.uvs.end(),
                        {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}});
    }
    INode* node = AddMeshNode(scene, "huge", mesh, "type = rigid");
    try {
        AutoMesh built(node, 0, 0);
        FAIL() << "built a sub-mesh of 65,538 records";
    } catch (const DrovikException& e) {
        EXPECT_EQ(e.NodeName(), "huge");
        EXPECT_NE(e.Message().find("65538 vertex records"), std::string::npos) << e.Message();
    }
}

TEST_F(ExportTest, EnumerationRoutesByTypeAndOption) {
    // Both tags are present and "type" decides, so the node lands among the rigid meshes despite
    // its "rhuntype".
    INode* both = AddMeshNode(scene, "both", Quad(), "type = rigid\nrhuntype = skin");
    AddMeshNode(scene, "ground", Quad(), "type = surface");
    AddMeshNode(scene, "skinned", Quad(), "type = skin");
    AddMeshNode(scene, "tile", Quad(), "type = tile");
    Drovik exporter;
    exporter.exportRigid = true; // skins off: the skin node is neither built nor counted
    Drov_EnumProc enumeration(&scene.GetInterface(), &exporter, nullptr);
    scene.GetExpInterface().theScene->EnumTree(&enumeration);
    // Counts "both" and "ground"; the type "surface" goes to the walk meshes. allNodes still lists
    // the four nodes, including those that were not built.
    EXPECT_EQ(enumeration.count, 2);
    ASSERT_EQ(enumeration.rigidMeshes.GetCount(), 1);
    EXPECT_EQ(enumeration.rigidMeshes.Get(0)->GetNode(), both);
    EXPECT_EQ(enumeration.walkMeshes.GetCount(), 1);
    EXPECT_EQ(enumeration.skinMeshes.GetCount(), 0);
    EXPECT_EQ(enumeration.allNodes.GetCount(), 4);

    // A failure inside carries its node; a subclass arrives as the base.
    AddMeshNode(scene, "broken", Triangle(), "type = col2\n");
    // Swapping the mesh for a helper object leaves the tag in place, so the node is still routed
    // to the mesh builder and fails there.
    scene.FindNode("broken")->SetObjectRef(scene.Create<HelperObject>());
    exporter.exportCollisions = true;
    // A second enumeration object starts with empty lists and a zero count.
    Drov_EnumProc again(&scene.GetInterface(), &exporter, nullptr);
    try {
        scene.GetExpInterface().theScene->EnumTree(&again);
        FAIL() << "a helper was built as a mesh";
    } catch (const DrovikException& e) {
        EXPECT_EQ(e.Message(), "Not A TriObject");
        EXPECT_EQ(e.NodeName(), "broken");
    }
    // The interface and the exporter are required at construction; the third argument may be null,
    // as the enumerations above show.
    EXPECT_THROW(Drov_EnumProc(nullptr, &exporter, nullptr), DrovikException);
    EXPECT_THROW(Drov_EnumProc(&scene.GetInterface(), nullptr, nullptr), DrovikException);
}

} // namespace
