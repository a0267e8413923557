/*
 * Checks the packet kinds one by one: their sizes, vertex layouts, name limits and the helpers
 * that turn text or a material number into stored values. Packets are serialised with BytesOf, and
 * where the reader should agree, ReadBack wraps the bytes into a file image with one packet. Sizes
 * and offsets are written out as numbers instead of being taken from the library, so a change of
 * format shows up here. Most tests are tables of cases, and a new packet kind or input belongs in
 * the matching table.
 */
#include "drovik/Drov_Exceptions.h"
#include "drovik/Drov_MDBPacket_BILL.h"
#include "drovik/Drov_MDBPacket_CHNK.h"
#include "drovik/Drov_MDBPacket_COL2.h"
#include "drovik/Drov_MDBPacket_COL3.h"
#include "drovik/Drov_MDBPacket_COLS.h"
#include "drovik/Drov_MDBPacket_FLAM.h"
#include "drovik/Drov_MDBPacket_GRSS.h"
#include "drovik/Drov_MDBPacket_HAIR.h"
#include "drovik/Drov_MDBPacket_HELM.h"
#include "drovik/Drov_MDBPacket_HOOK.h"
#include "drovik/Drov_MDBPacket_LITE.h"
#include "drovik/Drov_MDBPacket_PART.h"
#include "drovik/Drov_MDBPacket_RIGD.h"
#include "drovik/Drov_MDBPacket_SKCH.h"
#include "drovik/Drov_MDBPacket_SKIN.h"
#include "drovik/Drov_MDBPacket_TREE.h"
#include "drovik/Drov_MDBPacket_WALK.h"
#include "drovik/MDB_Reader.h"

#include "drovik_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

using drovik_test::BoxRecorder;
using drovik_test::BytesOf;

// The records stay at their default values, because the callers need only their number. The stride
// of a vertex comes from the mesh layout, not from the record.
void AddRecords(MDBMeshData& mesh, int vertices, int faces) {
    for (int i = 0; i < vertices; ++i)
        mesh.vertices.Add(new MDBVertex());
    for (int i = 0; i < faces; ++i)
        mesh.faces.Add(new MDBFace());
}

// Wraps one packet into a file image and reads it back.
MDBReadFile ReadBack(const MDB_Packet& packet) {
    std::vector<uint8_t> body = BytesOf(packet);
    // Magic, version 1.12 and a packet count of 1. The text contains zero bytes and the array ends
    // with one more, so the copy below takes exactly 12 bytes instead of relying on string length.
    const char head[] = "RHUN\x01\x00\x0c\x00\x01\x00\x00\x00";
    std::vector<uint8_t> bytes(head, head + 12);
    // Makes room for the one table entry, zero-filled: the tag goes to byte 12 and the offset to
    // byte 16. The offset 20 fits into the lowest byte, so the other three can stay zero.
    bytes.resize(20);
    std::memcpy(bytes.data() + 12, packet.GetTypeTag(), 4);
    bytes[16] = 20;
    bytes.insert(bytes.end(), body.begin(), body.end());
    MDBReadFile read;
    MDB_ReadBytes(bytes, read);
    return read;
}

// Every kind: the size it reports is what it writes, the size field is that minus the head,
// and the reader takes the packet apart without a complaint.
TEST(Packets, GetSizeEqualsWhatWriteWrites) {
    struct Case {
        const char* kind;
        uint32_t expectedSize;
        std::function<MDB_Packet*()> make;
    };
    // The long cases set both the normal map name and the mesh layout. Tangent data then raises
    // the vertex stride from 60 to 84 for SKCH and from 36 to 60 for CHNK.
    auto withNormalMap = [](MDBMaterial& material) { material.SetNormalMapName("bump"); };
    // Each size is written as fixed part, vertices and faces. "SKCH short" is 252 + 4 * 60 + 12 =
    // 504, where 12 is two faces of 6 bytes. WALK has smaller vertices and larger faces: three
    // vertices take 36 bytes and one face takes 10.
    const Case cases[] = {
        {"SKIN", 244 + 3 * 84 + 6,
         [] {
             auto* p = new SKIN_Packet();
             AddRecords(p->mesh, 3, 1);
             return p;
         }},
        {"RIGD", 212 + 3 * 60 + 6,
         [] {
             auto* p = new RIGD_Packet();
             AddRecords(p->mesh, 3, 1);
             return p;
         }},
        {"SKCH short", 252 + 4 * 60 + 12,
         [] {
             auto* p = new SKCH_Packet();
             AddRecords(p->mesh, 4, 2);
             return p;
         }},
        {"SKCH long", 252 + 4 * 84 + 12,
         [&] {
             auto* p = new SKCH_Packet();
             withNormalMap(p->material);
             p->mesh.layout = kMDBLayoutSkinTangent;
             AddRecords(p->mesh, 4, 2);
             return p;
         }},
        {"CHNK short", 220 + 5 * 36 + 6,
         [] {
             auto* p = new CHNK_Packet();
             AddRecords(p->mesh, 5, 1);
             return p;
         }},
        {"CHNK long", 220 + 5 * 60 + 6,
         [&] {
             auto* p = new CHNK_Packet();
             withNormalMap(p->material);
             p->mesh.layout = kMDBLayoutTangent;
             AddRecords(p->mesh, 5, 1);
             return p;
         }},
        {"COL2", 212 + 3 * 36 + 6,
         [] {
             auto* p = new COL2_Packet();
             AddRecords(p->mesh, 3, 1);
             return p;
         }},
        {"COL3", 212 + 3 * 36 + 6,
         [] {
             auto* p = new COL3_Packet();
             AddRecords(p->mesh, 3, 1);
             return p;
         }},
        {"WALK", 52 + 36 + 10,
         [] {
             auto* p = new WALK_Packet();
             for (int i = 0; i < 3; ++i)
                 p->vertices.Add(new WALKVertex());
             p->faces.Add(new WALKFace());
             return p;
         }},
        {"HOOK", 92, [] { return new HOOK_Packet(); }},
        {"HELM", 92, [] { return new HELM_Packet(); }},
        {"HAIR", 92, [] { return new HAIR_Packet(); }},
        {"LITE", 132, [] { return new LITE_Packet(); }},
        {"BILL", 220, [] { return new BILL_Packet(); }},
        {"FLAM", 92, [] { return new FLAM_Packet(); }},
        {"GRSS", 92, [] { return new GRSS_Packet(); }},
    };
    for (const Case& c : cases) {
        std::unique_ptr<MDB_Packet> packet(c.make());
        // Must come after the records are added and before the size field is checked or written.
        packet->FinishSize();
        EXPECT_EQ(packet->GetSize(), c.expectedSize) << c.kind;
        EXPECT_EQ(BytesOf(*packet).size(), c.expectedSize) << c.kind;
        EXPECT_EQ(packet->GetSizeField(), c.expectedSize - 8) << c.kind;
        MDBReadFile read = ReadBack(*packet);
        EXPECT_TRUE(read.Sound()) << c.kind << ": " << read.problems.front();
    }
    // Side-file records have packet forms of their own.
    EXPECT_EQ(BytesOf(TREE_Packet()).size(), 88u);
    // No FinishSize is needed here: a newly built packet already holds its field, 88 - 8 = 80.
    EXPECT_EQ(TREE_Packet().GetSizeField(), 80u);
    EXPECT_EQ(BytesOf(PART_Packet()).size(), 52u);
    EXPECT_EQ(PART_Packet().GetSizeField(), 44u);
}

TEST(Packets, VertexLayoutsPlaceTheirFields) {
    MDBVertex vertex;
    // Every component gets a value of its own, from 1 for position[0] to 15 for uvw[2], so one
    // float read from the output tells which field was written there.
    for (int i = 0; i < 3; ++i) {
        vertex.position[i] = 1.0f + i;
        vertex.normal[i] = 4.0f + i;
        vertex.tangent[i] = 7.0f + i;
        vertex.binormal[i] = 10.0f + i;
        vertex.uvw[i] = 13.0f + i;
    }
    vertex.boneCount = 4;
    vertex.boneIndices[0] = 0x2A;
    auto FloatAt = [](const std::vector<uint8_t>& b, size_t at) {
        float value;
        std::memcpy(&value, b.data() + at, 4);
        return value;
    };
    // An offset of 0 means that the layout lacks the field; no real tangent or bone count can
    // stand there.
    struct Case {
        int layout;
        size_t size, tangentAt, uvwAt, boneCountAt;
    };
    // Layout 1 carries bones and tangents, 2 only bones, 3 only tangents and 4 neither. Tangent
    // and binormal together take 24 bytes, which is why uvw moves from 44 in layout 2 to 68 in
    // layout 1.
    for (Case c : {Case{1, 84, 44, 68, 80}, Case{2, 60, 0, 44, 56}, Case{3, 60, 24, 48, 0},
                   Case{4, 36, 0, 24, 0}}) {
        RIGD_Packet packet; // any mesh packet: only the records matter here
        packet.mesh.layout = c.layout;
        packet.mesh.vertices.Add(new MDBVertex(vertex));
        std::vector<uint8_t> bytes = BytesOf(packet);
        // Cuts off the 212 fixed bytes of a RIGD packet, so that the remaining positions count
        // from the start of the vertex.
        bytes.erase(bytes.begin(), bytes.begin() + 212);
        ASSERT_EQ(bytes.size(), c.size) << c.layout;
        EXPECT_EQ(MDBVertexSize(c.layout), c.size);
        EXPECT_EQ(FloatAt(bytes, 12), 4.0f);
        if (c.tangentAt) {
            EXPECT_EQ(FloatAt(bytes, c.tangentAt), 7.0f) << c.layout;
        }
        EXPECT_EQ(FloatAt(bytes, c.uvwAt), 13.0f) << c.layout;
        if (c.boneCountAt) {
            // The first bone index is a single byte at 40, while the bone count is stored as a
            // float in the last 4 bytes of the vertex.
            EXPECT_EQ(bytes[40], 0x2A);
            EXPECT_EQ(FloatAt(bytes, c.boneCountAt), 4.0f) << c.layout;
        }
    }
}

TEST(Packets, NamesOf31CharactersPassAnd32Raise) {
    const std::string name31(31, 'n');
    const std::string name32(32, 'n');
    // The function and line are those the exception has to report, so they are fixed values which
    // the setters must keep giving.
    struct Case {
        const char* function;
        int line;
        std::function<void(const std::string&)> set;
    };
    SKIN_Packet skin;
    RIGD_Packet rigid;
    SKCH_Packet skinChunk;
    CHNK_Packet chunk;
    WALK_Packet walk;
    COL2_Packet col2;
    COL3_Packet col3;
    HOOK_Packet hook;
    HELM_Packet helm;
    HAIR_Packet hair;
    LITE_Packet light;
    BILL_Packet bill;
    FLAM_Packet flame;
    GRSS_Packet grass;
    PART_Packet particle;
    // The lambdas refer to the packets above, so those have to live as long as this table.
    const Case cases[] = {
        {"SKIN_Packet::SetName", 47, [&](auto& n) { skin.SetName(n); }},
        {"RIGD_Packet::SetName", 35, [&](auto& n) { rigid.SetName(n); }},
        {"SKCH_Packet::SetName", 41, [&](auto& n) { skinChunk.SetName(n); }},
        {"CHNK_Packet::SetName", 37, [&](auto& n) { chunk.SetName(n); }},
        {"WALK_Packet::SetName", 48, [&](auto& n) { walk.SetName(n); }},
        {"COL2_Packet::SetName", 35, [&](auto& n) { col2.SetName(n); }},
        {"COL3_Packet::SetName", 35, [&](auto& n) { col3.SetName(n); }},
        {"HOOK_Packet::SetName", 39, [&](auto& n) { hook.SetName(n); }},
        {"HELM_Packet::SetName", 41, [&](auto& n) { helm.SetName(n); }},
        {"HAIR_Packet::SetName", 39, [&](auto& n) { hair.SetName(n); }},
        {"LITE_Packet::SetName", 42, [&](auto& n) { light.SetName(n); }},
        {"BILL_Packet::SetName", 36, [&](auto& n) { bill.SetName(n); }},
        {"FLAM_Packet::SetName", 33, [&](auto& n) { flame.SetName(n); }},
        {"GRSS_Packet::SetName", 33, [&](auto& n) { grass.SetName(n); }},
        {"PART_Packet::SetName", 23, [&](auto& n) { particle.SetName(n); }},
    };
    for (const Case& c : cases) {
        EXPECT_NO_THROW(c.set(name31)) << c.function;
        try {
            c.set(name32);
            // Reached only when the setter did not throw; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << c.function << " took 32 characters";
        } catch (const DrovikException& e) {
            // The CHNK message says 32 where the others say 31, although its limit is the same: 31
            // characters pass and 32 raise.
            std::string prefix = std::string(c.function) == "CHNK_Packet::SetName"
                                     ? "Tried to set packet name greater than 32 chars:  "
                                     : "Tried to set packet name greater than 31 chars:  ";
            EXPECT_EQ(e.Message(), prefix + name32);
            EXPECT_EQ(e.Function(), c.function);
            EXPECT_EQ(e.Line(), c.line);
            EXPECT_EQ(e.NodeName(), "");
        }
    }
    // The 31-character name stayed, zero-terminated.
    EXPECT_EQ(MDB_NameText(skin.name), name31);
    EXPECT_EQ(skin.name[31], 0);

    // A tree's name field holds 63 characters.
    TREE_Packet tree;
    // The same rule with a longer field: the longest accepted name leaves room for the closing
    // zero.
    EXPECT_NO_THROW(tree.SetName(std::string(63, 't')));
    EXPECT_THROW(tree.SetName(std::string(64, 't')), DrovikException);
}

TEST(Packets, LongMapNamesWarnOnceAndKeep31Characters) {
    BoxRecorder recorder;
    const std::string longName(40, 'd');
    MDBMaterial material;
    material.SetDiffuseMapName(longName);
    material.SetNormalMapName(std::string(31, 'n'));
    // Only the 40-character name opened a box; the one with exactly 31 characters fits. Unlike a
    // packet name, a long map name is cut and does not raise.
    ASSERT_EQ(recorder.boxes.size(), 1u);
    // The recorder joins title and text with a bar. The text holds the full name, while the
    // material keeps its first 31 characters.
    EXPECT_EQ(recorder.boxes[0],
              "Drovik Warning|Diffuse color map name greater than 31 chars, truncating:  " +
                  longName);
    EXPECT_EQ(MDB_NameText(material.diffuseMap), longName.substr(0, 31));

    recorder.boxes.clear();
    material.SetTintMapName(longName);
    material.SetGlowMapName(longName);
    SKIN_Packet skin;
    skin.SetSkeletonName(longName);
    // Boxes come in call order, and their wording is part of the check: the tint map setter speaks
    // of an alpha map and the skeleton setter of a texture.
    EXPECT_EQ(recorder.boxes,
              (std::vector<std::string>{
                  "Drovik Warning|Alpha map name greater than 31 chars, truncating:  " + longName,
                  "Drovik Warning|Glow map name greater than 31 chars, truncating:  " + longName,
                  "Drovik Warning|Texture name greater than 31 chars, truncating:  " + longName}));
}

TEST(Packets, ChunkMaskReadsCommaSeparatedChunkNumbers) {
    struct Case {
        const char* text;
        uint64_t mask;
    };
    // Number n sets bit n, so "1, 5," gives 0x02 + 0x20 = 0x22. Numbers outside 0 to 63 set
    // nothing but do not end the reading: "-1,4" still gives 0x10. Text that does not fit does end
    // it: "3,x,4" keeps only bit 3, and in "0,1 ,2" the space before the comma keeps 2 from being
    // read.
    for (Case c : {Case{"1, 5,", 0x22}, Case{"1, 5, ", 0x22}, Case{"63", uint64_t{1} << 63},
                   Case{"70", 0}, Case{"", 0}, Case{"2", 0x4}, Case{"0,1 ,2", 0x3},
                   Case{"3,x,4", 0x8}, Case{"-1,4", 0x10}}) {
        EXPECT_EQ(MDB_ParseChunkMask(c.text), c.mask) << '"' << c.text << '"';
    }
    // More than 64 numbers: the 65th is not read.
    std::string many;
    for (int i = 0; i < 64; ++i)
        many += "0,";
    // The 64 zeros all set bit 0, so the mask is 1; bit 9 would show if the last number had been
    // read.
    EXPECT_EQ(MDB_ParseChunkMask(many + "9"), 1u);
}

TEST(Packets, WalkFaceFlagsByMaterial) {
    // Bit 0 is set for every number here except 4, which gives no flags at all. Numbers 0 to 3 add
    // bit 3 + id and 5 to 11 add bit id + 2, so 5 gives 0x80 + 1 = 0x81.
    const uint32_t expected[] = {0x0009, 0x0011, 0x0021, 0x0041, 0x0000, 0x0081, 0x0101,
                                 0x0201, 0x0401, 0x0801, 0x1001, 0x2001, 0x0001, 0x0001};
    for (int id = 0; id < 14; ++id)
        EXPECT_EQ(WALK_FaceFlags(id), expected[id]) << id;
    // A number far beyond the table falls back to bit 0 alone, as 12 and 13 do.
    EXPECT_EQ(WALK_FaceFlags(1000), 1u);
}

TEST(Packets, SphereListIsWrittenInListOrder) {
    jdeadlylist<CollisionSphere> spheres;
    spheres.Add(new CollisionSphere{0.1f, 2});
    spheres.Add(new CollisionSphere{0.2f, 5});
    spheres.Add(new CollisionSphere{0.3f, 9});
    COLS_Packet packet(spheres);
    // 12 fixed bytes and 8 for each sphere: 12 + 3 * 8 = 36. The size field is again 8 less.
    EXPECT_EQ(packet.GetSize(), 36u);
    EXPECT_EQ(packet.GetSizeField(), 28u);
    MDBReadFile read = ReadBack(packet);
    ASSERT_TRUE(read.Sound()) << read.problems.front();
    // Must stop the test on a mismatch, because the loop below indexes three spheres.
    ASSERT_EQ(read.packets[0].spheres.size(), 3u);
    const int bones[] = {2, 5, 9};
    const float radii[] = {0.1f, 0.2f, 0.3f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read.packets[0].spheres[i].boneIndex, bones[i]);
        EXPECT_FLOAT_EQ(read.packets[0].spheres[i].radius, radii[i]);
    }
}

// Leading digits are dropped and the name runs to the next digit, so "a1b2" gives "a" and loses
// the b as well. A name of digits only gives an empty string.
TEST(Packets, PlacementBaseNameSkipsLeadingDigitsAndStopsAtTheNext) {
    EXPECT_EQ(Drov_PlacementBaseName("oak05"), "oak");
    EXPECT_EQ(Drov_PlacementBaseName("12pine"), "pine");
    EXPECT_EQ(Drov_PlacementBaseName("smoke12"), "smoke");
    EXPECT_EQ(Drov_PlacementBaseName("a1b2"), "a");
    EXPECT_EQ(Drov_PlacementBaseName("123"), "");
}

} // namespace
