/*
 * Checks the bytes that MDB_File writes and the problems that the reader finds in them. WriteFile
 * adds the packets, calls UpdateOffsets and then WriteElements, an order needed because the offset
 * table stands before the packets it points to. The layout tests compare raw bytes at fixed
 * positions, so an error shared by writer and reader cannot hide. The last test damages a sound
 * image one byte or one length at a time and expects the reader to name each fault.
 */
#include "drovik/Drov_MDBPacket_HOOK.h"
#include "drovik/Drov_MDBPacket_RIGD.h"
#include "drovik/MDB_File.h"
#include "drovik/MDB_Reader.h"

#include "drovik_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using drovik_test::ReadBytes;
using drovik_test::ScratchDir;

// Copies the bytes instead of casting the pointer, because a position need not be aligned. The
// value comes out in the host's byte order, and the caller must keep at + 4 within the vector.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

RIGD_Packet* RigidWithVertices(int vertexCount) {
    auto* packet = new RIGD_Packet();
    packet->SetName("crate");
    for (int i = 0; i < vertexCount; ++i)
        packet->mesh.vertices.Add(new MDBVertex());
    packet->mesh.faces.Add(new MDBFace());
    packet->FinishSize();
    return packet;
}

// Writes the file the way the export does and returns its bytes.
std::vector<uint8_t> WriteFile(const std::filesystem::path& path,
                               const std::vector<MDB_Packet*>& packets) {
    {
        // The inner block ends the file object's life before the bytes are read back.
        MDB_File file(path, "wb");
        for (MDB_Packet* packet : packets)
            file.AddPacket(packet);
        file.UpdateOffsets();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(file.WriteElements());
    }
    return ReadBytes(path);
}

TEST(MDBFile, EmptyFileIsTwelveBytes) {
    ScratchDir dir("empty");
    std::vector<uint8_t> bytes = WriteFile(dir / "empty.mdb", {});
    // Four bytes of magic, version 1.12 as two 16-bit numbers, and a 32-bit packet count of 0.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'R', 'H', 'U', 'N', 1, 0, 12, 0, 0, 0, 0, 0}));
    MDBReadFile read;
    ASSERT_TRUE(MDB_ReadFile(dir / "empty.mdb", read));
    EXPECT_TRUE(read.Sound());
}

TEST(MDBFile, OffsetsPointAtEachPacketsTypeTag) {
    ScratchDir dir("offsets");
    RIGD_Packet* first = RigidWithVertices(3);
    auto* second = new HOOK_Packet();
    second->SetName("hand");
    uint32_t firstSize = first->GetSize();
    std::vector<uint8_t> bytes = WriteFile(dir / "two.mdb", {first, second});

    EXPECT_EQ(U32At(bytes, 8), 2u);
    // The first packet follows a 12-byte header and two table entries of 8 bytes each: 12 + 2 * 8
    // = 28.
    EXPECT_EQ(U32At(bytes, 16), 28u);
    EXPECT_EQ(U32At(bytes, 24), 28u + firstSize);
    EXPECT_EQ(bytes.size(), 28u + firstSize + 92u);
    // Table entries begin at 12 and 20; each holds a type tag and, 4 bytes later, the offset of
    // the packet with that tag.
    for (size_t entry : {12u, 20u}) {
        uint32_t offset = U32At(bytes, entry + 4);
        EXPECT_EQ(std::memcmp(bytes.data() + entry, bytes.data() + offset, 4), 0);
    }
    // The size field leaves out the tag and itself. With three vertices the packet takes 212 + 180
    // + 6 = 398 bytes, so the field holds 390.
    EXPECT_EQ(U32At(bytes, 28 + 4), firstSize - 8);

    MDBReadFile read;
    ASSERT_TRUE(MDB_ReadFile(dir / "two.mdb", read));
    // The streamed text is evaluated only on failure, so front() is not called on an empty list of
    // problems.
    EXPECT_TRUE(read.Sound()) << read.problems.front();
    ASSERT_EQ(read.packets.size(), 2u);
    EXPECT_EQ(read.packets[0].type, "RIGD");
    EXPECT_EQ(read.packets[0].mesh.vertices.size(), 3u);
    EXPECT_EQ(read.packets[1].name, "hand");
}

TEST(MDBFile, OnePacketStartsAtTwenty) {
    ScratchDir dir("one");
    RIGD_Packet* packet = RigidWithVertices(1);
    uint32_t size = packet->GetSize();
    std::vector<uint8_t> bytes = WriteFile(dir / "one.mdb", {packet});
    // With a single table entry the first packet moves up to 12 + 8 = 20.
    EXPECT_EQ(U32At(bytes, 16), 20u);
    EXPECT_EQ(bytes.size(), 20u + size);
}

// Each damage to a sound file is named by the reader.
TEST(MDBReader, FindsBrokenStructure) {
    ScratchDir dir("broken");
    auto* hook = new HOOK_Packet();
    hook->SetName("hand");
    const std::vector<uint8_t> sound = WriteFile(dir / "sound.mdb", {RigidWithVertices(3), hook});

    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
        const char* expected;
    };
    // The positions follow from the sound image: the second table entry has its tag at 20 and its
    // offset at 24, and the first packet's size field is at 32. The first face is at 420, where
    // corner 3 is just past the valid range 0 to 2. Byte 56 lies in the padding behind "crate".
    const Case cases[] = {
        {"magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "magic"},
        {"version", [](std::vector<uint8_t>& b) { b[6] = 13; }, "version 1.13"},
        {"offset", [](std::vector<uint8_t>& b) { b[24] += 4; }, "table offset"},
        {"tag", [](std::vector<uint8_t>& b) { b[20] = 'J'; }, "own type"},
        {"size", [](std::vector<uint8_t>& b) { b[32] -= 6; }, "size field"},
        {"trailing", [](std::vector<uint8_t>& b) { b.push_back(0); }, "follow the last packet"},
        {"truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }, "past the end"},
        {"face", [](std::vector<uint8_t>& b) { b[28 + 212 + 180] = 3; }, "uses vertex 3 of 3"},
        {"name", [](std::vector<uint8_t>& b) { b[28 + 8 + 20] = 'x'; }, "zero-padded"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so damages do not add up.
        std::vector<uint8_t> bytes = sound;
        c.damage(bytes);
        MDBReadFile read;
        MDB_ReadBytes(bytes, read);
        ASSERT_FALSE(read.Sound()) << c.what;
        // One damage may cause several reports; it is enough that one of them contains the
        // expected words.
        bool named = false;
        for (const std::string& problem : read.problems)
            named = named || problem.find(c.expected) != std::string::npos;
        EXPECT_TRUE(named) << c.what << ": " << read.problems.front();
    }
}

} // namespace
