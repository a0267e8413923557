// JSON for scripting: kv2 info --json, kv2 dump --path, scenehost info --json and settings
// --show --json, checked against each other and the text forms on exported real files.
#include "tests/host/cli/cli_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {
using cli_test::ToolRun;
using cli_test::Workspace;
using nlohmann::json;
namespace fs = std::filesystem;

// Cross-checks the JSON output of the tools instead of comparing it with stored copies: the short
// info, single records picked by path and the whole tree must agree on the same exported file.
// Parsed is the common entry and expects a successful run before it parses. The scene tests change
// something between runs, an image or a setting, and check that the next run shows it.
json Parsed(const ToolRun& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out);
}

// An imported engine and the example go through the same checks, so the agreement does not rest on
// one file's layout.
TEST(JsonOutput, Kv2InfoAndDumpPathAgreeWithTheWholeTree) {
    Workspace ws("json_kv2");
    fs::path engine = ws.Import("glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", "engine");
    ASSERT_FALSE(engine.empty());
    ASSERT_EQ(ws.Scenehost("export '" + engine.string() + "' -o engine.kv2 -q").status, 0);
    ASSERT_EQ(ws.Scenehost("export " + ws.Example().string() + " -o hero.kv2 -q").status, 0);
    for (const char* file : {"engine.kv2", "hero.kv2"}) {
        json info = Parsed(ws.Tool("kv2", std::string("info --json ") + file));
        json tree = Parsed(ws.Tool("kv2", std::string("dump --json ") + file))["Root"];
        // Fatal on a mismatch, because the index taken from info is used below to address the
        // meshes of the tree.
        ASSERT_EQ(info["meshes"].size(), tree["Meshes"].size()) << file;
        EXPECT_EQ(info["bytes"], fs::file_size(ws.dir / file));
        EXPECT_EQ(info["textures"].size(), tree["Textures"].size());
        EXPECT_EQ(info["animations"].size(), tree["Animations"].size());
        // One record picked by its path is the record of the whole tree.
        size_t last = info["meshes"].size() - 1;
        // In hero.kv2, with its five meshes, this gives Meshes/4.
        std::string mesh = "Meshes/" + std::to_string(last);
        json name = Parsed(
            ws.Tool("kv2", std::string("dump --json ") + file + " --path " + mesh + "/Name"));
        EXPECT_EQ(name, info["meshes"][last]["name"]);
        json vertices = Parsed(ws.Tool("kv2", std::string("dump --json ") + file + " --path " +
                                                  mesh + "/PrimaryVertexData"));
        EXPECT_EQ(vertices["$type"], "vertex_data");
        // The whole tree shows the vertex data under VertexDatas first and refers to it later.
        json shown = tree["Meshes"][last]["PrimaryVertexData"];
        // Where the mesh holds only a reference, the entry whose $id matches its $ref takes its
        // place. A mesh that holds the data itself is left as it is.
        for (const json& data : tree["VertexDatas"])
            if (shown.contains("$ref") && data["$id"] == shown["$ref"])
                shown = data;
        // Compared inside EXPECT_TRUE so that a failure prints the file name and not two complete
        // vertex lists.
        EXPECT_TRUE(vertices["Vertices"]["items"] == shown["Vertices"]["items"]) << file;
        EXPECT_EQ(vertices["Vertices"]["items"].size(), info["meshes"][last]["vertices"]);
    }
    // The text form of one record, and paths that lead nowhere.
    ToolRun text = ws.Tool("kv2", "dump hero.kv2 --path Skeletons/0/Name");
    // The text form keeps the quotes around a string and ends with a newline.
    EXPECT_EQ(text.out, "\"key_light\"\n");
    struct Refused {
        const char* path;
        const char* said;
    };
    // Covers an index past the end (five elements allow 0 to 4), a misspelt member, a step below a
    // plain value and an index that is not a number. The messages must tell the user what would
    // have been valid or why the path stops.
    const Refused refused[] = {
        {"Meshes/99", "Meshes has 5 elements, not 99"},
        {"Meshes/0/Nmae", "no member \"Nmae\"; the members are Name, PrimaryVertexData"},
        {"Meshes/0/Name/x", "Name is a plain value"},
        {"Meshes/zero", "Meshes has 5 elements, not zero"},
    };
    for (const Refused& r : refused) {
        ToolRun run = ws.Tool("kv2", std::string("dump hero.kv2 --path ") + r.path);
        EXPECT_EQ(run.status, 2) << r.path;
        EXPECT_NE(run.err.find(r.said), std::string::npos) << r.path << "\n" << run.err;
    }
}

TEST(JsonOutput, SceneInfoMarksMissingImagesInTextAndJson) {
    Workspace ws("json_scene");
    std::string scene = ws.Example().string();
    // This run, with all the images in place, fixes the node count and the first node before
    // anything is deleted.
    json before = Parsed(ws.Scenehost("info --json " + scene));
    EXPECT_EQ(before["nodes"].size(), 23u);
    EXPECT_EQ(before["nodes"][0]["name"], "hero_root");
    fs::remove(ws.dir / "examples" / "textures" / "hero_d.png");
    json after = Parsed(ws.Scenehost("info --json " + scene));
    int missing = 0;
    for (const json& material : after["materials"])
        for (const json& map : material["maps"])
            if (map.value("missing", false)) {
                ++missing;
                EXPECT_EQ(material["name"], "hero_skin");
                EXPECT_EQ(fs::path(map["file"].get<std::string>()).filename(), "hero_d.png");
            }
    // Exactly one, so the mark must not spread to other maps of the same material.
    EXPECT_EQ(missing, 1);
    ToolRun text = ws.Scenehost("info " + scene);
    EXPECT_NE(text.out.find("hero_d.png (missing)"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("hero_n.png (missing)"), std::string::npos);
}

TEST(JsonOutput, SettingsShowTheTreeWithItsValues) {
    Workspace ws("json_settings");
    std::string scene = ws.Example().string();
    // Stores 64 in the document. The runs below are new processes and can only know it from there.
    ASSERT_EQ(ws.Scenehost("settings " + scene + " --set 'File/Object alignment=64'").status, 0);
    json file = Parsed(ws.Scenehost("settings " + scene + " --show File --json"));
    EXPECT_EQ(file["path"], "File");
    // Without this flag, a label that vanished from the list would skip both checks and the test
    // would still pass.
    bool found = false;
    for (const json& setting : file["settings"])
        if (setting["label"] == "Object alignment") {
            found = true;
            EXPECT_EQ(setting["value"], 64) << setting.dump();
            EXPECT_EQ(setting["locked"], false);
        }
    EXPECT_TRUE(found) << file.dump(2);
    // With no category after --show the result is the root, which has an empty path and the
    // categories as children.
    json all = Parsed(ws.Scenehost("settings " + scene + " --show --json"));
    EXPECT_EQ(all["path"], "");
    EXPECT_GE(all["children"].size(), 5u);
}

} // namespace
