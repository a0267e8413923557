// Frames of the window's software viewport: a real skinned character and a large mesh of the
// Assimp test models, drawn at 1280 x 800 (the viewport of a full-HD window) with one thread
// and with every core. Collecting the scene (skinning included) is timed apart.
//
//   bench_viewport [--benchmark_filter=...]
#include "host/gui/viewport_camera.h"
#include "host/gui/viewport_renderer.h"
#include "host/gui/viewport_scene.h"
#include "host/scene/scene_import.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <thread>

namespace {
const char* const kModels[] = {
    "/usr/share/assimp/models/X/BCN_Epileptic.X",
    "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
};

std::unique_ptr<Scene> Load(int model, benchmark::State& state) {
    std::string error;
    ImportReport report;
    auto scene = ImportSceneFile(kModels[model], &report, &error);
    if (!scene)
        state.SkipWithError(error.c_str());
    return scene;
}

void BM_CollectScene(benchmark::State& state) {
    auto scene = Load(int(state.range(0)), state);
    if (!scene)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(CollectViewportScene(*scene, 0).triangles.size());
    state.SetLabel(std::filesystem::path(kModels[state.range(0)]).filename().string());
}

void BM_RenderFrame(benchmark::State& state) {
    auto scene = Load(int(state.range(0)), state);
    if (!scene)
        return;
    ViewportScene view = CollectViewportScene(*scene, 0);
    ViewportCamera camera;
    camera.Frame(view.bounds);
    ViewportImage image;
    image.Resize(1280, 800);
    std::vector<bool> selected(view.nodes.size(), false);
    ViewportStyle style;
    style.threads = int(state.range(1));
    for (auto _ : state)
        RenderViewport(view, camera, selected, image, style);
    state.SetLabel(std::filesystem::path(kModels[state.range(0)]).filename().string() + ", " +
                   std::to_string(view.triangles.size()) + " triangles, " +
                   std::to_string(style.threads ? style.threads
                                                : int(std::thread::hardware_concurrency())) +
                   " threads");
}
} // namespace

BENCHMARK(BM_CollectScene)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFrame)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
