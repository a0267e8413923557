// Packet builders that the scene enumeration does not reach (tiles, chunks, lights,
// billboards, placements), and the node-built attachment packets.
#include "drovik/AutoMesh.h"
#include "drovik/Drov_Exceptions.h"
#include "drovik/Drov_MDBPacket_BILL.h"
#include "drovik/Drov_MDBPacket_CHNK.h"
#include "drovik/Drov_MDBPacket_FLAM.h"
#include "drovik/Drov_MDBPacket_HOOK.h"
#include "drovik/Drov_MDBPacket_LITE.h"
#include "drovik/Drov_MDBPacket_PART.h"
#include "drovik/Drov_MDBPacket_RIGD.h"
#include "drovik/Drov_MDBPacket_SKIN.h"
#include "drovik/Drov_MDBPacket_TILE.h"
#include "drovik/Drov_MDBPacket_TREE.h"
#include "drovik/Drov_MDBPacket_WALK.h"
#include "drovik/MDB_Reader.h"

#include "drovik_test_util.h"
#include "test_scene.h"

#include "host/sdk/param_block.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace drovik_test;

// Wraps one packet in a complete MDB file on disk and returns what the reader makes of it. The
// scratch folder is removed on return, so callers get only the parsed result. The streamed message
// is evaluated only when its check fails, so front() is not reached for a sound file.
MDBReadFile ReadPacket(const MDB_Packet& packet) {
    ScratchDir dir("builder");
    std::string path = dir / "one.mdb";
    {
        // The file object has its own block so that it is gone before the reader opens the same
        // path.
        MDB_File file(path, "wb");
        // The file owns its packets; hand it a copy of the bytes through a shim packet.
        struct Bytes : MDB_Packet {
            // Keeps the packet's type tag and captures its output once, at construction, so the
            // original can stay on the caller's stack while the file owns the shim.
            explicit Bytes(const MDB_Packet& p) : MDB_Packet(p.GetTypeTag()), body(BytesOf(p)) {}
            // Reports the bytes actually written, not the wrapped packet's own GetSize. A mismatch
            // between the two does not show here, which is why the tile test compares them
            // directly.
            uint32_t GetSize() const override { return static_cast<uint32_t>(body.size()); }
            void Write(FILE* stream) const override {
                std::fwrite(body.data(), 1, body.size(), stream);
            }
            std::vector<uint8_t> body;
        };
        file.AddPacket(new Bytes(packet));
        // Offsets depend on the packets added, so this comes after AddPacket and before anything
        // is written.
        file.UpdateOffsets();
        EXPECT_TRUE(file.WriteElements());
    }
    MDBReadFile read;
    EXPECT_TRUE(MDB_ReadFile(path, read));
    EXPECT_TRUE(read.Sound()) << read.problems.front();
    return read;
}

// Members are destroyed in reverse order, so the recorder still catches message boxes while the
// scene is torn down.
class BuilderTest : public ::testing::Test {
protected:
    BoxRecorder boxes;
    Scene scene;
};

TEST_F(BuilderTest, TileMeshZeroIsTheLastWalkChildThenTheTileThenTheOthers) {
    INode* tile = AddMeshNode(scene, "tile01", Quad(), "type = tile\ntrans = 1");
    tile->SetMtl(AddMaterial(scene, "tile_d.tga"));
    INode* first = AddMeshNode(scene, "walk_a", Quad(), "TYPE = walk", tile);
    first->SetMtl(AddMaterial(scene, "never.tga"));
    AddMeshNode(scene, "rock", Triangle(), "type = rigid", tile);
    AddMeshNode(scene, "walk_b", Quad(), "type = surface", tile);

    TILE_Packet packet(tile);
    ASSERT_EQ(packet.meshes.GetCount(), 4);
    // Walk children come first in reverse order of adding, then the tile itself, then the
    // remaining children. "surface" counts as a walk type here, so walk_b, added last, gets index
    // 0.
    const char* order[] = {"walk_b", "walk_a", "tile01", "rock"};
    for (int m = 0; m < 4; ++m)
        EXPECT_EQ(MDB_NameText(packet.meshes.Get(m)->name), order[m]) << m;
    // The surface carries no maps; the others theirs, with the blend flags of their nodes.
    EXPECT_EQ(MDB_NameText(packet.meshes.Get(1)->material.diffuseMap), "never");
    EXPECT_EQ(packet.meshes.Get(0)->material.diffuseMap[0], 0);
    EXPECT_EQ(MDB_NameText(packet.meshes.Get(2)->material.diffuseMap), "tile_d");
    EXPECT_EQ(packet.meshes.Get(2)->flags, 1u);
    EXPECT_EQ(packet.meshes.Get(0)->mesh.layout, kMDBLayoutPlain);
    EXPECT_EQ(BytesOf(packet).size(), packet.GetSize());
    MDBReadFile read = ReadPacket(packet);
    EXPECT_EQ(read.packets[0].tileMeshes.size(), 4u);

    // Children lower-cased, as the enumeration would.
    MSTR props;
    // Building the packet has rewritten the node's own property text: "TYPE = walk" is now "type =
    // walk" in the scene.
    first->GetUserPropBuffer(props);
    EXPECT_EQ(props.str(), "type = walk");

    // A rigid child does not count as a surface, so this tile has a child and is still refused.
    INode* bare = AddMeshNode(scene, "tile02", Quad(), "type = tile");
    AddMeshNode(scene, "rock2", Quad(), "type = rigid", bare);
    try {
        TILE_Packet failed(bare);
        FAIL() << "a tile without a surface";
    } catch (const DrovikException& e) {
        EXPECT_EQ(e.Message(), "Tile lacks a surface/walk mesh");
        EXPECT_EQ(e.Line(), 126);
        EXPECT_EQ(e.NodeName(), "tile02");
    }
}

TEST_F(BuilderTest, ChunkPacketsTakeTheirMaskAndLayoutFromTheNode) {
    struct Case {
        const char* props;
        uint64_t mask;
    };
    // Each listed number n sets bit n of a 64-bit mask: "1, 5," gives 2 + 32 = 0x22, and the
    // trailing comma adds nothing. Number 63 reaches the top bit, while 70 lies outside the mask
    // and sets none. "rhunchunks" is used when "chunks" is absent; with both present, "chunks = 3"
    // wins and gives 0x8.
    for (Case c : {Case{"type = chunk\nchunks = 1, 5,", 0x22}, Case{"chunks = 63", 1ull << 63},
                   Case{"chunks = 70", 0}, Case{"rhunchunks = 2", 0x4},
                   Case{"rhunchunks = 2\nchunks = 3", 0x8}}) {
        INode* node = AddMeshNode(scene, "chunk", Quad(), c.props);
        AutoMesh mesh(node, 0, 0);
        CHNK_Packet packet(mesh, 0);
        EXPECT_EQ(packet.chunkMask, c.mask) << c.props;
        EXPECT_EQ(packet.mesh.layout, kMDBLayoutPlain);
        // A fixed part of 220 bytes, four vertices of 36 and two faces of 6 give 376.
        EXPECT_EQ(packet.GetSize(), 220u + 4 * 36 + 2 * 6);
    }
    INode* mapped = AddMeshNode(scene, "mapped", Quad(), "chunks = 1");
    mapped->SetMtl(AddMaterial(scene, "d.tga", "n.tga"));
    AutoMesh mesh(mapped, 0, 0);
    CHNK_Packet packet(mesh, 0);
    // A normal map switches the vertices to the tangent layout. They grow from 36 to 60 bytes, so
    // the same quad now takes 220 + 240 + 12 = 472.
    EXPECT_EQ(packet.mesh.layout, kMDBLayoutTangent);
    EXPECT_EQ(packet.GetSize(), 220u + 4 * 60 + 2 * 6);
    EXPECT_EQ(packet.material.diffuse[0], 0.0f); // CHNK fills no colours
    ReadPacket(packet);
}

TEST_F(BuilderTest, GlowClearsTheNormalMapButKeepsTheLongLayout) {
    INode* node = AddMeshNode(scene, "lamp", Quad(), "type = rigid\nnolight = 1\nenvmap = 1");
    node->SetMtl(AddMaterial(scene, "lamp_d.tga", "lamp_n.tga"));
    AutoMesh mesh(node, 0, 0);
    RIGD_Packet rigid(mesh, 0);
    // 0x28 is two flags together, 0x20 and 0x08.
    EXPECT_EQ(rigid.flags, 0x28u);
    EXPECT_EQ(rigid.material.normalMap[0], 0);
    EXPECT_EQ(MDB_NameText(rigid.material.diffuseMap), "lamp_d");
    // The size shows the layout: 60 bytes a vertex gives 212 + 240 + 12 = 464, although the normal
    // map name is empty. The short layout would give 368.
    EXPECT_EQ(rigid.GetSize(), 212u + 4 * 60 + 12);
}

TEST_F(BuilderTest, WalkFlagsGreenCornersAndDegenerateFaces) {
    MeshSpec mesh = Quad();
    mesh.materialIds = {4, 12};
    // The last corner of face 1 (vertex 3) is painted pure green.
    mesh.colours.assign(6, Point3(1.0f, 1.0f, 1.0f));
    // Colours are stored per face corner, so the index is face * 3 + corner: 1 * 3 + 2 = 5.
    mesh.colours[5] = Point3(0.0f, 1.0f, 0.0f);
    INode* node = AddMeshNode(scene, "floor", mesh, "type = walk");
    auto* multi = scene.Create<MultiMtl>();
    // Thirteen slots cover indices 0 to 12, enough for the material id 12 used above.
    multi->SetNumSubMtls(13);
    node->SetMtl(multi);
    AutoMesh walk(node, 1, 0);
    WALK_Packet packet(walk, 0);
    ASSERT_EQ(packet.faces.GetCount(), 2);
    EXPECT_EQ(packet.faces.Get(0)->flags, 0u);
    EXPECT_EQ(packet.faces.Get(1)->flags, 1u);
    EXPECT_EQ(packet.vertices.GetCount(), 4);
    // A green corner changes only the height of its vertex; x keeps its scaled value.
    EXPECT_FLOAT_EQ(packet.vertices.Get(3)->position[2], kWALKOutsideZ);
    EXPECT_FLOAT_EQ(packet.vertices.Get(3)->position[0], 1.0f);
    EXPECT_EQ(packet.GetSize(), 52u + 4 * 12 + 2 * 10);

    // Two green corners with x and y closer than 0.01: the face is degenerate.
    MeshSpec thin = Triangle();
    // The offset of 0.5 scene units is 0.005 after the division by 100, below the 0.01 limit. The
    // height of 300 does not keep the corners apart, because green corners have their z replaced.
    thin.vertices[2] = {0.5f, 0.5f, 300.0f};
    thin.colours = {{0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.0f}};
    AutoMesh sliver(AddMeshNode(scene, "sliver", thin, "type = walk"), 1, 0);
    try {
        WALK_Packet failed(sliver, 0);
        FAIL() << "a degenerate walk face";
    } catch (const DrovikException& e) {
        EXPECT_EQ(e.Message(), "Poorly constructed surface mesh");
        EXPECT_EQ(e.Line(), 123);
    }
}

TEST_F(BuilderTest, HookAxesAreTheColumnsOfTheInverseTransform) {
    // Scene units are divided by 100, so 100 and 50 become 1.0 and 0.5. Unlike lights and
    // billboards, hooks get no offset on x.
    INode* hook = AddPointNode(scene, "hand", "type = hook", Point3(100.0f, 0.0f, 50.0f));
    HOOK_Packet plain(hook);
    EXPECT_FLOAT_EQ(plain.position[0], 1.0f);
    EXPECT_FLOAT_EQ(plain.position[2], 0.5f);
    EXPECT_EQ(std::vector<float>(plain.right, plain.right + 3), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(std::vector<float>(plain.heading, plain.heading + 3), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(std::vector<float>(plain.up, plain.up + 3), (std::vector<float>{0, 0, 1}));

    // Turned 90 degrees about z: local X points along world Y.
    Matrix3 turned = RotateZMatrix(static_cast<float>(M_PI / 2));
    turned.SetTrans(Point3(0.0f, 0.0f, 0.0f));
    hook->SetNodeTM(0, turned);
    HOOK_Packet rotated(hook);
    // The signs prove that the inverse is used: columns of the turned matrix itself would give
    // right[1] = -1 and heading[0] = 1. A tolerance is needed because the float value of pi / 2 is
    // not exact.
    EXPECT_NEAR(rotated.right[1], 1.0f, 1e-6f);
    EXPECT_NEAR(rotated.heading[0], -1.0f, 1e-6f);
    EXPECT_NEAR(rotated.up[2], 1.0f, 1e-6f);

    INode* empty = scene.CreateNode("empty");
    try {
        HOOK_Packet failed(empty);
        FAIL() << "a hook without an object";
    } catch (const DrovikException& e) {
        EXPECT_EQ(e.Message(), "Cant get Object");
        EXPECT_EQ(e.Line(), 57);
    }
}

TEST_F(BuilderTest, LightsPlaceAtTheNodeWithTheOffsetOnX) {
    auto* light = scene.Create<GenLight>(OMNI_LIGHT_CLASS_ID);
    light->color = KeyTrack<Point3>(Point3(1.0f, 0.5f, 0.25f));
    light->base.attenEnd = 300.0f;
    INode* node = scene.CreateNode("torch");
    node->SetObjectRef(light);
    node->SetNodeTM(0, TransMatrix(Point3(250.0f, 100.0f, 30.0f)));
    LITE_Packet packet(node);
    // 250 / 100 plus an offset of 10 gives 12.5. Only x is shifted; y and z are just scaled, and
    // so is the range, from 300 to 3.
    EXPECT_FLOAT_EQ(packet.position[0], 12.5f);
    EXPECT_FLOAT_EQ(packet.position[1], 1.0f);
    EXPECT_FLOAT_EQ(packet.position[2], 0.3f);
    EXPECT_FLOAT_EQ(packet.colour[1], 0.5f);
    EXPECT_FLOAT_EQ(packet.range, 3.0f);
    EXPECT_EQ(packet.GetSizeField(), 124u);
    MDBReadFile read = ReadPacket(packet);
    EXPECT_FLOAT_EQ(read.packets[0].range, 3.0f);

    INode* spot = scene.CreateNode("spot");
    spot->SetObjectRef(scene.Create<GenLight>(SPOT_LIGHT_CLASS_ID));
    // The inner handler checks the text and rethrows, since EXPECT_THROW must see the exception
    // leave the block.
    EXPECT_THROW(
        {
            try {
                LITE_Packet failed(spot);
            } catch (const DrovikException& e) {
                EXPECT_EQ(e.Message(), "Node not a light type");
                throw;
            }
        },
        DrovikException);
}

TEST_F(BuilderTest, BillboardExtentAndPlacements) {
    MeshSpec plane;
    plane.vertices = {
        {0.0f, -50.0f, 0.0f}, {0.0f, 50.0f, 0.0f}, {0.0f, 50.0f, 200.0f}, {0.0f, -50.0f, 200.0f}};
    plane.faces = {{0, 1, 2}, {0, 2, 3}};
    // One entry per face corner, six in all. Entries 0 and 3 both belong to vertex 0 and stay at
    // the origin; entries 2 and 4 both belong to vertex 2 and must agree.
    plane.uvs.assign(6, Point3(0.0f, 0.0f, 0.0f));
    plane.uvs[1] = Point3(1.0f, 0.0f, 0.0f);
    plane.uvs[2] = Point3(1.0f, 1.0f, 0.0f);
    plane.uvs[4] = Point3(1.0f, 1.0f, 0.0f);
    plane.uvs[5] = Point3(0.0f, 1.0f, 0.0f);
    INode* node = AddMeshNode(scene, "fire", plane, "type = flame");
    node->SetMtl(AddMaterial(scene, std::string(40, 'f').append(".tga").c_str()));
    AutoMesh mesh(node, 0, 0);
    BILL_Packet bill(mesh, 0);
    // The plane spans 100 units in y and 200 in z, which gives 1.0 by 2.0 after scaling.
    EXPECT_FLOAT_EQ(bill.width, 1.0f);
    EXPECT_FLOAT_EQ(bill.height, 2.0f);
    EXPECT_FLOAT_EQ(bill.position[0], 10.0f);
    FLAM_Packet flame(mesh, 0);
    // The extension is dropped and the 40 letters are cut to 31.
    EXPECT_EQ(MDB_NameText(flame.textureName), std::string(31, 'f'));
    EXPECT_EQ(boxes.boxes.size(), 2u); // one truncation warning for each packet
    ReadPacket(flame);

    INode* tree = AddPointNode(scene, "oak05", "type = tree", Point3(0.0f, 0.0f, 0.0f));
    IParamBlock2* block = tree->GetObjectRef()->AddParamBlock();
    block->AddParam(0, "number", TYPE_INT);
    block->SetValue(0, 0, 3);
    TREE_Packet treeRecord(tree);
    // The digits at the end of the node name are replaced by the "number" parameter, so "oak05"
    // with 3 becomes "oak3".
    EXPECT_EQ(MDB_NameText(treeRecord.name, TREE_Packet::kNameSize), "oak3");
    EXPECT_FLOAT_EQ(treeRecord.position[0], 10.0f);
    PART_Packet smoke(AddPointNode(scene, "smoke12", "", Point3(100.0f, 0.0f, 0.0f)));
    // Here the trailing digits are simply dropped. The position is 100 / 100 + 10 = 11.
    EXPECT_EQ(MDB_NameText(smoke.name), "smoke");
    EXPECT_FLOAT_EQ(smoke.position[0], 11.0f);
}

} // namespace
