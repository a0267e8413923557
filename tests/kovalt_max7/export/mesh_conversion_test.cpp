// Mesh conversion on small scene documents written for the case: double-sided triangles, bone
// boxes that no vertex reaches, 16-bit indices on too many vertices, frame-by-frame morph
// targets, layouts of rigid and single-index skins, dummy channels and mirroring bases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/scene/scene_document.h"
#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_types.h"
#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_mesh_conversion.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "kovalt_max7/rt/kovalt_string_table.h"
#include "kovalt_max7/rt/kovalt_vertex_data.h"
#include "tests/kovalt_max7/export/stored_settings_support.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"

using namespace kovalt;
using kovalt_test::StoreFileSettings;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

TEST(MeshConversion, MorphTargetLimitShrinksWithTheMeshCount) {
    // The expected limits fit 262144 / meshes - 1 in whole numbers, held between 1 and 65536. Five
    // meshes give 52428 - 1 = 52427 and four give 65536 - 1 = 65535, while three would give 87380
    // and stop at the upper bound. At 262144 meshes the quotient less one is 0, so the lower bound
    // of 1 applies. The row with 0 meshes requires a result without dividing by the count.
    const std::pair<int64_t, int32_t> Cases[] = {
        {0, 65536}, {1, 65536}, {3, 65536}, {4, 65535}, {5, 52427}, {262144, 1}, {1 << 30, 1},
    };
    for (const auto& [Meshes, Limit] : Cases) {
        EXPECT_EQ(MorphTargetLimitFor(Meshes), Limit) << Meshes;
    }
}

TEST(MeshConversion, ChannelCountsFollowTheSettings) {
    // Three rules are covered: a disallowed channel kind keeps 0 whatever else is set; with Insert
    // the requested count stands even when the mesh has fewer, as in 3 requested of 0; without
    // Insert the smaller of requested and available wins, as in 2 requested of 1 giving 1.
    struct {
        bool Allowed;
        int32_t Requested;
        bool Insert;
        int32_t Available;
        int32_t Kept;
    } const Cases[] = {
        {false, 2, true, 3, 0}, {true, 1, true, 3, 1},  {true, 2, true, 1, 2},
        {true, 2, false, 1, 1}, {true, 2, false, 2, 2}, {true, 3, true, 0, 3},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(KeptChannelCount(Case.Allowed, Case.Requested, Case.Insert, Case.Available),
                  Case.Kept)
            << Case.Requested << " of " << Case.Available;
    }
}

// Two packed floats in the same order as the members A and B of the layout below, so that stored
// values can be compared as a flat float array.
struct pair_value {
    float A, B;
};

// Elements 0 to 4 hold A, nothing, A, B, nothing.
bool ReadPair(void*, int32_t Element, void* Value) {
    const pair_value Values[5] = {{1, 2}, {0, 0}, {1, 2}, {3, 4}, {0, 0}};
    // The absent elements return before Value is written, so the zeros expected for them in
    // parallel storage have to come from StoreAnnotations and not from this reader.
    if (Element == 1 || Element == 4) {
        return false;
    }
    *static_cast<pair_value*>(Value) = Values[Element];
    return true;
}

TEST(MeshConversion, AnnotationsInTheirThreeStorageForms) {
    // The empty last entry ends the member list.
    const kovalt_member_definition Layout[] = {
        MakeVertexMember(Real32Member, "A", 1), MakeVertexMember(Real32Member, "B", 1), {}};
    const annotation_source Source = {Layout, ReadPair, nullptr};
    // Parallel storage keeps one value per element, with zeros where there is none. Indexed
    // storage merges equal values, so elements 0 and 2 both get index 0, and marks a missing one
    // with -1. Indexed sparse storage keeps values unmerged and lists the elements that have one:
    // 0, 2 and 3. MapFlag is 1 for the full triangle array and for the index map, and the sparse
    // setting clears it even where the values stay parallel.
    struct {
        const char* What;
        bool Indexed, Sparse, Triangles;
        std::vector<float> Values; // A and B of each stored value
        std::vector<int32_t> Indices;
        int32_t MapFlag;
    } const Cases[] = {
        {"parallel vertices", false, false, false, {1, 2, 0, 0, 1, 2, 3, 4, 0, 0}, {}, 0},
        {"parallel triangles", false, false, true, {1, 2, 0, 0, 1, 2, 3, 4, 0, 0}, {}, 1},
        {"parallel triangles, sparse set",
         false,
         true,
         true,
         {1, 2, 0, 0, 1, 2, 3, 4, 0, 0},
         {},
         0},
        {"indexed", true, false, false, {1, 2, 3, 4}, {0, -1, 0, 1, -1}, 1},
        {"indexed sparse", true, true, true, {1, 2, 1, 2, 3, 4}, {0, 2, 3}, 0},
    };
    kovalt_memory_arena* Arena = NewArena();
    for (const auto& Case : Cases) {
        annotation_storage Storage;
        ASSERT_TRUE(StoreAnnotations(Arena, Source, 5, 10, Case.Indexed, Case.Sparse,
                                     Case.Triangles, Storage));
        // This compares pointers: the storage refers to the caller's layout itself, so the layout
        // has to outlive the storage.
        EXPECT_EQ(Storage.Values.Type, Layout);
        // Each value is two floats, so the flat expected list is halved to give the value count.
        ASSERT_EQ(Storage.Values.Count, int32_t(Case.Values.size() / 2)) << Case.What;
        const float* Stored = static_cast<const float*>(Storage.Values.Objects);
        EXPECT_EQ(std::vector<float>(Stored, Stored + Case.Values.size()), Case.Values)
            << Case.What;
        EXPECT_EQ(std::vector<int32_t>(Storage.Indices.Items,
                                       Storage.Indices.Items + Storage.Indices.Count),
                  Case.Indices)
            << Case.What;
        EXPECT_EQ(Storage.MapFlag, Case.MapFlag) << Case.What;
    }
    FreeArena(Arena);
}

// A rig (Hips, Spine, and a bone no vertex uses) skinning a two-triangle quad that moves along
// x over the animation, with a two-sided material and a vertex colour channel; a single-bone
// skinned triangle; a plain triangle.
json QuadScene() {
    // 640 ticks at 160 ticks per frame make four frames, a count that the frame-by-frame tests
    // rely on.
    json Scene = {
        {"format", "scenehost-scene"},
        {"version", 1},
        {"scene", {{"animation_range", {0, 640}}, {"ticks_per_frame", 160}, {"unit_meters", 0.01}}},
        {"materials",
         json::array(
             {{{"type", "standard"}, {"id", "Cloth"}, {"name", "Cloth"}, {"two_sided", true}}})},
    };
    // The positions are relative to the parent, so Spine stands at z = 10 + 5 = 15 in the scene.
    // The bone boxes expected in the tests follow from these heights.
    json Rig = {{"name", "Rig"}, {"object", {{"type", "helper"}}}};
    Rig["children"] =
        json::array({{{"name", "Hips"},
                      {"object", {{"type", "helper"}}},
                      {"transform", {{"position", {0, 0, 10}}}},
                      {"children", json::array({{{"name", "Spine"},
                                                 {"object", {{"type", "helper"}}},
                                                 {"transform", {{"position", {0, 0, 5}}}}},
                                                {{"name", "Unused"},
                                                 {"object", {{"type", "helper"}}},
                                                 {"transform", {{"position", {3, 0, 0}}}}}})}}});
    // Each position key is a tick followed by x, y and z, so the quad moves 8 units in 640 ticks,
    // or 2 per frame. Map channel 0 colours the corners red, green, blue and white, and channel 1
    // holds texture coordinates. The weights are pairs of bone index and weight: vertex 1 is half
    // Hips, half Spine. No pair uses index 2, which leaves Unused without vertices.
    json Quad = {
        {"name", "Quad"},
        {"material", "Cloth"},
        {"transform",
         {{"position",
           {{"interpolation", "linear"}, {"keys", json::array({{0, 0, 0, 0}, {640, 8, 0, 0}})}}}}},
        {"object",
         {{"type", "mesh"},
          {"vertices", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}},
          {"faces", {0, 1, 2, 0, 2, 3}},
          {"smoothing", {1, 1}},
          {"maps", json::array({{{"channel", 0},
                                 {"vertices", {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}},
                                 {"faces", {0, 1, 2, 0, 2, 3}}},
                                {{"channel", 1},
                                 {"vertices", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}},
                                 {"faces", {0, 1, 2, 0, 2, 3}}}})},
          {"modifiers",
           json::array(
               {{{"type", "skin"},
                 {"bones", {"Hips", "Spine", "Unused"}},
                 {"weights",
                  json::array({{0, 1.0}, {0, 0.5, 1, 0.5}, {1, 1.0}, {0, 0.25, 1, 0.75}})}}})}}}};
    // All three vertices lie at z = 0 with their full weight on Spine, the only bone in the list.
    // That makes the skin rigid and puts the triangle 15 below its bone.
    json Single = {{"name", "Single"},
                   {"object",
                    {{"type", "mesh"},
                     {"vertices", {0, 0, 0, 1, 0, 0, 0, 1, 0}},
                     {"faces", {0, 1, 2}},
                     {"modifiers",
                      json::array({{{"type", "skin"},
                                    {"bones", {"Spine"}},
                                    {"weights", json::array({{0, 1.0}, {0, 1.0}, {0, 1.0}})}}})}}}};
    json Plain = {
        {"name", "Plain"},
        {"object",
         {{"type", "mesh"}, {"vertices", {0, 0, 0, 0, 1, 0, 0, 0, 1}}, {"faces", {0, 1, 2}}}}};
    // Tests that edit the document reach the nodes by position: 0 is Rig, 1 is Quad and 3 is
    // Plain. A change of order here has to be carried over to them.
    Scene["nodes"] = json::array({Rig, Quad, Single, Plain});
    return Scene;
}

// A mesh of separate triangles with more vertices than 16-bit indices can reach.
json BigScene() {
    // This is the smallest count of separate triangles that overflows 16 bits: 21845 triangles use
    // 65535 vertices with a highest index of 65534, while one more takes the highest index to
    // 65537.
    const int32_t Triangles = 21846; // 65538 vertices
    std::vector<float> Vertices;
    std::vector<int32_t> Faces;
    for (int32_t Triangle = 0; Triangle < Triangles; ++Triangle) {
        // The triangles stand on a grid 200 wide with a spacing of 1 and sides of 0.5, so no two
        // share a corner position. Merging equal vertices therefore can't bring the count back
        // under the limit.
        float X = float(Triangle % 200), Y = float(Triangle / 200);
        for (float Corner : {0.0f, 1.0f, 2.0f}) {
            Vertices.insert(Vertices.end(), {X + (Corner == 1.0f ? 0.5f : 0.0f),
                                             Y + (Corner == 2.0f ? 0.5f : 0.0f), 0.0f});
            // The size is read before the push, so each corner gets the number of the vertex just
            // added: triangle 1 gets 3, 4 and 5.
            Faces.push_back(int32_t(Faces.size()));
        }
    }
    return {{"format", "scenehost-scene"},
            {"version", 1},
            {"nodes",
             json::array(
                 {{{"name", "Big"},
                   {"object", {{"type", "mesh"}, {"vertices", Vertices}, {"faces", Faces}}}}})}};
}

// A test calls Load first, then stores settings, then exports and reads the result. The settings
// go onto the current scene, and the exporter takes that scene as its input, so the order matters.
// Results are pointers into the file held by Read and last only until the next ExportAndRead or
// TearDown.
class MeshConversionTest : public kovalt_test::leak_checked_test {
protected:
    void SetUp() override {
        leak_checked_test::SetUp();
        // Below the build folder, so that builds testing side by side keep apart.
        Folder = fs::path(KOVALT_BINARY_DIR) / "test-scratch" /
                 ("kovalt-mesh-conversion-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(Folder);
        fs::create_directories(Folder);
    }
    void TearDown() override {
        // The file read last is released before the base class's TearDown, so that its memory
        // doesn't count as left over in the leak check.
        KovaltFreeFile(Read);
        fs::remove_all(Folder);
        leak_checked_test::TearDown();
    }
    void Load(const json& Document) {
        fs::path Path = Folder / "scene.scene.json";
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // whole document is on disk before LoadSceneDocument opens it.
        std::ofstream(Path) << Document.dump();
        std::string Error;
        Scene = LoadSceneDocument(Path.string(), &Error);
        // A failed ASSERT leaves only this function, not the calling test, which then goes on
        // without a newly loaded scene.
        ASSERT_TRUE(Scene) << Error;
        Scene->MakeCurrent();
    }
    // Stores the same mesh settings on every mesh of the scene.
    void StoreMeshSettings(const std::function<void(kovalt_requester*)>& Edit) {
        max_tool_context* Context = create_max_tool_context(false);
        tool_node_graph* Graph = tool_build_scene_graph(Context);
        kovalt_memory_arena* Arena = NewArena();
        for (tool_mesh* Mesh = first_tool_mesh(Graph); Mesh; Mesh = next_tool_mesh(Mesh)) {
            // Each mesh starts from a newly created settings object and nothing stored earlier is
            // read back. A second call in the same test therefore has to set again what it still
            // needs, even if the first call had set it.
            kovalt_requester* Settings = CreateMeshSettings(Arena);
            Edit(Settings);
            // The size is taken after Edit has run, so the block fits the settings as they will be
            // written.
            std::vector<uint8_t> Block(size_t(RequesterByteSize(Settings)));
            WriteRequester(Settings, Block.data());
            settings_handle* Handle = tool_open_settings(Context, Mesh, MeshSettingsKind);
            tool_write_settings(Context, Handle, int32_t(Block.size()), Block.data());
            tool_close_settings(Context, Handle);
        }
        FreeArena(Arena);
        free_tool_node_graph(Graph);
        destroy_max_tool_context(Context);
    }
    // Returns null when the exported file can't be read, which FindMesh accepts. The previous file
    // is freed here, so a test comparing two exports has to copy what it needs from the first one
    // before calling this again.
    kovalt2::file_info* ExportAndRead() {
        fs::path Output = Folder / "out.kv2";
        // The checks are EXPECT because gtest's ASSERT macros return without a value and so don't
        // compile in a function that returns one.
        EXPECT_TRUE(export_scene(Output.c_str(), false, false));
        KovaltFreeFile(Read);
        Read = KovaltReadEntireFile(Output.c_str());
        EXPECT_NE(Read, nullptr) << KovaltGetLastError();
        return Read ? KovaltGetFileInfo(Read) : nullptr;
    }
    const kovalt2::mesh* FindMesh(kovalt2::file_info* Info, const char* Name) {
        // A null Info ends the loop at once, so a failed read is reported below as a missing mesh
        // instead of being dereferenced.
        for (int32_t Index = 0; Info && Index < Info->MeshCount; ++Index) {
            if (std::string(Info->Meshes[Index]->Name) == Name) {
                return Info->Meshes[Index];
            }
        }
        ADD_FAILURE() << "no mesh " << Name;
        return nullptr;
    }

    fs::path Folder;
    std::unique_ptr<::Scene> Scene;
    kovalt2::File* Read = nullptr;
};

// Finds the value by bytes: vertex number times the vertex size, plus the offset of the member.
// The result is null when the layout has no such member, and is meaningful only for members made
// of floats, which BoneIndices is not. It points into the file's memory and isn't a copy.
const float* Attribute(const kovalt2::vertex_data& Data, int32_t Vertex, const char* Name) {
    const kovalt2::MemberDefinition* Member = Data.VertexType->FindMember(Name);
    if (!Member) {
        return nullptr;
    }
    return reinterpret_cast<const float*>(static_cast<const uint8_t*>(Data.Vertices) +
                                          size_t(Vertex) * Data.VertexType->nativeSize +
                                          Member->nativeOffset);
}

// The names keep the order of the layout, so comparing whole lists also catches a member that is
// extra, missing or out of place.
std::vector<std::string> MemberNames(const kovalt2::vertex_data& Data) {
    std::vector<std::string> Names;
    for (const kovalt2::MemberDefinition& Member : Data.VertexType->members) {
        Names.push_back(Member.name);
    }
    return Names;
}

TEST_F(MeshConversionTest, TwoSidedTrianglesComeTwiceAndUnusedBonesGetEmptyBoxes) {
    Load(QuadScene());
    StoreMeshSettings([](kovalt_requester* Mesh) {
        SetSettingInteger(FindRequesterSetting(Mesh, 186), 1); // double two-sided
        SetSettingInteger(FindRequesterSetting(Mesh, 98), 1);  // per-bone triangle arrays
        SetSettingInteger(FindRequesterSetting(Mesh, 77), 1);  // topology
    });
    kovalt2::file_info* Info = ExportAndRead();
    const kovalt2::mesh* Quad = FindMesh(Info, "Quad");
    ASSERT_NE(Quad, nullptr);
    const kovalt2::vertex_data& Data = *Quad->PrimaryVertexData;
    const kovalt2::tri_topology& Topology = *Quad->PrimaryTopology;
    // Two triangles, each doubled, with three corners: 2 * 2 * 3 = 12 indices.
    ASSERT_EQ(Topology.IndexCount, 12);
    // Every triangle has a twin with its corners in reverse order and opposite normals.
    for (int32_t Triangle = 0; Triangle < 4; ++Triangle) {
        const int32_t* Corners = Topology.Indices + 3 * Triangle;
        bool Twin = false;
        // The search may also compare a triangle with itself. That can't match, because the middle
        // corner would then need a normal equal to its own negative, which only a zero normal is.
        for (int32_t Other = 0; Other < 4 && !Twin; ++Other) {
            const int32_t* Back = Topology.Indices + 3 * Other;
            bool Match = true;
            for (int32_t Corner = 0; Corner < 3; ++Corner) {
                const float* P = Attribute(Data, Corners[Corner], "Position");
                const float* Q = Attribute(Data, Back[2 - Corner], "Position");
                const float* N = Attribute(Data, Corners[Corner], "Normal");
                const float* M = Attribute(Data, Back[2 - Corner], "Normal");
                for (int Axis = 0; Axis < 3; ++Axis) {
                    // The comparison is exact on purpose: a twin has to carry the same position
                    // and the plainly negated normal. Zero components pass, since 0 equals -0.
                    Match = Match && P[Axis] == Q[Axis] && N[Axis] == -M[Axis];
                }
            }
            Twin = Match;
        }
        EXPECT_TRUE(Twin) << "triangle " << Triangle;
    }
    // Four quad corners, each split in two by the opposite normal.
    EXPECT_EQ(Data.VertexCount, 8);

    // The bone without vertices keeps its binding, so that binding numbers still agree with the
    // skin's bone list.
    ASSERT_EQ(Quad->BoneBindingCount, 3);
    EXPECT_STREQ(Quad->BoneBindings[2].BoneName, "Unused");
    for (int Axis = 0; Axis < 3; ++Axis) {
        EXPECT_EQ(Quad->BoneBindings[2].OBBMin[Axis], 0.0f);
        EXPECT_EQ(Quad->BoneBindings[2].OBBMax[Axis], 0.0f);
    }
    EXPECT_EQ(Quad->BoneBindings[2].TriangleCount, 0);
    // Hips sits at z = 10: the quad lies 10 below it in bone space.
    EXPECT_FLOAT_EQ(Quad->BoneBindings[0].OBBMin[2], -10.0f);
    // The box takes in vertices that are only partly weighted to the bone: x = 1 comes from vertex
    // 1, which is half Hips.
    EXPECT_FLOAT_EQ(Quad->BoneBindings[0].OBBMax[0], 1.0f);
    EXPECT_EQ(Quad->BoneBindings[0].TriangleCount, 4); // every triangle has a Hips corner
    // Per triangle the bones it meets, Hips and Spine each once.
    ASSERT_EQ(Topology.BonesForTriangleCount, 5);
    // The entries are start offsets into the list of bones, with one more at the end for the
    // total. Triangle t owns entries from BonesForTriangle[t] up to the next offset, so triangle 1
    // has entries 2 and 3, and four triangles with two bones each add up to 8.
    EXPECT_EQ(Topology.BonesForTriangle[4], Topology.TriangleToBoneCount);
    EXPECT_EQ(Topology.TriangleToBoneCount, 8);
    for (int32_t Triangle = 0; Triangle < 4; ++Triangle) {
        EXPECT_EQ(Topology.BonesForTriangle[Triangle], 2 * Triangle);
    }

    // A skin of one bone is rigid: no bone members, one box grown through its bind transform.
    const kovalt2::mesh* Single = FindMesh(Info, "Single");
    ASSERT_NE(Single, nullptr);
    // TextureCoordinates0 is in the layout although this mesh has no map channels of its own.
    EXPECT_EQ(MemberNames(*Single->PrimaryVertexData),
              (std::vector<std::string>{"Position", "Normal", "TextureCoordinates0"}));
    ASSERT_EQ(Single->BoneBindingCount, 1);
    EXPECT_STREQ(Single->BoneBindings[0].BoneName, "Spine");
    EXPECT_FLOAT_EQ(Single->BoneBindings[0].OBBMin[2], -15.0f);
    // An unskinned mesh binds to its own node.
    const kovalt2::mesh* Plain = FindMesh(Info, "Plain");
    ASSERT_NE(Plain, nullptr);
    ASSERT_EQ(Plain->BoneBindingCount, 1);
    EXPECT_STREQ(Plain->BoneBindings[0].BoneName, "Plain");
    EXPECT_EQ(Plain->PrimaryTopology->BonesForTriangleCount, 2); // T + 1 entries, no bones met
}

TEST_F(MeshConversionTest, LayoutsFollowBonesAndChannelSettings) {
    Load(QuadScene());
    StoreMeshSettings([](kovalt_requester* Mesh) {
        SetSettingInteger(FindRequesterSetting(Mesh, 8), 1);  // one bone per vertex
        SetSettingInteger(FindRequesterSetting(Mesh, 84), 1); // colours
        // Two colour channels are asked for while the quad has one, so the second is filled in as
        // a dummy of zeros.
        SetSettingInteger(FindRequesterSetting(Mesh, 85), 2);
        SetSettingInteger(FindRequesterSetting(Mesh, 86), 4);
        SetSettingInteger(FindRequesterSetting(Mesh, 96), 1); // swap red and blue
    });
    kovalt2::file_info* Info = ExportAndRead();
    const kovalt2::mesh* Quad = FindMesh(Info, "Quad");
    ASSERT_NE(Quad, nullptr);
    const kovalt2::vertex_data& Data = *Quad->PrimaryVertexData;
    EXPECT_EQ(MemberNames(Data),
              (std::vector<std::string>{"Position", "BoneIndices", "Normal", "DiffuseColor0",
                                        "DiffuseColor1", "TextureCoordinates0"}));
    EXPECT_EQ(Data.VertexType->FindMember("BoneIndices")->kind, kovalt2::MemberKind::UInt32);
    // One name for each of the six members listed above.
    EXPECT_EQ(Data.VertexComponentNameCount, 6);
    for (int32_t Vertex = 0; Vertex < Data.VertexCount; ++Vertex) {
        const float* Second = Attribute(Data, Vertex, "DiffuseColor1");
        for (int Element = 0; Element < 4; ++Element) {
            EXPECT_EQ(Second[Element], 0.0f); // the dummy channel
        }
        const float* Position = Attribute(Data, Vertex, "Position");
        const float* First = Attribute(Data, Vertex, "DiffuseColor0");
        // Vertices are recognised by position, not by number, because the exported order need not
        // be that of the scene. The corner values 0 and 1 are exact in float, so plain equality
        // works.
        if (Position[0] == 1.0f && Position[1] == 0.0f) {
            // Vertex 1 is green either way; vertex 0 (red) turns blue.
            EXPECT_EQ(First[1], 1.0f);
        } else if (Position[0] == 0.0f && Position[1] == 0.0f) {
            EXPECT_EQ(First[0], 0.0f);
            EXPECT_EQ(First[2], 1.0f);
        }
    }
    // Colours switched off leave no colour member even though the mesh has colours.
    StoreMeshSettings(
        [](kovalt_requester* Mesh) { SetSettingInteger(FindRequesterSetting(Mesh, 84), 0); });
    // The earlier Data refers to the file that this call frees, so Info and Quad are fetched anew
    // and Data must not be used from here on.
    Info = ExportAndRead();
    Quad = FindMesh(Info, "Quad");
    ASSERT_NE(Quad, nullptr);
    EXPECT_EQ(Quad->PrimaryVertexData->VertexType->FindMember("DiffuseColor0"), nullptr);
}

TEST_F(MeshConversionTest, SixteenBitIndicesOnlyWhereTheyReachEveryVertex) {
    Load(BigScene());
    StoreMeshSettings(
        [](kovalt_requester* Mesh) { SetSettingInteger(FindRequesterSetting(Mesh, 76), 1); });
    // The progress window takes the messages while an export runs; the log file keeps them.
    fs::path LogFile = Folder / "export.log";
    ASSERT_TRUE(SetLogFile(LogFile.c_str(), true));
    kovalt2::file_info* Info = ExportAndRead();
    // The log file is let go before it is opened for reading, and before the ASSERT checks below,
    // so a failure there can't leave the log pointing into a folder that TearDown removes.
    SetLogFile(nullptr, false);
    const kovalt2::mesh* Big = FindMesh(Info, "Big");
    ASSERT_NE(Big, nullptr);
    ASSERT_EQ(Big->PrimaryVertexData->VertexCount, 65538);
    EXPECT_EQ(Big->PrimaryTopology->Index16Count, 0);
    ASSERT_EQ(Big->PrimaryTopology->IndexCount, 3 * 21846);
    // The highest index shows that the indices weren't cut to 16 bits, which would turn 65537 into
    // 1 and leave no index above 65535.
    int32_t Highest = 0;
    for (int32_t Index = 0; Index < Big->PrimaryTopology->IndexCount; ++Index) {
        Highest = std::max(Highest, Big->PrimaryTopology->Indices[Index]);
    }
    EXPECT_EQ(Highest, 65537);
    std::ifstream In(LogFile);
    // The extra parentheses around the first argument keep the line from being parsed as the
    // declaration of a function.
    std::string Logged((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_NE(Logged.find("Mesh Big keeps 32-bit vertex indices: its 65538 vertices do not fit "
                          "in 16 bits"),
              std::string::npos)
        << Logged;
}

TEST_F(MeshConversionTest, FrameByFrameSnapshotsFollowTheAnimation) {
    Load(QuadScene());
    StoreMeshSettings([](kovalt_requester* Mesh) {
        SetSettingInteger(FindRequesterSetting(Mesh, 164), 1); // frame by frame
        SetSettingInteger(FindRequesterSetting(Mesh, 165), 1); // a set number of frames
        SetSettingReal(FindRequesterSetting(Mesh, 166), 4);
    });
    kovalt2::file_info* Info = ExportAndRead();
    const kovalt2::mesh* Quad = FindMesh(Info, "Quad");
    ASSERT_NE(Quad, nullptr);
    ASSERT_EQ(Quad->MorphTargetCount, 4);
    const kovalt2::vertex_data& Base = *Quad->PrimaryVertexData;
    for (int32_t Frame = 0; Frame < 4; ++Frame) {
        const kovalt2::vertex_data* Target = Quad->MorphTargets[Frame].VertexData;
        ASSERT_NE(Target, nullptr) << Frame;
        // A null name is stored as the empty string.
        EXPECT_STREQ(Quad->MorphTargets[Frame].ScalarName, "");
        ASSERT_EQ(Target->VertexCount, Base.VertexCount);
        // Frame k of 4 over 4 frames sits at tick 160 k: the node has moved 2 k along x.
        for (int32_t Vertex = 0; Vertex < Base.VertexCount; ++Vertex) {
            // At frame 3 the tick is 480, so the offset is 8 * 480 / 640 = 6, which is 2 * 3.
            EXPECT_FLOAT_EQ(Attribute(*Target, Vertex, "Position")[0],
                            Attribute(Base, Vertex, "Position")[0] + 2.0f * float(Frame));
            EXPECT_FLOAT_EQ(Attribute(*Target, Vertex, "TextureCoordinates0")[1],
                            Attribute(Base, Vertex, "TextureCoordinates0")[1]);
        }
    }
    // The snapshots are records of their own in the file's list.
    int32_t Meshes = Info->MeshCount;
    // Each of the three meshes has its own base data and four snapshots: 3 + 3 * 4 = 15 records.
    EXPECT_EQ(Info->VertexDataCount, Meshes + 3 * 4);

    // Relative to the bones, a quad whose bones stay put moves like the quad itself; with
    // morph curves the targets are counted but hold no snapshot.
    StoreMeshSettings([](kovalt_requester* Mesh) {
        // Setting 165 isn't set this time, so the number of targets comes from the animation
        // range: 640 / 160 = 4.
        SetSettingInteger(FindRequesterSetting(Mesh, 164), 1);
        SetSettingInteger(FindRequesterSetting(Mesh, 188), 1); // vertex morph curves
    });
    Info = ExportAndRead();
    Quad = FindMesh(Info, "Quad");
    ASSERT_NE(Quad, nullptr);
    ASSERT_EQ(Quad->MorphTargetCount, 4); // the scene's four frames
    for (int32_t Frame = 0; Frame < 4; ++Frame) {
        EXPECT_EQ(Quad->MorphTargets[Frame].VertexData, nullptr);
    }
    EXPECT_EQ(Info->VertexDataCount, Info->MeshCount);
}

TEST_F(MeshConversionTest, MirroringBasisReversesWindingAndMovesVertices) {
    Load(QuadScene());
    kovalt2::file_info* Info = ExportAndRead();
    const kovalt2::mesh* Quad = FindMesh(Info, "Quad");
    ASSERT_NE(Quad, nullptr);
    // The indices, positions and box limit are copied, because the second export frees the file
    // they come from.
    std::vector<int32_t> Before(Quad->PrimaryTopology->Indices,
                                Quad->PrimaryTopology->Indices + Quad->PrimaryTopology->IndexCount);
    std::vector<float> Positions;
    for (int32_t Vertex = 0; Vertex < Quad->PrimaryVertexData->VertexCount; ++Vertex) {
        const float* P = Attribute(*Quad->PrimaryVertexData, Vertex, "Position");
        Positions.insert(Positions.end(), P, P + 3);
    }
    float BoxMax = Quad->BoneBindings[0].OBBMax[2];

    StoreFileSettings([](kovalt_requester* File) {
        SelectOption(FindRequesterSetting(File, SettingCoordinateSystem), OptionLeftHandedYUp);
    });
    Info = ExportAndRead();
    Quad = FindMesh(Info, "Quad");
    ASSERT_NE(Quad, nullptr);
    ASSERT_EQ(Quad->PrimaryTopology->IndexCount, int32_t(Before.size()));
    for (size_t Triangle = 0; Triangle < Before.size() / 3; ++Triangle) {
        // Swapping two axes mirrors the space and would turn the triangles inside out, so the
        // corners (a, b, c) have to come out as (c, b, a). The vertices themselves keep their
        // numbers, which lets the loop below compare them one to one.
        EXPECT_EQ(Quad->PrimaryTopology->Indices[3 * Triangle], Before[3 * Triangle + 2]);
        EXPECT_EQ(Quad->PrimaryTopology->Indices[3 * Triangle + 2], Before[3 * Triangle]);
    }
    // (x, y, z) becomes (x, z, y); normals stay unit.
    for (int32_t Vertex = 0; Vertex < Quad->PrimaryVertexData->VertexCount; ++Vertex) {
        const float* P = Attribute(*Quad->PrimaryVertexData, Vertex, "Position");
        EXPECT_FLOAT_EQ(P[0], Positions[3 * size_t(Vertex)]);
        EXPECT_FLOAT_EQ(P[1], Positions[3 * size_t(Vertex) + 2]);
        EXPECT_FLOAT_EQ(P[2], Positions[3 * size_t(Vertex) + 1]);
        const float* N = Attribute(*Quad->PrimaryVertexData, Vertex, "Normal");
        EXPECT_NEAR(std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]), 1.0f, 1e-5);
    }
    // The box goes through the same change of axes as the vertices, so its former z limit is now
    // found under y.
    EXPECT_FLOAT_EQ(Quad->BoneBindings[0].OBBMax[1], BoxMax);
}

TEST_F(MeshConversionTest, UnskinnedMeshesBindToTheirNearestIncludedParent) {
    json Document = QuadScene();
    // Plain hangs below Spine, and its own node is left out of the export.
    json Plain = Document["nodes"][3];
    Document["nodes"].erase(3);
    Document["nodes"][0]["children"][0]["children"][0]["children"] = json::array({Plain});
    Load(Document);
    {
        max_tool_context* Context = create_max_tool_context(false);
        tool_node_graph* Graph = tool_build_scene_graph(Context);
        kovalt_memory_arena* Arena = NewArena();
        kovalt_string_table* Strings = NewStringTable();
        for (tool_node* Node = first_tool_node(Graph); Node; Node = next_tool_node(Node)) {
            if (std::string(tool_get_node_name(Context, Node, Strings)) != "Plain") {
                continue;
            }
            kovalt_requester* Settings = CreateBoneSettings(Arena);
            // Only the node is excluded here. Its mesh is still exported, which leaves open which
            // bone it should bind to.
            SetSettingInteger(FindRequesterSetting(Settings, SettingIncludeReference), 0);
            std::vector<uint8_t> Block(size_t(RequesterByteSize(Settings)));
            WriteRequester(Settings, Block.data());
            settings_handle* Handle = tool_open_settings(Context, Node, BoneSettingsKind);
            tool_write_settings(Context, Handle, int32_t(Block.size()), Block.data());
            tool_close_settings(Context, Handle);
        }
        FreeStringTable(Strings);
        FreeArena(Arena);
        free_tool_node_graph(Graph);
        destroy_max_tool_context(Context);
    }
    const struct {
        bool Nearest;
        const char* Bone;
    } Cases[] = {{false, "Plain"}, {true, "Spine"}};
    for (const auto& Case : Cases) {
        static bool Nearest;
        // The value is assigned apart from the declaration because a static is initialised only
        // once and would stay false in the second round. Being static, it can be used in the
        // lambda without a capture.
        Nearest = Case.Nearest;
        StoreMeshSettings([](kovalt_requester* Mesh) {
            SetSettingInteger(FindRequesterSetting(Mesh, 174), Nearest);
        });
        kovalt2::file_info* Info = ExportAndRead();
        const kovalt2::mesh* Mesh = FindMesh(Info, "Plain");
        ASSERT_NE(Mesh, nullptr);
        ASSERT_EQ(Mesh->BoneBindingCount, 1);
        // With the setting off, the mesh binds to its own node even though that node is excluded;
        // with it on, the binding moves up to Spine.
        EXPECT_STREQ(Mesh->BoneBindings[0].BoneName, Case.Bone);
    }
}

TEST_F(MeshConversionTest, SnapshotsRelativeToBonesCancelTheBoneMotion) {
    json Document = QuadScene();
    // Hips moves with the quad, and carries every vertex alone.
    Document["nodes"][0]["children"][0]["transform"]["position"] = {
        {"interpolation", "linear"}, {"keys", json::array({{0, 0, 0, 10}, {640, 8, 0, 10}})}};
    // Spine stands still relative to Hips and could follow it, but one bone with full weight
    // leaves a single motion to cancel and no blending to account for.
    Document["nodes"][1]["object"]["modifiers"][0]["weights"] =
        json::array({{0, 1.0}, {0, 1.0}, {0, 1.0}, {0, 1.0}});
    Load(Document);
    StoreMeshSettings([](kovalt_requester* Mesh) {
        SetSettingInteger(FindRequesterSetting(Mesh, 164), 1);
        SetSettingInteger(FindRequesterSetting(Mesh, 210), 1); // relative to bone animation
    });
    kovalt2::file_info* Info = ExportAndRead();
    const kovalt2::mesh* Quad = FindMesh(Info, "Quad");
    ASSERT_NE(Quad, nullptr);
    ASSERT_EQ(Quad->MorphTargetCount, 4);
    const kovalt2::vertex_data& Base = *Quad->PrimaryVertexData;
    for (int32_t Frame = 0; Frame < 4; ++Frame) {
        const kovalt2::vertex_data* Target = Quad->MorphTargets[Frame].VertexData;
        ASSERT_NE(Target, nullptr);
        for (int32_t Vertex = 0; Vertex < Base.VertexCount; ++Vertex) {
            for (int Axis = 0; Axis < 3; ++Axis) {
                // At frame 3 the quad has moved 6 units in the scene, yet the target has to equal
                // the base. The small tolerance leaves room for rounding when one motion is taken
                // out of the other.
                EXPECT_NEAR(Attribute(*Target, Vertex, "Position")[Axis],
                            Attribute(Base, Vertex, "Position")[Axis], 1e-4)
                    << "frame " << Frame;
                EXPECT_NEAR(Attribute(*Target, Vertex, "Normal")[Axis],
                            Attribute(Base, Vertex, "Normal")[Axis], 1e-5);
            }
        }
    }
}

} // namespace
