// The walker on real skinned characters imported through the host's importer: one model per
// character holding every skin bone, and every vertex's weights as the file holds them.

#include "host/scene/scene_import.h"
#include "tests/kovalt_max7/export/host_scene_support.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

using namespace kovalt;
using namespace kovalt_test;

namespace {

// Paths relative to the folder in model_path(). The file name without folder and extension becomes
// the test's name, so a new entry needs a stem that no other entry has.
const char* const Characters[] = {
    "FBX/animation_with_skeleton.fbx",
    "FBX/huesitos.fbx",
    "X/BCN_Epileptic.X",
    "X/Testwuson.X",
    "X/anim_test.x",
    "glTF2/simple_skin/simple_skin.gltf",
};

std::string model_path(const char* Name) {
    return std::string("/usr/share/assimp/models/") + Name;
}

// Assimp's nodes in the order the importer makes host nodes: parents first, children in order.
void collect_nodes(const aiNode* Node, std::vector<const aiNode*>& Out) {
    // The node goes in before its children, which gives the parents-first order. The test pairs
    // this list with the host's nodes by index alone, so another order would compare weights of
    // unrelated nodes.
    Out.push_back(Node);
    for (unsigned I = 0; I < Node->mNumChildren; ++I) {
        collect_nodes(Node->mChildren[I], Out);
    }
}

// Runs once per entry of Characters. The test fills Context and Graph itself; the two lookups walk
// the graph's lists and answer null for a host node without a record.
class host_import_test : public leak_checked_test,
                         public ::testing::WithParamInterface<const char*> {
protected:
    // The graph goes before its context. The imported scene is a local of the test body and is
    // already gone by now.
    void TearDown() override {
        free_tool_node_graph(Graph);
        destroy_max_tool_context(Context);
        leak_checked_test::TearDown();
    }
    tool_node* node_record(INode* Host) {
        for (tool_node* N = first_tool_node(Graph); N; N = N->Next) {
            if (N->HostObject == Host) {
                return N;
            }
        }
        return nullptr;
    }
    tool_mesh* mesh_record(INode* Host) {
        for (tool_mesh* M = first_tool_mesh(Graph); M; M = M->Next) {
            if (M->HostObject == Host) {
                return M;
            }
        }
        return nullptr;
    }

    max_tool_context* Context = nullptr;
    tool_node_graph* Graph = nullptr;
};

TEST_P(host_import_test, OneModelHoldsEveryBoneAndWeightsReadBackAsTheFileHeldThem) {
    std::string Path = model_path(GetParam());
    // Skips before anything is created, so a machine without the sample models reports a skip and
    // not a failure.
    if (!std::filesystem::exists(Path)) {
        GTEST_SKIP() << Path << " is not installed";
    }
    std::filesystem::path Textures = std::filesystem::temp_directory_path() / "graph_import";
    ImportReport Report;
    std::string Error;
    std::unique_ptr<Scene> Imported = ImportSceneFile(Path, &Report, &Error, Textures.string());
    ASSERT_NE(Imported, nullptr) << Error;
    // Must come before the context and the graph are made, since neither call is told which scene
    // to walk.
    Imported->MakeCurrent();
    Context = create_max_tool_context(false);
    ASSERT_NE(Context, nullptr);
    Graph = tool_build_scene_graph(Context);
    ASSERT_NE(Graph, nullptr);

    // A second, independent read of the same file supplies the expected weights. Its vertex
    // numbers are compared directly with those of the host mesh, so these flags have to number
    // vertices as the host's importer does.
    Assimp::Importer Reader;
    Reader.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, 0);
    const aiScene* File =
        Reader.ReadFile(Path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                  aiProcess_ValidateDataStructure);
    ASSERT_NE(File, nullptr);
    std::vector<const aiNode*> FileNodes;
    collect_nodes(File->mRootNode, FileNodes);
    std::vector<INode*> HostNodes = Imported->Nodes();
    // The loop below uses one index for both lists, so their lengths have to agree first.
    ASSERT_EQ(FileNodes.size(), HostNodes.size());

    tool_group* Character = nullptr;
    int SkinnedMeshes = 0;
    for (size_t N = 0; N < FileNodes.size(); ++N) {
        const aiNode* FileNode = FileNodes[N];
        // (vertex, bone name) -> weight, as the file holds them, vertices numbered like the
        // host mesh: the node's triangle meshes one after the other.
        std::map<std::pair<uint32_t, std::string>, float> Expected;
        // Offset of the current mesh within the joined host mesh. With two triangle meshes of 100
        // and 50 vertices, vertex 5 of the second is expected at 105. Meshes without triangles are
        // skipped before the offset grows.
        uint32_t Base = 0;
        for (unsigned I = 0; I < FileNode->mNumMeshes; ++I) {
            const aiMesh* M = File->mMeshes[FileNode->mMeshes[I]];
            if (!(M->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) {
                continue;
            }
            for (unsigned B = 0; B < M->mNumBones; ++B) {
                // A bone the file names without a node cannot be imported (the importer
                // reports it); its weights are not the walker's to find.
                if (!File->mRootNode->FindNode(M->mBones[B]->mName)) {
                    continue;
                }
                for (unsigned W = 0; W < M->mBones[B]->mNumWeights; ++W) {
                    const aiVertexWeight& Weight = M->mBones[B]->mWeights[W];
                    // Adds instead of assigning, because a file may list one vertex twice for a
                    // bone. Read sums the same way, so both sides end up with one total per vertex
                    // and bone.
                    Expected[{Base + Weight.mVertexId, M->mBones[B]->mName.C_Str()}] +=
                        Weight.mWeight;
                }
            }
            Base += M->mNumVertices;
        }
        // No usable bone weights: a plain node, or one whose bones have no node in the file.
        if (Expected.empty()) {
            continue;
        }
        ++SkinnedMeshes;
        tool_mesh* Mesh = mesh_record(HostNodes[N]);
        ASSERT_NE(Mesh, nullptr) << FileNode->mName.C_Str();
        // The first skinned mesh decides the group; the later meshes and all bones must then lie
        // in the same one.
        if (!Character) {
            Character = Mesh->Group;
        }
        EXPECT_EQ(Mesh->Group, Character);
        tool_skin* Skin = tool_open_skin(Context, Mesh);
        ASSERT_NE(Skin, nullptr);
        std::map<std::pair<uint32_t, std::string>, float> Read;
        for (int32_t B = 0; B < tool_get_skin_bone_count(Context, Skin); ++B) {
            tool_node* Bone = tool_get_skin_bone_node(Context, Skin, B);
            ASSERT_NE(Bone, nullptr);
            EXPECT_EQ(Bone->Group, Character) << static_cast<INode*>(Bone->HostObject)->GetName();
        }
        // Base has grown to the vertex count of all the node's triangle meshes, so this covers the
        // whole host mesh.
        for (uint32_t V = 0; V < Base; ++V) {
            for (int32_t K = 0; K < tool_get_skin_weight_count(Context, Skin, V); ++K) {
                int32_t Bone = -1;
                float Weight = 0;
                tool_get_skin_weight(Context, Skin, int32_t(V), K, &Bone, &Weight);
                tool_node* Record = tool_get_skin_bone_node(Context, Skin, Bone);
                ASSERT_NE(Record, nullptr);
                // The skin's bone index is turned into the host node's name, because the file's
                // bones are keyed by name and may be numbered differently.
                Read[{V, static_cast<INode*>(Record->HostObject)->GetName()}] += Weight;
            }
        }
        tool_close_skin(Context, Skin);
        // Equal sizes, together with finding each expected key below, rule out both lost weights
        // and extra ones.
        EXPECT_EQ(Read.size(), Expected.size());
        for (const auto& [Key, Weight] : Expected) {
            auto Found = Read.find(Key);
            ASSERT_NE(Found, Read.end()) << "vertex " << Key.first << " bone " << Key.second;
            EXPECT_FLOAT_EQ(Found->second, Weight);
        }
    }
    // Without this, a file in which no skinned mesh was found would pass with nothing compared.
    EXPECT_GT(SkinnedMeshes, 0);
    EXPECT_GE(Graph->AnimationCount, 0);
    std::filesystem::remove_all(Textures);
}

INSTANTIATE_TEST_SUITE_P(Characters, host_import_test, ::testing::ValuesIn(Characters),
                         [](const ::testing::TestParamInfo<const char*>& Info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names. "FBX/huesitos.fbx" becomes "huesitos", and any other
                             // character, such as a hyphen, would turn into an underscore.
                             std::string Name = std::filesystem::path(Info.param).stem().string();
                             for (char& C : Name) {
                                 // The cast matters: isalnum is undefined for negative values,
                                 // which a plain char may hold.
                                 if (!isalnum(static_cast<unsigned char>(C))) {
                                     C = '_';
                                 }
                             }
                             return Name;
                         });

} // namespace
