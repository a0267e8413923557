// Export of a skinned character mesh of 50,000 triangles: seconds per export and the
// process's peak resident memory.
#include "drovik/Drov_Progress.h"
#include "drovik/Drovik.h"
#include "drovik/MDB_Reader.h"

#include "skeleton_file.h"
#include "test_scene.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace drovik_test;

// These count quads, so the vertex grid is one larger each way: 201 x 126 = 25,326 vertices.
constexpr int kColumns = 200;
constexpr int kRows = 125; // 200 x 125 quads = 50,000 triangles

// A grid in the xz plane bent into a cylinder, weighted along its height to a chain of bones.
struct Character {
    Scene scene;
    std::filesystem::path folder;

    Character() {
        // The process id in the name keeps runs that overlap in time out of one another's folder.
        folder =
            std::filesystem::temp_directory_path() / ("drovik-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::vector<std::string> names = {"Hero"};
        for (int i = 1; i < 20; ++i)
            names.push_back("spine" + std::to_string(i));
        // The position of a name in the list is the bone index the skin weights use below, so the
        // order of names matters to the deformation.
        std::vector<INode*> bones = AddBones(scene, names);
        WriteSkeletonFile((folder / "hero.kv2").string(), {{"Hero", names}});
        scene.filePath = (folder / "hero.scene.json").string();

        MeshSpec mesh;
        std::vector<Point3> uv;
        for (int r = 0; r <= kRows; ++r) {
            for (int c = 0; c <= kColumns; ++c) {
                // The last column lands on the first one again (angle 0 and 2 pi) but has u = 1
                // instead of 0, so the seam keeps two sets of vertices.
                float angle = 6.2831853f * c / kColumns;
                mesh.vertices.push_back(
                    {40.0f * std::cos(angle), 40.0f * std::sin(angle), 180.0f * r / kRows});
                uv.push_back(
                    {static_cast<float>(c) / kColumns, static_cast<float>(r) / kRows, 0.0f});
            }
        }
        auto at = [](int r, int c) { return r * (kColumns + 1) + c; };
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                // Both triangles share the diagonal from at(r, c + 1) to at(r + 1, c). For the
                // first quad they are (0, 1, 201) and (201, 1, 202).
                for (auto face :
                     {std::array<int, 3>{at(r, c), at(r, c + 1), at(r + 1, c)},
                      std::array<int, 3>{at(r + 1, c), at(r, c + 1), at(r + 1, c + 1)}}) {
                    mesh.faces.push_back(face);
                    // Texture coordinates are stored per face corner, three to a face and in the
                    // order of its corners.
                    for (int corner : face)
                        mesh.uvs.push_back(uv[corner]);
                }
            }
        }
        INode* body = AddMeshNode(scene, "body", mesh, "type = skin\nskelfile = hero");
        std::vector<std::vector<SkinWeight>> weights;
        for (size_t v = 0; v < mesh.vertices.size(); ++v) {
            // Scales z from 0..180 to 0..19, the range of bone indices. At z = 90 the height is
            // 9.5, which gives bones 9 and 10 a weight of 0.5 each.
            float height = mesh.vertices[v].z / 180.0f * (names.size() - 1);
            // The limit of 18 keeps bone + 1 inside the list: the top row has height 19 and
            // becomes bone 18 with t = 1.
            int bone = std::min(static_cast<int>(height), static_cast<int>(names.size()) - 2);
            float t = height - bone;
            weights.push_back({{bone, 1.0f - t}, {bone + 1, t}});
        }
        AddSkin(scene, body, bones, weights);
        body->SetMtl(AddMaterial(scene, "hero_d.tga", "hero_n.tga"));
    }
    ~Character() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes. It is a high-water mark of the process and does not fall
    // when memory is freed.
    return usage.ru_maxrss / 1024.0;
}

void BM_ExportSkinnedMesh50kTriangles(benchmark::State& state) {
    Character character;
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(character.folder);
    Drov_ProgressDialog::SetDefaultSink([](int, const std::string&) {});
    std::string output = (character.folder / "hero.mdb").string();
    // Taken once the scene exists and before the first export, so that the scene's own share can
    // be told from peak_MB.
    double before = PeakMegabytes();
    for (auto _ : state) {
        // A fresh exporter per iteration carries nothing over from the last one; its construction
        // and destruction are part of the time.
        Drovik exporter;
        int result = exporter.DoExport(output.c_str(), &character.scene.GetExpInterface(),
                                       &character.scene.GetInterface(), TRUE, 0);
        if (result != 1)
            state.SkipWithError("export failed");
    }
    // Reading back happens after the timed loop. The counts come from the first packet, or are 0
    // when the file yields none.
    MDBReadFile file;
    MDB_ReadFile(output, file);
    state.counters["file_MB"] = file.fileSize / 1048576.0;
    state.counters["vertices"] = file.packets.empty() ? 0 : file.packets[0].mesh.vertices.size();
    state.counters["faces"] = file.packets.empty() ? 0 : file.packets[0].mesh.faces.size();
    state.counters["peak_MB"] = PeakMegabytes();
    state.counters["scene_peak_MB"] = before;
    // The folder is left before character goes out of scope, because its destructor deletes that
    // folder.
    std::filesystem::current_path(previous);
}
BENCHMARK(BM_ExportSkinnedMesh50kTriangles)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
