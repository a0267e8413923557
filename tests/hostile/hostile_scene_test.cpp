// The scene host with both exporters on hostile documents: sizes and times that would
// overflow or exhaust memory are refused with the place named, and the previous output stays.
#include "tests/host/host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
using host_test::CommandResult;
using host_test::DeadPid;
using host_test::ReadFile;
using host_test::RunShell;
using host_test::TempDir;

std::string Bin(const char* tool) {
    return std::string(KOVALT_BINARY_DIR) + "/bin/" + tool;
}

CommandResult Export(const fs::path& scene, const fs::path& output,
                     const std::string& environment = "") {
    return RunShell(environment + " " + Bin("scenehost") + " export " + scene.string() + " -o " +
                    output.string());
}

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::string Document(const std::string& scene, const std::string& nodes) {
    return R"({"format": "scenehost-scene", "version": 1)" + scene + R"(, "nodes": [)" + nodes +
           "]}\n";
}

const char* const kOutputs[] = {"out.kv2", "out.mdb"};

} // namespace

// Documents whose numbers would overflow the host's or the exporters' arithmetic are refused
// by both exporters, with the place in the document named and the previous output kept.
TEST(HostileScene, OverflowingNumbersAreRefusedWithThePlaceNamed) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const std::string ball = R"({"name": "ball", "object": {"type": "sphere", "radius": 10, )";
    const Case cases[] = {
        // 46341 x 92684 vertices overflow an int.
        {Document("", ball + R"("segments": 92684}})"),
         "/nodes/0/object/segments: a sphere takes 4 to 200 segments, not 92684"},
        {Document("", ball + R"("segments": 3000}})"), "/nodes/0/object/segments"},
        {Document("", ball + R"("segments": 1}})"), "/nodes/0/object/segments"},
        {Document("", R"({"name": "ball", "object": {"type": "sphere", "radius": -1}})"),
         "/nodes/0/object/radius: a sphere's radius must not be negative"},
        {Document(R"(, "scene": {"animation_range": [0, 2147483647]})", ball + "\"segments\": 8}}"),
         "/scene/animation_range/1: the time 2147483647 lies outside the scene's"},
        {Document(R"(, "scene": {"animation_range": [-2147483648, 0]})",
                  ball + "\"segments\": 8}}"),
         "/scene/animation_range/0: the time -2147483648 lies outside"},
        {Document(R"(, "scene": {"current_time": 1073741824})", ball + "\"segments\": 8}}"),
         "/scene/current_time: the time 1073741824"},
        {Document("", R"({"name": "a", "transform": {"position": {"keys":
            [[-2147483648, 0, 0, 0], [0, 1, 1, 1]]}}})"),
         "/nodes/0/transform/position/keys/0/0: the time -2147483648"},
        {Document("", R"({"name": "a", "note_tracks": [{"keys":
            [{"time": 4000000000, "text": "x"}]}]})"),
         "/nodes/0/note_tracks/0/keys/0/time: the time 4000000000"},
    };
    fs::path dir = TempDir("hostile_numbers");
    int index = 0;
    for (const Case& c : cases) {
        fs::path scene = dir / ("case" + std::to_string(index++) + ".scene.json");
        WriteText(scene, c.text);
        for (const char* name : kOutputs) {
            WriteText(dir / name, "previous");
            CommandResult r = Export(scene, dir / name);
            EXPECT_EQ(r.status, 2) << name << ": " << c.text << r.output;
            EXPECT_NE(r.output.find(c.expected), std::string::npos) << name << ": " << r.output;
            EXPECT_EQ(ReadFile(dir / name), "previous");
        }
    }
}

// The example scene with the largest animation range the host takes, in a scratch folder
// that sees the example's textures.
fs::path HugeRangeScene(const fs::path& dir) {
    fs::path examples = fs::path(KOVALT_SOURCE_DIR) / "examples";
    nlohmann::json doc = nlohmann::json::parse(ReadFile(examples / "example.scene.json"));
    doc["scene"]["animation_range"] = {-1073741823, 1073741823};
    fs::path scene = dir / "huge.scene.json";
    WriteText(scene, doc.dump());
    for (const char* folder : {"textures", "toolsTextures"})
        fs::create_directory_symlink(examples / folder, dir / folder);
    return scene;
}

// Sampling that range would need far more memory than the budget, so the export stops before
// sampling with a clear error, a non-zero exit and the previous file in place.
TEST(HostileScene, HugeAnimationRangeIsRefusedBeforeSampling) {
    fs::path dir = TempDir("hostile_range");
    fs::path scene = HugeRangeScene(dir);
    struct Case {
        std::string environment;
        const char* limit;
    };
    const Case cases[] = {{"", "more than the limit of 4096 MB (set KOVALT_SAMPLE_BUDGET_MB"},
                          {"KOVALT_SAMPLE_BUDGET_MB=64", "more than the limit of 64 MB"}};
    for (const Case& c : cases) {
        WriteText(dir / "out.kv2", "previous");
        CommandResult r = Export(scene, dir / "out.kv2", c.environment);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("needs"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.limit), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Export Aborted"), std::string::npos) << r.output;
        EXPECT_EQ(ReadFile(dir / "out.kv2"), "previous");
    }
}

// With the budget raised past what the process may allocate, the allocation fails instead:
// that fails the export too, never a file without its animation.
TEST(HostileScene, FailedAllocationAbortsTheExport) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot hold the sanitizer's shadow memory";
#else
    fs::path dir = TempDir("hostile_allocation");
    fs::path scene = HugeRangeScene(dir);
    WriteText(dir / "out.kv2", "previous");
    CommandResult r =
        RunShell("ulimit -v 4000000; KOVALT_SAMPLE_BUDGET_MB=1000000 " + Bin("scenehost") +
                 " export " + scene.string() + " -o " + (dir / "out.kv2").string());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Export Aborted"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("no tracks exported"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(dir / "out.kv2"), "previous");
#endif
}

namespace {

// A copy of the example scene (with its textures and skeleton file) in a scratch folder.
fs::path ExampleCopy(const fs::path& dir) {
    fs::path examples = fs::path(KOVALT_SOURCE_DIR) / "examples";
    fs::copy(examples, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return dir / "example.scene.json";
}

mode_t ModeOf(const fs::path& file) {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

CommandResult ExportIn(const fs::path& folder, const fs::path& scene, const fs::path& output) {
    return RunShell("cd " + folder.string() + " && " + Bin("scenehost") + " export " +
                    scene.string() + " -o " + output.string());
}

} // namespace

// Links planted in a shared output folder and in the current folder, at every name the MDB
// export used to write (its log, skel.log, pid-named temporaries), are never written through:
// the file they point to stays as it was.
TEST(HostileFolder, PlantedLinksAreNeverWrittenThrough) {
    fs::path dir = TempDir("hostile_links");
    fs::path scene = ExampleCopy(dir);
    WriteText(dir / "victim", "precious");
    fs::create_symlink("victim", dir / "out.mdb.log");
    fs::create_symlink("victim", dir / "skel.log");
    int lastPid = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> lastPid;
    for (int pid = lastPid + 1; lastPid > 0 && pid <= lastPid + 64; ++pid)
        fs::create_symlink("victim", dir / ("out.mdb." + std::to_string(pid) + ".tmp"));
    CommandResult r = ExportIn(dir, scene, dir / "out.mdb");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFile(dir / "victim"), "precious");
    for (const char* name : {"out.mdb.log", "skel.log"}) {
        EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
        EXPECT_FALSE(ReadFile(dir / name).empty()) << name;
    }
    CommandResult verify = RunShell(Bin("mdb") + " verify " + (dir / "out.mdb").string());
    EXPECT_EQ(verify.status, 0) << verify.output;
}

// Rewriting a file keeps its permission bits (the .mdb, the .kv2, the scene document, a .kes
// file), and saving a document through a link writes the document the link points to.
TEST(HostileFolder, RewritesKeepPermissionsAndLinks) {
    fs::path dir = TempDir("hostile_modes");
    fs::path scene = ExampleCopy(dir);
    const fs::path files[] = {dir / "out.mdb", dir / "out.kv2", dir / "studio.kes"};
    for (const fs::path& file : files)
        WriteText(file, "previous");
    for (const fs::path& file : {files[0], files[1], files[2], scene})
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    for (const fs::path& out : {files[0], files[1]}) {
        CommandResult r = ExportIn(dir, scene, out);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    const std::string settings = Bin("scenehost") + " settings " + scene.string();
    CommandResult set = RunShell(settings + " --set \"File/File compression=Pakko-1 Compression\"");
    EXPECT_EQ(set.status, 0) << set.output;
    CommandResult save = RunShell(settings + " --save " + files[2].string());
    EXPECT_EQ(save.status, 0) << save.output;
    for (const fs::path& file : {files[0], files[1], files[2], scene}) {
        EXPECT_NE(ReadFile(file), "previous") << file;
        EXPECT_EQ(ModeOf(file), 0600u) << file;
    }

    fs::path link = dir / "link.scene.json";
    fs::create_symlink("example.scene.json", link);
    const std::string before = ReadFile(scene);
    CommandResult through = RunShell(Bin("scenehost") + " settings " + link.string() +
                                     " --set \"File/File compression=No Compression\"");
    EXPECT_EQ(through.status, 0) << through.output;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(ReadFile(scene), before);
    EXPECT_EQ(ModeOf(scene), 0600u);
}

// A current folder that cannot take skel.log (here one that no longer exists, which holds
// for every user) sends it beside the output, with a line saying where.
TEST(HostileFolder, SkeletonLogGoesBesideTheOutputWhenTheCurrentFolderCannotTakeIt) {
    fs::path dir = TempDir("hostile_skel_log");
    fs::path scene = ExampleCopy(dir / "scene");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "gone");
    CommandResult r = RunShell("cd " + (dir / "gone").string() + " && rmdir " +
                               (dir / "gone").string() + " && " + Bin("scenehost") + " export " +
                               scene.string() + " -o " + (dir / "out" / "out.mdb").string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("written beside the output: " + (dir / "out" / "skel.log").string()),
              std::string::npos)
        << r.output;
    EXPECT_NE(ReadFile(dir / "out" / "skel.log").find("Skeleton"), std::string::npos);
}

// Past a file-size limit the write fails like a full disk: both exporters report it and exit
// 1 instead of dying of the signal, and the previous files stay.
TEST(HostileFolder, FileSizeLimitIsAnOrdinaryWriteError) {
    fs::path dir = TempDir("hostile_file_size");
    fs::path scene = ExampleCopy(dir);
    for (const char* name : kOutputs) {
        WriteText(dir / name, "previous");
        CommandResult r = RunShell("cd " + dir.string() + " && ulimit -f 4 && " + Bin("scenehost") +
                                   " export " + scene.string() + " -o " + (dir / name).string());
        EXPECT_EQ(r.status, 1) << name << ": " << r.output;
        EXPECT_NE(r.output.find("File too large"), std::string::npos) << name << ": " << r.output;
        EXPECT_EQ(ReadFile(dir / name), "previous") << name;
    }
}

// Texture files that are missing, corrupt, or larger than the host reads each give a warning
// naming the file and the material using it; the export goes on and writes a file.
TEST(HostileScene, UnreadableTexturesAreNamedAndTheExportGoesOn) {
    fs::path dir = TempDir("hostile_textures");
    WriteText(dir / "broken.png", "not an image at all");
    // A PNG header announcing 40000 x 16 pixels (a side past the host's limit), and nothing
    // after it.
    const unsigned char huge[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0, 0,
                                  13,   'I', 'H', 'D', 'R',  0,    0,    0x9C, 0x40, 0, 0,
                                  0,    16,  8,   6,   0,    0,    0,    0,    0,    0, 0};
    std::ofstream(dir / "huge.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(huge), sizeof huge);
    const std::string text = R"({"format": "scenehost-scene", "version": 1,
      "maps": [{"id": "m1", "type": "bitmap", "file": "missing.png"},
               {"id": "m2", "type": "bitmap", "file": "broken.png"},
               {"id": "m3", "type": "bitmap", "file": "huge.png"}],
      "materials": [{"name": "skin", "type": "standard",
                     "maps": {"Diffuse Color": "m1", "Bump": "m2", "Specular Color": "m3"}}],
      "nodes": [{"name": "tri", "material": "skin", "object": {"type": "mesh",
                 "vertices": [0,0,0, 10,0,0, 0,10,0], "faces": [0,1,2],
                 "maps": [{"channel": 1, "vertices": [0,0,0, 1,0,0, 0,1,0], "faces": [0,1,2]}]}}]})";
    fs::path scene = dir / "textures.scene.json";
    WriteText(scene, text);
    CommandResult r = Export(scene, dir / "out.kv2");
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* file : {"missing.png", "broken.png", "huge.png"}) {
        std::string expected = "The texture file \"" + (dir / file).string() +
                               "\" of the material \"skin\" cannot be read (";
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
    }
    EXPECT_NE(r.output.find("40000 x 16 pixels, more than the host reads"), std::string::npos)
        << r.output;
    CommandResult verify = RunShell(Bin("kv2") + " verify " + (dir / "out.kv2").string());
    EXPECT_EQ(verify.status, 0) << verify.output;
}

// Temporaries that killed runs left beside the outputs (this version's names and the MDB's
// earlier "NAME.PID.tmp") are removed by the next export; those of live runs stay.
TEST(HostileFolder, LeftoversOfDeadRunsAreRemovedBesideTheOutput) {
    fs::path dir = TempDir("hostile_leftovers");
    fs::path scene = ExampleCopy(dir);
    const std::string dead = std::to_string(DeadPid()), alive = std::to_string(::getppid());
    const std::string names[] = {"out.mdb." + dead + ".tmp", ".out.mdb." + dead + ".Ab12Cd",
                                 ".out.kv2." + dead + ".Ab12Cd"};
    const std::string kept[] = {"out.mdb." + alive + ".tmp", ".out.kv2." + alive + ".Ab12Cd",
                                "out.mdb.notapid.tmp"};
    for (const std::string& name : names)
        WriteText(dir / name, "part");
    for (const std::string& name : kept)
        WriteText(dir / name, "part");
    for (const char* output : kOutputs) {
        CommandResult r = ExportIn(dir, scene, dir / output);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    for (const std::string& name : names)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
}
