// scenehost export as a pipeline step: the scene document is left alone, one summary line says
// what was written or why nothing was, progress goes to standard error and --quiet silences it.
#include "tests/host/cli/cli_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

namespace {
using cli_test::ReadFile;
using cli_test::ToolRun;
using cli_test::Workspace;
namespace fs = std::filesystem;

// Judges scenehost export from outside, by its exit status, its two output streams, the bytes of
// the scene document and what the kv2 and mdb tools read back from the result. Each test works in
// its own workspace, so replacing or deleting textures in one does not reach the others. Order
// matters inside this test: the runs without --save come first and must leave the bytes alone, and
// only then does --save change the document. WriteBmp makes the oversized and odd-sized images for
// the resize test.
TEST(ExportCommand, LeavesTheDocumentByteIdenticalUnlessSaveIsGiven) {
    Workspace ws("no_rewrite");
    fs::path imported = ws.Import("glTF2/BoxTextured-glTF/BoxTextured.gltf", "box");
    ASSERT_FALSE(imported.empty());
    for (const fs::path& scene : {ws.Example(), imported}) {
        std::string before = ReadFile(scene);
        for (const char* ext : {"kv2", "mdb"}) {
            // Each stem() drops one extension, so example.scene.json becomes example.scene and
            // then example. The relative name lands in the workspace, where Tool changes directory
            // before running.
            std::string output = scene.stem().stem().string() + "." + ext;
            // Settings of the command line and the MDB exporter's edits stay in memory; an
            // untagged scene fails as an MDB, which must not change the document either.
            ToolRun run = ws.Scenehost("export '" + scene.string() + "' -o " + output +
                                       " --set 'File/Object alignment=32'");
            // The status is checked for three of the four combinations, leaving out the imported
            // scene as an MDB. The byte comparison below applies to all four.
            if (scene == ws.Example() || std::string(ext) == "kv2") {
                EXPECT_EQ(run.status, 0) << output << "\n" << run.err;
            }
            EXPECT_TRUE(ReadFile(scene) == before) << output << " changed " << scene;
        }
    }
    // --save keeps what the export committed.
    std::string before = ReadFile(ws.Example());
    ToolRun saved = ws.Scenehost("export " + ws.Example().string() +
                                 " -o saved.kv2 --set 'File/Object alignment=32' --save");
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_NE(saved.out.find("saved the scene's changes"), std::string::npos) << saved.out;
    EXPECT_FALSE(ReadFile(ws.Example()) == before);
    // A separate process reads the setting back, which shows that the value reached the document
    // on disk.
    ToolRun shown = ws.Scenehost("settings " + ws.Example().string() + " --show File");
    EXPECT_NE(shown.out.find("Object alignment = 32"), std::string::npos) << shown.out;
}

// The figures of the summary line are those the readers find in the file.
TEST(ExportCommand, OneSummaryLineOnStandardOutputAndProgressOnStandardError) {
    Workspace ws("summary");
    std::string scene = ws.Example().string();
    ToolRun kv2 = ws.Scenehost("export " + scene + " -o hero.kv2");
    ASSERT_EQ(kv2.status, 0) << kv2.err;
    // The size comes from the file system, so the byte count in the summary is checked against the
    // finished file.
    uintmax_t kv2Bytes = fs::file_size(ws.dir / "hero.kv2");
    EXPECT_EQ(kv2.out, "exported hero.kv2 with Kovalt Exporter: " + std::to_string(kv2Bytes) +
                           " bytes, 5 meshes, 182 vertices, 216 triangles, 22 bones, 3 textures, "
                           "1 animation\n");
    // Packaging shows each section it compresses, then the write.
    std::size_t packaging = kv2.err.find("Packaging file\n");
    // Each search starts at the previous hit, which enforces the order of the messages. If one is
    // missing, its npos becomes the next starting point and the later searches fail as well.
    std::size_t compressing = kv2.err.find("    Compressing section 1 of 8 (", packaging);
    std::size_t writing = kv2.err.find("    Writing the file\n", compressing);
    std::size_t complete = kv2.err.find("Export Complete", writing);
    EXPECT_TRUE(packaging != std::string::npos && compressing != std::string::npos &&
                writing != std::string::npos && complete != std::string::npos)
        << kv2.err;
    ToolRun info = ws.Tool("kv2", "info hero.kv2");
    EXPECT_NE(info.out.find("Meshes (5)"), std::string::npos);
    EXPECT_NE(info.out.find("Textures (3)"), std::string::npos);

    ToolRun mdb = ws.Scenehost("export " + scene + " -o hero.mdb");
    ASSERT_EQ(mdb.status, 0) << mdb.err;
    uintmax_t mdbBytes = fs::file_size(ws.dir / "hero.mdb");
    // The packet counts in brackets have to add up to the total: seven kinds with one packet each
    // and RIGD with two make 9. The mdb tool confirms the same number below.
    EXPECT_EQ(mdb.out, "exported hero.mdb with Drovik: " + std::to_string(mdbBytes) +
                           " bytes, 9 packets (COL2 1, COLS 1, HAIR 1, HELM 1, HOOK 1, RIGD 2, "
                           "SKIN 1, WALK 1), 168 vertices, 168 triangles\n");
    EXPECT_NE(mdb.err.find("Writing MDB"), std::string::npos) << mdb.err;
    nlohmann::json packets = nlohmann::json::parse(ws.Tool("mdb", "info --json hero.mdb").out);
    EXPECT_EQ(packets["packetCount"], 9);

    for (const char* output : {"quiet.kv2", "quiet.mdb"}) {
        ToolRun quiet = ws.Scenehost("export " + scene + " -o " + output + " --quiet");
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.err, "") << output;
        // Searching backwards from position 0 can only match at the very start, so this tests a
        // prefix without scanning the rest.
        EXPECT_EQ(quiet.out.rfind(std::string("exported ") + output + " with ", 0), 0u);
    }
    ToolRun verbose = ws.Scenehost("export " + scene + " -o verbose.mdb --verbose");
    EXPECT_NE(verbose.err.find("exporting verbose.mdb with Drovik"), std::string::npos);
    EXPECT_NE(verbose.out.find(" s\n"), std::string::npos) << verbose.out;
    // Quiet and verbose contradict each other, and giving both exits with 2, unlike the 1 of an
    // export that fails.
    EXPECT_EQ(ws.Scenehost("export " + scene + " -o x.kv2 -q -v").status, 2);
}

// A 24-bit BMP of one colour.
void WriteBmp(const fs::path& path, int width, int height) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16,
    // while a width of 100 needs exactly 300.
    int row = (width * 3 + 3) / 4 * 4;
    std::string data(std::size_t(row) * std::size_t(height), '\0');
    // Pixels are stored blue, green, red, so offset 2 sets red and the other two stay zero.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data[std::size_t(y * row + x * 3 + 2)] = char(200);
    // Appends the lowest byte first, as BMP requires, whatever the byte order of the host: 54
    // becomes 36 00 00 00 in hex.
    auto u32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    };
    std::string file = "BM";
    // The pixels start after 54 bytes of headers, 14 for the file and 40 for the image. A 100x60
    // image has 18000 bytes of pixels, giving a file size of 18054.
    u32(file, uint32_t(54 + data.size()));
    u32(file, 0);
    u32(file, 54);
    u32(file, 40);
    u32(file, uint32_t(width));
    u32(file, uint32_t(height));
    // One plane and 24 bits per pixel, as two 16-bit fields. The explicit length is needed because
    // the literal contains zero bytes and would otherwise end after the first byte.
    file += std::string("\x01\x00\x18\x00", 4);
    u32(file, 0);
    u32(file, uint32_t(data.size()));
    for (int i = 0; i < 4; ++i)
        u32(file, i < 2 ? 2835 : 0);
    // The temporary stream closes at the end of the statement, so the image is complete before a
    // tool reads it.
    std::ofstream(path, std::ios::binary) << file << data;
}

TEST(ExportCommand, SaysWhichTexturesTheSettingsResize) {
    Workspace ws("resize");
    WriteBmp(ws.dir / "examples" / "textures" / "big.bmp", 1024, 1024);
    WriteBmp(ws.dir / "examples" / "textures" / "odd.bmp", 100, 60);
    std::string text = ReadFile(ws.Example());
    // Swaps the file names in the raw text of the document, first occurrence only, so the
    // materials now point at the generated images.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"hero_d.png", "big.bmp"},
                                   {"hero_n.png", "odd.bmp"}}) {
        std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    std::ofstream(ws.Example(), std::ios::binary) << text;
    ToolRun run = ws.Scenehost("export " + ws.Example().string() + " -o hero.kv2");
    ASSERT_EQ(run.status, 0) << run.err;
    // Both sides exceed the maximum of 256, and the message must name both settings that caused
    // the change.
    EXPECT_NE(run.err.find("big.bmp 1024x1024 -> 256x256 (Textures/Maximum width = 256, "
                           "Textures/Maximum height = 256)\n"),
              std::string::npos)
        << run.err;
    // The closest power of 2 may be the larger one: 100 is 28 away from 128 but 36 from 64, and 60
    // is 4 away from 64 but 28 from 32.
    EXPECT_NE(run.err.find("odd.bmp 100x60 -> 128x64 (Textures/Force width to closest power of "
                           "2, Textures/Force height to closest power of 2)\n"),
              std::string::npos)
        << run.err;
    // A texture that keeps its size must not be listed.
    EXPECT_EQ(run.err.find("crate_wood.png 64x64"), std::string::npos);
    // Reads the sizes from the exported file, so the messages are checked against what was really
    // stored.
    nlohmann::json info = nlohmann::json::parse(ws.Tool("kv2", "info --json hero.kv2").out);
    std::map<std::string, std::pair<int, int>> sizes;
    for (const nlohmann::json& t : info["textures"])
        sizes[fs::path(t["file"].get<std::string>()).filename().string()] = {t["width"],
                                                                             t["height"]};
    EXPECT_EQ(sizes["big.bmp"], std::make_pair(256, 256));
    EXPECT_EQ(sizes["odd.bmp"], std::make_pair(128, 64));
    EXPECT_EQ(ws.Scenehost("export " + ws.Example().string() + " -o quiet.kv2 -q").err, "");
}

// A lost image is said even with --quiet, and scenehost info marks it.
TEST(ExportCommand, ADeletedTextureIsWarnedAbout) {
    Workspace ws("deleted_texture");
    fs::remove(ws.dir / "examples" / "textures" / "hero_d.png");
    ToolRun run = ws.Scenehost("export " + ws.Example().string() + " -o hero.kv2 -q");
    // A missing image is a warning only: the export still succeeds.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("hero_d.png\" of the material \"hero_skin\" cannot be read"),
              std::string::npos)
        << run.err;
    EXPECT_NE(ws.Scenehost("info " + ws.Example().string()).out.find("hero_d.png (missing)"),
              std::string::npos);
}

TEST(ExportCommand, AFailedExportSaysWhichFileWasNotWrittenAndWhy) {
    Workspace ws("failure");
    std::string scene = ws.Example().string();
    for (const char* ext : {"kv2", "mdb"}) {
        // The folder named missing is never created in the workspace, so both exporters fail when
        // they come to write.
        std::string output = std::string("missing/hero.") + ext;
        ToolRun run = ws.Scenehost("export " + scene + " -o " + output + " -q");
        EXPECT_EQ(run.status, 1) << run.err;
        // Standard output stays empty on failure, so a script reading it never mistakes an error
        // for a summary line. The reason goes to standard error even with -q.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("scenehost: " + output + " was not written: the folder "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("does not exist"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Export Complete"), std::string::npos) << run.err;
    }
    // Repeated without -q, because the progress text must end in an abort and never claim
    // completion.
    ToolRun shown = ws.Scenehost("export " + scene + " -o missing/hero.kv2");
    EXPECT_NE(shown.err.find("Export Aborted"), std::string::npos) << shown.err;
    // The user reads the message; where in the code it was raised stays in the log file.
    EXPECT_NE(shown.err.find("\nCreateFile failed with error"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.find("posix_kovalt_windows.cpp("), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.find("Export Complete"), std::string::npos) << shown.err;
}

} // namespace
