// Seconds and peak memory of exporting a scene with 500 bones in 10 skeletons and 200
// materials on 200 small meshes; the file is read back to make sure it is whole.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>

#include "host/scene/scene_document.h"
#include "kovalt2/lib/kovalt2.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"
#include "kovalt_max7/shared/kovalt_progress_window.h"

namespace {

constexpr int SkeletonCount = 10;
// Also the nesting depth of the scene text, as each skeleton is a single chain: 10 x 50 = 500
// bones.
constexpr int BonesPerSkeleton = 50;
constexpr int MaterialCount = 200;

// Turn is an angle in radians about z, written as the quaternion (0, 0, sin(Turn / 2), cos(Turn /
// 2)). The bones' 0.05 gives about (0, 0, 0.025, 0.9997).
std::string Transform(double X, double Y, double Z, double Turn) {
    std::ostringstream Out;
    Out << "\"transform\": {\"position\": [" << X << ", " << Y << ", " << Z
        << "], \"rotation\": [0, 0, " << std::sin(Turn / 2) << ", " << std::cos(Turn / 2)
        << "], \"scale\": [1, 1, 1]}";
    return Out.str();
}

// A chain of bones: each bone the child of the one before.
void WriteChain(std::ostringstream& Out, int Skeleton, int Bone) {
    // Root bones stand 100 units apart along x; every other bone sits 5 units along z from its
    // parent, so the offsets add up along the chain.
    Out << "{\"name\": \"s" << Skeleton << "_b" << Bone
        << "\", \"object\": {\"type\": \"helper\"}, "
        << Transform(Bone == 0 ? Skeleton * 100.0 : 0.0, 0, Bone == 0 ? 0.0 : 5.0, 0.05);
    // The child is written inside this bone's still open braces. The last bone writes no children,
    // which ends the recursion.
    if (Bone + 1 < BonesPerSkeleton) {
        Out << ", \"children\": [";
        WriteChain(Out, Skeleton, Bone + 1);
        Out << "]";
    }
    Out << "}";
}

std::string SceneText() {
    std::ostringstream Out;
    // The animation range is a single point in time, so the figures are about bones and materials
    // and not about motion.
    Out << "{\"format\": \"scenehost-scene\", \"version\": 1, \"scene\": {\"animation_range\": "
           "[0, 0], \"ticks_per_frame\": 160, \"unit_meters\": 0.01},\n\"materials\": [";
    for (int Material = 0; Material < MaterialCount; ++Material) {
        // The separator goes before an entry and is left out for the first, which keeps a trailing
        // comma out of the JSON.
        Out << (Material ? ",\n" : "") << "{\"type\": \"standard\", \"id\": \"m" << Material
            << "\", \"name\": \"material_" << Material << "\"}";
    }
    Out << "],\n\"nodes\": [";
    for (int Skeleton = 0; Skeleton < SkeletonCount; ++Skeleton) {
        Out << (Skeleton ? ",\n" : "");
        WriteChain(Out, Skeleton, 0);
    }
    for (int Material = 0; Material < MaterialCount; ++Material) {
        // The comma can be unconditional because the skeletons have already been written to this
        // list. Mesh number i uses material "m" + i, so each material is referenced once.
        Out << ",\n{\"name\": \"mesh_" << Material << "\", \"material\": \"m" << Material
            << "\", \"object\": {\"type\": \"mesh\", \"vertices\": [0, 0, 0, 1, 0, 0, 0, 1, 0], "
               "\"faces\": [0, 1, 2]}, "
            << Transform(Material, 50, 0, 0) << "}";
    }
    Out << "]}\n";
    return Out.str();
}

long PeakKilobytes() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    // Kilobytes on Linux, and a peak over the whole life of the process.
    return Usage.ru_maxrss;
}

} // namespace

int main() {
    std::string Error;
    std::unique_ptr<Scene> Document = ParseSceneDocument(SceneText(), ".", &Error);
    if (!Document) {
        std::fprintf(stderr, "bench_export: %s\n", Error.c_str());
        return 1;
    }
    // export_scene is given a path but no scene, so it works on the one made current here.
    Document->MakeCurrent();
    // The progress lines of every stage and item would drown the figures.
    const kovalt::kovalt_progress_view Silent = {nullptr, nullptr, nullptr, nullptr};
    kovalt::SetProgressView(&Silent);
    // Read after the scene is parsed, so the growth from here to the final figure comes from the
    // exports and the read-back.
    long Before = PeakKilobytes();
    std::filesystem::path Output = std::filesystem::temp_directory_path() / "bench_export.kv2";
    constexpr int Runs = 5;
    double Best = 1e30;
    for (int Run = 0; Run < Runs; ++Run) {
        auto Start = std::chrono::steady_clock::now();
        if (!kovalt::export_scene(Output.c_str(), false, false)) {
            std::fprintf(stderr, "bench_export: the export failed\n");
            return 1;
        }
        double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        // The fastest run is kept, as other work on the machine can only add time. Each run
        // overwrites the same file, so the last one is read back.
        Best = Seconds < Best ? Seconds : Best;
    }
    kovalt2::File* Read = KovaltReadEntireFile(Output.c_str());
    kovalt2::file_info* Info = Read ? KovaltGetFileInfo(Read) : nullptr;
    int Bones = 0;
    // When the file can't be read, Info is null: the loop doesn't run, the counts print as 0 and
    // the exit code is 1.
    for (int32_t Index = 0; Info && Index < Info->SkeletonCount; ++Index) {
        Bones += Info->Skeletons[Index]->BoneCount;
    }
    std::printf("export of %d bones in %d skeletons and %d materials: best of %d runs %.3f s, "
                "peak RSS %ld kB (%ld kB before exporting), file %ju bytes; read back %d "
                "bones, %d materials\n",
                SkeletonCount * BonesPerSkeleton, SkeletonCount, MaterialCount, Runs, Best,
                PeakKilobytes(), Before, std::uintmax_t(std::filesystem::file_size(Output)), Bones,
                Info ? Info->MaterialCount : 0);
    // Info points into this file, so it is freed after the material count has been printed; the
    // return below tests the pointer without following it.
    KovaltFreeFile(Read);
    std::filesystem::remove(Output);
    return Info ? 0 : 1;
}
