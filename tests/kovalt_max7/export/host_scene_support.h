/*
 * Builds small scenes in memory and turns them into a walker graph that a test can inspect. The
 * free functions create meshes, helpers and skins in a Scene, and the fixture keeps that scene
 * current for the whole test. A test fills the scene, calls build() once, then goes from host
 * objects to their graph records with the lookup methods. Exported variants are read in two steps:
 * a member is found by name, and its bytes are then copied out as a given type.
 */
#pragma once
// Scenes built for the back end tests through the host's scene model, and a fixture that owns
// the scene, the walker context, the graph and a string table.

#include "host/scene/scene.h"
#include "host/sdk/max.h"
#include "kovalt_max7/export/kovalt_tool_node_graph.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/rt/kovalt_data_type.h"
#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "kovalt_max7/rt/kovalt_string_table.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kovalt_test {

// A triangle mesh object of the given vertices and faces (smoothing group 1 unless given).
inline TriObject* make_triangles(Scene& S, const std::vector<Point3>& Vertices,
                                 const std::vector<std::vector<int>>& Faces) {
    TriObject* Tri = S.Create<TriObject>();
    Mesh& M = Tri->GetMesh();
    // The counts are set before the vertices and faces are written, because they make the room
    // that the loops fill.
    M.setNumVerts(int(Vertices.size()));
    for (size_t I = 0; I < Vertices.size(); ++I) {
        M.setVert(int(I), Vertices[I]);
    }
    M.setNumFaces(int(Faces.size()));
    for (size_t F = 0; F < Faces.size(); ++F) {
        M.faces[F].setVerts(DWORD(Faces[F][0]), DWORD(Faces[F][1]), DWORD(Faces[F][2]));
        // The size of the row decides, not the value, so {0, 4, 5, 0} really gets mask 0 while {0,
        // 1, 2} gets 1.
        M.faces[F].setSmGroup(Faces[F].size() > 3 ? DWORD(Faces[F][3]) : 1);
    }
    return Tri;
}

// A right triangle in the xy plane whose winding gives the face normal (0,0,1), which the normal
// tests rely on.
inline TriObject* make_triangle(Scene& S) {
    return make_triangles(S, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
}

// Each call makes a mesh object of its own, so a test can change one node's mesh without touching
// another's.
inline INode* mesh_node(Scene& S, const char* Name, INode* Parent = nullptr) {
    INode* Node = S.CreateNode(Name, Parent);
    Node->SetObjectRef(make_triangle(S));
    return Node;
}

inline INode* helper_node(Scene& S, const char* Name, INode* Parent = nullptr) {
    INode* Node = S.CreateNode(Name, Parent);
    Node->SetObjectRef(S.Create<HelperObject>());
    return Node;
}

// A Skin modifier on the node's object, binding the bones; one weight list per vertex.
inline SkinModifier* add_skin(Scene& S, INode* Node, const std::vector<INode*>& Bones,
                              const std::vector<std::vector<SkinWeight>>& Points) {
    // Wraps the object the node has now, so the node must already have its mesh when this is
    // called. The wrapper then replaces it on the node.
    DerivedObject* Derived = S.Create<DerivedObject>(Node->GetObjectRef());
    SkinModifier* Skin = S.Create<SkinModifier>();
    // Bones are added in the order of the vector, and that order gives them their index in the
    // skin.
    for (INode* Bone : Bones) {
        Skin->AddBone(Bone, Matrix3());
    }
    // The same data object goes to the skin and to the derived object, so both refer to one set of
    // weights for this node.
    SkinPointData* Data = new SkinPointData;
    Data->node = Node;
    Data->points = Points;
    Skin->AttachPointData(Data);
    Derived->AddModifier(Skin, Data);
    Node->SetObjectRef(Derived);
    return Skin;
}

// Points into the variant it came from and owns nothing, so it must not outlive the variant's type
// and data.
struct member_view {
    const kovalt::kovalt_member_definition* Definition = nullptr;
    const uint8_t* Data = nullptr;
};

// The member of a variant record with that name, or an empty view.
inline member_view find_member(const kovalt::kovalt_variant& Variant, const char* Name) {
    if (!Variant.Type) {
        return {};
    }
    // The member table has no count; an EndMember entry closes it.
    for (int32_t I = 0; Variant.Type[I].Type != kovalt::EndMember; ++I) {
        // Names are compared exactly, including case, and members without a name are passed over.
        if (Variant.Type[I].Name && std::strcmp(Variant.Type[I].Name, Name) == 0) {
            return {&Variant.Type[I], static_cast<const uint8_t*>(Variant.Object) +
                                          kovalt::NativeMemberOffset(Variant.Type, I)};
        }
    }
    return {};
}

// A member without a name becomes an empty string, so positions in the result match those in the
// table.
inline std::vector<std::string> member_names(const kovalt::kovalt_variant& Variant) {
    std::vector<std::string> Names;
    for (int32_t I = 0; Variant.Type && Variant.Type[I].Type != kovalt::EndMember; ++I) {
        Names.push_back(Variant.Type[I].Name ? Variant.Type[I].Name : "");
    }
    return Names;
}

// Copies the bytes, so the data need not be aligned for T. Element counts in units of T: element 1
// of a float member starts at byte 4. The view must not be empty, and T has to match the stored
// type, as neither is checked.
template <typename T> T member_value(const member_view& View, int Element = 0) {
    T Value;
    std::memcpy(&Value, View.Data + Element * sizeof(T), sizeof(T));
    return Value;
}

// Owns what a test needs besides its nodes. SetUp makes the scene current before the test body
// runs, because build() does not say which scene it means.
class host_scene_test : public leak_checked_test {
protected:
    void SetUp() override {
        leak_checked_test::SetUp();
        S.MakeCurrent();
        Strings = kovalt::NewStringTable();
        Arena = kovalt::NewArena();
    }
    // The graph goes before its context, and everything is released before the base class's
    // TearDown.
    void TearDown() override {
        kovalt::free_tool_node_graph(Graph);
        kovalt::destroy_max_tool_context(Context);
        kovalt::FreeArena(Arena);
        kovalt::FreeStringTable(Strings);
        // The mode is set through a free function and not kept in the fixture, so leaving it on
        // would affect the next test.
        kovalt::set_settings_load_mode(false);
        leak_checked_test::TearDown();
    }

    // Overwrites Context and Graph without freeing them. A test that builds twice has to release
    // the first pair itself.
    kovalt::tool_node_graph* build(bool SelectedOnly = false) {
        Context = kovalt::create_max_tool_context(SelectedOnly);
        EXPECT_NE(Context, nullptr);
        Graph = kovalt::tool_build_scene_graph(Context);
        EXPECT_NE(Graph, nullptr);
        return Graph;
    }

    // Null means that the walker made no record for the node, which tests use to check that it was
    // left out. Needs a graph from build().
    kovalt::tool_node* node_of(INode* Node) {
        for (kovalt::tool_node* N = kovalt::first_tool_node(Graph); N; N = N->Next) {
            if (N->HostObject == Node) {
                return N;
            }
        }
        return nullptr;
    }
    kovalt::tool_mesh* mesh_of(INode* Node) {
        for (kovalt::tool_mesh* M = kovalt::first_tool_mesh(Graph); M; M = M->Next) {
            if (M->HostObject == Node) {
                return M;
            }
        }
        return nullptr;
    }
    // Takes an untyped pointer because both materials and texture maps have records in this list.
    kovalt::tool_material* material_of(void* Host) {
        for (kovalt::tool_material* M = kovalt::first_tool_material(Graph); M; M = M->Next) {
            if (M->HostObject == Host) {
                return M;
            }
        }
        return nullptr;
    }
    std::vector<kovalt::tool_group*> groups() {
        std::vector<kovalt::tool_group*> Result;
        for (kovalt::tool_group* G = kovalt::first_tool_group(Graph); G;
             G = kovalt::next_tool_group(Graph, G)) {
            Result.push_back(G);
        }
        return Result;
    }

    // Held by value, so it is destroyed after TearDown, when no graph record points into it any
    // more.
    Scene S;
    kovalt::max_tool_context* Context = nullptr;
    kovalt::tool_node_graph* Graph = nullptr;
    kovalt::kovalt_string_table* Strings = nullptr;
    kovalt::kovalt_memory_arena* Arena = nullptr;
};

} // namespace kovalt_test
