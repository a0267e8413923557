// Building the tool node graph of a scene, opening the mesh data of a big mesh, and the
// per-corner queries the mesh conversion makes.

#include "host/scene/scene.h"
#include "host/sdk/max.h"
#include "kovalt_max7/export/kovalt_tool_node_graph.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace kovalt;

namespace {

// A grid of Side x Side vertices in the xy plane with one texture channel and vertex colours.
TriObject* make_grid(Scene& S, int Side) {
    TriObject* Tri = S.Create<TriObject>();
    Mesh& M = Tri->GetMesh();
    // Vertex (X, Y) has index Y * Side + X. The map vertices below follow the same numbering, so
    // that the corners of a face can index both.
    M.setNumVerts(Side * Side);
    for (int Y = 0; Y < Side; ++Y) {
        for (int X = 0; X < Side; ++X) {
            M.setVert(Y * Side + X, Point3(float(X), float(Y), std::sin(X * 0.1f) * 3.0f));
        }
    }
    // Two triangles per quad, with one quad fewer than vertices each way: a side of 708 gives 2 *
    // 707 * 707 = 999,698.
    int Faces = 2 * (Side - 1) * (Side - 1);
    M.setNumFaces(Faces);
    int F = 0;
    for (int Y = 0; Y + 1 < Side; ++Y) {
        for (int X = 0; X + 1 < Side; ++X) {
            // A is the quad's corner with the lowest index. With Side = 4 the first quad becomes
            // (0, 1, 4) and (1, 5, 4), which share the edge 1-4.
            DWORD A = DWORD(Y * Side + X);
            M.faces[size_t(F)].setVerts(A, A + 1, A + DWORD(Side));
            M.faces[size_t(F++)].setSmGroup(1);
            M.faces[size_t(F)].setVerts(A + 1, A + DWORD(Side) + 1, A + DWORD(Side));
            // In even columns the quad's two triangles are in different smoothing groups, in odd
            // columns in the same one. The mesh thus has both hard and smooth edges, and corner
            // normals can't simply be one per vertex.
            M.faces[size_t(F++)].setSmGroup(X % 2 ? 1 : 2);
        }
    }
    M.setNumMaps(2);
    // By the host SDK's convention channel 0 holds vertex colours and channel 1 the first texture
    // coordinates. Both get the same values here.
    for (int Channel : {0, 1}) {
        M.setMapSupport(Channel);
        M.setNumMapVerts(Channel, Side * Side);
        for (int V = 0; V < Side * Side; ++V) {
            M.mapVerts(Channel)[V] = Point3(float(V % Side) / Side, float(V / Side) / Side, 0.0f);
        }
        for (int I = 0; I < Faces; ++I) {
            M.mapFaces(Channel)[I] =
                TVFace(M.faces[size_t(I)].v[0], M.faces[size_t(I)].v[1], M.faces[size_t(I)].v[2]);
        }
    }
    return Tri;
}

// Chains of eight helper nodes, each chain's last node carrying a small mesh.
std::unique_ptr<Scene> make_scene(int Nodes, int GridSide) {
    auto S = std::make_unique<Scene>();
    // Made current first because the tool contexts created later are given no scene. The caller
    // has to keep the returned scene alive while it uses a graph built from it.
    S->MakeCurrent();
    INode* Parent = nullptr;
    for (int I = 0; I < Nodes; ++I) {
        // Nodes 0, 8, 16 and so on start a new chain at the scene root, so 200 nodes make 25
        // chains and the depth stays at eight however large the scene is.
        if (I % 8 == 0) {
            Parent = nullptr;
        }
        INode* Node = S->CreateNode("Node", Parent);
        // The chained nodes hold helper objects; the one mesh of the scene is the optional terrain
        // below.
        Node->SetObjectRef(S->Create<HelperObject>());
        Node->GetTMController()->position.SetConstant(Point3(1.0f, 0.0f, 0.0f));
        Parent = Node;
    }
    // A side of 0 leaves the terrain out, which BM_WalkScene uses to time the nodes alone.
    if (GridSide > 0) {
        S->CreateNode("Terrain")->SetObjectRef(make_grid(*S, GridSide));
    }
    return S;
}

void BM_WalkScene(benchmark::State& State) {
    // Built outside the loop; the timing covers creating the context, building the graph and
    // freeing both again.
    auto S = make_scene(int(State.range(0)), 0);
    for (auto _ : State) {
        max_tool_context* Context = create_max_tool_context(false);
        tool_node_graph* Graph = tool_build_scene_graph(Context);
        benchmark::DoNotOptimize(Graph->GroupCount);
        free_tool_node_graph(Graph);
        destroy_max_tool_context(Context);
    }
    // Counting nodes as items gives a rate that can be compared across the three scene sizes.
    State.SetItemsProcessed(State.iterations() * State.range(0));
    State.counters["nodes"] = double(State.range(0));
}
BENCHMARK(BM_WalkScene)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// 200 nodes and a mesh of about a million triangles: the graph, then the mesh data.
void BM_BuildGraphAndOpenMillionTriangleMesh(benchmark::State& State) {
    auto S = make_scene(200, 708);
    for (auto _ : State) {
        max_tool_context* Context = create_max_tool_context(false);
        tool_node_graph* Graph = tool_build_scene_graph(Context);
        tool_mesh* Terrain = first_tool_mesh(Graph);
        tool_mesh_data* Data = tool_open_mesh_data(Context, Terrain);
        benchmark::DoNotOptimize(tool_get_face_count(Context, Data));
        // The mesh data was opened from a mesh of the graph with this context, so it is closed
        // first, then the graph is freed and the context destroyed last.
        tool_close_mesh_data(Context, Data);
        free_tool_node_graph(Graph);
        destroy_max_tool_context(Context);
    }
    State.counters["triangles"] = double(2 * 707 * 707);
}
BENCHMARK(BM_BuildGraphAndOpenMillionTriangleMesh)->Unit(benchmark::kMillisecond);

// Every corner query of the mesh conversion over every corner; items are corners.
void BM_CornerQueries(benchmark::State& State) {
    // With no other nodes the terrain is the one mesh that first_tool_mesh can find.
    auto S = make_scene(0, 708);
    max_tool_context* Context = create_max_tool_context(false);
    tool_node_graph* Graph = tool_build_scene_graph(Context);
    tool_mesh_data* Data = tool_open_mesh_data(Context, first_tool_mesh(Graph));
    // Context, graph and mesh data are set up once before the loop, so the time is that of the
    // queries and not of opening the mesh.
    int32_t Faces = tool_get_face_count(Context, Data);
    for (auto _ : State) {
        float Sum = 0;
        for (int32_t F = 0; F < Faces; ++F) {
            for (int32_t C = 0; C < 3; ++C) {
                float Normal[3], Coordinate[4], Colour[4];
                // A value from each query goes into Sum, and DoNotOptimize keeps Sum, so that the
                // compiler can't drop the work as unused.
                Sum += float(tool_get_corner_vertex(Context, Data, F, C));
                tool_get_corner_normal(Context, Data, F, C, Normal);
                tool_get_corner_texture_coordinate(Context, Data, F, C, 0, Coordinate);
                tool_get_corner_colour(Context, Data, F, C, 0, Colour);
                Sum += Normal[2] + Coordinate[0] + Colour[1];
            }
        }
        benchmark::DoNotOptimize(Sum);
    }
    // Three corners per face: 999,698 faces make 2,999,094 items in one iteration.
    State.SetItemsProcessed(State.iterations() * int64_t(Faces) * 3);
    tool_close_mesh_data(Context, Data);
    free_tool_node_graph(Graph);
    destroy_max_tool_context(Context);
}
BENCHMARK(BM_CornerQueries)->Unit(benchmark::kMillisecond);

} // namespace
