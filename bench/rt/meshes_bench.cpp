// The mesh builder on generated grids (smooth normals, texture seams every 32 columns) beside
// meshoptimizer's vertex remap on the same corners:
//   weld       commit vertices and triangles (welding)
//   finish     weld, then material groups, index list and adjacency
//   tangents   weld, tangent frames, then finish
//   meshopt    meshopt_generateVertexRemap + meshopt_remapIndexBuffer on the corner stream
// Each run happens in a child process so its peak memory is its own; the best of the repeats
// is kept.
//
//   bench_meshes [triangles ...] (default 100000 1000000 4000000)

#include "kovalt_max7/rt/kovalt_mesh_builder.h"
#include "kovalt_max7/rt/kovalt_vertex_data.h"

#include <meshoptimizer.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kovalt;

namespace {

// Eight floats, 32 bytes with no padding. That matters because meshoptimizer's remap compares
// whole vertices byte by byte, so any padding with stray values would keep equal corners apart.
struct corner_vertex {
    float Position[3];
    float Normal[3];
    float Coordinates[2];
};

// Holds the same mesh in two forms: positions plus a position index per corner for the mesh
// builder, and a flat stream of complete corners for meshoptimizer. Corners and Stream run in
// parallel, three entries per triangle.
struct grid {
    int32_t Side; // quads per row
    std::vector<float> Positions;
    std::vector<int32_t> Corners; // tool vertex per corner
    std::vector<corner_vertex> Stream;
};

// Side x Side quads of a wavy sheet, two triangles each.
grid MakeGrid(int64_t Triangles) {
    grid Grid;
    // Rounds down, so the grid has at most the requested triangles. For 100000, sqrt(50000) is
    // 223.6, Side is 223 and the mesh has 2 x 223 x 223 = 99458 triangles; main prints that real
    // count.
    Grid.Side = int32_t(std::sqrt(double(Triangles) / 2.0));
    int32_t Side = Grid.Side;
    auto Height = [](float X, float Y) { return 0.2f * std::sin(X * 0.3f) * std::cos(Y * 0.2f); };
    // Inclusive bounds: Side quads need Side + 1 points per row, so Side 223 gives 224 x 224 =
    // 50176 positions. Row order here must match the Vertex lambda below.
    for (int32_t Y = 0; Y <= Side; ++Y) {
        for (int32_t X = 0; X <= Side; ++X) {
            Grid.Positions.insert(Grid.Positions.end(), {float(X), float(Y), Height(X, Y)});
        }
    }
    auto Vertex = [&](int32_t X, int32_t Y) { return Y * (Side + 1) + X; };
    for (int32_t Y = 0; Y < Side; ++Y) {
        for (int32_t X = 0; X < Side; ++X) {
            // Corner offsets of the two triangles, which share the diagonal from (0,0) to (1,1)
            // and wind the same way.
            const int32_t Quad[2][3][2] = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}};
            for (const auto& Triangle : Quad) {
                for (const auto& Offset : Triangle) {
                    int32_t CX = X + Offset[0], CY = Y + Offset[1];
                    int32_t Tool = Vertex(CX, CY);
                    Grid.Corners.push_back(Tool);
                    corner_vertex C;
                    std::memcpy(C.Position, &Grid.Positions[3 * size_t(Tool)], 12);
                    // DX and DY are the partial derivatives of Height (0.2 x 0.3 = 0.06 and 0.2 x
                    // 0.2 = 0.04), so (-DX, -DY, 1) / L is the exact surface normal. It depends on
                    // the grid point alone, so corners that meet there get bit-identical normals
                    // and can weld.
                    float DX = 0.06f * std::cos(CX * 0.3f) * std::cos(CY * 0.2f);
                    float DY = -0.04f * std::sin(CX * 0.3f) * std::sin(CY * 0.2f);
                    float L = std::sqrt(DX * DX + DY * DY + 1.0f);
                    C.Normal[0] = -DX / L;
                    C.Normal[1] = -DY / L;
                    C.Normal[2] = 1.0f / L;
                    // Each 32-column tile has its own texture space: seams split vertices.
                    int32_t Tile = X / 32;
                    // The tile comes from the quad's X, not from the corner's CX. At CX = 32 the
                    // quad on the left writes 32/32 = 1 and the quad on the right writes 0, so
                    // that point needs two vertices. Side 223 has 6 such columns of 224 points,
                    // which makes 50176 + 1344 = 51520 distinct corners.
                    C.Coordinates[0] = float(CX - 32 * Tile) / 32.0f;
                    C.Coordinates[1] = float(CY) / 32.0f;
                    Grid.Stream.push_back(C);
                }
            }
        }
    }
    return Grid;
}

// The empty entry ends the layout; the array carries no separate count.
const kovalt_member_definition PlainLayout[] = {
    MakeVertexMember(Real32Member, "Position", 3),
    MakeVertexMember(Real32Member, "Normal", 3),
    MakeVertexMember(Real32Member, "TextureCoordinates0", 2),
    {},
};

// Adds the three frame vectors that the tangents run needs room for; the other builder runs use
// PlainLayout.
const kovalt_member_definition FrameLayout[] = {
    MakeVertexMember(Real32Member, "Position", 3),
    MakeVertexMember(Real32Member, "Normal", 3),
    MakeVertexMember(Real32Member, "Tangent", 3),
    MakeVertexMember(Real32Member, "Binormal", 3),
    MakeVertexMember(Real32Member, "TangentBinormalCross", 3),
    MakeVertexMember(Real32Member, "TextureCoordinates0", 2),
    {},
};

// The values index RunNames and main's Best array, and main casts 0 to 3 back to this type, so the
// order here and in RunNames must agree.
enum run_kind { Weld, Finish, Tangents, Meshopt };
const char* const RunNames[] = {"weld", "finish", "tangents", "meshopt"};

using clock_type = std::chrono::steady_clock;

// Feeds the grid through the builder and returns its vertex count after welding. The work is
// cumulative: every kind welds, Tangents adds frames, and all but Weld also finish, so the times
// of two rows can be subtracted to see a stage's cost.
int32_t Build(const grid& Grid, run_kind Kind) {
    int32_t Vertices = int32_t(Grid.Positions.size() / 3);
    int32_t Triangles = int32_t(Grid.Corners.size() / 3);
    mesh_builder* Builder =
        CreateMeshBuilder(Vertices, Triangles, 1, 0, Kind == Tangents ? FrameLayout : PlainLayout);
    for (int32_t Vertex = 0; Vertex < Vertices; ++Vertex) {
        const float* P = &Grid.Positions[3 * size_t(Vertex)];
        SetBuilderPosition(Builder, P[0], P[1], P[2]);
        CommitBuilderVertex(Builder);
    }
    for (int32_t Triangle = 0; Triangle < Triangles; ++Triangle) {
        for (int32_t Corner = 0; Corner < 3; ++Corner) {
            size_t Index = 3 * size_t(Triangle) + size_t(Corner);
            const corner_vertex& C = Grid.Stream[Index];
            SetBuilderCornerVertex(Builder, Corner, Grid.Corners[Index]);
            SetBuilderCornerNormal(Builder, Corner, C.Normal[0], C.Normal[1], C.Normal[2]);
            // The grid has two texture coordinates; the other two components of the four-float
            // array are zero.
            const float Coordinates[4] = {C.Coordinates[0], C.Coordinates[1], 0, 0};
            SetBuilderCornerChannel(Builder, Corner, 0, Coordinates);
        }
        CommitBuilderTriangle(Builder);
    }
    if (Kind == Tangents) {
        BuildBuilderTangentFrames(Builder);
    }
    int32_t Count = GetBuilderVertexCount(Builder);
    if (Kind != Weld) {
        // The sizes are asked for after the tangent step, so the buffers fit the builder's final
        // state. They are allocated inside the timed run and so count in both its time and its
        // memory.
        std::vector<uint8_t> Data(size_t(GetBuilderVertexDataSize(Builder)));
        std::vector<uint8_t> Topology(size_t(GetBuilderTopologySize(Builder)));
        vertex_data* OutData = nullptr;
        tri_topology* OutTopology = nullptr;
        FinishMeshBuilder(Builder, Data.data(), Topology.data(), &OutData, &OutTopology);
    }
    FreeMeshBuilder(Builder);
    return Count;
}

// A null index buffer makes meshoptimizer treat the stream as unindexed, one vertex per corner.
// Besides the remap and the index buffer, the run also writes the compacted vertex buffer, which
// is sized by the unique count.
int32_t RemapWithMeshopt(const grid& Grid) {
    size_t Corners = Grid.Stream.size();
    std::vector<unsigned int> Remap(Corners);
    size_t Unique = meshopt_generateVertexRemap(Remap.data(), nullptr, Corners, Grid.Stream.data(),
                                                Corners, sizeof(corner_vertex));
    std::vector<unsigned int> Indices(Corners);
    meshopt_remapIndexBuffer(Indices.data(), nullptr, Corners, Remap.data());
    std::vector<corner_vertex> Vertices(Unique);
    meshopt_remapVertexBuffer(Vertices.data(), Grid.Stream.data(), Corners, sizeof(corner_vertex),
                              Remap.data());
    return int32_t(Unique);
}

// The second field of statm is the resident size in pages; with 4096-byte pages each counts as 4
// KB. Returns 0 if the file can't be opened or parsed.
long ResidentKilobytes() {
    long Pages = 0, Resident = 0;
    FILE* File = std::fopen("/proc/self/statm", "r");
    if (File) {
        if (std::fscanf(File, "%ld %ld", &Pages, &Resident) != 2) {
            Resident = 0;
        }
        std::fclose(File);
    }
    return Resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Travels through a pipe as raw bytes, so it must stay trivially copyable: no strings, vectors or
// owning pointers.
struct measurement {
    double Milliseconds;
    long PeakKilobytes; // above the input's own footprint
    int32_t Vertices;
};

// Runs one kind in a child process that has the grid already.
measurement Measure(const grid& Grid, run_kind Kind) {
    int Pipe[2];
    if (pipe(Pipe) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    pid_t Child = fork();
    if (Child == 0) {
        close(Pipe[0]);
        // Taken before the work, when the child already holds the grid inherited from fork. On
        // Linux ru_maxrss is in kilobytes too, so the subtraction below needs no conversion.
        long Before = ResidentKilobytes();
        auto Start = clock_type::now();
        int32_t Vertices = Kind == Meshopt ? RemapWithMeshopt(Grid) : Build(Grid, Kind);
        double Elapsed =
            std::chrono::duration<double, std::milli>(clock_type::now() - Start).count();
        rusage Usage{};
        getrusage(RUSAGE_SELF, &Usage);
        measurement Result{Elapsed, Usage.ru_maxrss - Before, Vertices};
        // _exit skips the stdio flush and exit handlers. With a normal exit, table text still
        // buffered in the parent at the fork could be printed a second time by the child.
        if (write(Pipe[1], &Result, sizeof Result) != ssize_t(sizeof Result)) {
            _exit(1);
        }
        _exit(0);
    }
    // The parent must drop its own write end; otherwise the read below would wait forever if the
    // child ended without writing a result.
    close(Pipe[1]);
    measurement Result{};
    if (read(Pipe[0], &Result, sizeof Result) != ssize_t(sizeof Result)) {
        std::fprintf(stderr, "child failed\n");
    }
    close(Pipe[0]);
    int Status = 0;
    // Reaps the child before the next run starts, so runs don't overlap and no zombie processes
    // pile up.
    waitpid(Child, &Status, 0);
    return Result;
}

} // namespace

int main(int ArgumentCount, char** Arguments) {
    std::vector<int64_t> Sizes;
    for (int Index = 1; Index < ArgumentCount; ++Index) {
        Sizes.push_back(std::atoll(Arguments[Index]));
    }
    if (Sizes.empty()) {
        Sizes = {100000, 1000000, 4000000};
    }
    std::printf("%10s %9s %9s %10s %8s %10s %9s\n", "triangles", "run", "vertices", "ms", "ns/tri",
                "peak MB", "x meshopt");
    for (int64_t Size : Sizes) {
        grid Grid = MakeGrid(Size);
        int64_t Triangles = int64_t(Grid.Corners.size() / 3);
        measurement Best[4];
        // The kinds take turns within each repeat, so a slow spell of the machine is spread over
        // them rather than hitting one.
        for (int Repeat = 0; Repeat < 3; ++Repeat) {
            for (int Kind = 0; Kind < 4; ++Kind) {
                measurement Run = Measure(Grid, run_kind(Kind));
                // The first repeat fills Best, which starts uninitialised. The whole measurement
                // is replaced, so the printed peak memory belongs to the fastest run and isn't the
                // lowest or highest seen.
                if (Repeat == 0 || Run.Milliseconds < Best[Kind].Milliseconds) {
                    Best[Kind] = Run;
                }
            }
        }
        for (int Kind = 0; Kind < 4; ++Kind) {
            // Milliseconds times 1e6 are nanoseconds: 50 ms over 99458 triangles prints as 502.7
            // ns/tri. The last column divides by the meshopt time, so above 1 means slower than
            // meshoptimizer and the meshopt row itself shows 1.00.
            std::printf("%10lld %9s %9d %10.1f %8.1f %10.1f %9.2f\n", (long long)Triangles,
                        RunNames[Kind], Best[Kind].Vertices, Best[Kind].Milliseconds,
                        1e6 * Best[Kind].Milliseconds / double(Triangles),
                        double(Best[Kind].PeakKilobytes) / 1024.0,
                        Best[Kind].Milliseconds / Best[Meshopt].Milliseconds);
        }
    }
    return 0;
}
