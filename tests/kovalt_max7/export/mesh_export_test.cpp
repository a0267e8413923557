// Meshes of real scene files exported and read back through the reader: indices, normals,
// bone weights, layouts that follow the mesh settings, and welded vertex counts checked against
// the distinct corners of the tool meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "host/scene/scene_document.h"
#include "host/scene/scene_import.h"
#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_types.h"
#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "kovalt_max7/rt/kovalt_string_table.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"

using namespace kovalt;
namespace fs = std::filesystem;

namespace {

// Each case loads a scene, stores one set of mesh settings on its meshes, exports it, reads the
// file back and compares it with a prediction. PrepareScene writes the settings and makes the
// prediction in one pass, so it has to run after the scene is made current and before
// export_scene. ExpectMesh does its own welding through the tool interface, so it does not depend
// on the exporter's result. Predictions and read meshes are paired by index, which is why meshes
// that are not triangle meshes still get an entry, marked by negative counts. ExpectMeshReadsBack
// then passes the layout, tangents and bone weights to helpers of their own.
const fs::path Fixtures = fs::path(KOVALT_SOURCE_DIR) / "tests/kovalt_max7/export/fixtures";
const fs::path Models = "/usr/share/assimp/models";

// The mesh settings a case stores on every mesh.
struct mesh_options {
    bool Colours = false;
    // Counts only while Colours is set; both the prediction and the layout check use no colour
    // channels otherwise.
    int32_t ColoursPerVertex = 1;
    int32_t ElementsPerColour = 3;
    int32_t CoordsPerVertex = 1;
    int32_t ElementsPerCoord = 2;
    // Serves twice: as the number of influences kept per tool vertex and as the element count of
    // BoneWeights and BoneIndices.
    int32_t BonesPerVertex = 4;
    // A request only: a mesh with more than 65536 vertices is still expected to keep its 32-bit
    // indices.
    bool Truncate = false;
    bool Clockwise = false;
    bool Topology = false;
    bool Tangents = false;
};

// Settings are found by their number within the mesh category, so the same numbers in another
// category may mean something else. The flags go in as 0 or 1.
void ApplyOptions(kovalt_requester* Mesh, const mesh_options& Options) {
    SetSettingInteger(FindRequesterSetting(Mesh, 84), Options.Colours);
    SetSettingInteger(FindRequesterSetting(Mesh, 85), Options.ColoursPerVertex);
    SetSettingInteger(FindRequesterSetting(Mesh, 86), Options.ElementsPerColour);
    SetSettingInteger(FindRequesterSetting(Mesh, 82), Options.CoordsPerVertex);
    SetSettingInteger(FindRequesterSetting(Mesh, 83), Options.ElementsPerCoord);
    SetSettingInteger(FindRequesterSetting(Mesh, 8), Options.BonesPerVertex);
    SetSettingInteger(FindRequesterSetting(Mesh, 76), Options.Truncate);
    SetSettingInteger(FindRequesterSetting(Mesh, 143), Options.Clockwise);
    SetSettingInteger(FindRequesterSetting(Mesh, 77), Options.Topology);
    // One flag drives these three settings together, because the layout check expects Tangent,
    // Binormal and TangentBinormalCross as a set.
    SetSettingInteger(FindRequesterSetting(Mesh, 99), Options.Tangents);
    SetSettingInteger(FindRequesterSetting(Mesh, 100), Options.Tangents);
    SetSettingInteger(FindRequesterSetting(Mesh, 101), Options.Tangents);
}

// A tool vertex of a skinned mesh: where it is and its strongest influences by bone name,
// scaled to sum to 1.
struct skinned_vertex {
    float Position[3];
    // Keyed by bone name because tool bone numbers and the file's binding numbers need not agree;
    // the name is what both sides share.
    std::map<std::string, float> Weights;
};

// What the tool meshes should become, worked out from the tool interface without the builder.
struct expected_mesh {
    std::string Name;
    int32_t Vertices; // distinct (tool vertex, stored attributes) corners plus unused vertices
    int32_t Triangles;
    // Stays 0 without a skin. Only a value above 1 makes the mesh deformable, so a mesh with a
    // single skin bone is expected without weights in its vertices.
    int32_t SkinBones;
    std::vector<skinned_vertex> Skinned;
};

// Returns one entry per tool vertex, in tool order, or an empty list for a mesh without a skin.
// Influences are sorted by weight, cut to Strongest and divided by the sum of what is left: 0.5,
// 0.3 and 0.2 with Strongest 2 become 0.625 and 0.375. Data stays open and belongs to the caller.
std::vector<skinned_vertex> SkinnedVertices(max_tool_context* Context, tool_mesh* Mesh,
                                            tool_mesh_data* Data, int32_t Strongest) {
    std::vector<skinned_vertex> Vertices;
    tool_skin* Skin = tool_open_skin(Context, Mesh);
    if (!Skin) {
        return Vertices;
    }
    kovalt_string_table* Strings = NewStringTable();
    for (int32_t Vertex = 0; Vertex < tool_get_vertex_count(Context, Data); ++Vertex) {
        skinned_vertex Skinned;
        tool_get_vertex_position(Context, Data, Vertex, Skinned.Position);
        std::vector<std::pair<float, std::string>> Influences;
        for (int32_t K = 0; K < tool_get_skin_weight_count(Context, Skin, Vertex); ++K) {
            int32_t Bone = 0;
            float Weight = 0.0f;
            tool_get_skin_weight(Context, Skin, Vertex, K, &Bone, &Weight);
            // A bone without a node still gets an entry; dropping it would scale up the weights of
            // the others. The name is copied into the pair, so it outlives the string table freed
            // below.
            tool_node* Node = tool_get_skin_bone_node(Context, Skin, Bone);
            Influences.push_back({Weight, Node ? tool_get_node_name(Context, Node, Strings) : ""});
        }
        // Sorts by falling weight and, for equal weights, by falling name, so the name decides
        // which of two equal influences survives the cut.
        std::sort(Influences.begin(), Influences.end(), std::greater<>());
        // The minimum lets the list shrink but never grow; a plain resize would pad short lists
        // with empty influences.
        Influences.resize(std::min(Influences.size(), size_t(Strongest)));
        float Sum = 0.0f;
        for (const auto& Influence : Influences) {
            Sum += Influence.first;
        }
        for (const auto& Influence : Influences) {
            // Guards the division: a vertex whose weights sum to zero keeps an empty map. Adding
            // instead of assigning merges influences whose bones share a name.
            if (Sum > 0.0f && Influence.first > 0.0f) {
                Skinned.Weights[Influence.second] += Influence.first / Sum;
            }
        }
        Vertices.push_back(Skinned);
    }
    FreeStringTable(Strings);
    tool_close_skin(Context, Skin);
    return Vertices;
}

// Predicts a mesh by welding its corners one tool vertex at a time. When the mesh data cannot be
// opened, the result still has the name and the bone count, with zero vertices and triangles. The
// skin is opened here only for its bone count and closed again before SkinnedVertices opens it for
// the weights.
expected_mesh ExpectMesh(max_tool_context* Context, tool_mesh* Mesh, const mesh_options& Options) {
    kovalt_string_table* Strings = NewStringTable();
    expected_mesh Expected{tool_get_mesh_name(Context, Mesh, Strings), 0, 0, 0, {}};
    FreeStringTable(Strings);
    tool_reset_time(Context);
    if (tool_skin* Skin = tool_open_skin(Context, Mesh)) {
        Expected.SkinBones = tool_get_skin_bone_count(Context, Skin);
        tool_close_skin(Context, Skin);
    }
    tool_mesh_data* Data = tool_open_mesh_data(Context, Mesh);
    if (!Data) {
        return Expected;
    }
    // Dummy channels are on by default: every mesh gets the channels asked for.
    int32_t Colours = Options.Colours ? Options.ColoursPerVertex : 0;
    int32_t Coords = Options.CoordsPerVertex;
    int32_t VertexCount = tool_get_vertex_count(Context, Data);
    Expected.Triangles = tool_get_face_count(Context, Data);
    // Per tool vertex, the corners kept so far: a corner joins the first one that matches it
    // within 0.001 in the normal and in each channel, else it is kept as a vertex of its own.
    std::vector<int32_t> Groups = {3};
    // Holds the width of each attribute in the order the corner keys are filled below; the two
    // orders must stay the same. Two colour channels of 4 and two coordinate channels of 3 give 3,
    // 4, 4, 3, 3, a key of 17 floats.
    Groups.insert(Groups.end(), size_t(Colours), Options.ElementsPerColour);
    Groups.insert(Groups.end(), size_t(Coords), Options.ElementsPerCoord);
    // Each attribute is measured on its own and compared as a squared distance, which saves the
    // root. Differences do not add up across attributes: a normal off by 0.0008 and a coordinate
    // off by 0.0008 still match, though together they would be about 0.00113 apart.
    auto Matches = [&](const std::vector<float>& A, const std::vector<float>& B) {
        size_t First = 0;
        for (int32_t Width : Groups) {
            float Distance = 0.0f;
            for (int32_t Element = 0; Element < Width; ++Element) {
                float D = A[First + size_t(Element)] - B[First + size_t(Element)];
                Distance += D * D;
            }
            if (Distance > 0.001f * 0.001f) {
                return false;
            }
            First += size_t(Width);
        }
        return true;
    };
    // Keyed by tool vertex, so corners of two different tool vertices are never joined, even when
    // they share a position and all attributes.
    std::map<int32_t, std::vector<std::vector<float>>> Kept;
    int32_t Welded = 0;
    std::vector<bool> Used(size_t(VertexCount), false);
    for (int32_t Face = 0; Face < Expected.Triangles; ++Face) {
        for (int32_t Corner = 0; Corner < 3; ++Corner) {
            int32_t Vertex = tool_get_corner_vertex(Context, Data, Face, Corner);
            std::vector<float> Key(3);
            tool_get_corner_normal(Context, Data, Face, Corner, Key.data());
            for (int32_t Channel = 0; Channel < Colours; ++Channel) {
                // The tool fills up to four values, but only the stored ones enter the key. A
                // difference in a component that is not exported must not split a vertex.
                float Colour[4];
                tool_get_corner_colour(Context, Data, Face, Corner, Channel, Colour);
                Key.insert(Key.end(), Colour, Colour + Options.ElementsPerColour);
            }
            for (int32_t Channel = 0; Channel < Coords; ++Channel) {
                float Coordinate[4];
                tool_get_corner_texture_coordinate(Context, Data, Face, Corner, Channel,
                                                   Coordinate);
                Key.insert(Key.end(), Coordinate, Coordinate + Options.ElementsPerCoord);
            }
            std::vector<std::vector<float>>& Same = Kept[Vertex];
            bool Found = false;
            // Compares with kept corners only, not with those that joined them, so the order of
            // the faces matters. For values 0, 0.0008 and 0.0016 in this order the third is kept
            // as a second vertex; had 0.0008 come first, all three would be one.
            for (const std::vector<float>& Other : Same) {
                Found = Found || Matches(Key, Other);
            }
            if (!Found) {
                Same.push_back(Key);
                ++Welded;
            }
            Used[size_t(Vertex)] = true;
        }
    }
    // A vertex that no face uses has no corner to be counted by, so it is added here once.
    int32_t Unused = 0;
    for (bool Flag : Used) {
        Unused += Flag ? 0 : 1;
    }
    Expected.Vertices = Welded + Unused;
    // Needs the mesh data for the positions, so it has to come before the data is closed.
    Expected.Skinned = SkinnedVertices(Context, Mesh, Data, Options.BonesPerVertex);
    tool_close_mesh_data(Context, Data);
    return Expected;
}

// Stores the options on every mesh of the current scene; returns what each mesh should become.
std::vector<expected_mesh> PrepareScene(const mesh_options& Options) {
    // The graph, its meshes and the settings handles are all reached through this context, so it
    // is destroyed last.
    max_tool_context* Context = create_max_tool_context(false);
    tool_node_graph* Graph = tool_build_scene_graph(Context);
    kovalt_memory_arena* Arena = NewArena();
    std::vector<expected_mesh> Expected;
    for (tool_mesh* Mesh = first_tool_mesh(Graph); Mesh; Mesh = next_tool_mesh(Mesh)) {
        // Built anew for each mesh, so settings that the options do not cover are at their
        // defaults, whatever the scene had stored.
        kovalt_requester* Settings = CreateMeshSettings(Arena);
        ApplyOptions(Settings, Options);
        std::vector<uint8_t> Block(size_t(RequesterByteSize(Settings)));
        WriteRequester(Settings, Block.data());
        settings_handle* Handle = tool_open_settings(Context, Mesh, MeshSettingsKind);
        tool_write_settings(Context, Handle, int32_t(Block.size()), Block.data());
        tool_close_settings(Context, Handle);
        // The settings above are written whatever the type, but only triangle meshes get a
        // prediction.
        if (tool_get_mesh_type(Context, Mesh) == TriangleMeshType) {
            Expected.push_back(ExpectMesh(Context, Mesh, Options));
        } else {
            // Keeps the list in step with the meshes of the file; the test skips entries with
            // negative vertex counts.
            Expected.push_back({"", -1, -1, 0, {}});
        }
    }
    FreeArena(Arena);
    free_tool_node_graph(Graph);
    destroy_max_tool_context(Context);
    return Expected;
}

// Null means that there is no vertex type or no member of that name. Callers use this to tell a
// deformable mesh from a rigid one.
const kovalt2::MemberDefinition* Member(const kovalt2::vertex_data& Data, const char* Name) {
    return Data.VertexType ? Data.VertexType->FindMember(Name) : nullptr;
}

// Adds vertex times stride and the member's offset to the start of the buffer: with a stride of 32
// and an offset of 12, vertex 2 is read at byte 76. Use it only for members stored as 32-bit
// floats; the weights and bone indices are read as bytes instead.
const float* Floats(const kovalt2::vertex_data& Data, int32_t Vertex,
                    const kovalt2::MemberDefinition& Member) {
    return reinterpret_cast<const float*>(static_cast<const uint8_t*>(Data.Vertices) +
                                          size_t(Vertex) * Data.VertexType->nativeSize +
                                          Member.nativeOffset);
}

// Names, order and element counts all have to fit; further members may follow the wanted ones. A
// deformable mesh with default options wants Position 3, BoneWeights 4, BoneIndices 4, Normal 3
// and TextureCoordinates0 2, which makes five members but four component names.
void ExpectLayout(const kovalt2::vertex_data& Data, const mesh_options& Options, bool Deformable,
                  const std::string& Name) {
    std::vector<std::pair<std::string, int32_t>> Wanted = {{"Position", 3}};
    if (Deformable) {
        Wanted.push_back({"BoneWeights", Options.BonesPerVertex});
        Wanted.push_back({"BoneIndices", Options.BonesPerVertex});
    }
    Wanted.push_back({"Normal", 3});
    if (Options.Tangents) {
        Wanted.push_back({"Tangent", 3});
        Wanted.push_back({"Binormal", 3});
        Wanted.push_back({"TangentBinormalCross", 3});
    }
    for (int32_t Channel = 0; Options.Colours && Channel < Options.ColoursPerVertex; ++Channel) {
        Wanted.push_back({"DiffuseColor" + std::to_string(Channel), Options.ElementsPerColour});
    }
    for (int32_t Channel = 0; Channel < Options.CoordsPerVertex; ++Channel) {
        Wanted.push_back(
            {"TextureCoordinates" + std::to_string(Channel), Options.ElementsPerCoord});
    }
    const std::vector<kovalt2::MemberDefinition>& Members = Data.VertexType->members;
    // Fatal because the loop below indexes the members by the wanted list. It ends this helper
    // only; the caller carries on.
    ASSERT_GE(Members.size(), Wanted.size()) << Name;
    for (size_t Index = 0; Index < Wanted.size(); ++Index) {
        EXPECT_EQ(Members[Index].name, Wanted[Index].first) << Name;
        EXPECT_EQ(int32_t(Members[Index].ElementCount()), Wanted[Index].second) << Name;
    }
    // Every component but the weights has a name entry.
    EXPECT_EQ(Data.VertexComponentNameCount, int32_t(Wanted.size()) - (Deformable ? 1 : 0)) << Name;
}

float Length(const float* V) {
    return std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
}

// Relies on the Tangents layout, since all four members are used without a further check. A mesh
// passes only if at least one vertex has a full frame, so tangents left at zero throughout do not
// get through.
void ExpectTangentFrames(const kovalt2::vertex_data& Data, const std::string& Name) {
    const kovalt2::MemberDefinition* Members[4] = {
        Member(Data, "Tangent"), Member(Data, "Binormal"), Member(Data, "TangentBinormalCross"),
        Member(Data, "Normal")};
    int32_t Unit = 0;
    for (int32_t Vertex = 0; Vertex < Data.VertexCount; ++Vertex) {
        const float* F = Floats(Data, Vertex, *Members[0]);
        const float* S = Floats(Data, Vertex, *Members[1]);
        const float* N = Floats(Data, Vertex, *Members[2]);
        // Stops at the first value that is not finite, as the comparisons below mean nothing for
        // it.
        for (int Axis = 0; Axis < 3; ++Axis) {
            ASSERT_TRUE(std::isfinite(F[Axis]) && std::isfinite(S[Axis]) && std::isfinite(N[Axis]))
                << Name << " vertex " << Vertex;
        }
        // The third vector is the normal; a frame is orthonormal or, for a vertex without
        // texture directions, zero in its first two vectors.
        EXPECT_NEAR(N[0], Floats(Data, Vertex, *Members[3])[0], 1e-5) << Name;
        // Both vectors must be zero to skip the vertex. If only one is, the length checks below
        // report it.
        if (Length(F) == 0.0f && Length(S) == 0.0f) {
            continue;
        }
        ++Unit;
        EXPECT_NEAR(Length(F), 1.0f, 1e-4) << Name << " vertex " << Vertex;
        EXPECT_NEAR(Length(S), 1.0f, 1e-4) << Name << " vertex " << Vertex;
        EXPECT_NEAR(F[0] * S[0] + F[1] * S[1] + F[2] * S[2], 0.0f, 1e-4) << Name;
        EXPECT_NEAR(F[0] * N[0] + F[1] * N[1] + F[2] * N[2], 0.0f, 1e-4) << Name;
        EXPECT_NEAR(S[0] * N[0] + S[1] * N[1] + S[2] * N[2], 0.0f, 1e-4) << Name;
    }
    EXPECT_GT(Unit, 0) << Name;
}

// A missing bone counts as weight 0, so a bone known to only one side shows up as a difference of
// its full weight.
float WeightOf(const std::map<std::string, float>& Weights, const std::string& Bone) {
    const auto Found = Weights.find(Bone);
    return Found == Weights.end() ? 0.0f : Found->second;
}

// Every stored vertex carries, through its bone slots and the mesh's bone bindings, the
// strongest influences of a tool vertex at its place, to within the 8-bit rounding.
void ExpectWeightsFollowBones(const kovalt2::mesh& Mesh, const expected_mesh& Expected,
                              const std::string& Name) {
    const kovalt2::vertex_data& Data = *Mesh.PrimaryVertexData;
    const kovalt2::MemberDefinition* Weights = Member(Data, "BoneWeights");
    const kovalt2::MemberDefinition* Indices = Member(Data, "BoneIndices");
    ASSERT_NE(Indices, nullptr) << Name;
    ASSERT_EQ(Indices->kind, kovalt2::MemberKind::UInt8) << Name;
    const kovalt2::MemberDefinition* Position = Member(Data, "Position");
    for (int32_t Vertex = 0; Vertex < Data.VertexCount; ++Vertex) {
        const uint8_t* Bytes = static_cast<const uint8_t*>(Data.Vertices) +
                               size_t(Vertex) * Data.VertexType->nativeSize;
        // The slots hold indices into the mesh's bindings, so they are turned into bone names
        // before they can be compared with the tool's influences.
        std::map<std::string, float> Stored;
        for (uint32_t Slot = 0; Slot < Weights->ElementCount(); ++Slot) {
            const uint8_t Weight = Bytes[Weights->nativeOffset + Slot];
            const uint8_t Binding = Bytes[Indices->nativeOffset + Slot];
            // Skipped before the range check, so the index in an unused slot may be anything.
            if (Weight == 0) {
                continue;
            }
            ASSERT_LT(Binding, Mesh.BoneBindingCount) << Name << " vertex " << Vertex;
            Stored[Mesh.BoneBindings[Binding].BoneName] += float(Weight) / 255.0f;
        }
        const float* Place = Floats(Data, Vertex, *Position);
        // Starts far above the limit below, so a vertex that lies on no tool vertex fails too.
        float Closest = 2.0f;
        // A stored vertex does not record which tool vertex it came from, and several may lie at
        // one place. All of them are tried and the best fit counts.
        for (const skinned_vertex& Tool : Expected.Skinned) {
            float Gap = 0.0f;
            for (int Axis = 0; Axis < 3; ++Axis) {
                Gap = std::max(Gap, std::fabs(Tool.Position[Axis] - Place[Axis]));
            }
            if (Gap > 1e-5f) {
                continue;
            }
            std::map<std::string, float> Bones = Tool.Weights;
            // Forms the union of the bone names. Insert leaves existing entries alone, which does
            // no harm as only the names are used; the weights are looked up on each side.
            Bones.insert(Stored.begin(), Stored.end());
            float Worst = 0.0f;
            for (const auto& Bone : Bones) {
                Worst = std::max(Worst, std::fabs(WeightOf(Tool.Weights, Bone.first) -
                                                  WeightOf(Stored, Bone.first)));
            }
            Closest = std::min(Closest, Worst);
        }
        // Two and a half 8-bit steps, about 0.0098. Rounding alone stays within half a step, but
        // the sum must also be 255: four weights of 0.25 are 63.75 steps each and would round to
        // 256 in all, so one has to be 63, which is 0.75 steps off.
        ASSERT_LE(Closest, 2.5f / 255.0f) << Name << " vertex " << Vertex;
    }
}

void ExpectMeshReadsBack(const kovalt2::mesh& Mesh, const expected_mesh& Expected,
                         const mesh_options& Options) {
    const std::string Name = Mesh.Name ? Mesh.Name : "";
    EXPECT_EQ(Name, Expected.Name);
    ASSERT_NE(Mesh.PrimaryVertexData, nullptr) << Name;
    ASSERT_NE(Mesh.PrimaryTopology, nullptr) << Name;
    const kovalt2::vertex_data& Data = *Mesh.PrimaryVertexData;
    const kovalt2::tri_topology& Topology = *Mesh.PrimaryTopology;
    // A single bone moves the whole mesh, so it is bound rigidly and needs no weights per vertex.
    bool Deformable = Expected.SkinBones > 1;
    ExpectLayout(Data, Options, Deformable, Name);
    // Tangents may split vertices that normals and channels would weld, so the prediction is then
    // only a lower bound.
    if (!Options.Tangents) {
        EXPECT_EQ(Data.VertexCount, Expected.Vertices) << Name;
    } else {
        EXPECT_GE(Data.VertexCount, Expected.Vertices) << Name;
        ExpectTangentFrames(Data, Name);
    }

    // With 65536 vertices the highest index is 65535, which still fits into 16 bits; one vertex
    // more and the mesh keeps 32-bit indices.
    bool Narrow = Options.Truncate && Data.VertexCount <= 65536;
    int32_t IndexCount = Narrow ? Topology.Index16Count : Topology.IndexCount;
    EXPECT_EQ(Narrow ? Topology.IndexCount : Topology.Index16Count, 0) << Name;
    EXPECT_EQ(IndexCount, 3 * Expected.Triangles) << Name;
    int32_t Covered = 0;
    for (int32_t Group = 0; Group < Topology.GroupCount; ++Group) {
        // Groups must follow each other without gaps or overlaps, starting at triangle 0.
        EXPECT_EQ(Topology.Groups[Group].TriFirst, Covered) << Name;
        Covered += Topology.Groups[Group].TriCount;
    }
    EXPECT_EQ(Covered, Expected.Triangles) << Name;
    for (int32_t Index = 0; Index < IndexCount; ++Index) {
        // The step through uint16_t keeps large indices positive: a 16-bit pattern that reads as
        // -25536 when signed is index 40000.
        int32_t Vertex =
            Narrow ? int32_t(uint16_t(Topology.Indices16[Index])) : Topology.Indices[Index];
        ASSERT_GE(Vertex, 0) << Name;
        ASSERT_LT(Vertex, Data.VertexCount) << Name;
    }
    // There is one neighbour for each triangle side, hence as many as indices, and one entry for
    // each stored vertex. Both arrays stay empty unless topology was asked for.
    EXPECT_EQ(Topology.SideToNeighborCount, Options.Topology ? IndexCount : 0) << Name;
    EXPECT_EQ(Topology.VertexToVertexCount, Options.Topology ? Data.VertexCount : 0) << Name;

    const kovalt2::MemberDefinition* Normal = Member(Data, "Normal");
    ASSERT_NE(Normal, nullptr);
    int32_t Zero = 0;
    for (int32_t Vertex = 0; Vertex < Data.VertexCount; ++Vertex) {
        float L = Length(Floats(Data, Vertex, *Normal));
        // Corners of triangles without area have no direction at all.
        Zero += L == 0.0f ? 1 : 0;
        if (L != 0.0f) {
            ASSERT_NEAR(L, 1.0f, 1e-4) << Name << " vertex " << Vertex;
        }
    }
    // Integer division makes this strict for small meshes: below 100 vertices not a single zero
    // normal is allowed.
    EXPECT_LE(Zero, Data.VertexCount / 100) << Name;

    const kovalt2::MemberDefinition* Weights = Member(Data, "BoneWeights");
    // Checks both directions: weights missing from a deformable mesh fail, and so do weights on a
    // rigid one.
    ASSERT_EQ(Weights != nullptr, Deformable) << Name;
    if (Weights) {
        ASSERT_EQ(Weights->kind, kovalt2::MemberKind::NormalUInt8);
        for (int32_t Vertex = 0; Vertex < Data.VertexCount; ++Vertex) {
            const uint8_t* Bytes = static_cast<const uint8_t*>(Data.Vertices) +
                                   size_t(Vertex) * Data.VertexType->nativeSize +
                                   Weights->nativeOffset;
            int32_t Sum = 0;
            for (uint32_t Slot = 0; Slot < Weights->ElementCount(); ++Slot) {
                Sum += Bytes[Slot];
            }
            // 255 stands for 1.0, so the rounded weights must add up exactly or the vertex would
            // be scaled when skinned.
            ASSERT_EQ(Sum, 255) << Name << " vertex " << Vertex;
        }
        ExpectWeightsFollowBones(Mesh, Expected, Name);
    }
    // A mesh without a skin still has one binding.
    EXPECT_EQ(Mesh.BoneBindingCount, Expected.SkinBones > 0 ? Expected.SkinBones : 1) << Name;
    for (int32_t Binding = 0; Binding < Mesh.BoneBindingCount; ++Binding) {
        for (int Axis = 0; Axis < 3; ++Axis) {
            // Equal bounds are fine, as for a flat mesh. A box whose minimum lies above its
            // maximum fails.
            EXPECT_LE(Mesh.BoneBindings[Binding].OBBMin[Axis],
                      Mesh.BoneBindings[Binding].OBBMax[Axis])
                << Name;
        }
    }
}

struct export_case {
    // Names both the test and its scratch folder, so it has to be unique, also after the name
    // generator has replaced its punctuation.
    const char* Label;
    fs::path Input;
    mesh_options Options;
    // Lets GoogleTest print the label in its messages instead of the raw bytes of the case.
    friend std::ostream& operator<<(std::ostream& Out, const export_case& Case) {
        return Out << Case.Label;
    }
};

// Starts from the defaults and changes only what the case names, so the table shows just the
// differences.
mesh_options With(std::function<void(mesh_options&)> Edit) {
    mesh_options Options;
    Edit(Options);
    return Options;
}

// Has to stay below Fixtures and Models, because objects in one source file are initialised in the
// order of their definition. Empty braces mean default options.
const export_case Cases[] = {
    {"fixture", Fixtures / "rigged_character.scene.json", {}},
    {"fixture-2-bones-16-bit", Fixtures / "rigged_character.scene.json", With([](mesh_options& O) {
         O.BonesPerVertex = 2;
         O.Truncate = true;
         O.Clockwise = true;
         O.Topology = true;
     })},
    {"duck", Models / "Collada/duck.dae", {}},
    {"duck-tangents", Models / "Collada/duck.dae",
     With([](mesh_options& O) { O.Tangents = true; })},
    {"colours", Models / "Collada/kwxport_test_vcolors.dae", With([](mesh_options& O) {
         // Colours have four elements and coordinates three, so mixing up the two widths fails the
         // layout check.
         O.Colours = true;
         O.ColoursPerVertex = 2;
         O.ElementsPerColour = 4;
         O.CoordsPerVertex = 2;
         O.ElementsPerCoord = 3;
     })},
    {"two-uvs", Models / "Collada/cube_with_2UVs.DAE", With([](mesh_options& O) {
         O.CoordsPerVertex = 2;
         O.Topology = true;
     })},
    {"skinned-fbx", Models / "FBX/animation_with_skeleton.fbx", {}},
    {"skinned-x", Models / "X/Testwuson.X", With([](mesh_options& O) {
         O.Truncate = true;
         O.Tangents = true;
     })},
    {"skinned-gltf", Models / "glTF2/simple_skin/simple_skin.gltf", {}},
    // Three meshes on one skeleton, each bound to bones of its own.
    {"skinned-x-three-meshes", Models / "X/BCN_Epileptic.X",
     With([](mesh_options& O) { O.Topology = true; })},
    {"b3d", Models / "B3D/WusonBlitz.b3d", {}},
};

class MeshExportTest : public kovalt_test::leak_checked_test,
                       public ::testing::WithParamInterface<export_case> {
protected:
    void SetUp() override {
        leak_checked_test::SetUp();
        // Below the build folder, so that builds testing side by side keep apart.
        Folder = fs::path(KOVALT_BINARY_DIR) / "test-scratch" /
                 ("kovalt-meshes-" + std::string(GetParam().Label));
        // Clears what an aborted run may have left, so that an old output file cannot be read as
        // the new one.
        fs::remove_all(Folder);
        fs::create_directories(Folder);
    }
    void TearDown() override {
        // Read is still null when the test was skipped or stopped early. It is freed before the
        // base class's teardown, so that it is no longer allocated by then.
        KovaltFreeFile(Read);
        fs::remove_all(Folder);
        leak_checked_test::TearDown();
    }
    fs::path Folder;
    // The global qualifier is needed because the member hides the type of the same name.
    std::unique_ptr<::Scene> Scene;
    kovalt2::File* Read = nullptr;
};

TEST_P(MeshExportTest, MeshesReadBackWelded) {
    const export_case& Case = GetParam();
    // Model files that are not installed skip their case instead of failing it.
    if (!fs::exists(Case.Input)) {
        GTEST_SKIP() << Case.Input << " is not installed";
    }
    std::string Error;
    if (Case.Input.extension() == ".json") {
        Scene = LoadSceneDocument(Case.Input.string(), &Error);
    } else {
        ImportReport Report;
        Scene = ImportSceneFile(Case.Input.string(), &Report, &Error, Folder.string());
    }
    ASSERT_TRUE(Scene) << Error;
    // Neither PrepareScene nor export_scene is given the scene; both work on the current one.
    Scene->MakeCurrent();
    std::vector<expected_mesh> Expected = PrepareScene(Case.Options);
    ASSERT_FALSE(Expected.empty());
    fs::path Output = Folder / "meshes.kv2";
    // Starts after the preparation, so the search below covers messages of the export only.
    kovalt_test::log_capture Log;
    ASSERT_TRUE(export_scene(Output.c_str(), false, false));
    for (const kovalt_test::logged_message& Message : Log.Messages) {
        EXPECT_EQ(Message.Text.find("Unfreed block"), std::string::npos) << Message.Text;
    }
    Read = KovaltReadEntireFile(Output.c_str());
    ASSERT_NE(Read, nullptr) << KovaltGetLastError();
    kovalt2::file_info* Info = KovaltGetFileInfo(Read);
    // Fatal because meshes and predictions are paired by index below.
    ASSERT_EQ(Info->MeshCount, int32_t(Expected.size()));
    int32_t Checked = 0;
    for (int32_t Index = 0; Index < Info->MeshCount; ++Index) {
        if (Expected[size_t(Index)].Vertices < 0) {
            continue;
        }
        ExpectMeshReadsBack(*Info->Meshes[Index], Expected[size_t(Index)], Case.Options);
        ++Checked;
    }
    // Without this, a scene holding no triangle mesh would pass with nothing compared.
    EXPECT_GT(Checked, 0);
    // Every model binds the meshes of its group.
    int32_t Bound = 0;
    // Only the total is compared: three meshes need three bindings, however they are spread over
    // the models.
    for (int32_t Model = 0; Model < Info->ModelCount; ++Model) {
        Bound += Info->Models[Model]->MeshBindingCount;
    }
    EXPECT_EQ(Bound, Info->MeshCount);
}

INSTANTIATE_TEST_SUITE_P(RealScenes, MeshExportTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<export_case>& Info) {
                             std::string Name = Info.param.Label;
                             for (char& C : Name) {
                                 // GoogleTest names allow letters, digits and underscores only, so
                                 // "two-uvs" becomes "two_uvs". The cast is needed because isalnum
                                 // is undefined for negative char values.
                                 C = std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                             }
                             return Name;
                         });

} // namespace
