// Harness: writes container files with the exporter's writer and times how fast the reader
// loads them, beside reading the same bytes with fread and computing their CRC alone.
//   bench_kovalt2_load [vertex MB (default 200)] [bones (default 20000)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_file.h"
#include "kovalt2/lib/kovalt2_format.h"
#include "kovalt_max7/rt/kovalt_data_type.h"
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_data_type_io.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_file_format.h"

namespace {

namespace k = kovalt;

// Starting from a value-initialised definition leaves every field not set here zero or null.
constexpr k::kovalt_member_definition Member(k::kovalt_member_type type, const char* name,
                                             int32_t width) {
    k::kovalt_member_definition d{};
    d.Type = type;
    d.Name = name;
    d.ArrayWidth = width;
    return d;
}

// The three members hold 3 + 3 + 2 floats, 32 bytes per vertex, which WriteFile relies on when it
// divides by 32. The array is passed on without a count, so the empty last entry has to stay at
// its end.
const k::kovalt_member_definition kVertex[] = {Member(k::Real32Member, "Position", 3),
                                               Member(k::Real32Member, "Normal", 3),
                                               Member(k::Real32Member, "TextureCoordinates0", 2),
                                               {}};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// On Linux ru_maxrss is in kilobytes, so the division gives megabytes. It is a high-water mark for
// the whole process and never falls: the figure printed for the second file also covers writing
// both files and loading the first.
long PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A file of one vertex array of `vertexBytes` and a skeleton of `boneCount` bones.
bool WriteFile(const std::filesystem::path& path, size_t vertexBytes, int boneCount,
               uint32_t compression) {
    // 200 MB is 209715200 bytes, which gives 6553600 vertices and 52428800 floats below. A
    // remainder under 32 bytes is dropped.
    const size_t vertexCount = vertexBytes / 32;
    std::vector<float> vertices(vertexCount * 8);
    for (size_t i = 0; i < vertices.size(); ++i) {
        // The values run from 0 to 499.5 and repeat every 1000 floats, or 4000 bytes, so the
        // packed file holds long repeats.
        vertices[i] = float(i % 1000) * 0.5f;
    }
    std::vector<k::bone> bones(boneCount);
    // The bones keep c_str() pointers into these strings, so the vector gets its full size first;
    // growing it later could move the characters of short names.
    std::vector<std::string> names(boneCount);
    for (int i = 0; i < boneCount; ++i) {
        k::ResetObject(k::BoneType, &bones[i]);
        names[i] = "bone_" + std::to_string(i);
        bones[i].Name = names[i].c_str();
        // The bones form one chain: bone 0 gets -1, bone 1 gets 0, and so on, so the hierarchy is
        // as deep as the bone count.
        bones[i].ParentIndex = i - 1;
    }
    k::skeleton skeleton{"Rig", {boneCount, bones.data()}};
    k::vertex_data data{};
    data.Vertices = {kVertex, int32_t(vertexCount), vertices.data()};
    k::skeleton* skeletons[1] = {&skeleton};
    k::vertex_data* datas[1] = {&data};
    k::file_info root{};
    k::ResetObject(k::FileInfoType, &root);
    root.Skeletons = {1, skeletons};
    root.VertexDatas = {1, datas};

    const std::string dir = std::filesystem::temp_directory_path().string();
    k::kovalt_file_builder* builder =
        k::BeginFile(8, k::ExporterTypeTag, dir.c_str(), "KovaltBench");
    if (builder == nullptr) {
        return false;
    }
    // The loop bound matches the section count given to BeginFile.
    for (int s = 0; s < 8; ++s) {
        k::SetSectionFormat(builder, s, compression, 4);
    }
    k::kovalt_file_data_tree* tree = k::BeginFileDataTree(k::FileInfoType, &root, 6, 0);
    // The vertex array is named by its address, and its section is chosen after the tree is begun
    // and before it is written.
    k::PlaceObjectInSection(tree, vertices.data(), 1);
    // The result is held back so that the tree and the builder are still ended after a failed
    // write. For the same reason EndFileToPath stands left of the && below.
    const bool ok = k::WriteFileDataTree(tree, builder);
    k::EndFileDataTree(tree);
    return k::EndFileToPath(builder, path.c_str()) && ok;
}

void Measure(const char* what, const std::filesystem::path& path) {
    const double mb = double(std::filesystem::file_size(path)) / (1 << 20);
    // The buffer is allocated and zeroed before the clock starts, so the fread time does not
    // include touching its pages for the first time.
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    auto start = std::chrono::steady_clock::now();
    FILE* f = std::fopen(path.c_str(), "rb");
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const double readSeconds = Seconds(start);
    start = std::chrono::steady_clock::now();
    const uint32_t crc = kovalt2::Crc32(bytes.data() + 88, got - 88);
    const double crcSeconds = Seconds(start);

    start = std::chrono::steady_clock::now();
    kovalt2::File* file = KovaltReadEntireFile(path.c_str());
    const double loadSeconds = Seconds(start);
    const kovalt2::file_info* info = KovaltGetFileInfo(file);
    // All three rates divide by the size of the file on disk, so for the packed file the load rate
    // counts stored bytes, not unpacked ones.
    std::printf("%-26s %8.1f MB file: fread %7.0f MB/s, CRC %7.0f MB/s, load %7.0f MB/s (%.3f s), "
                "%d bones, %d vertices, crc %08X, peak RSS %ld MB\n",
                what, mb, mb / readSeconds, mb / crcSeconds, mb / loadSeconds, loadSeconds,
                info ? info->Skeletons[0]->BoneCount : -1,
                info ? info->VertexDatas[0]->VertexCount : -1, crc, PeakRssMb());
    KovaltFreeFile(file);
}

} // namespace

int main(int argc, char** argv) {
    const size_t vertexMb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int bones = argc > 2 ? std::atoi(argv[2]) : 20000;
    const auto dir = std::filesystem::temp_directory_path();
    const auto plain = dir / "kovalt2_bench_plain.kv2";
    const auto packed = dir / "kovalt2_bench_pakko1.kv2";
    // With the default 200, the packed file gets 25 MB of vertices but the full bone count.
    if (!WriteFile(plain, vertexMb << 20, bones, 0) ||
        !WriteFile(packed, (vertexMb / 8) << 20, bones, 2)) {
        std::fprintf(stderr, "bench_kovalt2_load: writing the files failed\n");
        return 1;
    }
    Measure("uncompressed", plain);
    Measure("Pakko-1 (1/8 of the data)", packed);
    std::filesystem::remove(plain);
    std::filesystem::remove(packed);
    return 0;
}
