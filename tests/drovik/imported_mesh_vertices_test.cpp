// Real models through the importer and the MDB exporter: smooth meshes stay smooth, so the
// file holds one vertex per distinct corner of the source, not three per triangle.
#include "drovik/Drov_Progress.h"
#include "drovik/Drovik.h"
#include "drovik/MDB_Reader.h"

#include "drovik_test_util.h"

#include "host/scene/scene_import.h"
#include "host/sdk/max.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {
using namespace drovik_test;
namespace fs = std::filesystem;

struct Model {
    const char* file;
    std::size_t triangles;
    std::size_t vertices; // the source's distinct (position, normal, UV) corners
};

class ImportedMeshVertices : public ::testing::TestWithParam<Model> {};

// Works as a round trip: import, tag, export to a scratch folder, read the MDB back and count. The
// box shows the sum: 12 triangles have 36 face corners, but each of its 6 sides shares 4 corners
// between two triangles, so 24 vertices are expected.
TEST_P(ImportedMeshVertices, OneMdbVertexPerDistinctCorner) {
    const Model& m = GetParam();
    fs::path input = fs::path("/usr/share/assimp/models") / m.file;
    ScratchDir dir("imported");
    ImportReport report;
    std::string error;
    auto scene = ImportSceneFile(input.string(), &report, &error, dir.path.string());
    ASSERT_TRUE(scene) << error;
    scene->MakeCurrent();
    scene->filePath = (dir / "model.scene.json").string();
    // Imported nodes carry no tags, so the export would have no kind to route them by. Nodes whose
    // object is not a TriObject are left untagged.
    for (INode* node : scene->Nodes())
        if (node->GetObjectRef() && node->GetObjectRef()->ClassID() == TriObjectClassID())
            node->SetUserPropBuffer("type = rigid");
    // The working directory and the default progress sink belong to the whole process. Both are
    // put back before the first assertion on the result, because a failing ASSERT returns at once
    // and would leave later tests with the changed state.
    fs::path previous = fs::current_path();
    fs::current_path(dir.path);
    auto progress = Drov_ProgressDialog::SetDefaultSink([](int, const std::string&) {});
    Drovik exporter;
    int result = exporter.DoExport((dir / "model.mdb").c_str(), &scene->GetExpInterface(),
                                   &scene->GetInterface(), TRUE, 0);
    Drov_ProgressDialog::SetDefaultSink(progress);
    fs::current_path(previous);
    ASSERT_EQ(result, 1);
    MDBReadFile file;
    ASSERT_TRUE(MDB_ReadFile((dir / "model.mdb").string(), file));
    ASSERT_TRUE(file.Sound()) << file.problems.front();
    std::size_t vertices = 0, faces = 0;
    for (const MDBReadPacket& p : file.packets) {
        vertices += p.mesh.vertices.size();
        faces += p.mesh.faces.size();
    }
    EXPECT_EQ(faces, m.triangles);
    EXPECT_EQ(vertices, m.vertices); // with every face in group 0: 3 x triangles
}

// The stem names the case, giving "sphere" and "BoxTextured". GoogleTest accepts only letters,
// digits and underscores here, and two models with the same stem would clash.
INSTANTIATE_TEST_SUITE_P(
    AssimpTestModels, ImportedMeshVertices,
    ::testing::Values(Model{"Collada/sphere.dae", 760, 401},
                      Model{"glTF2/BoxTextured-glTF/BoxTextured.gltf", 12, 24}),
    [](const auto& info) { return fs::path(info.param.file).stem().string(); });
} // namespace
