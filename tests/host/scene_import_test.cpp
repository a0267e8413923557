#include "host/scene/scene_document.h"
#include "host/scene/scene_import.h"
#include "host/sdk/max.h"
#include "tests/host/host_test_support.h"

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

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

std::unique_ptr<Scene> ImportWith(const fs::path& file, ImportOptions options,
                                  ImportReport& report) {
    std::string error;
    options.textureDir = (fs::path(KOVALT_BINARY_DIR) / "test_tmp").string();
    auto scene = ImportSceneFile(file.string(), &report, &error, options);
    EXPECT_TRUE(scene) << error;
    return scene;
}

std::vector<INode*> MeshNodes(Scene& scene);

// The box around every mesh vertex in world space at time 0.
Box3 WorldBox(Scene& scene) {
    Box3 box;
    for (INode* n : MeshNodes(scene)) {
        Matrix3 tm = n->GetObjectTM(0);
        for (const Point3& p : static_cast<TriObject*>(n->GetObjectRef()->Eval(0).obj)->mesh.verts)
            box += p * tm;
    }
    return box;
}

// The world-space mesh vertex standing highest at time 0.
Point3 HighestPoint(Scene& scene) {
    Point3 top(0, 0, -std::numeric_limits<float>::infinity());
    for (INode* n : MeshNodes(scene)) {
        Matrix3 tm = n->GetObjectTM(0);
        for (const Point3& p : static_cast<TriObject*>(n->GetObjectRef()->Eval(0).obj)->mesh.verts)
            if ((p * tm).z > top.z)
                top = p * tm;
    }
    return top;
}

// The diagonal of the world box at time 0.
float WorldDiagonal(Scene& scene) {
    Box3 box = WorldBox(scene);
    return (box.pmax - box.pmin).Length();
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
    EXPECT_EQ(scene->animRange, Interval(0, 15840));
    int skinned = 0;
    for (INode* n : MeshNodes(*scene)) {
        auto* derived = dynamic_cast<DerivedObject*>(n->GetObjectRef());
        if (!derived)
            continue;
        ++skinned;
        ASSERT_EQ(derived->GetModifier(0)->ClassID(), SKIN_CLASSID);
        auto* skin = static_cast<ISkin*>(derived->GetModifier(0)->GetInterface(I_SKIN));
        ASSERT_NE(skin, nullptr);
        ISkinContextData* ctx = skin->GetContextInterface(n);
        ASSERT_NE(ctx, nullptr);
        const Mesh& mesh = static_cast<TriObject*>(derived->GetObjRef())->mesh;
        ASSERT_EQ(ctx->GetNumPoints(), mesh.getNumVerts());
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
    EXPECT_EQ(skinned, 3);
    INode* knee = scene->FindNode("B_Knee_Left");
    ASSERT_NE(knee, nullptr);
    EXPECT_GT(knee->GetTMController()->rotation.NumKeys(), 50);
    EXPECT_FALSE(knee->GetNodeTM(0).Equals(knee->GetNodeTM(8000), 1e-3f)); // it moves
    EXPECT_TRUE(Mentions(report.brought, "smoothing groups: 3 meshes from their normals"));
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
        cameras += o->SuperClassID() == CAMERA_CLASS_ID;
        lights += o->SuperClassID() == LIGHT_CLASS_ID;
        if (auto* cam = dynamic_cast<GenCamera*>(o)) {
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
    EXPECT_EQ(tex->GetAlphaSource(), ALPHA_NONE); // an RGB targa
    EXPECT_EQ(static_cast<TriObject*>(meshes[0]->GetObjectRef())->mesh.getNumFaces(), 4212);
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

TEST(SceneImport, StandingModelsRiseAlongTheHostsZWhicheverAxisTheirFormatHasUp) {
    struct Case {
        const char* file;
        const char* axes; // the summary line's
    };
    const Case cases[] = {
        // Z-up formats their loaders hand over as they are.
        {"COB/dwarf.cob", "the source is Z-up like the host"},
        {"BLEND/HUMAN.blend", "the source is Z-up like the host"},
        {"3MF/box.3mf", "the source is Z-up like the host"},
        {"AMF/test1.amf", "the source is Z-up like the host"},
        // Z-up formats their loaders turn Y-up, and a Y-up one.
        {"MD2/sydney.md2", "converted from +Y up"},
        {"ASE/MotionCaptureROM.ase", "converted from +Y up"},
        {"X/BCN_Epileptic.X", "converted from +Y up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ImportReport report;
        auto scene = Import(kModels / c.file, report);
        ASSERT_TRUE(scene);
        Box3 box = WorldBox(*scene);
        Point3 size = box.pmax - box.pmin;
        EXPECT_GT(size.z, size.x);
        EXPECT_GT(size.z, size.y);
        EXPECT_TRUE(Mentions(report.brought, c.axes));
    }
}

// The same four-legged character from a Z-up format and from Y-up ones: it stands on the
// ground, its back along +Z, in every one of them (longer than tall, so compared by its box).
TEST(SceneImport, TheSameCharacterStandsAlikeFromZUpAndYUpFormats) {
    ImportReport xReport;
    auto x = Import(kModels / "X" / "Testwuson.X", xReport);
    ASSERT_TRUE(x);
    Box3 expected = WorldBox(*x);
    EXPECT_NEAR(expected.pmin.z, 0, 1e-3f);
    EXPECT_NEAR(expected.pmax.z, 1.52f, 0.01f);
    for (const char* file : {"SMD/WusonSMD.smd", "B3D/WusonBlitz.b3d", "MS3D/Wuson.ms3d"}) {
        SCOPED_TRACE(file);
        ImportReport report;
        auto scene = Import(kModels / file, report);
        ASSERT_TRUE(scene);
        Box3 box = WorldBox(*scene);
        EXPECT_TRUE(box.pmin.Equals(expected.pmin, 1e-3f))
            << box.pmin.x << " " << box.pmin.y << " " << box.pmin.z;
        EXPECT_TRUE(box.pmax.Equals(expected.pmax, 1e-3f))
            << box.pmax.x << " " << box.pmax.y << " " << box.pmax.z;
        // The box is even about the middle: its highest point (the top of the head) shows
        // which way it faces, +Y as the files hold it (the X file's handedness turns it round).
        Point3 top = HighestPoint(*scene);
        EXPECT_TRUE(top.Equals(Point3(0, 0.533f, 1.52f), 0.01f))
            << top.x << " " << top.y << " " << top.z;
    }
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

TEST(SceneImport, LengthsArriveInTheScenesUnitFromTheUnitTheSourceGives) {
    struct Case {
        const char* file;
        double unitMeters;
        double scale;
        float diagonal; // of the source's world box in metres, over the scene's unit
        const char* line;
    };
    const double cm = 0.01;
    const Case cases[] = {
        // A box of 1 m: +-50 cm.
        {"glTF2/BoxTextured-glTF/BoxTextured.gltf", cm, 1, 1.7320508f / 0.01f, "glTF measures"},
        {"glTF2/BoxTextured-glTF/BoxTextured.gltf", 1, 1, 1.7320508f, "the scene's unit is m:"},
        {"glTF2/BoxTextured-glTF/BoxTextured.gltf", cm, 2, 2 * 1.7320508f / 0.01f, "(--scale)"},
        // Unit scale factors of 100 (metres) and 1 (centimetres).
        {"FBX/box.fbx", cm, 1, 0.8401445f / 0.01f, "1 unit of the source is 1 m (FBX unit"},
        {"FBX/spider.fbx", cm, 1, 257.745149f / 0.01f, "1 unit of the source is 1 cm (FBX unit"},
        // <unit meter="0.01"> and <unit meter="0.0254">.
        {"Collada/duck.dae", cm, 1, 2.5376163f / 0.01f, "1 unit of the source is 1 cm (Collada"},
        {"Collada/kwxport_test_vcolors.dae", 0.0254, 1, 1.7320485f / 0.0254f, "1 in (Collada"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " into " + std::to_string(c.unitMeters) + " m");
        ImportOptions options;
        options.unitMeters = c.unitMeters;
        options.scale = c.scale;
        ImportReport report;
        auto scene = ImportWith(kModels / c.file, options, report);
        ASSERT_TRUE(scene);
        EXPECT_EQ(scene->unitMeters, c.unitMeters);
        EXPECT_NEAR(WorldDiagonal(*scene), c.diagonal, c.diagonal * 1e-4f);
        EXPECT_TRUE(Mentions(report.brought, c.line)) << report.brought.front();
    }
    // The glTF box is +-50 cm about its centre in every axis.
    ImportReport report;
    auto box = Import(kModels / "glTF2" / "BoxTextured-glTF" / "BoxTextured.gltf", report);
    INode* node = MeshNodes(*box)[0];
    for (const Point3& p : static_cast<TriObject*>(node->GetObjectRef())->mesh.verts) {
        Point3 w = p * node->GetObjectTM(0);
        for (float v : {w.x, w.y, w.z})
            EXPECT_NEAR(std::fabs(v), 50.0f, 1e-3f);
    }
}

TEST(SceneImport, MotionCaptureKeepsItsRateWithEveryKeyOnAFrame) {
    ImportReport report;
    auto scene = Import(kModels / "BVH" / "01_01.bvh", report);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->ticksPerFrame, TIME_TICKSPERSEC / 120);
    EXPECT_TRUE(Mentions(report.brought, "at 120 frames per second"));
    EXPECT_TRUE(report.warnings.empty());
    const int tpf = scene->ticksPerFrame;
    Interval range = scene->animRange;
    EXPECT_EQ(range.Start() % tpf, 0);
    EXPECT_EQ(range.End() % tpf, 0);
    int keys = 0;
    for (INode* n : scene->Nodes()) {
        Control* c = n->GetTMController();
        for (const auto& k : c->position.Keys())
            keys += k.time % tpf == 0 && k.time >= range.Start() && k.time <= range.End();
        for (const auto& k : c->rotation.Keys()) {
            EXPECT_EQ(k.time % tpf, 0) << n->GetName();
            EXPECT_LE(k.time, range.End());
        }
    }
    EXPECT_GT(keys, 2000);
    // The last frame's key is the range's end: 2752 frames, 0..2751.
    EXPECT_EQ(range, Interval(0, 2751 * tpf));
    EXPECT_EQ(scene->FindNode("Hips")->GetTMController()->rotation.Keys().back().time, range.End());
}

TEST(SceneImport, TheChosenClipOfSeveralIsImported) {
    fs::path file = kModels / "X" / "Testwuson.X";
    std::vector<SourceClip> clips;
    std::string error;
    ASSERT_TRUE(ListSourceClips(file.string(), &clips, &error)) << error;
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[1].name, "Wuson_Walk");
    EXPECT_NEAR(clips[0].seconds, 4640.0 / 4800, 1e-9);
    EXPECT_NEAR(clips[1].seconds, 3.6, 1e-9);
    EXPECT_EQ(clips[1].frameRate, 30);
    struct Case {
        const char* animation;
        Interval range;
        const char* taken;
    };
    for (Case c : {Case{"", Interval(0, 4640), "took \"Wuson_Run\" (0)"},
                   Case{"Wuson_Walk", Interval(0, 17280), "took \"Wuson_Walk\" (1)"},
                   Case{"2", Interval(0, 0), "took \"Wuson_Bind\" (2)"}}) {
        ImportOptions options;
        options.animation = c.animation;
        ImportReport report;
        auto scene = ImportWith(file, options, report);
        ASSERT_TRUE(scene);
        EXPECT_EQ(scene->animRange, c.range) << c.animation;
        EXPECT_TRUE(Mentions(report.brought, c.taken)) << c.animation;
        EXPECT_TRUE(Mentions(report.brought, "the source gives none"));
    }
    ImportOptions options;
    options.animation = "Wuson_Jump";
    EXPECT_EQ(ImportSceneFile(file.string(), nullptr, &error, options), nullptr);
    EXPECT_NE(error.find("1 \"Wuson_Walk\""), std::string::npos) << error;
}

TEST(SceneImport, IncompleteScenesImportWhatTheyHoldWithAWarning) {
    // A motion capture (its stand-in skeleton mesh stays, as for BVH clips) imports; a file
    // of lights imports without the skeleton mesh Assimp made up for it.
    ImportReport mocapReport;
    auto mocap = Import(kModels / "CSM" / "ThomasFechten.csm", mocapReport);
    ASSERT_TRUE(mocap);
    EXPECT_TRUE(Mentions(mocapReport.warnings, "incomplete"));
    EXPECT_GT(mocap->animRange.Duration(), 4800);
    EXPECT_EQ(mocap->ticksPerFrame, 40);
    EXPECT_EQ(MeshNodes(*mocap).size(), 1u);

    ImportReport lightsReport;
    auto lights = Import(kModels / "Collada" / "lights.dae", lightsReport);
    ASSERT_TRUE(lights);
    EXPECT_TRUE(Mentions(lightsReport.warnings, "incomplete"));
    EXPECT_TRUE(Mentions(lightsReport.brought, "5 lights"));
    EXPECT_TRUE(MeshNodes(*lights).empty());
    EXPECT_TRUE(Mentions(lightsReport.lacking, "skeleton mesh Assimp makes up"));

    // Nothing but the stand-in: refused (the file is not what Assimp could read of it).
    std::string error;
    fs::path unreadable = kModels / "ASE" / "ThreeCubesGreen_UTF16BE.ASE";
    EXPECT_EQ(ImportSceneFile(unreadable.string(), nullptr, &error), nullptr);
    EXPECT_NE(error.find("incomplete"), std::string::npos) << error;
}

TEST(SceneImport, ImportedMeshesShareAGroupAtEveryVertexTheSourceShares) {
    // Smooth where the source is smooth: at every vertex of the file, all faces around it
    // carry the same group, so the exporters join them into one vertex.
    for (const char* file : {"SMD/WusonSMD.smd", "Collada/sphere.dae"}) {
        ImportReport report;
        auto scene = Import(kModels / file, report);
        ASSERT_TRUE(scene);
        for (INode* n : MeshNodes(*scene)) {
            const Mesh& mesh = static_cast<TriObject*>(n->GetObjectRef()->Eval(0).obj)->mesh;
            std::vector<DWORD> groupAt(std::size_t(mesh.getNumVerts()), 0);
            for (const Face& f : mesh.faces) {
                EXPECT_NE(f.smGroup, 0u);
                for (DWORD v : f.v) {
                    EXPECT_TRUE(groupAt[v] == 0 || groupAt[v] == f.smGroup) << file << " " << v;
                    groupAt[v] = f.smGroup;
                }
            }
        }
    }
}

TEST(SceneImport, TexturesWithoutAlphaTakeAlphaSourceNone) {
    // Three materials on one quad of an OBJ file, each with a PNG of its own: RGB, RGBA
    // opaque everywhere, and RGBA with one translucent pixel.
    fs::path dir = fs::path(KOVALT_BINARY_DIR) / "test_tmp" / "alpha_sources";
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Image {
        const char* name;
        int channels;
        unsigned char lastAlpha;
        int expected;
    };
    const Image images[] = {{"rgb", 3, 255, ALPHA_NONE},
                            {"opaque", 4, 255, ALPHA_NONE},
                            {"translucent", 4, 128, ALPHA_FILE}};
    std::ofstream mtl(dir / "quad.mtl"), obj(dir / "quad.obj");
    obj << "mtllib quad.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n";
    for (const Image& im : images) {
        std::vector<unsigned char> pixels(std::size_t(4 * 4 * im.channels), 200);
        for (std::size_t a = 3; im.channels == 4 && a < pixels.size(); a += 4)
            pixels[a] = 255;
        if (im.channels == 4)
            pixels.back() = im.lastAlpha;
        std::string png = std::string(im.name) + ".png";
        ASSERT_TRUE(stbi_write_png((dir / png).c_str(), 4, 4, im.channels, pixels.data(), 0));
        mtl << "newmtl " << im.name << "\nKd 1 1 1\nmap_Kd " << png << "\n";
        obj << "usemtl " << im.name << "\nf 1/1 2/2 3/3\n";
    }
    mtl.close();
    obj.close();
    ImportReport report;
    auto scene = Import(dir / "quad.obj", report);
    ASSERT_TRUE(scene);
    int seen = 0;
    for (Animatable* item : scene->Items())
        if (auto* tex = dynamic_cast<BitmapTex*>(item)) {
            std::string stem = fs::path(tex->GetMapName()).stem().string();
            for (const Image& im : images)
                if (stem == im.name) {
                    EXPECT_EQ(tex->GetAlphaSource(), im.expected) << stem;
                    ++seen;
                }
        }
    EXPECT_EQ(seen, 3);
}

TEST(SceneImport, EmbeddedImagesReplaceALinkAtTheirNameInsteadOfWritingThroughIt) {
    fs::path dir = fs::path(KOVALT_BINARY_DIR) / "test_tmp" / "embedded_link";
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        std::ofstream victim(dir / "victim.txt");
        victim << "keep me";
    }
    fs::create_symlink(dir / "victim.txt", dir / "BoxTextured_embedded0.png");
    ImportOptions options;
    options.textureDir = dir.string();
    ImportReport report;
    std::string error;
    fs::path file = kModels / "glTF2" / "BoxTextured-glTF-Embedded" / "BoxTextured.gltf";
    auto scene = ImportSceneFile(file.string(), &report, &error, options);
    ASSERT_TRUE(scene) << error;
    EXPECT_TRUE(Mentions(report.brought, "1 extracted embedded images"));
    std::ifstream victim(dir / "victim.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir / "BoxTextured_embedded0.png"));
    auto* mtl = dynamic_cast<StdMat*>(MeshNodes(*scene)[0]->GetMtl());
    ASSERT_NE(mtl, nullptr);
    auto* tex = dynamic_cast<BitmapTex*>(mtl->GetSubTexmap(ID_DI));
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(fs::path(tex->GetMapName()), dir / "BoxTextured_embedded0.png");
    ASSERT_NE(tex->GetBitmap(), nullptr) << tex->LoadError();
    EXPECT_EQ(tex->GetBitmap()->Width(), 211);
    EXPECT_EQ(tex->GetAlphaSource(), ALPHA_NONE); // a palette without transparency
}

TEST(SceneImport, ARateTheTicksDoNotHoldTakesTheNearestWithAWarningAndRoundsKeys) {
    // Six frames at 29.97 per second: the scene runs at 30, the keys keep their times.
    fs::path file = fs::path(KOVALT_BINARY_DIR) / "test_tmp" / "ntsc.bvh";
    fs::create_directories(file.parent_path());
    {
        std::ofstream bvh(file);
        bvh << "HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  CHANNELS 6 Xposition Yposition "
               "Zposition Zrotation Xrotation Yrotation\n  End Site\n  {\n    OFFSET 0 10 0\n  "
               "}\n}\nMOTION\nFrames: 6\nFrame Time: 0.0333667\n";
        for (int f = 0; f < 6; ++f)
            bvh << f << " 0 0 " << f * 10 << " 0 0\n";
    }
    ImportReport report;
    auto scene = Import(file, report);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->ticksPerFrame, 160);
    EXPECT_TRUE(Mentions(report.warnings, "runs at 29.97 frames per second"))
        << report.warnings.size();
    const auto& keys = scene->FindNode("Hips")->GetTMController()->position.Keys();
    ASSERT_EQ(keys.size(), 6u);
    // 5 / 29.97 s is 800.8 ticks: rounded, not truncated.
    EXPECT_EQ(keys[1].time, 160);
    EXPECT_EQ(keys[5].time, 801);
    EXPECT_EQ(scene->animRange, Interval(0, 960)); // whole frames over the last key
}

namespace {
ISkin* SkinOn(INode* n) {
    auto* derived = dynamic_cast<DerivedObject*>(n->GetObjectRef());
    return derived ? static_cast<ISkin*>(derived->GetModifier(0)->GetInterface(I_SKIN)) : nullptr;
}

const Mesh& MeshOn(INode* n) {
    return static_cast<TriObject*>(n->GetObjectRef()->Eval(0).obj)->mesh;
}

// How each bone moves from its bind transform to where it stands at time t.
std::vector<Matrix3> BoneMotion(ISkin* skin, TimeValue t) {
    std::vector<Matrix3> motion;
    for (int b = 0; b < skin->GetNumBones(); ++b) {
        Matrix3 init;
        EXPECT_TRUE(skin->GetBoneInitTM(skin->GetBone(b), init));
        motion.push_back(Inverse(init) * skin->GetBone(b)->GetNodeTM(t));
    }
    return motion;
}

// World positions of the mesh's vertices at time t as its skin deforms them (linear
// blending of the bones' motions), or undeformed without a skin.
std::vector<Point3> SkinnedVertices(INode* n, TimeValue t) {
    const Mesh& mesh = MeshOn(n);
    std::vector<Point3> world;
    Matrix3 objectTM = n->GetObjectTM(t);
    for (const Point3& p : mesh.verts)
        world.push_back(p * objectTM);
    ISkin* skin = SkinOn(n);
    Matrix3 skinInit;
    if (!skin || !skin->GetSkinInitTM(n, skinInit, true))
        return world;
    ISkinContextData* ctx = skin->GetContextInterface(n);
    std::vector<Matrix3> motion = BoneMotion(skin, t);
    for (int v = 0; v < ctx->GetNumPoints(); ++v) {
        Point3 bound = mesh.verts[std::size_t(v)] * skinInit, sum;
        float total = 0;
        for (int k = 0; k < ctx->GetNumAssignedBones(v); ++k) {
            float w = ctx->GetBoneWeight(v, k);
            sum = sum + bound * motion[std::size_t(ctx->GetAssignedBone(v, k))] * w;
            total += w;
        }
        if (total > 0)
            world[std::size_t(v)] = sum / total;
    }
    return world;
}

Box3 BoxOf(const std::vector<Point3>& points) {
    Box3 box;
    for (const Point3& p : points)
        box += p;
    return box;
}

struct SkinAtResetTime {
    float meshMoved = 0; // how far the skin moves the mesh from where it stands, at most
    float boneMoved = 0; // how far a bone's motion from its bind transform moves the mesh
    int skins = 0;
};

// Each skinned mesh at the reset time, deformed by its skin against where it stands
// undeformed; both as shares of the mesh's diagonal.
SkinAtResetTime MeasureSkins(Scene& scene) {
    SkinAtResetTime out;
    for (INode* n : MeshNodes(scene)) {
        ISkin* skin = SkinOn(n);
        if (!skin)
            continue;
        Matrix3 objectTM = n->GetObjectTM(0);
        std::vector<Point3> undeformed;
        for (const Point3& p : MeshOn(n).verts)
            undeformed.push_back(p * objectTM);
        Box3 box = BoxOf(undeformed);
        float diagonal = (box.pmax - box.pmin).Length();
        for (const Matrix3& m : BoneMotion(skin, 0))
            for (int c = 0; c < 8; ++c) {
                Point3 corner(c & 1 ? box.pmax.x : box.pmin.x, c & 2 ? box.pmax.y : box.pmin.y,
                              c & 4 ? box.pmax.z : box.pmin.z);
                out.boneMoved = std::max(out.boneMoved, Length(corner * m - corner) / diagonal);
            }
        std::vector<Point3> deformed = SkinnedVertices(n, 0);
        for (std::size_t v = 0; v < deformed.size(); ++v)
            out.meshMoved = std::max(out.meshMoved, Length(deformed[v] - undeformed[v]) / diagonal);
        ++out.skins;
    }
    return out;
}
} // namespace

// Formats bind skinned vertices in different frames (the mesh node's, the scene root's with
// the mesh node ignored, one the offsets alone give): wherever they were bound, the mesh must
// stand at the reset time where its skin puts it, since the exporters bind there.
TEST(SceneImport, SkinnedMeshesStandAtTheResetTimeWhereTheirSkinsBindThem) {
    struct Case {
        fs::path file;
        const char* clip; // one that starts in the bind pose
        int skins;
    };
    const Case cases[] = {
        {kModels / "X" / "BCN_Epileptic.X", "", 3}, // mesh frames turned and moved apart
        {kModels / "X" / "Testwuson.X", "Wuson_Bind", 1},
        {kModels / "X" / "test_cube_text.x", "", 1},
        {kModels / "glTF2" / "simple_skin" / "simple_skin.gltf", "", 1}, // joints off the mesh
        {kModels / "SMD" / "WusonSMD.smd", "", 1},
        {kModels / "FBX" / "huesitos.fbx", "", 1},
        {kModels / "FBX" / "animation_with_skeleton.fbx", "", 1}, // bones posed off the bind
        {kModels / "MD5" / "SimpleCube.md5mesh", "", 1},
    };
    for (const Case& c : cases) {
        ImportReport report;
        ImportOptions options;
        options.animation = c.clip;
        auto scene = ImportWith(c.file, options, report);
        ASSERT_TRUE(scene) << c.file;
        SkinAtResetTime s = MeasureSkins(*scene);
        EXPECT_EQ(s.skins, c.skins) << c.file;
        EXPECT_LT(s.meshMoved, 1e-4f) << c.file;
        EXPECT_LT(s.boneMoved, 1e-4f) << c.file;
        EXPECT_FALSE(Mentions(report.warnings, "away from their bind pose")) << c.file;
    }
    // The running clip starts away from the bind pose: said, with the way out.
    ImportReport report;
    auto running = Import(kModels / "X" / "Testwuson.X", report);
    ASSERT_TRUE(running);
    EXPECT_GT(MeasureSkins(*running).boneMoved, 0.1f);
    EXPECT_TRUE(Mentions(report.warnings, "bones stand away from their bind pose at frame 0"));
    EXPECT_TRUE(Mentions(report.warnings, "--animation"));
}

// A skinned character through .kv2 and glTF (metres, Y up, vertices bound where the mesh
// stands) comes back standing as it went, every mesh in its place.
TEST(SceneImport, ASkinnedCharacterComesBackFromItsGltfConversionAsItWent) {
    fs::path dir = host_test::TempDir("import_skin_round_trip");
    ImportReport report;
    ImportOptions lifeSize; // the file gives no unit: its units are metres
    lifeSize.scale = 100;
    auto source = ImportWith(kModels / "X" / "BCN_Epileptic.X", lifeSize, report);
    ASSERT_TRUE(source);
    std::string error;
    ASSERT_TRUE(SaveSceneDocument(*source, (dir / "bcn.scene.json").string(), &error)) << error;
    // Uncompressed keys, so that frame 0 is the bind pose to the float.
    ASSERT_EQ(
        host_test::RunTool("scenehost", "export " + (dir / "bcn.scene.json").string() + " -o " +
                                            (dir / "bcn.kv2").string() +
                                            " --set 'Animations/Compress animation data=off'"),
        0);
    ASSERT_EQ(host_test::RunTool("kv2", "to-gltf " + (dir / "bcn.kv2").string() + " -o " +
                                            (dir / "bcn.glb").string()),
              0);
    ImportReport backReport;
    auto back = Import(dir / "bcn.glb", backReport);
    ASSERT_TRUE(back);
    // Each mesh comes back where the source's skin shows it, undeformed and deformed.
    float diagonal = WorldDiagonal(*source);
    int compared = 0;
    std::vector<INode*> backMeshes = MeshNodes(*back);
    for (INode* n : MeshNodes(*source)) {
        // The skeleton has nodes of the meshes' names too.
        auto again = std::find_if(backMeshes.begin(), backMeshes.end(), [&](INode* m) {
            return std::string(m->GetName()) == n->GetName();
        });
        ASSERT_NE(again, backMeshes.end()) << n->GetName();
        Box3 shown = BoxOf(SkinnedVertices(n, 0));
        Matrix3 tm = (*again)->GetObjectTM(0);
        std::vector<Point3> undeformed;
        for (const Point3& p : MeshOn(*again).verts)
            undeformed.push_back(p * tm);
        for (const Box3& is : {BoxOf(undeformed), BoxOf(SkinnedVertices(*again, 0))}) {
            EXPECT_LT(Length(is.pmin - shown.pmin), 1e-3f * diagonal) << n->GetName();
            EXPECT_LT(Length(is.pmax - shown.pmax), 1e-3f * diagonal) << n->GetName();
        }
        ++compared;
    }
    EXPECT_EQ(compared, 3);
    SkinAtResetTime s = MeasureSkins(*back);
    EXPECT_EQ(s.skins, 3);
    EXPECT_LT(s.meshMoved, 1e-4f);
    EXPECT_FALSE(Mentions(backReport.warnings, "away from their bind pose"));
}
