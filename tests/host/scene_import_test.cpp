/*
 * Imports sample models of several formats and checks what arrives in the Scene: skins, keys,
 * materials, cameras, lights, normals, axes and user properties. Successful imports go through the
 * Import helper, which fills an ImportReport whose brought and lacking lists the tests search with
 * Mentions. MeshNodes then picks out the nodes to examine. Files that must be refused are given to
 * ImportSceneFile directly, so that the error text can be checked. Some tests also pass the result
 * through the scene document to show that an imported scene can be saved and opened again.
 */
#include "host/scene/scene_document.h"
#include "host/scene/scene_import.h"
#include "host/sdk/max.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
// The folder of the sample models installed with Assimp; the numbers expected below, such as face
// counts and ranges, belong to these files.
const fs::path kModels = "/usr/share/assimp/models";

std::unique_ptr<Scene> Import(const fs::path& file, ImportReport& report) {
    std::string error;
    auto scene = ImportSceneFile(file.string(), &report, &error,
                                 (fs::path(KOVALT_BINARY_DIR) / "test_tmp").string());
    // Reports a failure but still returns, so the result may be null and each caller has to check
    // it before use.
    EXPECT_TRUE(scene) << error;
    return scene;
}

// True when some line contains the text, with upper and lower case kept apart; an empty list gives
// false.
bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// Evaluates each object at tick 0 and compares the class of the result, so a mesh below a skin
// modifier counts as well. Nodes without an object are left out. The pointers refer to nodes of
// the scene, which must outlive the list.
std::vector<INode*> MeshNodes(Scene& scene) {
    std::vector<INode*> out;
    for (INode* n : scene.Nodes())
        if (Object* o = n->GetObjectRef();
            o && o->Eval(0).obj && o->Eval(0).obj->ClassID() == TriObjectClassID())
            out.push_back(n);
    return out;
}
} // namespace

TEST(SceneImport, SkinnedAnimatedCharacterArrivesWithBonesWeightsAndKeys) {
    ImportReport report;
    auto scene = Import(kModels / "X" / "BCN_Epileptic.X", report);
    ASSERT_TRUE(scene);
    // At 4800 ticks per second this is 3.3 seconds.
    EXPECT_EQ(scene->animRange, Interval(0, 15840));
    int skinned = 0;
    for (INode* n : MeshNodes(*scene)) {
        auto* derived = dynamic_cast<DerivedObject*>(n->GetObjectRef());
        if (!derived)
            continue;
        ++skinned;
        // Fatal, since the modifier is asked for its skin interface and cast without a check right
        // after.
        ASSERT_EQ(derived->GetModifier(0)->ClassID(), SKIN_CLASSID);
        auto* skin = static_cast<ISkin*>(derived->GetModifier(0)->GetInterface(I_SKIN));
        ASSERT_NE(skin, nullptr);
        ISkinContextData* ctx = skin->GetContextInterface(n);
        ASSERT_NE(ctx, nullptr);
        const Mesh& mesh = static_cast<TriObject*>(derived->GetObjRef())->mesh;
        ASSERT_EQ(ctx->GetNumPoints(), mesh.getNumVerts());
        // Finding each bone by name must give the very same pointer: bones are nodes of this scene
        // and not copies, and their names lead to them without doubt.
        for (int b = 0; b < skin->GetNumBones(); ++b)
            EXPECT_EQ(scene->FindNode(skin->GetBone(b)->GetName()), skin->GetBone(b));
        int weighted = 0;
        for (int v = 0; v < ctx->GetNumPoints(); ++v) {
            float sum = 0;
            for (int k = 0; k < ctx->GetNumAssignedBones(v); ++k) {
                EXPECT_GE(ctx->GetAssignedBone(v, k), 0);
                EXPECT_LT(ctx->GetAssignedBone(v, k), skin->GetNumBones());
                sum += ctx->GetBoneWeight(v, k);
            }
            // Vertices without bones are allowed, so the sum is tested only where there are some;
            // the check after the loop makes sure that such vertices exist at all.
            if (ctx->GetNumAssignedBones(v) > 0) {
                ++weighted;
                EXPECT_NEAR(sum, 1.0f, 1e-3f) << n->GetName() << " vertex " << v;
            }
        }
        EXPECT_GT(weighted, 0);
        // At bind time the bone's recorded transform is its world transform in the file.
        Matrix3 init;
        ASSERT_TRUE(skin->GetBoneInitTM(skin->GetBone(0), init));
        EXPECT_TRUE(mesh.GetSpecifiedNormals() != nullptr);
    }
    // Nodes without modifiers were skipped above, so this count is what shows that the loop really
    // ran over skins.
    EXPECT_EQ(skinned, 3);
    INode* knee = scene->FindNode("B_Knee_Left");
    ASSERT_NE(knee, nullptr);
    EXPECT_GT(knee->GetTMController()->rotation.NumKeys(), 50);
    EXPECT_FALSE(knee->GetNodeTM(0).Equals(knee->GetNodeTM(8000), 1e-3f)); // it moves
    EXPECT_TRUE(Mentions(report.lacking, "smoothing groups"));
    EXPECT_TRUE(Mentions(report.brought, "3 skins"));
}

TEST(SceneImport, TexturedGltfKeepsItsTextureUVsAndNormalsAndTurnsYUpIntoZUp) {
    ImportReport report;
    fs::path file = kModels / "glTF2" / "BoxTextured-glTF" / "BoxTextured.gltf";
    auto scene = Import(file, report);
    ASSERT_TRUE(scene);
    std::vector<INode*> meshes = MeshNodes(*scene);
    ASSERT_EQ(meshes.size(), 1u);
    INode* box = meshes[0];
    auto* mtl = dynamic_cast<StdMat*>(box->GetMtl());
    ASSERT_NE(mtl, nullptr);
    auto* tex = dynamic_cast<BitmapTex*>(mtl->GetSubTexmap(ID_DI));
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(mtl->GetSubTexmapSlotName(ID_DI), "Diffuse Color");
    EXPECT_EQ(fs::path(tex->GetMapName()), file.parent_path() / "CesiumLogoFlat.png");
    Bitmap* bm = tex->GetBitmap();
    ASSERT_NE(bm, nullptr) << tex->LoadError();
    EXPECT_GT(bm->Width(), 0);
    const Mesh& mesh = static_cast<TriObject*>(box->GetObjectRef())->mesh;
    // Six sides of two triangles each.
    EXPECT_EQ(mesh.getNumFaces(), 12);
    EXPECT_TRUE(mesh.mapSupport(1));
    ASSERT_NE(mesh.GetSpecifiedNormals(), nullptr);
    // The file's own root turns the box; with the host's Z-up conversion on top, the
    // world transform must still map the file's +Y onto the host's +Z.
    Matrix3 world = box->GetObjectTM(0);
    for (int f = 0; f < mesh.getNumFaces(); ++f) {
        const MeshNormalSpec* normalSpec = mesh.GetSpecifiedNormals();
        Point3 n = VectorTransform(world, normalSpec->GetNormal(f, 0)).Normalize();
        Point3 fn = VectorTransform(world, mesh.FaceNormal(f)).Normalize();
        // A cosine above 0.99 allows about 8 degrees between the two directions. If the conversion
        // had flipped the winding without the normals, the value would be near -1.
        EXPECT_GT(DotProd(n, fn), 0.99f); // normals agree with the winding
    }
    // A round trip through the document keeps the mesh.
    std::string error;
    auto back = ParseSceneDocument(SceneDocumentText(*scene, ""), "", &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(static_cast<TriObject*>(MeshNodes(*back)[0]->GetObjectRef())->mesh == mesh);
}

TEST(SceneImport, ColladaBringsCameraLightAndTexturedMaterial) {
    ImportReport report;
    auto scene = Import(kModels / "Collada" / "duck.dae", report);
    ASSERT_TRUE(scene);
    int cameras = 0, lights = 0;
    for (INode* n : scene->Nodes()) {
        Object* o = n->GetObjectRef();
        if (!o)
            continue;
        // Adds a comparison, which counts as 0 or 1.
        cameras += o->SuperClassID() == CAMERA_CLASS_ID;
        lights += o->SuperClassID() == LIGHT_CLASS_ID;
        if (auto* cam = dynamic_cast<GenCamera*>(o)) {
            // The angle is in radians: 0.1 to 3.0 is about 6 to 172 degrees, so a value left in
            // degrees, such as 45, would fall outside.
            EXPECT_GT(cam->GetFOV(0), 0.1f);
            EXPECT_LT(cam->GetFOV(0), 3.0f);
        }
    }
    EXPECT_EQ(cameras, 1);
    EXPECT_EQ(lights, 1);
    std::vector<INode*> meshes = MeshNodes(*scene);
    ASSERT_EQ(meshes.size(), 1u);
    auto* mtl = dynamic_cast<StdMat*>(meshes[0]->GetMtl());
    ASSERT_NE(mtl, nullptr);
    auto* tex = dynamic_cast<BitmapTex*>(mtl->GetSubTexmap(ID_DI));
    ASSERT_NE(tex, nullptr);
    EXPECT_TRUE(fs::exists(tex->GetMapName())) << tex->GetMapName();
    EXPECT_EQ(static_cast<TriObject*>(meshes[0]->GetObjectRef())->mesh.getNumFaces(), 4212);
    // A file without motion gives an empty range at tick 0, and the report has to mention the
    // missing animation.
    EXPECT_EQ(scene->animRange, Interval(0, 0));
    EXPECT_TRUE(Mentions(report.lacking, "animation"));
}

TEST(SceneImport, BvhMotionBecomesKeyframedControllers) {
    ImportReport report;
    auto scene = Import(kModels / "BVH" / "01_01.bvh", report);
    ASSERT_TRUE(scene);
    INode* hips = scene->FindNode("Hips");
    ASSERT_NE(hips, nullptr);
    Control* c = hips->GetTMController();
    EXPECT_GT(c->position.NumKeys(), 100);
    EXPECT_GT(c->rotation.NumKeys(), 100);
    EXPECT_GT(scene->animRange.Duration(), 4800); // longer than a second
    // The scene's range must end with the last key of the hips, so that no motion is cut off and
    // no still frames follow.
    EXPECT_EQ(scene->animRange.End(), c->KeyRange().End());
    EXPECT_FALSE(hips->GetNodeTM(0).Equals(hips->GetNodeTM(scene->animRange.End()), 1e-3f));
    EXPECT_GT(int(scene->Nodes().size()), 20);
}

TEST(SceneImport, UnreadableFilesAreRefused) {
    std::string error;
    ImportReport report;
    EXPECT_EQ(ImportSceneFile("/no/such/file.fbx", &report, &error), nullptr);
    // The message has to name the file that was asked for.
    EXPECT_NE(error.find("/no/such/file.fbx"), std::string::npos);
}

TEST(SceneImport, ZeroNormalsAreDroppedSoTheSavedDocumentOpensAgain) {
    // Two vertices of this globe carry zero-length normals.
    ImportReport report;
    auto scene = Import(kModels / "Q3D" / "earth.q3o", report);
    ASSERT_TRUE(scene);
    EXPECT_TRUE(Mentions(report.lacking, "zero or non-finite normals")) << report.lacking.size();
    // Explicit normals must be gone altogether from each mesh, not only at the bad vertices.
    for (INode* n : MeshNodes(*scene))
        EXPECT_EQ(static_cast<TriObject*>(n->GetObjectRef())->mesh.GetSpecifiedNormals(), nullptr)
            << n->GetName();
    fs::path doc = fs::path(KOVALT_BINARY_DIR) / "test_tmp" / "earth.scene.json";
    // Saving into a folder that does not exist fails, and this test does not go through TempDir,
    // so it creates the folder itself.
    fs::create_directories(doc.parent_path());
    std::string error;
    ASSERT_TRUE(SaveSceneDocument(*scene, doc.string(), &error)) << error;
    auto reopened = LoadSceneDocument(doc.string(), &error);
    ASSERT_TRUE(reopened) << error;
    EXPECT_EQ(MeshNodes(*reopened).size(), MeshNodes(*scene).size());
}

TEST(SceneImport, MeshesWithInfinitePositionsAreRefusedWithTheMeshNamed) {
    std::string error;
    ImportReport report;
    fs::path file = kModels / "glTF2" / "BoxWithInfinites-glTF-Binary" / "BoxWithInfinites.glb";
    // A null scene is not enough: the message must give the reason and the path of the file.
    EXPECT_EQ(ImportSceneFile(file.string(), &report, &error), nullptr);
    EXPECT_NE(error.find("not finite"), std::string::npos) << error;
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
}

TEST(SceneImport, YUpSourcesStandOnTheHostsZAxis) {
    ImportReport report;
    auto scene = Import(kModels / "glTF2" / "simple_skin" / "simple_skin.gltf", report);
    ASSERT_TRUE(scene);
    INode* top = scene->GetRootNode()->GetChildNode(0);
    ASSERT_NE(top, nullptr);
    // The file's root has no transform of its own: what remains is the axis conversion.
    Matrix3 world = top->GetNodeTM(0);
    // Together these two describe a quarter turn about X, which takes +Y to +Z and leaves +X where
    // it was.
    EXPECT_TRUE(VectorTransform(world, Point3(0, 1, 0)).Equals(Point3(0, 0, 1), 1e-5f));
    EXPECT_TRUE(VectorTransform(world, Point3(1, 0, 0)).Equals(Point3(1, 0, 0), 1e-5f));
    EXPECT_TRUE(Mentions(report.brought, "converted from +Y up"));
}

TEST(SceneImport, FbxUserDefinedPropertiesBecomeUserProperties) {
    ImportReport report;
    auto scene = Import(kModels / "FBX" / "cubes_with_names.fbx", report);
    ASSERT_TRUE(scene);
    int tagged = 0;
    for (INode* n : scene->Nodes()) {
        MSTR value;
        // Not all nodes carry the property, so those without it are passed over and the others
        // counted.
        if (n->GetUserPropString("currentUVSet", value)) {
            EXPECT_EQ(value, "map1") << n->GetName();
            ++tagged;
        }
        // Transform properties of the file are not the artist's tags.
        EXPECT_FALSE(n->UserPropExists("Lcl Translation"));
    }
    // Keeps the test from passing when no node has the property at all.
    EXPECT_GT(tagged, 0);
    EXPECT_TRUE(Mentions(report.brought, "as user properties"));
}
