// Casting speed.
//   bench_casting rays   rays per second of CastVoxelGridRay into spheres of 250 000 and
//                        1 000 000 triangles (one thread, caster-like rays from a coarser
//                        sphere along its normals) against testing every triangle on a sample
//                        of the same rays; the grid's rate stays put as triangles grow.
//   bench_casting cast [--size N] [--ss S] [--threads T]
//                        one whole tangent-space cast of an N x N map (default 2048) from a
//                        sphere of 1 000 000 triangles onto one of 512: seconds, peak memory and
//                        the caster's profiling zones.
//   bench_casting casts  the cast with supersampling 1 and 4, on one thread and on every core,
//                        each in a process of its own (so peak memory is that cast's).

#include "host/scene/scene.h"
#include "host/sdk/max.h"
#include "kovalt_max7/export/kovalt_downcast.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/rt/kovalt_parallel.h"
#include "kovalt_max7/rt/kovalt_voxel_grid.h"
#include "kovalt_max7/shared/kovalt_progress_window.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace kovalt;

namespace {

// Times ray queries and complete normal map casts on generated spheres and prints the rates.
// RayBench fills one grid and one set of rays, then runs the single-thread, parallel and
// every-triangle passes over them, so their rates compare directly. CastBench builds a scene of
// two nested spheres, runs one cast and picks the timing zones out of the progress lines that
// KeepLine gathers in ProgressLines, so the view must be installed before the cast starts. The
// casts mode launches this same program once per configuration, because peak memory is a
// high-water mark of the whole process.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// On Linux ru_maxrss counts kilobytes, hence the division by 1024. The mark never falls, so the
// figure covers building the scene as well as the cast.
double PeakMegabytes() {
    rusage Usage;
    getrusage(RUSAGE_SELF, &Usage);
    return double(Usage.ru_maxrss) / 1024.0;
}

// Flat arrays: three floats per position and normal, two per UV, three indices per triangle. One
// index addresses all three vertex arrays, so they must grow together.
struct sphere {
    std::vector<float> Positions, Normals, UVs;
    std::vector<uint32_t> Triangles;
};

// A latitude-longitude sphere of about 2 x Segments x Rings triangles.
sphere MakeSphere(float Radius, int Segments, int Rings) {
    sphere S;
    const float Pi = 3.14159265358979f;
    // Both loops run to the end value inclusive, giving (Rings + 1) x (Segments + 1) vertices. The
    // last column repeats the positions of the first with U = 1 instead of 0, so the last strip of
    // faces does not run back across the whole texture.
    for (int I = 0; I <= Rings; ++I) {
        for (int J = 0; J <= Segments; ++J) {
            float Theta = Pi * float(I) / float(Rings), Phi = 2 * Pi * float(J) / float(Segments);
            float N[3] = {std::sin(Theta) * std::cos(Phi), std::sin(Theta) * std::sin(Phi),
                          std::cos(Theta)};
            for (int A = 0; A < 3; ++A) {
                S.Positions.push_back(N[A] * Radius);
                S.Normals.push_back(N[A]);
            }
            S.UVs.push_back(float(J) / float(Segments));
            S.UVs.push_back(float(I) / float(Rings));
        }
    }
    auto V = [&](int I, int J) { return uint32_t(I * (Segments + 1) + J); };
    for (int I = 0; I < Rings; ++I) {
        for (int J = 0; J < Segments; ++J) {
            // At the poles one triangle of each quad would collapse, since two of its corners meet
            // in a point, so the last ring skips the first triangle and the first ring skips the
            // second. The exact count is therefore 2 x Segments x (Rings - 1): 500 by 250 gives
            // 249 000.
            if (I + 1 < Rings) {
                S.Triangles.insert(S.Triangles.end(), {V(I, J), V(I + 1, J), V(I + 1, J + 1)});
            }
            if (I > 0) {
                S.Triangles.insert(S.Triangles.end(), {V(I, J), V(I + 1, J + 1), V(I, J + 1)});
            }
        }
    }
    return S;
}

// ---- Rays -----------------------------------------------------------------------------------

void RayBench(int Segments, int Rings) {
    sphere Fine = MakeSphere(1, Segments, Rings);
    const int32_t Triangles = int32_t(Fine.Triangles.size() / 3);
    float Low[3] = {-1.2f, -1.2f, -1.2f}, High[3] = {1.2f, 1.2f, 1.2f};
    // The clock starts after the mesh exists, so the build time covers only creating and filling
    // the grid.
    double Start = Now();
    voxel_grid* Grid = CreateVoxelGrid(1, 150, 150, 150, Low, High);
    AddVoxelGridMesh(Grid, Fine.Triangles.data(), 12, Fine.Positions.data(), nullptr);
    for (int32_t T = 0; T < Triangles; ++T) {
        AddVoxelGridTriangle(Grid, 0, T);
    }
    double Built = Now() - Start;
    // Caster-like rays: from a coarser sphere (radius 0.98) along its normals, in all directions.
    const int Rays = 1000000;
    std::vector<float> Origins(size_t(Rays) * 3), Directions(size_t(Rays) * 3);
    // A fixed seed gives the same rays on every run. The generator wraps modulo 2^32, and its top
    // 24 bits fit a float exactly, so the result lies in [0, 1).
    uint32_t State = 12345;
    auto Random = [&] {
        State = State * 1664525u + 1013904223u;
        return float(State >> 8) / 16777216.0f;
    };
    for (int R = 0; R < Rays; ++R) {
        // A uniform Z with a uniform angle spreads directions evenly over the sphere's area; a
        // uniform polar angle would crowd them at the poles.
        float Z = 2 * Random() - 1, Phi = 6.2831853f * Random(), S = std::sqrt(1 - Z * Z);
        float D[3] = {S * std::cos(Phi), S * std::sin(Phi), Z};
        for (int A = 0; A < 3; ++A) {
            // Origins lie just inside the unit sphere, so a ray meets the surface about 0.02 along
            // its direction.
            Origins[size_t(R) * 3 + A] = 0.98f * D[A];
            Directions[size_t(R) * 3 + A] = D[A];
        }
    }
    const voxel_grid_query Query = {true, -FLT_MAX, FLT_MAX, true, false};
    int Hits = 0;
    Start = Now();
    for (int R = 0; R < Rays; ++R) {
        voxel_grid_hit Hit;
        Hits += CastVoxelGridRay(Grid, Query, &Origins[size_t(R) * 3], &Directions[size_t(R) * 3],
                                 &Hit) != nullptr;
    }
    double GridSeconds = Now() - Start;
    // The same rays on every core (each ray only reads the grid).
    const int Workers = ParallelWorkerCount(Rays / 1000);
    // Each piece has a counter of its own, so threads never write the same element and need no
    // lock.
    std::vector<int> PieceHits(size_t(Rays / 1000), 0);
    Start = Now();
    // Piece 7 takes rays 7000 to 7999; the million rays divide evenly into 1000 pieces, so none is
    // left over.
    ParallelFor(Rays / 1000, Workers, [&](int64_t Piece, int) {
        for (int64_t R = Piece * 1000; R < (Piece + 1) * 1000; ++R) {
            voxel_grid_hit Hit;
            PieceHits[size_t(Piece)] +=
                CastVoxelGridRay(Grid, Query, &Origins[size_t(R) * 3], &Directions[size_t(R) * 3],
                                 &Hit) != nullptr;
        }
    });
    double ParallelSeconds = Now() - Start;
    // Every triangle for a sample of the same rays.
    const int Sample = 200;
    int Agree = 0;
    Start = Now();
    for (int R = 0; R < Sample; ++R) {
        const float* O = &Origins[size_t(R) * 3];
        const float* D = &Directions[size_t(R) * 3];
        float Best = FLT_MAX;
        int32_t BestTriangle = -1;
        for (int32_t T = 0; T < Triangles; ++T) {
            const float* C[3];
            GetVoxelGridTriangle(Grid, 0, T, C);
            voxel_grid_hit Hit;
            bool Behind;
            // Distance counts by magnitude, so hits on either side of the origin compete. The
            // strict comparison keeps the lowest triangle index on a tie.
            if (IntersectRayTriangle(O, D, C[0], C[1], C[2], &Hit, &Behind) && Behind &&
                std::fabs(Hit.T) < Best) {
                Best = std::fabs(Hit.T);
                BestTriangle = T;
            }
        }
        voxel_grid_hit Hit;
        const voxel_grid_entry* Entry = CastVoxelGridRay(Grid, Query, O, D, &Hit);
        // A miss is -1 on both sides, so two misses count as agreement, while two different
        // triangles at the same distance do not.
        Agree += (Entry ? Entry->Triangle : -1) == BestTriangle;
    }
    double BruteSeconds = Now() - Start;
    double GridRate = Rays / GridSeconds, BruteRate = Sample / BruteSeconds;
    std::printf("%8d triangles: grid built in %.2f s (%d entries); grid %.0f rays/s (%d of %d "
                "hit), %.0f rays/s on %d threads; every triangle %.1f rays/s; grid %.0f x "
                "faster; %d of %d sample rays agree\n",
                Triangles, Built, StackUnitCount(&Grid->EntryPool), GridRate, Hits, Rays,
                Rays / ParallelSeconds, Workers, BruteRate, GridRate / BruteRate, Agree, Sample);
    FreeVoxelGrid(Grid);
}

// ---- Whole casts ----------------------------------------------------------------------------

std::vector<std::string> ProgressLines;
// The line is copied into a string, so the caller's text need not outlive the call. Nothing clears
// the list, which holds one cast's lines because a process runs CastBench once.
void KeepLine(kovalt_progress_window*, const char* Line) {
    ProgressLines.push_back(Line);
}
const kovalt_progress_view CaptureView = {nullptr, &KeepLine, nullptr, nullptr};

// Geometry and texture vertices share one numbering, so the same index triple serves a face in
// both. A null material leaves the node without one.
INode* AddSphereNode(Scene& S, const char* Name, const sphere& Source, Mtl* Material) {
    TriObject* Tri = S.Create<TriObject>();
    Mesh& M = Tri->GetMesh();
    const int Vertices = int(Source.Positions.size() / 3), Faces = int(Source.Triangles.size() / 3);
    M.setNumVerts(Vertices);
    for (int I = 0; I < Vertices; ++I) {
        M.setVert(I, Point3(Source.Positions[size_t(I) * 3], Source.Positions[size_t(I) * 3 + 1],
                            Source.Positions[size_t(I) * 3 + 2]));
    }
    M.setNumFaces(Faces);
    // Two map channels are needed to reach channel 1, the ordinary texture channel; channel 0 is
    // vertex color.
    M.setNumMaps(2);
    M.setMapSupport(1);
    M.setNumMapVerts(1, Vertices);
    for (int I = 0; I < Vertices; ++I) {
        // V is flipped, so the ring at Theta = 0, stored with V = 0, lands at V = 1.
        M.mapVerts(1)[I] = Point3(Source.UVs[size_t(I) * 2], 1 - Source.UVs[size_t(I) * 2 + 1], 0);
    }
    MeshNormalSpec* Normals = M.SpecifyNormals();
    Normals->SetNumFaces(Faces);
    for (int F = 0; F < Faces; ++F) {
        const uint32_t* C = &Source.Triangles[size_t(F) * 3];
        M.faces[F].setVerts(C[0], C[1], C[2]);
        M.faces[F].setSmGroup(1);
        M.mapFaces(1)[F].setTVerts(C[0], C[1], C[2]);
        for (int K = 0; K < 3; ++K) {
            const float* N = &Source.Normals[size_t(C[K]) * 3];
            // Each corner gets the exact sphere normal explicitly, rather than one averaged from
            // the surrounding faces.
            Normals->SetNormal(F, K, Point3(N[0], N[1], N[2]));
        }
    }
    INode* Node = S.CreateNode(Name);
    Node->SetObjectRef(Tri);
    if (Material) {
        Node->SetMtl(Material);
    }
    return Node;
}

// Returns 0 if a captured line held a zone and 1 otherwise; the casts mode stops on a nonzero
// result.
int CastBench(int Size, int Supersampling, int Threads) {
    Scene S;
    S.MakeCurrent();
    std::filesystem::path Folder =
        std::filesystem::temp_directory_path() / ("kovalt_cast_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(Folder);
    double Start = Now();
    StdMat* Skin = S.Create<StdMat>("Skin");
    BitmapTex* Bump = S.Create<BitmapTex>("Skin bump");
    // The map path points into this process's own temporary folder, which is removed at the end.
    Bump->SetMapName((Folder / "skin_normals.tga").c_str());
    Skin->SetSubTexmap(ID_BU, Bump);
    // 16 segments and 17 rings give exactly 2 x 16 x 16 = 512 triangles. The radius of 0.98 puts
    // this sphere inside the detailed one, which has 998 000.
    INode* Low = AddSphereNode(S, "Low", MakeSphere(0.98f, 16, 17), Skin);
    INode* High = AddSphereNode(S, "High", MakeSphere(1, 1000, 500), nullptr);
    double SceneSeconds = Now() - Start;
    SetProgressView(&CaptureView);
    max_tool_context* Context = create_max_tool_context(false);
    tool_node_graph* LowGraph = tool_build_graph_from_nodes(Context, &Low, 1);
    tool_node_graph* HighGraph = tool_build_graph_from_nodes(Context, &High, 1);
    kovalt_progress_window* Window = CreateProgressWindow(nullptr, true);
    cast_request Request;
    Request.Width = Request.Height = Size;
    Request.Supersampling = Supersampling;
    Request.ThreadCount = Threads;
    Request.Overwrite = true;
    // The clock restarts here, so building the node graphs counts toward neither the scene time
    // nor the cast time.
    Start = Now();
    CastNormalMaps(Context, LowGraph, HighGraph, Request, Window);
    double CastSeconds = Now() - Start;
    // The window and graphs go before the context the graphs were built with.
    DestroyProgressWindow(Window);
    free_tool_node_graph(LowGraph);
    free_tool_node_graph(HighGraph);
    destroy_max_tool_context(Context);
    // Turns the requested count into the number of threads to print; the large work count keeps
    // the number of pieces from being the limit.
    int ThreadsUsed = ParallelWorkerCount(1 << 20, Threads);
    std::printf("cast %d x %d, supersampling %d, %d thread%s: %.2f s (scene built in %.1f s), "
                "peak memory %.0f MB\n",
                Size, Size, Supersampling, ThreadsUsed, ThreadsUsed == 1 ? "" : "s", CastSeconds,
                SceneSeconds, PeakMegabytes());
    bool Zones = false;
    for (const std::string& Line : ProgressLines) {
        Zones = Zones || Line.find(" [") != std::string::npos;
        if (Line.find(" [") != std::string::npos && Line.find("]") != std::string::npos) {
            std::printf("    %s\n", Line.c_str());
        }
    }
    std::filesystem::remove_all(Folder);
    return Zones ? 0 : 1;
}

// The search starts after the mode word, and the first match wins. A name given last, without a
// value, yields the default, and text that is not a number reads as 0.
int IntOption(int Argc, char** Argv, const char* Name, int Default) {
    for (int I = 2; I + 1 < Argc; ++I) {
        if (std::strcmp(Argv[I], Name) == 0) {
            return std::atoi(Argv[I + 1]);
        }
    }
    return Default;
}

} // namespace

int main(int Argc, char** Argv) {
    std::string Mode = Argc > 1 ? Argv[1] : "";
    if (Mode == "rays") {
        // The second sphere has about four times the triangles of the first, which shows how each
        // rate scales.
        RayBench(500, 250);
        RayBench(1000, 500);
        return 0;
    }
    if (Mode == "cast") {
        return CastBench(IntOption(Argc, Argv, "--size", 2048), IntOption(Argc, Argv, "--ss", 1),
                         IntOption(Argc, Argv, "--threads", 0));
    }
    if (Mode == "casts") {
        for (int Supersampling : {1, 4}) {
            for (int Threads : {1, 0}) {
                std::string Command = std::string(Argv[0]) + " cast --ss " +
                                      std::to_string(Supersampling) + " --threads " +
                                      std::to_string(Threads);
                // The child writes to the same stdout, so buffered text must go out first to stay
                // in order.
                std::fflush(stdout);
                if (std::system(Command.c_str()) != 0) {
                    return 1;
                }
            }
        }
        return 0;
    }
    std::fprintf(stderr, "usage: bench_casting rays | cast [--size N] [--ss S] [--threads T] | "
                         "casts\n");
    // 2 marks wrong usage, apart from the 1 of a failed cast.
    return 2;
}
