/*
 * Builds AutoMesh objects from small hand-made scene nodes and checks the compiled sub-meshes,
 * vertex records, packets and failure messages that come out. The AutoMeshTest fixture moves the
 * process into a scratch folder, since skeleton files and skel.log are reached by relative names.
 * SkinTest builds on it with a skinned triangle, its bones and a matching skeleton file. Two
 * pieces of state outlive a single AutoMesh, the global sphere list and the skeleton search
 * folder, so the fixture resets both before a test body runs. Expected failures are compared by
 * message text, through FailureOf or an explicit catch where more of the exception matters.
 */
#include "drovik/AutoMesh.h"
#include "drovik/Drov_Exceptions.h"
#include "drovik/Drov_MDBPacket_RIGD.h"
#include "drovik/Drov_MDBPacket_SKIN.h"
#include "drovik/Drovik.h"

#include "drovik_test_util.h"
#include "skeleton_file.h"
#include "test_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using namespace drovik_test;

// Runs in a scratch folder, where the skeleton files and skel.log live.
class AutoMeshTest : public ::testing::Test {
protected:
    // Both AutoMesh settings below are static, so spheres or a search folder left by an earlier
    // test in the same process would otherwise change the results of this one.
    AutoMeshTest() : dir("automesh"), previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir.path);
        AutoMesh::GetSphereList().Clear();
        AutoMesh::SetSkeletonSearchFolder("");
    }
    ~AutoMeshTest() override {
        // The destructor body runs before the members are destroyed, so the working directory has
        // left the scratch folder by the time dir removes it.
        std::filesystem::current_path(previous);
        AutoMesh::GetSphereList().Clear();
    }

    // The message of the DrovikException that build raises ("" when it raises none).
    static std::string FailureOf(const std::function<void()>& build) {
        // Catching by const reference takes subclasses as well. Another exception type passes
        // through and fails the test. An empty result is read as success, so a failure raised with
        // an empty message would look like none.
        try {
            build();
        } catch (const DrovikException& e) {
            return e.Message();
        }
        return "";
    }

    // Declared first, so it is created before the constructor body enters the folder and destroyed
    // after the scene.
    ScratchDir dir;
    std::filesystem::path previous;
    Scene scene;
};

// Collects the compiled records that one source vertex was split into. The result is empty when no
// face of this sub-mesh uses the vertex, so a caller that takes element 0 must pick a vertex that
// is in use. The vector holds plain pointers and owns none of the records.
std::vector<const CompiledVertex*> Variants(const AutoMesh::SubMesh& subMesh, int vertex) {
    std::vector<const CompiledVertex*> chain;
    // The first record sits in the vertex's own slot and exists even when unused, which is why the
    // used flag is tested besides the null link.
    for (const CompiledVertex* v = subMesh.vertices.Get(vertex); v && v->used; v = v->next)
        chain.push_back(v);
    return chain;
}

TEST_F(AutoMeshTest, MaterialsMakeSubMeshesNamedAfterTheNode) {
    MeshSpec mesh = Quad();
    // The ids run against the face order, so the test can tell sub-meshes ordered by material from
    // sub-meshes ordered by first use.
    mesh.materialIds = {1, 0};
    INode* node = AddMeshNode(scene, "crate", mesh, "type = rigid");
    auto* multi = scene.Create<MultiMtl>();
    multi->SetNumSubMtls(2);
    multi->SetSubMtl(0, AddMaterial(scene, "maps/wood.tga"));
    // A full path with backslashes: the map name must lose both folder and extension, so this one
    // becomes "metal_d".
    multi->SetSubMtl(1, AddMaterial(scene, "C:\\art\\metal_d.dds", "metal_n.tga"));
    node->SetMtl(multi);

    AutoMesh built(node, 0, 0);
    ASSERT_EQ(built.GetSubMeshCount(), 2);
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(built.GetSubMesh(s)->name, "crate");
        EXPECT_EQ(built.GetSubMesh(s)->faceCount, 1);
    }
    // Face 0 (material 1) uses vertices 0, 1, 2; face 1 (material 0) uses 2, 1, 3.
    EXPECT_TRUE(Variants(*built.GetSubMesh(1), 3).empty());
    EXPECT_TRUE(Variants(*built.GetSubMesh(0), 0).empty());
    EXPECT_EQ(built.GetMapName(0, kDrovMapColour), "wood");
    EXPECT_EQ(built.GetMapName(1, kDrovMapColour), "metal_d");
    EXPECT_EQ(built.GetMapName(1, kDrovMapNormal), "metal_n");
    // A map that is not set gives an empty name, while an unknown map type raises an exception.
    EXPECT_EQ(built.GetMapName(0, kDrovMapNormal), "");
    EXPECT_EQ(FailureOf([&] { built.GetMapName(0, 2); }), "Bad map type");
}

TEST_F(AutoMeshTest, ChunkIdComesFromTheFirstCornersRedChannel) {
    MeshSpec mesh = Quad();
    // Face 0 red 0.2 (chunk 51), face 1 red 0 (chunk 0); only the first corner counts.
    mesh.colours = {{0.2f, 0.0f, 0.0f}, {0.9f, 0.0f, 0.0f}, {0.9f, 0.0f, 0.0f},
                    {0.0f, 0.0f, 0.0f}, {0.2f, 0.0f, 0.0f}, {0.2f, 0.0f, 0.0f}};
    INode* node = AddMeshNode(scene, "body", mesh, "type = rigid");
    AutoMesh built(node, 0, 0);
    const AutoMesh::SubMesh& subMesh = *built.GetSubMesh(0);
    // The list is indexed by chunk id and reaches up to the highest one in use: ids 0 and 51 give
    // 52 groups, of which 1 to 50 have no faces here.
    ASSERT_EQ(subMesh.faceGroups.GetCount(), 52);
    EXPECT_EQ(subMesh.faceGroups.Get(51)->GetCount(), 1);
    EXPECT_EQ(subMesh.faceGroups.Get(0)->GetCount(), 1);
    // sourceIndex keeps the host's face number, so host face 0 can still be identified after it
    // went to group 51.
    EXPECT_EQ(subMesh.faceGroups.Get(51)->Get(0)->sourceIndex, 0);

    // Faces of chunk 51 are written after those of chunk 0, whatever the host order.
    RIGD_Packet packet(built, 0);
    // The first face written is therefore host face 1, the one in chunk 0.
    EXPECT_EQ(packet.mesh.faces.Get(0)->corners[0], subMesh.faceGroups.Get(0)->Get(0)->corners[0]);

    // The product 0.5 * 255 = 127.5 is cut to 127, which is refused where 51 was accepted.
    mesh.colours[0] = {0.5f, 0.0f, 0.0f}; // 127
    INode* tooLarge = AddMeshNode(scene, "big", mesh, "type = rigid");
    EXPECT_EQ(FailureOf([&] { AutoMesh(tooLarge, 0, 0); }),
              "Chunk ID too large. (Vertex color channel R)");
}

TEST_F(AutoMeshTest, SharedCornersWeldWithinTheTextureTolerance) {
    // Two faces share vertex 1 and 2; at vertex 1 the second face's u differs by `shift`.
    for (float shift : {0.04f, 0.06f}) {
        MeshSpec mesh = Quad();
        mesh.vertices[3] = {100.0f, 100.0f, 50.0f}; // fold the quad: the normals differ
        // Texture coordinates are held per corner, three to a face, so entry 4 is corner 1 of face
        // 1. That face uses vertices 2, 1, 3, which makes it vertex 1.
        mesh.uvs[4].x += shift;
        INode* node = AddMeshNode(scene, "fold", mesh, "type = rigid");
        AutoMesh built(node, 0, 0);
        const AutoMesh::SubMesh& subMesh = *built.GetSubMesh(0);
        auto chain = Variants(subMesh, 1);
        if (shift < 0.05f) {
            ASSERT_EQ(chain.size(), 1u) << shift;
            // Six corners over four vertices weld into one record per vertex. The split below adds
            // a second record for vertex 1 alone, hence five.
            EXPECT_EQ(subMesh.compiledCount, 4);
        } else {
            ASSERT_EQ(chain.size(), 2u) << shift;
            EXPECT_EQ(subMesh.compiledCount, 5);
            // Both variants carry the normal smoothed over both faces.
            EXPECT_TRUE(chain[0]->normal.Equals(chain[1]->normal, 1e-5f));
        }
        Point3 flat(0, 0, 1);
        EXPECT_LT(DotProd(chain[0]->normal, flat), 0.999f) << "not smoothed";
        // The mean of two differing unit normals is shorter than 1, so the smoothed normal has to
        // be brought back to unit length.
        EXPECT_NEAR(chain[0]->normal.Length(), 1.0f, 1e-5f);
    }
}

TEST_F(AutoMeshTest, QuadGivesFourRecordsAndPacketSizesFollow) {
    INode* node = AddMeshNode(scene, "quad", Quad(), "type = rigid");
    AutoMesh built(node, 0, 0);
    RIGD_Packet packet(built, 0);
    EXPECT_EQ(packet.mesh.VertexCount(), 4u);
    EXPECT_EQ(packet.mesh.FaceCount(), 2u);
    // 212 fixed bytes, 60 per vertex record and 6 per face: 212 + 240 + 12 = 464. The next check
    // ties this computed size to the bytes really written.
    EXPECT_EQ(packet.GetSize(), 212u + 4 * 60 + 2 * 6);
    EXPECT_EQ(BytesOf(packet).size(), packet.GetSize());
    // Records come in compiled index order and faces name them.
    EXPECT_EQ(packet.mesh.faces.Get(1)->corners[2], 3);
    // Positions are scaled by 0.01; v is negated.
    EXPECT_FLOAT_EQ(packet.mesh.vertices.Get(3)->position[0], 1.0f);
    EXPECT_FLOAT_EQ(packet.mesh.vertices.Get(3)->uvw[1], -1.0f);
}

TEST_F(AutoMeshTest, TangentFrameAndHandedness) {
    // Corners (0,0,0), (100,0,0), (0,100,0) with u along x and v along y: the face normal is
    // -z, T follows x and B follows y, and N . (B x T) < 0 gives w = -1.
    INode* node = AddMeshNode(scene, "tri", Triangle(), "type = rigid");
    AutoMesh built(node, 0, 0);
    const CompiledVertex* v = Variants(*built.GetSubMesh(0), 0)[0];
    EXPECT_TRUE(v->normal.Equals(Point3(0.0f, 0.0f, -1.0f), 1e-5f));
    // The stored vectors agree with the sign of w: B x T = (0,1,0) x (-1,0,0) = (0,0,1), and its
    // dot product with N = (0,0,-1) is -1.
    EXPECT_TRUE(v->tangent.Equals(Point3(-1.0f, 0.0f, 0.0f), 1e-5f));
    EXPECT_TRUE(v->binormal.Equals(Point3(0.0f, 1.0f, 0.0f), 1e-5f));
    EXPECT_EQ(v->w, -1.0f);

    // A mirrored mapping flips w.
    MeshSpec mirrored = Triangle();
    for (Point3& uv : mirrored.uvs)
        uv.x = -uv.x;
    AutoMesh flipped(AddMeshNode(scene, "mirror", mirrored, "type = rigid"), 0, 0);
    const CompiledVertex* m = Variants(*flipped.GetSubMesh(0), 0)[0];
    EXPECT_EQ(m->w, 1.0f);
    // With w = 1 the binormal is negated: it still points along +y.
    EXPECT_TRUE(m->binormal.Equals(Point3(0.0f, 1.0f, 0.0f), 1e-5f));

    MeshSpec bare = Triangle();
    // Tangents are derived from how the texture coordinates change over a face, so a rigid mesh
    // without them is refused. A walk mesh is not, as the next test shows.
    bare.uvs.clear();
    INode* unmapped = AddMeshNode(scene, "bare", bare, "type = rigid");
    EXPECT_EQ(FailureOf([&] { AutoMesh(unmapped, 0, 0); }),
              "Object not UV mapped. Cannot create Tangent/Binormal");
}

TEST_F(AutoMeshTest, WalkMeshWithoutTextureCoordinates) {
    MeshSpec mesh = Quad();
    mesh.uvs.clear();
    // Differing smoothing and material ids are given on purpose: neither may split the result, so
    // one sub-mesh with both faces in group 0 is expected.
    mesh.smoothing = {0, 4};
    mesh.materialIds = {3, 0};
    INode* node = AddMeshNode(scene, "floor", mesh, "type = walk");
    // The second argument is the walk switch; the other tests pass 0 there.
    AutoMesh built(node, 1, 0);
    ASSERT_EQ(built.GetSubMeshCount(), 1);
    const AutoMesh::SubMesh& subMesh = *built.GetSubMesh(0);
    EXPECT_EQ(subMesh.faceGroups.Get(0)->GetCount(), 2);
    for (int v = 0; v < 4; ++v) {
        for (const CompiledVertex* variant : Variants(subMesh, v)) {
            // Without mapping the records carry fixed coordinates, 0.666 for u and v and 1 for w,
            // in place of an error.
            EXPECT_FLOAT_EQ(variant->u, 0.666f);
            EXPECT_FLOAT_EQ(variant->v, 0.666f);
            EXPECT_FLOAT_EQ(variant->w, 1.0f);
            EXPECT_EQ(variant->smoothingGroups, 1u); // the walk switch smooths everything
        }
    }
    EXPECT_EQ(subMesh.compiledCount, 4);
}

// The nodes belong to the Scene they were made in, and bones keeps the order of the names given,
// so bone number i in a SkinWeight means bones[i].
struct SkinRig {
    std::vector<INode*> bones;
    INode* mesh = nullptr;
};

// Two overloads of Rig share one body. The member form uses the fixture's scene; the static form
// takes a scene, so that a loop can start each round without the bones of the round before.
class SkinTest : public AutoMeshTest {
protected:
    // A skinned triangle whose root bone is "Hero", with the skeleton file hero.kv2.
    SkinRig Rig(const std::vector<std::string>& names,
                const std::vector<std::vector<SkinWeight>>& weights, const char* props,
                bool writeFile = true) {
        return Rig(scene, names, weights, props, writeFile);
    }
    static SkinRig Rig(Scene& scene, const std::vector<std::string>& names,
                       const std::vector<std::vector<SkinWeight>>& weights, const char* props,
                       bool writeFile = true) {
        SkinRig rig;
        rig.bones = AddBones(scene, names);
        rig.mesh = AddMeshNode(scene, "hero_body", Triangle(), props);
        AddSkin(scene, rig.mesh, rig.bones, weights);
        if (writeFile) {
            // The skeleton is looked up by the root bone's name, so names[0] must be the root. The
            // "Other" entry comes first to show that the lookup does not just take the first
            // skeleton in the file.
            EXPECT_TRUE(WriteSkeletonFile("hero.kv2", {{"Other", {"Other"}}, {names[0], names}}));
        }
        return rig;
    }
    // The rig's mesh is a triangle, so three equal weight lists cover its three vertices.
    static std::vector<std::vector<SkinWeight>> Same(std::vector<SkinWeight> weights) {
        return {weights, weights, weights};
    }
};

TEST_F(SkinTest, WeightsBelowTheThresholdAreDroppedAndTheRestRenormalised) {
    SkinRig rig = Rig({"Hero", "spine", "arm"}, Same({{0, 0.5f}, {1, 0.49f}, {2, 0.01f}}),
                      "type = skin\nskelfile = hero");
    AutoMesh built(rig.mesh, 0, 0);
    EXPECT_EQ(built.GetSkeletonName(), "Hero");
    const CompiledVertex* v = Variants(*built.GetSubMesh(0), 0)[0];
    // The slot count stays 4 although two weights survive; the spare slots hold weight 0.
    EXPECT_EQ(v->boneSlotCount, 4);
    // Dropping 0.01 leaves a sum of 0.99, so the weights become about 0.505 and 0.495 and add up
    // to 1 again.
    EXPECT_NEAR(v->weights[0], 0.5f / 0.99f, 1e-5f);
    EXPECT_NEAR(v->weights[1], 0.49f / 0.99f, 1e-5f);
    EXPECT_EQ(v->weights[2], 0.0f);
    EXPECT_EQ(v->boneIndices[0], 0);
    EXPECT_EQ(v->boneIndices[1], 1);
    SKIN_Packet packet(built, 0);
    EXPECT_EQ(packet.GetSize(), 244u + 3 * 84 + 6);
    // The whole packet takes 244 + 252 + 6 = 502 bytes, and the size field holds 8 less than that.
    EXPECT_EQ(packet.GetSizeField(), 494u);
    EXPECT_EQ(MDB_NameText(packet.skeletonName), "Hero");
    EXPECT_FLOAT_EQ(packet.mesh.vertices.Get(0)->boneCount, 4.0f);
    EXPECT_TRUE(std::filesystem::exists("skel.log"));
}

TEST_F(SkinTest, BoneClassificationFixesTheNumbering) {
    // Skeleton order: Hero, f_jaw, Ribcage, ap_hand, spine.
    SkinRig rig = Rig({"Hero", "f_jaw", "Ribcage", "ap_hand", "spine"},
                      Same({{2, 0.6f}, {4, 0.4f}}), "type = skin\nskelfile = hero.kv2");
    AutoMesh built(rig.mesh, 0, 0);
    // Skin indices and compiled numbers differ: render bones are numbered first (Hero 0, spine 1),
    // the ribcage follows at 2 and the face bones continue from 3. The ap_ bone is in none of
    // these ranges.
    ASSERT_EQ(built.GetRenderBones().size(), 2u); // Hero, spine
    EXPECT_EQ(built.GetRibcageBone(), rig.bones[2]);
    EXPECT_EQ(built.GetFaceBones().size(), 1u);
    EXPECT_EQ(built.GetAttachmentBones().size(), 1u);
    const CompiledVertex* v = Variants(*built.GetSubMesh(0), 0)[0];
    EXPECT_EQ(v->boneIndices[0], 2); // the ribcage is R = 2
    EXPECT_EQ(v->boneIndices[1], 1); // spine, render bone 1
    std::string log = ReadText("skel.log");
    EXPECT_NE(log.find("Complete/Kovalt Skeleton: Hero\n"), std::string::npos);
    EXPECT_NE(log.find("Ribcage Bone: \n   2 - Ribcage\nFace bones: \n   3 - f_jaw\n"),
              std::string::npos)
        << log;
}

TEST_F(SkinTest, WeightRuleFailuresNameTheirCase) {
    struct Case {
        std::vector<std::string> bones;
        std::vector<SkinWeight> weights;
        const char* props;
        std::string message;
    };
    // The same bones can fail differently with and without "head = 1": a half weight on an ap_
    // bone is a non-rendering bone in the first case and a non-facial one in the fifth. Messages
    // name vertex 0 because the three vertices carry equal weights and the first one stops the
    // build.
    const Case cases[] = {
        {{"Hero", "ap_hand"},
         {{0, 0.5f}, {1, 0.5f}},
         "type = skin\nskelfile = hero",
         "Vertex is weighted to non-rendering bone (ap_hand)"},
        {{"Hero", "a", "b", "c", "d"},
         {{0, 0.2f}, {1, 0.2f}, {2, 0.2f}, {3, 0.2f}, {4, 0.2f}},
         "type = skin\nskelfile = hero",
         "Vertex has more than 4 weights! (vertex: 0)"},
        {{"Hero", "f_lip"},
         {{1, 1.0f}},
         "type = skin\nskelfile = hero\nhead = 1",
         "no non-facial vertex weights! (vertex: 0)"},
        {{"Hero", "a", "b"},
         {{0, 0.4f}, {1, 0.3f}, {2, 0.3f}},
         "type = skin\nskelfile = hero\nhead = 1",
         "Head vertex has more than 2 non-facial weights! (vertex: 0)"},
        {{"Hero", "ap_x"},
         {{0, 0.5f}, {1, 0.5f}},
         "type = skin\nskelfile = hero\nhead = 1",
         "facial head vertex is weighted to non-facial bone (vertex: 0)"},
        // A weight on a bone the skin does not hold is on no rendering bone.
        {{"Hero"},
         {{0, 0.5f}, {3, 0.5f}},
         "type = skin\nskelfile = hero",
         "Vertex is weighted to non-rendering bone ()"},
    };
    for (const Case& c : cases) {
        // A new scene per case keeps a "Hero" from an earlier rig out of the bone lookup. The
        // skeleton file is simply written again under the same name.
        Scene fresh;
        SkinRig rig = Rig(fresh, c.bones, Same(c.weights), c.props);
        EXPECT_EQ(FailureOf([&] { AutoMesh(rig.mesh, 0, 0); }), c.message);
    }
}

TEST_F(SkinTest, HeadVerticesKeepTwoBodyAndTwoFacialSlots) {
    // Render bones Hero (0), neck (1); face bones f_jaw (0), f_lip (1).
    SkinRig rig =
        Rig({"Hero", "neck", "f_jaw", "f_lip"}, Same({{0, 0.4f}, {2, 0.3f}, {1, 0.2f}, {3, 0.1f}}),
            "type = skin\nskelfile = hero\nhead = 1");
    AutoMesh built(rig.mesh, 0, 0);
    // The weights arrive mixed as Hero, f_jaw, neck, f_lip. Body bones are gathered into slots 0
    // and 1 and facial bones into slots 2 and 3.
    const CompiledVertex* v = Variants(*built.GetSubMesh(0), 0)[0];
    EXPECT_EQ(v->boneIndices[0], 0);
    EXPECT_EQ(v->boneIndices[1], 1);
    // Two body weights: k = 2 when f >= b0 or f >= b1, so f_jaw (0) -> 2 and f_lip (1) -> 3.
    EXPECT_EQ(v->boneIndices[2], 2);
    EXPECT_EQ(v->boneIndices[3], 3);
    EXPECT_NEAR(v->weights[0] + v->weights[1] + v->weights[2] + v->weights[3], 1.0f, 1e-6f);
}

TEST_F(SkinTest, FiftyFourRenderBonesIncludingTheRibcageIsTheLimit) {
    for (int render : {53, 54}) {
        Scene fresh;
        // "Hero" is itself a render bone, so the loop starts at 1 and the list holds exactly
        // `render` of them before the ribcage is added.
        std::vector<std::string> names = {"Hero"};
        for (int i = 1; i < render; ++i)
            names.push_back("b" + std::to_string(i));
        names.push_back("Ribcage");
        SkinRig rig = Rig(fresh, names, Same({{0, 1.0f}}), "type = skin\nskelfile = hero");
        std::string failure = FailureOf([&] { AutoMesh(rig.mesh, 0, 0); });
        // The ribcage counts towards the limit: 53 + 1 = 54 builds, 54 + 1 = 55 is refused.
        EXPECT_EQ(failure, render == 53 ? "" : "Referred skeleton has more than 54 Render bones!!")
            << render;
    }
}

TEST_F(SkinTest, SkeletonFileLookup) {
    SkinRig rig = Rig({"Hero", "spine"}, Same({{0, 1.0f}}), "type = skin\nskelfile = hero", false);
    // Caught by hand because FailureOf would keep just the message, while function, line and node
    // name are checked here too.
    try {
        AutoMesh built(rig.mesh, 0, 0);
        FAIL() << "built without a skeleton file";
    } catch (const DrovikException& e) {
        EXPECT_EQ(e.Message(), "couldnt load skeleton file: hero.kv2 (looked for hero.kv2, then "
                               "any case of hero.kv2 in .)");
        EXPECT_EQ(e.Function(), "AutoMesh::BuildBoneLists");
        EXPECT_EQ(e.Line(), 1160);
        EXPECT_EQ(e.NodeName(), "hero_body");
    }
    // Beside the scene document first.
    std::filesystem::create_directories("scenes");
    ASSERT_TRUE(WriteSkeletonFile("scenes/hero.kv2", {{"Hero", {"Hero", "spine"}}}));
    // With a search folder set, that folder is tried first and the working directory after it,
    // each by exact name and then in any letter case.
    AutoMesh::SetSkeletonSearchFolder("scenes");
    EXPECT_EQ(FailureOf([&] { AutoMesh(rig.mesh, 0, 0); }), "");
    // "skel" wins over "skelfile" and is used as given when it names .kv2.
    rig.mesh->SetUserPropBuffer("type = skin\nskelfile = hero\nskel = other.kv2");
    EXPECT_EQ(FailureOf([&] { AutoMesh(rig.mesh, 0, 0); }),
              "couldnt load skeleton file: other.kv2 (looked for scenes/other.kv2, then any case "
              "of other.kv2 in scenes, then other.kv2, then any case of other.kv2 in .)");
    // The tag is lower-cased on export; the file keeps its case and is found in any case.
    std::filesystem::rename("scenes/hero.kv2", "scenes/Hero.kv2");
    rig.mesh->SetUserPropBuffer("type = skin\nskelfile = hero");
    EXPECT_EQ(FailureOf([&] { AutoMesh(rig.mesh, 0, 0); }), "");
    rig.mesh->SetUserPropBuffer("type = skin\nskelfile = hero\nskel = other.kv2");
    // A file without the root bone's skeleton.
    ASSERT_TRUE(WriteSkeletonFile("other.kv2", {{"Villain", {"Villain"}}}));
    // other.kv2 lies in the working directory, not in scenes, so reaching this message also proves
    // the fallback to the second place.
    EXPECT_EQ(FailureOf([&] { AutoMesh(rig.mesh, 0, 0); }), "couldnt find skeleton in file");
    // A skeleton bone that the scene lacks.
    ASSERT_TRUE(WriteSkeletonFile("other.kv2", {{"Hero", {"Hero", "tail"}}}));
    // Now the skeleton is found, but its bone "tail" matches no node in the scene.
    EXPECT_EQ(FailureOf([&] { AutoMesh(rig.mesh, 0, 0); }), "Couldnt find bone: tail");
}

TEST_F(SkinTest, SpheresBelowBonesJoinTheGlobalListOncePerBone) {
    SkinRig rig = Rig({"Hero", "spine", "head"}, Same({{0, 1.0f}}), "type = skin\nskelfile = hero");
    // Radii come out as 10, 20 and 20. Bone 2 gets two spheres so that a second one under the same
    // bone can be seen to add no entry.
    for (int bone : {1, 2, 2}) {
        INode* sphere = scene.CreateNode("sphere", rig.bones[bone]);
        sphere->SetObjectRef(scene.Create<SphereObject>(10.0f * bone));
    }
    AutoMesh first(rig.mesh, 0, 0);
    // Building the same rig again must leave the list at two entries, since the list is shared by
    // the meshes of an export.
    AutoMesh second(rig.mesh, 0, 0);
    jdeadlylist<CollisionSphere>& spheres = AutoMesh::GetSphereList();
    ASSERT_EQ(spheres.GetCount(), 2);
    EXPECT_EQ(spheres.Get(0)->boneIndex, 1);
    // Radii are scaled by 0.01 like positions: 10 becomes 0.1.
    EXPECT_FLOAT_EQ(spheres.Get(0)->radius, 0.1f);
    EXPECT_EQ(spheres.Get(1)->boneIndex, 2);
    EXPECT_FLOAT_EQ(spheres.Get(1)->radius, 0.2f);
}

} // namespace
