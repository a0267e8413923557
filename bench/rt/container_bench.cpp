// Writes a tree whose vertex arrays total a given size (200 MB by default) through the object
// tree writer and the file builder, and the same bytes with plain fwrite, and reports both
// throughputs and how much the writer's peak resident memory rises above the tree itself.
//
//   bench_container [megabytes] [output directory]

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_data_type_io.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_operations.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace kovalt;

namespace {

// Fields without a parameter here stay zero or null. The layout that follows ends in an empty
// entry because it is handed over without a count.
constexpr kovalt_member_definition Member(kovalt_member_type Type, const char* Name,
                                          int32_t Width) {
    kovalt_member_definition Definition{};
    Definition.Type = Type;
    Definition.Name = Name;
    Definition.ArrayWidth = Width;
    return Definition;
}

// 32 bytes: the layout of a rigid mesh with one texture channel.
const kovalt_member_definition VertexLayout[] = {
    Member(Real32Member, "Position", 3),
    Member(Real32Member, "Normal", 3),
    Member(Real32Member, "TextureCoordinates0", 2),
    {},
};
// This has to match VertexLayout: 3 + 3 + 2 floats of 4 bytes.
constexpr int64_t VertexSize = 32;
constexpr int64_t VerticesPerMesh = 1 << 17; // 4 MB per mesh

// Owns everything the written tree points to. Meshes point into VertexDatas, those into Vertices,
// names into Names, and Root into the two pointer lists. Once BuildScene has run, none of these
// vectors may be resized, and a copy would still point into the original.
struct scene {
    std::vector<std::vector<float>> Vertices;
    std::vector<vertex_data> VertexDatas;
    std::vector<mesh> Meshes;
    std::vector<std::string> Names;
    std::vector<vertex_data*> VertexDataList;
    std::vector<mesh*> MeshList;
    file_info Root;
};

void BuildScene(scene& Scene, int64_t Bytes) {
    // Only whole meshes are built: 200 MB gives 50, and so does 203 MB; less than 4 MB gives none.
    int64_t MeshCount = Bytes / (VertexSize * VerticesPerMesh);
    // The vectors whose elements are pointed to get their full size before the loop takes
    // addresses, so these stay valid. The pointer lists may grow, as their data() is read only
    // after the loop.
    Scene.Vertices.resize(MeshCount);
    Scene.VertexDatas.resize(MeshCount);
    Scene.Meshes.resize(MeshCount);
    Scene.Names.resize(MeshCount);
    for (int64_t Index = 0; Index < MeshCount; ++Index) {
        std::vector<float>& Vertices = Scene.Vertices[Index];
        Vertices.resize(VerticesPerMesh * VertexSize / 4);
        for (size_t Value = 0; Value < Vertices.size(); ++Value) {
            // Values lie between 0 and 510 and repeat every 1021 floats. Index shifts the sequence
            // so that neighbouring meshes differ: mesh 0 starts 0, 3.5, 7 and mesh 1 starts 0.5,
            // 4, 7.5.
            Vertices[Value] = static_cast<float>((Value * 7 + Index) % 1021) * 0.5f;
        }
        vertex_data& Data = Scene.VertexDatas[Index];
        ResetObject(VertexDataType, &Data);
        Data.Vertices = {VertexLayout, static_cast<int32_t>(VerticesPerMesh), Vertices.data()};
        Scene.Names[Index] = "Mesh" + std::to_string(Index);
        mesh& Mesh = Scene.Meshes[Index];
        // The reset comes before the assignments, which it would otherwise overwrite.
        ResetObject(MeshType, &Mesh);
        Mesh.Name = Scene.Names[Index].c_str();
        Mesh.PrimaryVertexData = &Data;
        Scene.VertexDataList.push_back(&Data);
        Scene.MeshList.push_back(&Mesh);
    }
    ResetObject(FileInfoType, &Scene.Root);
    Scene.Root.FromFileName = "bench.scene";
    Scene.Root.VertexDatas = {static_cast<int32_t>(MeshCount), Scene.VertexDataList.data()};
    Scene.Root.Meshes = {static_cast<int32_t>(MeshCount), Scene.MeshList.data()};
}

double Seconds(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Resident set in kB: VmRSS now, VmHWM the peak since the last reset.
int64_t StatusKilobytes(const char* Field) {
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line)) {
        if (Line.rfind(Field, 0) == 0) {
            // Field includes the colon, and the 1 steps over the tab after it. For "VmRSS:"
            // followed by a tab and "1234 kB", atoll skips the blanks and stops at the unit,
            // giving 1234. A field that is not found gives -1.
            return std::atoll(Line.c_str() + std::strlen(Field) + 1);
        }
    }
    return -1;
}

void ResetPeakResident() {
    // On Linux, writing 5 here sets VmHWM back to the current resident size. The temporary stream
    // closes at the end of the statement, so the reset has happened on return.
    std::ofstream("/proc/self/clear_refs") << "5";
}

double WriteWithFwrite(const scene& Scene, const std::string& Path) {
    auto Start = std::chrono::steady_clock::now();
    FILE* File = std::fopen(Path.c_str(), "wb");
    for (const std::vector<float>& Vertices : Scene.Vertices) {
        std::fwrite(Vertices.data(), 4, Vertices.size(), File);
    }
    // Closing inside the timed span counts the flush of the stdio buffer, but nothing forces the
    // data to disk.
    std::fclose(File);
    return Seconds(Start);
}

double WriteWithBuilder(const scene& Scene, const std::string& Path, bool* Ok) {
    auto Start = std::chrono::steady_clock::now();
    kovalt_file_builder* Builder =
        BeginFile(8, ExporterTypeTag, GetTemporaryDirectory(), "KovaltBench");
    kovalt_file_data_tree* Tree = BeginFileDataTree(FileInfoType, &Scene.Root, 6, 0);
    for (const std::vector<float>& Vertices : Scene.Vertices) {
        // Each array is assigned by address to section 1, after the tree is begun and before it is
        // written.
        PlaceObjectInSection(Tree, Vertices.data(), 1);
    }
    *Ok = Builder && Tree && WriteFileDataTree(Tree, Builder);
    // Tree and builder are ended whatever the write returned, and the time includes both.
    EndFileDataTree(Tree);
    *Ok = EndFileToPath(Builder, Path.c_str()) && *Ok;
    return Seconds(Start);
}

} // namespace

int main(int ArgumentCount, char** Arguments) {
    int64_t Megabytes = ArgumentCount > 1 ? std::atoll(Arguments[1]) : 200;
    std::string Directory = ArgumentCount > 2 ? Arguments[2] : GetTemporaryDirectory();
    std::string PlainPath = Directory + "/bench_plain.bin";
    std::string FilePath = Directory + "/bench_container.kv2";

    scene Scene;
    BuildScene(Scene, Megabytes << 20);
    // Counts the bytes really built after rounding to whole meshes, so the rates do not depend on
    // the size asked for.
    double Bytes = static_cast<double>(Scene.Vertices.size() * VerticesPerMesh * VertexSize);
    int64_t TreeResident = StatusKilobytes("VmRSS:");

    const int Rounds = 9; // interleaved, so a busy machine slows both alike
    double BestPlain = 1e30;
    double BestBuilder = 1e30;
    int64_t WorstRise = 0;
    bool Ok = true;
    std::vector<double> Ratios;
    for (int Round = 0; Round < Rounds; ++Round) {
        double Plain = WriteWithFwrite(Scene, PlainPath);
        BestPlain = std::min(BestPlain, Plain);
        // The resident size is read with the scene in memory and just before the peak is reset, so
        // the later difference shows what the writer adds.
        int64_t Before = StatusKilobytes("VmRSS:");
        ResetPeakResident();
        bool WriteOk = false;
        double Builder = WriteWithBuilder(Scene, FilePath, &WriteOk);
        BestBuilder = std::min(BestBuilder, Builder);
        // Time of plain over time of builder is the builder's share of fwrite speed: 0.10 s
        // against 0.125 s gives 0.80.
        Ratios.push_back(Plain / Builder);
        Ok = Ok && WriteOk;
        // The largest rise of any round is kept, while the speeds keep the fastest round.
        WorstRise = std::max(WorstRise, StatusKilobytes("VmHWM:") - Before);
    }
    DeleteFile(PlainPath.c_str());
    DeleteFile(FilePath.c_str());

    double MB = Bytes / (1 << 20);
    std::printf("vertex data: %.0f MB in %zu meshes (tree resident %lld kB)\n", MB,
                Scene.Vertices.size(), static_cast<long long>(TreeResident));
    std::printf("plain fwrite:        %8.1f MB/s\n", MB / BestPlain);
    std::printf("tree writer + file:  %8.1f MB/s (%.2f of fwrite)%s\n", MB / BestBuilder,
                BestPlain / BestBuilder, Ok ? "" : "  WRITE FAILED");
    std::sort(Ratios.begin(), Ratios.end());
    // With nine sorted ratios, index 4 is the middle one, so a few disturbed rounds hardly move
    // it.
    std::printf("median ratio of round pairs: %.2f\n", Ratios[Ratios.size() / 2]);
    std::printf("peak resident rise while writing: %lld kB\n", static_cast<long long>(WorstRise));
    // One failed round is enough for a non-zero exit status.
    return Ok ? 0 : 1;
}
