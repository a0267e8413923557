// scenehost tag and tags: the MDB exporter's node tags set from the command line, then an
// export that writes the packet kinds asked for.
#include "tests/host/cli/cli_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {
using cli_test::ReadFile;
using cli_test::ToolRun;
using cli_test::Workspace;
namespace fs = std::filesystem;

// The parse throws when the tool prints something other than JSON, and that fails the calling
// test.
nlohmann::json MdbInfo(const Workspace& ws, const std::string& file) {
    return nlohmann::json::parse(ws.Tool("mdb", "info --json " + file).out);
}

TEST(TagCommand, TagsAnImportedModelForEachPacketKindAndClearsThemAgain) {
    Workspace ws("tag_imported");
    fs::path scene = ws.Import("glTF2/BoxTextured-glTF/BoxTextured.gltf", "box");
    ASSERT_FALSE(scene.empty());
    // Kept to prove at the end that clearing the tags restores the file byte for byte.
    std::string imported = ReadFile(scene);
    // The quotes keep the path one argument inside the command line, which is passed as a single
    // string.
    std::string s = "'" + scene.string() + "'";
    ToolRun untagged = ws.Scenehost("export " + s + " -o untagged.mdb -q");
    EXPECT_EQ(untagged.status, 1);
    // After the exporter's own line, what to do about it.
    EXPECT_NE(untagged.err.find("Did find anything for export. Did not create file.\nNo node "
                                "carries a type tag (the user property \"type\"); add one in "
                                "the utility panel or with: scenehost tag SCENE NODE --type "),
              std::string::npos)
        << untagged.err;
    EXPECT_NE(ws.Scenehost("tags " + s).out.find("no node carries an export tag"),
              std::string::npos);

    struct Case {
        const char* tagArguments;
        const char* packet;
        // Expected flag bits of the packet; 0 means that the case does not check them.
        unsigned flags;
    };
    // The first row mixes the accepted spellings on, 1 and off. Two flags are switched on, and
    // 0x0A (binary 1010) has two bits set; nocast=off adds none. The last row gives the type in
    // capitals, which the listing below shows as col3.
    const Case cases[] = {
        {"--type rigid --flag envmap=on --flag alphablend=1 --flag nocast=off", "RIGD", 0x0A},
        {"--type walk", "WALK", 0},
        {"--type col2", "COL2", 0},
        {"--type COL3", "COL3", 0},
    };
    for (const Case& c : cases) {
        // Every case tags the same node, so --clear comes first; otherwise the flags set by the
        // rigid case would still be there for the walk case.
        ToolRun tagged = ws.Scenehost("tag " + s + " 'nodes[1]' --clear " + c.tagArguments);
        ASSERT_EQ(tagged.status, 0) << c.tagArguments << tagged.err;
        ToolRun exported = ws.Scenehost("export " + s + " -o box.mdb -q");
        ASSERT_EQ(exported.status, 0) << c.tagArguments << exported.err;
        nlohmann::json info = MdbInfo(ws, "box.mdb");
        // Has to hold before packets[0] is read below, and also shows that the node's earlier
        // types left no packets behind.
        ASSERT_EQ(info["packetCount"], 1) << c.tagArguments;
        EXPECT_EQ(info["packets"][0]["type"], c.packet);
        if (c.flags) {
            EXPECT_EQ(info["packets"][0]["flags"], c.flags) << info["packets"][0].dump();
        }
    }
    // The tags are those of the last case, since each case cleared the one before it: nodes[1] is
    // col3 and nodes[0] never got a type.
    nlohmann::json tags = nlohmann::json::parse(ws.Scenehost("tags " + s + " --json").out);
    EXPECT_EQ(tags["tagged"], nlohmann::json::parse(R"([{"node": "nodes[1]", "type": "col3"}])"));
    EXPECT_EQ(tags["untyped"], nlohmann::json::parse(R"(["nodes[0]"])"));
    // Without --type, --clear only removes tags, and the scene must then equal the imported file
    // exactly.
    ASSERT_EQ(ws.Scenehost("tag " + s + " 'nodes[1]' --clear").status, 0);
    EXPECT_TRUE(ReadFile(scene) == imported);
}

TEST(TagCommand, FollowsThePanelRulesAndRefusesWhatTheyDoNotAllow) {
    Workspace ws("tag_rules");
    std::string s = ws.Example().string();
    // The skeleton file of a skin is kept as written.
    ToolRun skin = ws.Scenehost("tag " + s + " hero_body --type skin --skelfile Hero_Root");
    ASSERT_EQ(skin.status, 0) << skin.err;
    // A search from position 0 that must return 0 tests that the output starts with this line.
    EXPECT_EQ(skin.out.rfind("hero_body: type = skin, skelfile = Hero_Root\n", 0), 0u) << skin.out;
    ToolRun listed = ws.Scenehost("tags " + s);
    // The last entry ends in a space, not a newline, because further node names follow hero_root
    // on that line.
    for (const char* line : {"hook_hand: type = hook\n", "helm_point: type = helm, flag = 2\n",
                             "floor: type = walk\n", "16 nodes without a type: hero_root "})
        EXPECT_NE(listed.out.find(line), std::string::npos) << line << listed.out;
    // Read after the skin was tagged, so the comparison at the end covers only the repeated tag
    // and the refused commands.
    std::string before = ReadFile(ws.Example());
    // Setting the tags a node already has counts as success, with a message of its own.
    ToolRun same = ws.Scenehost("tag " + s + " floor --type walk");
    EXPECT_EQ(same.status, 0);
    EXPECT_NE(same.out.find("already had these tags"), std::string::npos);

    struct Refused {
        std::string arguments;
        const char* said;
    };
    // Whether a flag is allowed depends on the type: "flag" is refused on a walk node whatever its
    // value, while a hair node knows it and refuses only the x that is not a number.
    const Refused refused[] = {
        {"floor", "tag needs --type"},
        {"floor --type wall", "not a type; types are skin rigid"},
        {"nobody --type walk", "no node named \"nobody\""},
        {"floor --type walk --skelfile x", "--skelfile belongs to skin and skinchunk nodes"},
        {"floor --type walk --flag flag=2", "not a flag of \"walk\" nodes"},
        {"floor --type walk --flag head=maybe", "head takes on, off, 1 or 0"},
        {"floor --type walk --flag head", "--flag takes NAME=VALUE"},
        {"hair_point --type hair --flag flag=x", "takes a number"},
    };
    for (const Refused& r : refused) {
        ToolRun run = ws.Scenehost("tag " + s + " " + r.arguments);
        // A refused command ends with 2, unlike a failed export, which ends with 1.
        EXPECT_EQ(run.status, 2) << r.arguments;
        EXPECT_NE(run.err.find(r.said), std::string::npos) << r.arguments << "\n" << run.err;
    }
    EXPECT_TRUE(ReadFile(ws.Example()) == before);
}

// The skeleton tag is lower-cased on export; the file keeps its artist's case.
TEST(TagCommand, TheSkeletonFileIsFoundInAnyCaseAndTheErrorListsWhereItLooked) {
    Workspace ws("tag_skeleton");
    fs::path examples = ws.dir / "examples";
    // The file on disk now has capitals, while the exporter asks for hero_root.kv2 after
    // lower-casing the tag. Where file names are case-sensitive, only the search in any case can
    // find it.
    fs::rename(examples / "hero_root.kv2", examples / "Hero_Root.kv2");
    std::string s = ws.Example().string();
    ASSERT_EQ(ws.Scenehost("tag " + s + " hero_body --type skin --skelfile Hero_Root").status, 0);
    ToolRun found = ws.Scenehost("export " + s + " -o hero.mdb -q");
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("SKIN 1"), std::string::npos) << found.out;

    // With the file gone, the same export has to go through every place it searches and fail.
    fs::remove(examples / "Hero_Root.kv2");
    ToolRun missing = ws.Scenehost("export " + s + " -o hero.mdb -q");
    EXPECT_EQ(missing.status, 1);
    std::string folder = examples.string();
    // The order is part of the expected message: the exact name beside the scene, any case there,
    // then the exact name and any case in the current folder.
    EXPECT_NE(missing.err.find("couldnt load skeleton file: hero_root.kv2 (looked for " + folder +
                               "/hero_root.kv2, then any case of hero_root.kv2 in " + folder +
                               ", then hero_root.kv2, then any case of hero_root.kv2 in .)"),
              std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find("hero.mdb was not written"), std::string::npos);
}

} // namespace
