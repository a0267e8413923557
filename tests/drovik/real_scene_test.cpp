// Exports of real scene files that nobody here wrote (the assimp-testmodels package),
// imported through the host and tagged for the exporter.
#include "drovik/Drov_Progress.h"
#include "drovik/Drovik.h"
#include "drovik/MDB_Reader.h"

#include "drovik_test_util.h"
#include "skeleton_file.h"

#include "host/scene/scene_import.h"
#include "host/sdk/inode.h"
#include "host/sdk/modifier.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <vector>

namespace {

using namespace drovik_test;
namespace fs = std::filesystem;

const fs::path kModels = "/usr/share/assimp/models";

// Names are collected in pre-order, a node before its children, so names[0] is the starting node.
// WriteSkeletonFile chains the bones in this order, so branches of the node tree become one line
// of parents in the file.
void CollectNames(INode* node, std::vector<std::string>& names) {
    names.push_back(node->GetName());
    for (int i = 0; i < node->NumberOfChildren(); ++i)
        CollectNames(node->GetChildNode(i), names);
}

// The topmost ancestor of node below the scene root.
INode* TopBelowRoot(INode* node) {
    // The climb stops one step below the scene root. A node that is already there, or that has no
    // parent, is returned as it is; node must not be null.
    while (node->GetParentNode() && !node->GetParentNode()->IsRootNode())
        node = node->GetParentNode();
    return node;
}

struct Case {
    // The path is relative to kModels.
    const char* file;
    std::vector<const char*> skinned; // the nodes carrying the skins
    // The sum over the packets of all skinned nodes, not the count of one mesh.
    int triangles;
    // The top of the skeleton's bones when the skins' root (their topmost ancestor below the
    // scene root, which names the skeleton) holds meshes too.
    const char* topBone = nullptr;
};

class RealSceneExport : public ::testing::TestWithParam<Case> {};

TEST_P(RealSceneExport, SkinnedCharacterExportsAndVerifies) {
    const Case& c = GetParam();
    fs::path input = kModels / c.file;
    // The models come from a separate package, so a machine without them skips the case and does
    // not fail it.
    if (!fs::exists(input))
        GTEST_SKIP() << input << " is not installed (package assimp-testmodels)";
    ScratchDir dir("real");
    fs::path previous = fs::current_path();
    // DoExport gets the bare name "character.mdb", so the working folder decides where the file
    // and its log land.
    fs::current_path(dir.path);
    // The call returns the sink it replaces, which is kept so that it can be put back after the
    // export.
    auto progress = Drov_ProgressDialog::SetDefaultSink([](int, const std::string&) {});

    ImportReport report;
    std::string error;
    std::unique_ptr<Scene> scene = ImportSceneFile(input, &report, &error);
    ASSERT_TRUE(scene) << error;
    scene->MakeCurrent();
    // The document is given a path in the scratch folder, where rig.kv2 is written too, because
    // the tag "skelfile = rig" names the skeleton without a folder.
    scene->filePath = (dir.path / "character.scene.json").string();
    INode* root = nullptr;
    for (const char* name : c.skinned) {
        INode* body = scene->FindNode(name);
        ASSERT_NE(body, nullptr) << name;
        body->SetUserPropBuffer("type = skin\nskelfile = rig");
        // Both casts are unchecked: each listed node must carry a derived object whose modifier 0
        // is the skin. Another modifier in that place shows up as a null interface in the
        // assertion below.
        auto* derived = static_cast<DerivedObject*>(body->GetObjectRef());
        auto* skin = static_cast<ISkin*>(derived->GetModifier(0)->GetInterface(I_SKIN));
        ASSERT_NE(skin, nullptr) << name;
        // Only one skeleton is written, so the skins of a case must share one topmost ancestor. On
        // the first pass root is still null and the check passes.
        INode* top = TopBelowRoot(skin->GetBone(0));
        EXPECT_TRUE(root == nullptr || root == top) << name;
        root = top;
    }
    // The reference skeleton, named by that root: every node below it or below the top bone.
    std::vector<std::string> bones;
    // With a topBone the skeleton keeps the root's name, but its bones start lower. For
    // BCN_Epileptic the list begins at B_Root_Pelvis_L, which leaves the nodes outside that branch
    // out of the bone count.
    CollectNames(c.topBone ? scene->FindNode(c.topBone) : root, bones);
    ASSERT_TRUE(WriteSkeletonFile((dir.path / "rig.kv2").string(), {{root->GetName(), bones}}));

    BoxRecorder boxes;
    Drovik exporter;
    int result = exporter.DoExport("character.mdb", &scene->GetExpInterface(),
                                   &scene->GetInterface(), TRUE, 0);
    // The sink and the working folder belong to the whole process. They are restored before the
    // result is asserted, since a failed ASSERT leaves the test at once and later cases would
    // inherit them.
    Drov_ProgressDialog::SetDefaultSink(progress);
    fs::current_path(previous);
    ASSERT_EQ(result, 1) << (boxes.boxes.empty() ? "" : boxes.boxes.front());

    MDBReadFile file;
    ASSERT_TRUE(MDB_ReadFile(dir.path / "character.mdb", file));
    ASSERT_TRUE(file.Sound()) << file.problems.front();
    // Each skinned node must give one packet and nothing else may add one, so three names mean
    // three packets.
    ASSERT_EQ(file.packets.size(), c.skinned.size());
    int faces = 0;
    for (const MDBReadPacket& packet : file.packets) {
        ASSERT_EQ(packet.type, "SKIN");
        EXPECT_EQ(packet.skeletonName, root->GetName());
        faces += static_cast<int>(packet.mesh.faces.size());
        for (const MDBVertex& vertex : packet.mesh.vertices) {
            float sum =
                vertex.weights[0] + vertex.weights[1] + vertex.weights[2] + vertex.weights[3];
            ASSERT_NEAR(sum, 1.0f, 1e-4f);
            // The count is stored as a float and must be 4 even for a vertex with fewer
            // influences. All four slots must therefore hold a usable index, which the loop below
            // checks.
            ASSERT_EQ(vertex.boneCount, 4.0f);
            float length = std::sqrt(vertex.normal[0] * vertex.normal[0] +
                                     vertex.normal[1] * vertex.normal[1] +
                                     vertex.normal[2] * vertex.normal[2]);
            ASSERT_NEAR(length, 1.0f, 1e-3f);
            // Indices start at 0, so with 54 bones the highest one allowed is 53.
            for (int b = 0; b < 4; ++b)
                ASSERT_LT(vertex.boneIndices[b], bones.size());
        }
    }
    EXPECT_EQ(faces, c.triangles);
    EXPECT_NE(ReadText(dir.path / "character.mdb.log").find("Skeleton Name:  "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    AssimpTestModels, RealSceneExport,
    ::testing::Values(Case{"X/anim_test.x", {"pCylinder1"}, 840},
                      Case{"SMD/WusonSMD.smd", {"<SMD_root>"}, 3732},
                      // three meshes on one skeleton of 54 bones, the most a skin may refer to
                      Case{
                          "X/BCN_Epileptic.X", {"Torso", "Head", "Legs"}, 5126, "B_Root_Pelvis_L"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique. "X/anim_test.x" becomes "anim_test"; two files with the same stem would clash.
        std::string name = fs::path(info.param.file).stem().string();
        // The cast to unsigned char is needed because isalnum is undefined for negative values.
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

} // namespace
