// Scene documents edited by hand: a key the schema does not know is named in a warning and kept
// where it was when the document is saved; documents the host wrote itself give no warning.
#include "tests/host/cli/cli_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {
using cli_test::ReadFile;
using cli_test::ToolRun;
using cli_test::Workspace;
using nlohmann::json;
namespace fs = std::filesystem;

// The node of that name, wherever the document lists it.
const json* NodeNamed(const json& j, const std::string& name) {
    if (j.is_object() && j.value("name", json()) == name && j.contains("object"))
        return &j;
    if (j.is_structured())
        for (const json& child : j)
            if (const json* found = NodeNamed(child, name))
                return found;
    return nullptr;
}

TEST(SceneDocumentKeys, UnknownKeysAreNamedAndKeptWhereTheyWere) {
    Workspace ws("document_keys");
    json doc = json::parse(ReadFile(ws.Example()));
    doc["comment"] = "hand edit";
    json& body = const_cast<json&>(*NodeNamed(doc, "hero_body"));
    json& skin = body["object"]["modifiers"][0];
    skin["weighVts"] = skin["weights"]; // a misspelt copy beside the real one
    body["colour_tag"] = {{"b", "base64:AAAA"}};
    std::ofstream(ws.Example(), std::ios::binary) << doc.dump(1);
    std::string scene = ws.Example().string();

    ToolRun info = ws.Scenehost("info " + scene);
    EXPECT_EQ(info.status, 0);
    for (const char* place :
         {"/comment", "/nodes/1/object/modifiers/0/weighVts", "/nodes/1/colour_tag"})
        EXPECT_NE(info.err.find(std::string(place) + ": a key this version does not know; it is "
                                                     "kept as written when the document is saved"),
                  std::string::npos)
            << place << "\n"
            << info.err;
    EXPECT_EQ(std::count(info.err.begin(), info.err.end(), '\n'), 3) << info.err;

    // An export leaves the document alone; a change of settings saves it with the keys.
    std::string before = ReadFile(ws.Example());
    ASSERT_EQ(ws.Scenehost("export " + scene + " -o hero.mdb -q").status, 0);
    EXPECT_TRUE(ReadFile(ws.Example()) == before);
    ASSERT_EQ(ws.Scenehost("settings " + scene + " --set 'File/Object alignment=16'").status, 0);
    json saved = json::parse(ReadFile(ws.Example()));
    EXPECT_EQ(saved["comment"], "hand edit");
    const json* savedBody = NodeNamed(saved, "hero_body");
    ASSERT_NE(savedBody, nullptr);
    EXPECT_EQ((*savedBody)["colour_tag"]["b"], "base64:AAAA");
    EXPECT_TRUE((*savedBody)["object"]["modifiers"][0].contains("weighVts"));
    EXPECT_EQ(ws.Scenehost("info " + scene).err, info.err);
}

TEST(SceneDocumentKeys, DocumentsTheHostWroteGiveNoWarning) {
    Workspace ws("document_known_keys");
    EXPECT_EQ(ws.Scenehost("info " + ws.Example().string()).err, "");
    for (const char* model :
         {"glTF2/BoxTextured-glTF/BoxTextured.gltf", "X/BCN_Epileptic.X",
          "glTF2/simple_skin/simple_skin.gltf", "Collada/duck.dae", "BVH/01_01.bvh"}) {
        fs::path scene = ws.Import(model, fs::path(model).stem().string());
        ASSERT_FALSE(scene.empty()) << model;
        ToolRun info = ws.Scenehost("info '" + scene.string() + "'");
        EXPECT_EQ(info.status, 0) << model;
        EXPECT_EQ(info.err, "") << model;
    }
}

} // namespace
