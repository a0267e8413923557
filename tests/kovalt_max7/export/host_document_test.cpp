// The walker on scene documents written for the purpose, loaded through the host's loader.

#include "host/scene/scene_document.h"
#include "tests/kovalt_max7/export/host_scene_support.h"

#include <memory>

using namespace kovalt;
using namespace kovalt_test;

namespace {

// Both tests call load() first and build() second. build() names no scene, so the walker meets
// whichever one load() made current, and the lookups below need the graph that build() leaves
// behind.
class host_document_test : public leak_checked_test {
protected:
    void load(const char* Name) {
        std::string Error;
        Document = LoadSceneDocument(
            std::string(KOVALT_SOURCE_DIR) + "/tests/kovalt_max7/export/fixtures/" + Name, &Error);
        ASSERT_NE(Document, nullptr) << Error;
        Document->MakeCurrent();
    }
    // Frees the graph before the context it was built with, and both before the base class's
    // TearDown. Document is a member, so its host nodes outlive the records that point at them.
    void TearDown() override {
        free_tool_node_graph(Graph);
        destroy_max_tool_context(Context);
        leak_checked_test::TearDown();
    }
    void build(bool SelectedOnly) {
        Context = create_max_tool_context(SelectedOnly);
        ASSERT_NE(Context, nullptr);
        Graph = tool_build_scene_graph(Context);
        ASSERT_NE(Graph, nullptr);
    }
    // Null has two meanings here: the document has no node of that name, or it has one for which
    // the graph holds no record.
    tool_node* node_named(const char* Name) {
        return static_cast<tool_node*>(
            Document->FindNode(Name) ? node_record(Document->FindNode(Name)) : nullptr);
    }
    tool_node* node_record(INode* Host) {
        for (tool_node* N = first_tool_node(Graph); N; N = N->Next) {
            if (N->HostObject == Host) {
                return N;
            }
        }
        return nullptr;
    }

    std::unique_ptr<Scene> Document;
    max_tool_context* Context = nullptr;
    tool_node_graph* Graph = nullptr;
};

TEST_F(host_document_test, SelectedSkinPullsInItsBonesAndTheirUnselectedAncestors) {
    load("rigged_character.scene.json");
    build(true);
    EXPECT_EQ(Graph->MeshCount, 1);
    EXPECT_NE(node_named("Rig"), nullptr);
    EXPECT_NE(node_named("Hips"), nullptr);
    EXPECT_NE(node_named("Spine"), nullptr);
    EXPECT_EQ(node_named("Body"), nullptr); // nothing hangs from the skinned mesh's node
    EXPECT_EQ(node_named("Crate"), nullptr);
    EXPECT_EQ(node_named("Camera"), nullptr);
    ASSERT_EQ(Graph->GroupCount, 1);
    tool_group* Model = first_tool_group(Graph);
    // Rig, Hips and Spine. Body counts as a mesh of the model and not as one of its nodes.
    EXPECT_EQ(Model->NodeCount, 3);
    EXPECT_EQ(Model->MeshCount, 1);
    EXPECT_EQ(tool_get_group_root_node(Context, Model), node_named("Rig"));
    EXPECT_EQ(Graph->AnimationCount, 1);
    EXPECT_EQ(first_tool_animation(Graph)->FrameCount, 20);
}

TEST_F(host_document_test, TheWholeSceneGroupsIntoModelsAndSharesTexturesByFile) {
    load("rigged_character.scene.json");
    build(false);
    // The character, the camera, its target and the crate.
    EXPECT_EQ(Graph->GroupCount, 4);
    ASSERT_NE(node_named("Camera.Target"), nullptr);
    EXPECT_TRUE(tool_is_camera(Context, node_named("Camera.Target")));
    // The target counts as a camera, yet it stays in a group of its own, apart from the camera's.
    EXPECT_NE(node_named("Camera.Target")->Group, node_named("Camera")->Group);
    EXPECT_EQ(node_named("Crate")->Group->MeshCount, 1);
    // Two maps name one file in different case: one texture, flagged by the "Bump" slot.
    ASSERT_EQ(Graph->TextureCount, 1);
    EXPECT_TRUE(first_tool_texture(Graph)->Bump);
    EXPECT_EQ(Graph->MaterialCount, 3);

    tool_mesh* Body = nullptr;
    for (tool_mesh* M = first_tool_mesh(Graph); M; M = M->Next) {
        if (M->HostObject == Document->FindNode("Body")) {
            Body = M;
        }
    }
    ASSERT_NE(Body, nullptr);
    tool_skin* Skin = tool_open_skin(Context, Body);
    ASSERT_NE(Skin, nullptr);
    EXPECT_EQ(tool_get_skin_bone_node(Context, Skin, 1), node_named("Spine"));
    // Start values that differ from the expected 1 and 0.75, so a query that writes nothing fails
    // the test.
    int32_t Bone = -1;
    float Weight = 0;
    // Vertex 1 has two weights; the call below asks for the second one, index 1.
    ASSERT_EQ(tool_get_skin_weight_count(Context, Skin, 1), 2);
    tool_get_skin_weight(Context, Skin, 1, 1, &Bone, &Weight);
    EXPECT_EQ(Bone, 1);
    EXPECT_EQ(Weight, 0.75f);
    tool_close_skin(Context, Skin);

    tool_transform_parts Local, World;
    tool_get_node_transforms(Context, node_named("Spine"), &Local, &World);
    // Spine lies at 5 relative to its parent and at 15 in the world, so its ancestors add the
    // other 10.
    EXPECT_FLOAT_EQ(Local.Position[2], 5.0f);
    EXPECT_FLOAT_EQ(World.Position[2], 15.0f);
}

} // namespace
