/*
 * Runs the built mdb program on small files and checks its exit status and output. WriteSample
 * builds a file with one RIGD and one HOOK packet through the same classes the library offers, and
 * the tests then hand its path to the info and verify subcommands. The expected numbers follow
 * from that sample, so a change to it has to be carried into the assertions.
 */
#include "drovik/Drov_MDBPacket_HOOK.h"
#include "drovik/Drov_MDBPacket_RIGD.h"
#include "drovik/MDB_File.h"

#include "drovik_test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

using drovik_test::ScratchDir;

using drovik_test::CommandOutcome;

CommandOutcome RunMdb(const std::string& arguments) {
    return drovik_test::RunCommand(std::string(KOVALT_BINARY_DIR) + "/bin/mdb " + arguments);
}

// The ASSERT at the end returns from this helper only; a calling test goes on after a failed
// write.
void WriteSample(const std::string& path) {
    MDB_File file(path, "wb");
    auto* rigid = new RIGD_Packet();
    rigid->SetName("crate");
    rigid->material.SetDiffuseMapName("crate_d");
    rigid->flags = 0x21;
    for (int i = 0; i < 3; ++i)
        rigid->mesh.vertices.Add(new MDBVertex());
    rigid->mesh.faces.Add(new MDBFace())->corners[2] = 2;
    // Called once the mesh is filled, since the packet's size depends on its vertices and faces.
    rigid->FinishSize();
    file.AddPacket(rigid);
    auto* hook = new HOOK_Packet();
    hook->SetName("hand_r");
    hook->position[0] = 1.5f;
    file.AddPacket(hook);
    file.UpdateOffsets();
    ASSERT_TRUE(file.WriteElements());
}

TEST(MdbCli, InfoJsonListsPacketsAndVerifyAcceptsTheFile) {
    ScratchDir dir("cli");
    std::string path = dir / "sample.mdb";
    WriteSample(path);

    CommandOutcome info = RunMdb("info --json " + path);
    // Stops here on failure, because parsing an error text as JSON would throw.
    ASSERT_EQ(info.status, 0) << info.output;
    nlohmann::json out = nlohmann::json::parse(info.output);
    EXPECT_EQ(out["packetCount"], 2);
    EXPECT_EQ(out["counts"]["RIGD"], 1);
    EXPECT_EQ(out["packets"][0]["name"], "crate");
    EXPECT_EQ(out["packets"][0]["vertices"], 3);
    EXPECT_EQ(out["packets"][0]["faces"], 1);
    EXPECT_EQ(out["packets"][0]["flags"], 0x21);
    EXPECT_EQ(out["packets"][0]["material"]["diffuseMap"], "crate_d");
    // The HOOK packet starts at 426: 28 bytes of header and table, then the RIGD packet with 212
    // fixed bytes, three vertices of 60 and one face of 6.
    EXPECT_EQ(out["packets"][1]["offset"], 28 + 212 + 180 + 6);
    EXPECT_EQ(out["packets"][1]["position"][0], 1.5);

    CommandOutcome text = RunMdb("info " + path);
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.output.find("\"hand_r\""), std::string::npos) << text.output;
    // These words are the text form of the sample's flags value 0x21.
    EXPECT_NE(text.output.find("alpha test, glow"), std::string::npos) << text.output;

    CommandOutcome verify = RunMdb("verify " + path);
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_NE(verify.output.find("OK (2 packets"), std::string::npos);
}

TEST(MdbCli, VerifyRejectsADamagedFileAndAMissingOne) {
    ScratchDir dir("cli-bad");
    std::string path = dir / "sample.mdb";
    WriteSample(path);
    FILE* stream = std::fopen(path.c_str(), "ab");
    std::fputc(0, stream);
    std::fclose(stream);
    CommandOutcome verify = RunMdb("verify " + path);
    // Status 1 stands for a file that was read and found damaged, 2 for one that could not be
    // opened.
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.output.find("1 bytes follow the last packet"), std::string::npos)
        << verify.output;

    CommandOutcome missing = RunMdb("verify " + (dir / "none.mdb").string());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.output.find("No such file"), std::string::npos);

    EXPECT_NE(RunMdb("").status, 0); // a subcommand is required
}

} // namespace
