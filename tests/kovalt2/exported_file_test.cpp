// Real scenes from the test models, imported and exported through the scene host and the
// exporter plug-in, then read with the reader and kv2.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kovalt2/lib/kovalt2_file.h"
#include "tests/kovalt2/kv2_runner.h"

namespace {

namespace fs = std::filesystem;

// Paths below the folder that Export imports from. The file stem names both the test and its
// scratch folder, so two entries must not share a stem. The first entry also serves the damage
// test.
const char* const kModels[] = {
    "FBX/animation_with_skeleton.fbx",
    "B3D/WusonBlitz.b3d",
    "BVH/01_01.bvh",
    "Collada/duck.dae",
    "X/BCN_Epileptic.X",
};

// True only when the command exits with 0. Its output is thrown away, so a failure shows up only
// in the caller's message.
bool Run(const std::string& command) {
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

// Exports `model` to a .kv2 file in a scratch folder of its own (tests run in parallel);
// empty when the scene host cannot.
fs::path Export(const std::string& model, const std::string& test) {
    // The test name and the model's stem make the folder unique, for example kovalt2_load_duck.
    const fs::path scratch = fs::path(KOVALT_BINARY_DIR) / "test-scratch" /
                             ("kovalt2_" + test + "_" + fs::path(model).stem().string());
    // Clearing the folder first keeps a scene.kv2 from an earlier run from being taken for a new
    // export.
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const std::string host = std::string(KOVALT_BINARY_DIR) + "/bin/scenehost";
    const fs::path scene = scratch / "scene.scene.json";
    const fs::path file = scratch / "scene.kv2";
    // The export reads the scene that the import writes, and the short circuit skips it when the
    // import fails.
    if (!Run(host + " import /usr/share/assimp/models/" + model + " -o " + scene.string()) ||
        !Run(host + " export " + scene.string() + " -o " + file.string() + " --plugins " +
             KOVALT_PLUGIN_DIR)) {
        return {};
    }
    return file;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class ExportedFile : public ::testing::TestWithParam<const char*> {};

// Checks the loaded structures through the library first, then uses them as the expected values
// for what kv2 prints about the same file.
TEST_P(ExportedFile, LoadsVerifiesAndDumps) {
    const fs::path file = Export(GetParam(), "load");
    ASSERT_FALSE(file.empty()) << "export of " << GetParam() << " failed";
    kovalt2::LoadResult r = kovalt2::LoadFile(file.string());
    ASSERT_TRUE(r.Ok()) << r.ErrorText();
    const kovalt2::file_info* info = r.file->FileInfo();
    ASSERT_NE(info, nullptr);
    ASSERT_GE(info->SkeletonCount, 1);
    for (int32_t s = 0; s < info->SkeletonCount; ++s) {
        const kovalt2::skeleton* skel = info->Skeletons[s];
        ASSERT_NE(skel, nullptr);
        ASSERT_NE(skel->Name, nullptr);
        for (int32_t b = 0; b < skel->BoneCount; ++b) {
            ASSERT_NE(skel->Bones[b].Name, nullptr);
            // -1 is the lowest index accepted, for a bone without a parent; others must point into
            // the same skeleton.
            EXPECT_GE(skel->Bones[b].ParentIndex, -1);
            EXPECT_LT(skel->Bones[b].ParentIndex, skel->BoneCount);
        }
    }
    // A model without meshes passes, since the loop then has nothing to check.
    for (int32_t m = 0; m < info->MeshCount; ++m) {
        const kovalt2::vertex_data* vd = info->Meshes[m]->PrimaryVertexData;
        ASSERT_NE(vd, nullptr);
        EXPECT_GT(vd->VertexCount, 0);
        ASSERT_NE(vd->VertexType, nullptr);
        EXPECT_NE(vd->VertexType->FindMember("Position"), nullptr);
    }

    EXPECT_EQ(kv2_test::Kv2("verify " + file.string()).code, 0);
    const kv2_test::Kv2Run dump = kv2_test::Kv2("dump --json " + file.string());
    ASSERT_EQ(dump.code, 0);
    const nlohmann::json doc = nlohmann::json::parse(dump.out);
    const auto& bones = doc["Root"]["Skeletons"][0]["Bones"];
    // Must hold before the next check, which uses this size to index the loaded bones.
    ASSERT_EQ(bones.size(), size_t(info->Skeletons[0]->BoneCount));
    EXPECT_EQ(bones.back()["Name"], info->Skeletons[0]->Bones[bones.size() - 1].Name);
    const kv2_test::Kv2Run summary = kv2_test::Kv2("info " + file.string());
    EXPECT_NE(summary.out.find(std::string("\"") + info->Skeletons[0]->Name + "\": "),
              std::string::npos)
        << summary.out;
}

INSTANTIATE_TEST_SUITE_P(TestModels, ExportedFile, ::testing::ValuesIn(kModels),
                         [](const auto& info) {
                             std::string name = fs::path(info.param).stem().string();
                             for (char& c : name) {
                                 // Test names may hold only letters, digits and underscores. The
                                 // cast is needed because isalnum is undefined for negative char
                                 // values.
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(ExportedFileDamage, EveryDamagedCopyIsRefused) {
    const fs::path file = Export(kModels[0], "damage");
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> good = Bytes(file);
    // The untouched file has to load, or the refusals below would prove nothing.
    ASSERT_TRUE(kovalt2::LoadMemory(good.data(), good.size()).Ok());
    // Every byte up to the end of the first section's tables, then a stride through the rest,
    // flipping a different bit each time.
    uint32_t firstData = 0;
    // The first section header starts at byte 88, and its second field, at +4, is the offset of
    // that section's data.
    std::memcpy(&firstData, &good[88 + 4], 4);
    auto next = [&](size_t i) { return i < firstData ? i + 1 : i + 13; };
    size_t tried = 0;
    for (size_t i = 0; i < good.size(); i = next(i), ++tried) {
        std::vector<uint8_t> bad = good;
        // In the strided part the bit moves on by 13 % 8 = 5 each time, so eight steps touch all
        // eight bits.
        bad[i] ^= uint8_t(1u << (i % 8));
        // Bytes 68 to 71 hold the type tag, which the CRC does not cover and loading accepts as it
        // is. Those four copies must load and the others must not.
        const bool tagByte = i >= 68 && i < 72;
        EXPECT_EQ(kovalt2::LoadMemory(bad.data(), bad.size()).Ok(), tagByte) << "byte " << i;
    }
    for (size_t length = 0; length < good.size(); length = next(length)) {
        EXPECT_FALSE(kovalt2::LoadMemory(good.data(), length).Ok()) << "cut to " << length;
    }
    // Shows that the sweep went beyond the tables and into the section data.
    EXPECT_GT(tried, size_t(firstData));
    // And kv2 verify says so, tag byte included.
    for (size_t at : {size_t(70), size_t(firstData) - 3, good.size() / 2}) {
        // The three positions are inside the type tag, just before the first section's data, and
        // halfway through the file. The first still loads through the library, but verify reports
        // it.
        std::vector<uint8_t> bad = good;
        bad[at] ^= 0x04;
        const fs::path damaged = file.parent_path() / "damaged.kv2";
        std::ofstream(damaged, std::ios::binary)
            .write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
        EXPECT_EQ(kv2_test::Kv2("verify " + damaged.string()).code, 1) << "byte " << at;
    }
}

} // namespace
