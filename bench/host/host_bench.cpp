// Times and peak memory of the host's heavy operations, each run in a process of its own so
// that its peak is its own:
//   - import of the largest file of the Assimp test models;
//   - saving and loading a scene document holding a mesh of about one million triangles;
//   - import of the same mesh through Assimp (a binary PLY file), for comparison.
//
//   bench_host [WORK_DIR]
#include "host/scene/scene_document.h"
#include "host/scene/scene_import.h"
#include "host/sdk/max.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// Counts quads per side, so there are 709 x 709 = 502,681 vertices.
constexpr int kGrid = 708; // 2 x 708 x 708 = 1,002,528 triangles

double PeakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void Report(const char* what, double seconds) {
    // RunOnce parses this line in the parent process. The single word, the two labels and their
    // order have to match its sscanf format.
    std::printf("%s seconds=%.3f peak_mb=%.1f\n", what, seconds, PeakMegabytes());
}

// A wavy grid with normals, texture coordinates and smoothing groups.
void BuildGrid(Scene& scene) {
    INode* node = scene.CreateNode("terrain");
    auto* tri = scene.Create<TriObject>();
    Mesh& m = tri->mesh;
    // Positions, texture coordinates and normals share one numbering, y * side + x, so the same
    // three indices describe a face in all of them.
    int n = kGrid, side = n + 1;
    m.setNumVerts(side * side);
    m.setNumFaces(2 * n * n);
    m.setMapSupport(1);
    m.setNumMapVerts(1, side * side);
    MeshNormalSpec* normalSpec = m.SpecifyNormals();
    normalSpec->SetNumNormals(side * side);
    normalSpec->SetNumFaces(2 * n * n);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            int i = y * side + x;
            float h = std::sin(x * 0.05f) * std::cos(y * 0.07f) * 5.0f;
            m.setVert(i, Point3(float(x), float(y), h));
            m.mapVerts(1)[i] = UVVert(float(x) / float(n), float(y) / float(n), 0.0f);
            // The upward normal of the height field, (-dh/dx, -dh/dy, 1) before scaling to unit
            // length. From h = 5 sin(0.05 x) cos(0.07 y) the factors are 5 * 0.05 = 0.25 and 5 *
            // 0.07 = 0.35; the second has a plus because the derivative of the cosine is already
            // negative.
            Point3 normal(-0.25f * std::cos(x * 0.05f) * std::cos(y * 0.07f),
                          0.35f * std::sin(x * 0.05f) * std::sin(y * 0.07f), 1.0f);
            normalSpec->Normal(i) = normal.Normalize();
        }
    int f = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            DWORD a = DWORD(y * side + x), b = a + 1, c = a + DWORD(side), d = c + 1;
            // Both triangles share the diagonal a-d. The first quad has a = 0, b = 1, c = 709, d =
            // 710 and gives (0, 1, 710) and (0, 710, 709).
            DWORD tris[2][3] = {{a, b, d}, {a, d, c}};
            for (auto& t : tris) {
                m.faces[std::size_t(f)].setVerts(t[0], t[1], t[2]);
                m.faces[std::size_t(f)].setSmGroup(1);
                m.mapFaces(1)[f].setTVerts(t[0], t[1], t[2]);
                for (int k = 0; k < 3; ++k) {
                    normalSpec->Face(f).SetNormalID(k, int(t[k]));
                    // Marks the corner's normal as given explicitly, so that it is used instead of
                    // one worked out from the smoothing groups.
                    normalSpec->Face(f).SetSpecified(k, true);
                }
                ++f;
            }
        }
    node->SetObjectRef(tri);
}

// The same mesh as a binary PLY file for Assimp.
void WritePly(const fs::path& path) {
    // Heights, normals, texture coordinates and diagonals repeat those of BuildGrid. A change to
    // one has to be made in the other, or the import and the document no longer describe the same
    // mesh.
    int n = kGrid, side = n + 1;
    // Binary mode keeps the stream from translating bytes that happen to look like line ends.
    std::ofstream out(path, std::ios::binary);
    // The header fixes the layout of the data after it: eight floats per vertex, then per face a
    // count of one byte and 32-bit indices. The values are written straight from memory, so the
    // machine has to be little-endian as the header says.
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << side * side
        << "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty "
           "float ny\nproperty float nz\nproperty float s\nproperty float t\nelement face "
        << 2 * n * n << "\nproperty list uchar uint vertex_indices\nend_header\n";
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            float h = std::sin(x * 0.05f) * std::cos(y * 0.07f) * 5.0f;
            Point3 normal = Point3(-0.25f * std::cos(x * 0.05f) * std::cos(y * 0.07f),
                                   0.35f * std::sin(x * 0.05f) * std::sin(y * 0.07f), 1.0f)
                                .Normalize();
            float v[8] = {
                float(x),           float(y), h, normal.x, normal.y, normal.z, float(x) / float(n),
                float(y) / float(n)};
            // 32 bytes per vertex, about 16.1 MB in all.
            out.write(reinterpret_cast<const char*>(v), sizeof v);
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            std::uint32_t a = std::uint32_t(y * side + x), b = a + 1, c = a + std::uint32_t(side),
                          d = c + 1;
            std::uint32_t tris[2][3] = {{a, b, d}, {a, d, c}};
            for (auto& t : tris) {
                unsigned char three = 3;
                // Count and indices are written separately to avoid padding between them; a face
                // takes 1 + 12 = 13 bytes, about 13.0 MB in all.
                out.write(reinterpret_cast<const char*>(&three), 1);
                out.write(reinterpret_cast<const char*>(t), sizeof t);
            }
        }
}

fs::path LargestTestModel() {
    fs::path best;
    std::uintmax_t size = 0;
    const fs::path root = "/usr/share/assimp/models";
    std::error_code ec;
    // With the error code, a root that can't be opened gives the end iterator instead of an
    // exception, and the result is an empty path.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file())
            continue;
        std::string ext = it->path().extension().string();
        // Passes over images, notes and data files, which can be large without being models to
        // import.
        if (ext == ".txt" || ext == ".png" || ext == ".jpg" || ext == ".tga" || ext == ".bmp" ||
            ext == ".bin" || ext == ".dds" || ext == ".xml" || ext == ".md")
            continue;
        // The strict comparison keeps the first of several files of equal size and leaves out
        // empty ones.
        if (it->file_size() > size) {
            size = it->file_size();
            best = it->path();
        }
    }
    return best;
}

int Child(int argc, char** argv) {
    // The worker side of the program: one mode and one path per process. The measured modes print
    // a single Report line on success; messages about failures go to stderr, which the parent
    // doesn't parse.
    std::string mode = argv[1];
    if (mode == "import" && argc == 3) {
        auto t0 = Clock::now();
        ImportReport report;
        std::string error;
        auto scene = ImportSceneFile(argv[2], &report, &error, fs::temp_directory_path().string());
        // The time is taken right after the import, so neither the check nor the destruction of
        // the scene is in it.
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!scene) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        Report("import", s);
        return 0;
    }
    if (mode == "save" && argc == 3) {
        Scene scene;
        // The grid is built before the clock starts. Its memory still counts in the peak, which
        // covers the whole process.
        BuildGrid(scene);
        auto t0 = Clock::now();
        std::string error;
        if (!SaveSceneDocument(scene, argv[2], &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        Report("save", std::chrono::duration<double>(Clock::now() - t0).count());
        return 0;
    }
    if (mode == "load" && argc == 3) {
        auto t0 = Clock::now();
        std::string error;
        auto scene = LoadSceneDocument(argv[2], &error);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!scene) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        Report("load", s);
        return 0;
    }
    if (mode == "ply" && argc == 3) {
        // Writes the input for a later import and prints no timing line.
        WritePly(argv[2]);
        return 0;
    }
    std::fprintf(stderr, "bench_host: unknown mode\n");
    return 2;
}

struct Measure {
    // -1 stands for a run that gave no result line, which Run tells apart from a real time.
    double seconds = -1, peak = -1;
};

Measure RunOnce(const std::string& args) {
    // /proc/self/exe is the path of this program on Linux, so it starts itself again as the
    // worker. The string goes through a shell, which is why the callers put quotes around paths.
    std::string cmd = fs::read_symlink("/proc/self/exe").string() + " " + args;
    Measure m;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return m;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        char what[32];
        double s, mb;
        // Lines that don't fit the pattern, such as messages of a library, are passed over. The
        // width of 31 leaves room for the terminating zero in what.
        if (std::sscanf(line, "%31s seconds=%lf peak_mb=%lf", what, &s, &mb) == 3) {
            m.seconds = s;
            m.peak = mb;
        }
    }
    // Waits for the worker to exit, so a file it wrote is finished before the next step opens it.
    pclose(p);
    return m;
}

// The best of three runs: the machine's other work only ever slows a run down.
Measure Run(const std::string& args) {
    Measure best = RunOnce(args);
    for (int i = 0; i < 2; ++i) {
        Measure m = RunOnce(args);
        // A valid run replaces a failed one or a slower one: from 2.1, 1.9 and 2.0 seconds the 1.9
        // is kept. The peak comes from that same run and is not the lowest of the three.
        if (m.seconds >= 0 && (best.seconds < 0 || m.seconds < best.seconds))
            best = m;
    }
    return best;
}
} // namespace

int main(int argc, char** argv) {
    // A first argument that is neither --dir nor a directory is taken as a worker mode, which is
    // how the commands built by RunOnce arrive here.
    if (argc >= 2 && std::string(argv[1]) != "--dir")
        if (!fs::is_directory(argv[1]))
            return Child(argc, argv);
    // The work directory is the last argument if that is a directory, and the system's temporary
    // one otherwise.
    fs::path dir = argc >= 2 && fs::is_directory(argv[argc - 1]) ? fs::path(argv[argc - 1])
                                                                 : fs::temp_directory_path();
    fs::path largest = LargestTestModel();
    std::printf("largest test model: %s (%.1f MB)\n", largest.c_str(),
                double(fs::file_size(largest)) / 1e6);
    Measure imp = Run("import '" + largest.string() + "'");
    std::printf("  Assimp import into the scene: %.3f s, peak %.0f MB\n", imp.seconds, imp.peak);

    fs::path doc = dir / "bench_grid.scene.json", ply = dir / "bench_grid.ply";
    std::printf("mesh of %d triangles, %d vertices (normals, texture coordinates, smoothing)\n",
                2 * kGrid * kGrid, (kGrid + 1) * (kGrid + 1));
    // Saving comes first because the load below reads the document it leaves behind, as does the
    // file size.
    Measure save = Run("save '" + doc.string() + "'");
    std::printf("  save document: %.3f s, peak %.0f MB (%.1f MB file)\n", save.seconds, save.peak,
                double(fs::file_size(doc)) / 1e6);
    Measure load = Run("load '" + doc.string() + "'");
    std::printf("  load document: %.3f s, peak %.0f MB\n", load.seconds, load.peak);
    // Run as a worker too, so the parent stays small. Its result is dropped because this step is
    // not timed.
    RunOnce("ply '" + ply.string() + "'");
    Measure plyImport = Run("import '" + ply.string() + "'");
    std::printf("  Assimp import of the same mesh (binary PLY, %.1f MB): %.3f s, peak %.0f MB\n",
                double(fs::file_size(ply)) / 1e6, plyImport.seconds, plyImport.peak);
    // Above 1 means that importing the mesh through Assimp took longer than the document
    // operation.
    std::printf("  import / load = %.1fx, import / save = %.1fx\n",
                plyImport.seconds / load.seconds, plyImport.seconds / save.seconds);
    // Both files are removed here at the end, since the steps above share them.
    fs::remove(doc);
    fs::remove(ply);
    return 0;
}
