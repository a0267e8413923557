/*
 * Runs the kv2 tool on small files built in memory and checks its exit code and printed text. The
 * fixture gives each test a scratch folder; a test writes its bytes there with Write and hands the
 * returned path to Kv2, which returns the exit code and the output. JSON dumps are parsed and
 * compared by value, while text output is searched for expected pieces. DeepChainFile builds a
 * long linked chain, used to show that a dump can be followed from the root to the last record.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/kovalt2/fixture_file.h"
#include "tests/kovalt2/kv2_runner.h"
#include "tests/kovalt2/sample_files.h"
#include "tests/kovalt2/scratch_folder.h"

namespace {

using kv2_test::Kv2;
using kv2_test::Kv2Run;

class Kv2Cli : public ::testing::Test {
protected:
    void SetUp() override { dir_ = kv2_test::MakeScratchFolder("kv2_cli_"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (dir_ / name).string();
        // The stream is a temporary, so it closes at the end of this statement and the bytes are
        // on disk before kv2 opens the path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(Kv2Cli, VerifyExitCodesAndOneLinePerFailure) {
    const std::vector<uint8_t> good = fixture::SampleSceneFile();
    EXPECT_EQ(Kv2("verify " + Write("good.kv2", good)).code, 0);

    // Two independent failures: a damaged byte after the header, and a foreign type tag.
    std::vector<uint8_t> bad = good;
    // The file is not resealed after this change, so the stored CRC no longer fits the bytes it
    // covers.
    bad[bad.size() - 3] ^= 0x10;
    // Offset 68 lies in the 88-byte header, which the CRC does not cover, so the foreign tag adds
    // a second failure of its own instead of being part of the first.
    fixture::PutU32(bad, 68, 0x12345678);
    const Kv2Run run = Kv2("verify " + Write("bad.kv2", bad));
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out.rfind("crc: stored CRC ", 0), 0u) << run.out;
    // One newline per failure: the CRC line comes first, then the type tag line, which gives two.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
    EXPECT_NE(run.out.find("type tag: type tag 0x12345678"), std::string::npos) << run.out;

    // Code 2 is for a path that cannot be read as a file, here a missing one and a folder. The
    // empty file below can be read but is not valid, so it gets 1, like the damaged one.
    EXPECT_EQ(Kv2("verify " + (dir_ / "missing.kv2").string()).code, 2);
    EXPECT_EQ(Kv2("verify " + dir_.string()).code, 2);
    EXPECT_EQ(Kv2("verify " + Write("empty.kv2", {})).code, 1);
}

TEST_F(Kv2Cli, InfoSummarisesTheFile) {
    const Kv2Run run = Kv2("info " + Write("hero.kv2", fixture::SampleSceneFile()));
    ASSERT_EQ(run.code, 0) << run.out;
    for (const char* expected :
         {"format version 6", "type tag 0x80000015", "0 - StandardMainSection", "bone ",
          "Skeletons (1):", "\"Hero\": 2 bones", "1 \"spine\" (parent 0 \"Hero\")",
          "\"Body\": 3 vertices, 1 triangles",
          "layout (16 bytes): Position Real32 x 3, BoneWeights NormalUInt8 x 4",
          "\"HeroModel\": skeleton \"Hero\"", "Exporter: \"kovalt test exporter\" 2.6.0 build 10",
          "Animations (0):"}) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
}

TEST_F(Kv2Cli, DumpWritesTheWholeTreeAsJsonAndText) {
    const std::string path = Write("hero.kv2", fixture::SampleSceneFile());
    // The dump must succeed before its output is parsed, because the JSON parser throws on
    // malformed text.
    const Kv2Run json = Kv2("dump --json " + path);
    ASSERT_EQ(json.code, 0);
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    const auto& root = doc["Root"];
    EXPECT_EQ(root["$type"], "file_info");
    EXPECT_EQ(root["Skeletons"][0]["Bones"][1]["Name"], "spine");
    EXPECT_EQ(root["Skeletons"][0]["Bones"][1]["Transform"]["Position"][1], 1.5);
    const auto& vertices = root["VertexDatas"][0]["Vertices"];
    EXPECT_EQ(vertices["items"].size(), 3u);
    EXPECT_EQ(vertices["items"][2]["BoneWeights"][3], 2);
    EXPECT_EQ(root["TriTopologies"][0]["Indices"], nlohmann::json::parse("[0,1,2]"));
    // The model's skeleton is the file's skeleton, shown once and then referred to.
    EXPECT_EQ(root["Models"][0]["Skeleton"]["$ref"], root["Skeletons"][0]["$id"]);
    EXPECT_EQ(root["Meshes"][0]["ExtendedData"]["Note"], "hello");
    EXPECT_EQ(doc["Sections"].size(), 8u);

    const Kv2Run text = Kv2("dump " + path);
    ASSERT_EQ(text.code, 0);
    EXPECT_NE(text.out.find("Name: \"spine\""), std::string::npos);
    EXPECT_NE(text.out.find("Position: [2, 4, 6]"), std::string::npos);
    EXPECT_EQ(Kv2("dump " + (dir_ / "missing.kv2").string()).code, 2);
}

// A chain of 3000 records, each the only element of its parent's array, deeper than any
// nesting the dump shows inline.
std::vector<uint8_t> DeepChainFile(int depth) {
    using fixture::Bytes;
    fixture::FixtureFile f;
    // The type refers to itself, so its offset is needed before it exists. AddType puts its member
    // records first, so the next free offset is where the type will start.
    const uint32_t typeAt = f.NextOffset(6);
    f.AddType(
        6, {{kovalt2::MemberKind::Int32, "Value", {}, 0},
            {kovalt2::MemberKind::ReferenceToArray, "Next", kovalt2::FileLocation{6, typeAt}, 0}});
    std::vector<uint32_t> at;
    for (int i = 0; i < depth; ++i) {
        Bytes b;
        // Twelve bytes: Value at 0, the array count at 4 and the array pointer at 8. The last
        // record has count 0 and so ends the chain.
        b.I32(i).I32(i + 1 < depth ? 1 : 0).U32(0);
        at.push_back(f.Add(0, b));
    }
    for (int i = 0; i + 1 < depth; ++i) {
        // The pointer at +8 is filled through a fix-up to the following record. The last record
        // gets none, so its pointer stays zero, in line with its count of 0.
        f.Fixup(0, at[i] + 8, {0, at[i + 1]});
    }
    f.SetRoot({6, typeAt}, {0, at[0]});
    return f.Build();
}

TEST_F(Kv2Cli, DumpsDeepTreesWithoutNestingThemAllInline) {
    const std::string path = Write("deep.kv2", DeepChainFile(3000));
    EXPECT_EQ(Kv2("verify " + path).code, 0);
    const Kv2Run json = Kv2("dump --json " + path);
    ASSERT_EQ(json.code, 0);
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    // Walk the chain through nested arrays and deferred records to its end.
    std::map<int64_t, nlohmann::json> deferred;
    for (const auto& d : doc["Deferred"]) {
        // Records that the dump did not nest in place are looked up by their $id when the walk
        // meets a $ref.
        deferred[d["$id"].get<int64_t>()] = d;
    }
    nlohmann::json node = doc["Root"];
    int reached = 0;
    while (true) {
        if (node.contains("$ref")) {
            node = deferred.at(node["$ref"].get<int64_t>());
        }
        // Record i holds the value i, so a skipped or repeated record fails at the step where it
        // happens.
        ASSERT_EQ(node["Value"], reached);
        if (node["Next"].empty()) {
            break;
        }
        // The child lives inside node, so it is copied out before node is overwritten.
        node = nlohmann::json(node["Next"][0]);
        ++reached;
    }
    // Values run from 0 to 2999, and reached counts the steps between records, one fewer than the
    // 3000 records.
    EXPECT_EQ(reached, 2999);
    EXPECT_EQ(Kv2("dump " + path).code, 0);
}

} // namespace
