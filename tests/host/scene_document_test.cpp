/*
 * Checks that scene documents survive saving and loading unchanged, and that faulty ones are
 * refused with the faulty place named. Scenes come from code, inline text, an imported model or
 * files in the source tree; they are written, read back and written again. Comparing the two
 * written texts byte for byte covers whatever the writer stores, and checks on the loaded objects
 * catch what writer and reader might both get wrong in the same way. Tests that save to disk use
 * scratch folders from TempDir, while the others pass text directly between SceneDocumentText and
 * ParseSceneDocument.
 */
#include "host/scene/scene_document.h"
#include "host/scene/scene_import.h"
#include "host/sdk/max.h"
#include "tests/host/host_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace {
using host_test::ReadFile;
using host_test::TempDir;

// A scene with one of everything the document stores.
void BuildRichScene(Scene& scene, const fs::path& dir) {
    // At 160 ticks per frame the range is 20 frames long.
    scene.animRange = Interval(0, 3200);
    scene.ticksPerFrame = 160;
    scene.unitMeters = 0.0254;
    auto* tex = scene.Create<BitmapTex>("skin_d");
    // Lies below the document's folder and so must be saved as a relative path; the normal map
    // further down lies elsewhere and must stay absolute.
    tex->SetMapName((dir / "textures" / "skin.png").c_str());
    tex->SetAlphaSource(ALPHA_NONE);
    tex->Placement().uTiling = 2.0f;
    auto* bump = scene.Create<BitmapTex>("skin_n");
    bump->SetMapName("/elsewhere/normal.png");
    auto* checker = scene.Create<CheckerTex>("check");
    checker->SetColor(0, AColor(1, 0, 0, 1));
    // The same map also becomes a bump map of "skin" below, so the document has to store
    // references to one map, not a copy for each user.
    checker->SetSubTexmap(1, bump);
    auto* mat = scene.Create<StdMat>("skin");
    mat->SetDiffuse(Color(0.8f, 0.7f, 0.6f));
    mat->SetShininess(0.3f);
    mat->SetTwoSided(TRUE);
    mat->SetSubTexmap(ID_DI, tex);
    mat->SetSubTexmap(ID_BU, bump);
    auto* other = scene.Create<StdMat>("metal", DMTL2_CLASS_ID);
    other->SetSubTexmap(ID_SP, checker);
    auto* multi = scene.Create<MultiMtl>("multi");
    multi->SetSubMtl(0, mat);
    // Slot 1 is skipped on purpose: the loaded material must still have three slots with an empty
    // one in the middle.
    multi->SetSubMtl(2, other);
    multi->SetSubMtlSlotName(2, "chrome");
    auto* shader = scene.Create<ShaderMtl>("fx");
    shader->SetBitmapParam(0, "DiffuseMap", (dir / "fx.png").c_str());
    // An empty file name is a value of its own and has to pass through the document as well.
    shader->SetBitmapParam(1, "NormalMap", "");
    scene.materials.Add(multi);
    scene.materials.Add(shader);

    INode* root = scene.CreateNode("Bip01");
    root->GetTMController()->SetClassIdentity(BIPBODY_CONTROL_CLASS_ID);
    INode* bone = scene.CreateNode("Bip01 Spine", root);
    bone->GetTMController()->rotation.SetKey(0, Quat());
    // The rotation ends at 1600 while the position runs to 3200, so the two tracks need separate
    // key times in the document.
    bone->GetTMController()->rotation.SetKey(1600, QFromAngAxis(1.0f, Point3(0, 0, 1)));
    bone->GetTMController()->position.SetInterpolation(KeyInterpolation::Smooth);
    bone->GetTMController()->position.SetKey(0, Point3(0, 0, 10));
    bone->GetTMController()->position.SetKey(3200, Point3(0, 5, 10));
    // The document has to give the two nodes different ids, because the reader refuses a document
    // in which two nodes share one.
    INode* dup = scene.CreateNode("Bip01 Spine", root); // same name
    dup->SetSelected(true);

    INode* mesh = scene.CreateNode("body");
    mesh->SetMtl(multi);
    mesh->SetUserPropBuffer("type = skin\r\nskelfile = hero\r\n");
    mesh->SetObjOffsetPos(Point3(1, 2, 3));
    auto* tri = scene.Create<TriObject>();
    Mesh& m = tri->mesh;
    m.setNumVerts(4);
    m.setVert(1, Point3(1, 0, 0));
    m.setVert(2, Point3(0, 1, 0));
    // None of these values is exact in binary, so a writer that printed too few digits would
    // change them.
    m.setVert(3, Point3(0.1f, 0.2f, 0.3f));
    m.setNumFaces(2);
    m.faces[0].setVerts(0, 1, 2);
    m.faces[1].setVerts(1, 3, 2);
    // Uses the highest and the lowest of the 32 bits; the value does not fit a signed 32-bit
    // integer.
    m.faces[0].setSmGroup(0x80000001u);
    m.faces[1].setMatID(2);
    m.setMapSupport(1);
    m.setNumMapVerts(1, 2);
    m.mapVerts(1)[1] = UVVert(0.5f, 0.25f, 0);
    m.mapFaces(1)[1].setTVerts(1, 1, 0);
    m.setMapSupport(MAP_ALPHA);
    m.setNumMapVerts(MAP_ALPHA, 1);
    MeshNormalSpec* normalSpec = m.SpecifyNormals();
    // Only one corner of one face gets an explicit normal, so the document must record which
    // corners are specified as well as their vectors.
    normalSpec->SetNormal(0, 0, Point3(0, 0, 1));
    auto* skin = scene.Create<SkinModifier>();
    skin->AddBone(root, Matrix3());
    skin->AddBone(bone, TransMatrix(Point3(0, 0, 10)));
    auto* data = new SkinPointData;
    data->node = mesh;
    // One list for each of the four vertices, holding pairs of bone index and weight. Vertex 1 is
    // shared equally by bones 0 and 1, and the index -1 in the last list stands for no bone.
    data->points = {{{0, 1}}, {{0, 0.5f}, {1, 0.5f}}, {{1, 1}}, {{-1, 1}}};
    auto* derived = scene.Create<DerivedObject>(tri);
    // The derived object and the skin are given the same weight record.
    derived->AddModifier(skin, data);
    skin->AttachPointData(data);
    mesh->SetObjectRef(derived);

    INode* light = scene.CreateNode("sun");
    auto* lo = scene.Create<GenLight>(DIR_LIGHT_CLASS_ID);
    lo->color.SetKey(0, Point3(1, 1, 1));
    lo->color.SetKey(800, Point3(1, 0.5f, 0));
    lo->projMap = checker;
    lo->settings.mapSize = 1024;
    light->SetObjectRef(lo);
    INode* cam = scene.CreateNode("cam");
    INode* target = scene.CreateNode("cam.Target");
    cam->SetObjectRef(scene.Create<GenCamera>(LOOKAT_CAM_CLASS_ID));
    target->SetObjectRef(scene.Create<TargetObject>());
    // The link from camera to target must be saved as a reference and joined again on loading.
    cam->SetTarget(target);
    INode* sphere = scene.CreateNode("col", bone);
    sphere->SetObjectRef(scene.Create<SphereObject>(12.5f, 8));
    INode* marker = scene.CreateNode("marker");
    marker->SetObjectRef(scene.Create<HelperObject>(Class_ID(0x3A22708B, 0x2DB14ACC)));

    // Parameters, custom attributes, app data and note tracks.
    IParamBlock2* pb = mesh->AddParamBlock("extra");
    pb->AddParam(1, "Weight", TYPE_FLOAT);
    pb->SetKey(1, 0, Point4(1, 0, 0, 0));
    // Value 1 at tick 0 and 2 at tick 160, so the loaded curve is expected to give 1.5 at tick 80.
    pb->SetKey(1, 160, Point4(2, 0, 0, 0));
    // The table has two entries and just one is filled below, so an unset entry is saved too.
    pb->AddParam(2, "Files", TYPE_FILENAME_TAB, 2);
    pb->SetValue(2, 0, (dir / "a.txt").c_str(), 0);
    pb->AddParam(3, "Look", TYPE_INODE);
    // A parameter that points to a node: after loading it must lead to the new scene's camera.
    pb->SetValue(3, 0, static_cast<ReferenceTarget*>(cam));
    pb->AddParam(4, "Tint", TYPE_FRGBA);
    pb->SetValue(4, 0, AColor(0.1f, 0.2f, 0.3f, 0.4f));
    auto* ca = new CustAttrib("gameData");
    ca->AddParamBlock()->AddParam(0, "Texture Name", TYPE_STRING);
    ca->GetParamBlock(0)->SetValue(0, 0, "grass");
    mesh->AllocCustAttribContainer()->AppendCustAttrib(ca);
    // The zero and the values above 127 would be damaged if the data were handled as text.
    const unsigned char bytes[] = {0, 1, 2, 250, 255};
    // By the SDK's convention app data is allocated with MAX_malloc.
    void* chunk = MAX_malloc(sizeof bytes);
    std::memcpy(chunk, bytes, sizeof bytes);
    mesh->AddAppDataChunk(Class_ID(0x528B00F8, 0x2EC43296), SCENE_EXPORT_CLASS_ID, 4, sizeof bytes,
                          chunk);
    auto* notes = new DefNoteTrack;
    // Added out of time order, 480 before 160; the loaded track is expected to begin with "start",
    // the earlier key.
    notes->keys.Append(new NoteKey(480, "footstep"));
    notes->keys.Append(new NoteKey(160, "start"));
    root->AddNoteTrack(notes);
}
} // namespace

TEST(SceneDocument, SaveLoadSaveGivesTheSameDocumentAndModel) {
    fs::path dir = TempDir("roundtrip");
    Scene scene;
    BuildRichScene(scene, dir);
    fs::path file = dir / "rich.scene.json";
    std::string error;
    ASSERT_TRUE(SaveSceneDocument(scene, file.string(), &error)) << error;
    std::string first = ReadFile(file);
    EXPECT_NE(first.find("\"textures/skin.png\""), std::string::npos); // relative inside
    EXPECT_NE(first.find("\"/elsewhere/normal.png\""), std::string::npos);

    auto loaded = LoadSceneDocument(file.string(), &error);
    ASSERT_TRUE(loaded) << error;
    // Goes into the same folder as the first file. In another folder the relative paths would
    // differ, and the texts with them.
    fs::path again = dir / "again.scene.json";
    ASSERT_TRUE(SaveSceneDocument(*loaded, again.string(), &error)) << error;
    EXPECT_EQ(ReadFile(again), first);

    // Spot checks on the loaded model.
    Scene& s = *loaded;
    EXPECT_EQ(s.animRange, Interval(0, 3200));
    EXPECT_DOUBLE_EQ(s.unitMeters, 0.0254);
    INode* body = s.FindNode("body");
    ASSERT_NE(body, nullptr);
    MSTR type;
    EXPECT_TRUE(body->GetUserPropString("skelfile", type));
    EXPECT_EQ(type, "hero");
    // The static type is only a base class, so each cast also checks that the loader rebuilt the
    // right kind of object; a wrong kind gives null and ends the test.
    auto* derived = dynamic_cast<DerivedObject*>(body->GetObjectRef());
    ASSERT_NE(derived, nullptr);
    auto* tri = dynamic_cast<TriObject*>(derived->GetObjRef());
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->mesh.faces[0].getSmGroup(), 0x80000001u);
    EXPECT_EQ(tri->mesh.faces[1].getMatID(), 2);
    EXPECT_TRUE(tri->mesh.mapSupport(MAP_ALPHA));
    ASSERT_NE(tri->mesh.GetSpecifiedNormals(), nullptr);
    EXPECT_TRUE(tri->mesh.GetSpecifiedNormals()->Face(0).GetSpecified(0));
    // The corners without an explicit normal must not gain one on the way through the document.
    EXPECT_FALSE(tri->mesh.GetSpecifiedNormals()->Face(0).GetSpecified(1));
    auto* skin = static_cast<ISkin*>(derived->GetModifier(0)->GetInterface(I_SKIN));
    ASSERT_NE(skin, nullptr);
    ISkinContextData* ctx = skin->GetContextInterface(body);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->GetNumPoints(), 4);
    // The "no bone" index has to survive as -1 and not turn into a large unsigned number or bone
    // 0.
    EXPECT_EQ(ctx->GetAssignedBone(3, 0), -1);
    EXPECT_FLOAT_EQ(ctx->GetBoneWeight(1, 1), 0.5f);
    EXPECT_STREQ(skin->GetBone(1)->GetName(), "Bip01 Spine");
    auto* multi = dynamic_cast<MultiMtl*>(body->GetMtl());
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->NumSubMtls(), 3);
    // The gap left at slot 1 must come back as null, so that slot 2 keeps its place.
    EXPECT_EQ(multi->GetSubMtl(1), nullptr);
    EXPECT_EQ(multi->GetSubMtlSlotName(2), "chrome");
    auto* std = dynamic_cast<StdMat*>(multi->GetSubMtl(0));
    ASSERT_NE(std, nullptr);
    EXPECT_TRUE(std->GetTwoSided());
    auto* tex = dynamic_cast<BitmapTex*>(std->GetSubTexmap(ID_DI));
    ASSERT_NE(tex, nullptr);
    // The document holds "textures/skin.png"; loading joins it to the document's folder again.
    EXPECT_EQ(fs::path(tex->GetMapName()), dir / "textures" / "skin.png");
    EXPECT_EQ(std->GetSubTexmapSlotName(ID_BU), "Bump");
    // Halfway between the keys at 0 and 160, so it shows that the curve came back and not just one
    // value.
    EXPECT_FLOAT_EQ(body->GetParamBlock(0)->GetFloat(1, 80), 1.5f);
    EXPECT_EQ(body->GetParamBlock(0)->GetINode(3), s.FindNode("cam"));
    AppDataChunk* c =
        body->GetAppDataChunk(Class_ID(0x528B00F8, 0x2EC43296), SCENE_EXPORT_CLASS_ID, 4);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->length, 5u);
    // Byte 3 of the chunk; 250 would come back negative if read as a signed char.
    EXPECT_EQ(static_cast<unsigned char*>(c->data)[3], 250);
    INode* bip = s.FindNode("Bip01");
    EXPECT_EQ(bip->GetTMController()->ClassID(), BIPBODY_CONTROL_CLASS_ID);
    auto* notes = dynamic_cast<DefNoteTrack*>(bip->GetNoteTrack(0));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->keys[0]->note, "start");
    EXPECT_EQ(s.FindNode("cam")->GetTarget(), s.FindNode("cam.Target"));
    EXPECT_EQ(s.materials.Count(), 2);
    INode* spine = s.FindNode("Bip01 Spine");
    // A node's world matrix is its local transform times its parent's world matrix, in that order.
    // The rotation is the key set at tick 1600; the position lies between two smooth keys, so the
    // expected value is taken from the controller itself.
    EXPECT_TRUE(spine->GetNodeTM(1600).Equals(
        ComposeMatrix(spine->GetTMController()->position.Value(1600),
                      QFromAngAxis(1.0f, Point3(0, 0, 1)), Point3(1, 1, 1)) *
            bip->GetNodeTM(1600),
        1e-5f));
}

// Each case pairs a faulty document with a part of the error it must cause. Syntax errors are
// named by line and column, schema errors by the path to the value, with list positions counted
// from 0.
TEST(SceneDocument, BadDocumentsAreRefusedWithThePlaceNamed) {
    struct Case {
        const char* text;
        const char* expected; // part of the error
    };
    // In the face case nine numbers make three vertices, so the valid indices are 0 to 2, and the
    // error names position 2 of the list, which holds 3. In the weights case there are two weight
    // lists but only one vertex.
    const Case cases[] = {
        {"{\"format\": \"scenehost-scene\",\n \"version\": 1,\n \"nodes\": [}", "line 3, column"},
        {"[1, 2]", "/: expected an object"},
        {R"({"format": "scenehost-scene", "version": 1e999})", "cannot be read: "},
        {R"({"format": "other", "version": 1})", "/format: not a scene document"},
        {R"({"format": "scenehost-scene", "version": 7})", "/version: version 7 is not supported"},
        {R"({"format": "scenehost-scene", "version": 1, "nodes": [{"name": 3}]})",
         "/nodes/0/name: expected a string"},
        {R"({"format": "scenehost-scene", "version": 1, "nodes": [{"name": "a",
            "object": {"type": "mesh", "vertices": [0,0,0, 1,0,0, 0,1,0], "faces": [0,1,3]}}]})",
         "/nodes/0/object/faces: index 2 (3) is not one of the 3 vertices"},
        {R"({"format": "scenehost-scene", "version": 1, "nodes": [{"name": "a",
            "children": [{"name": "b", "material": "nope"}]}]})",
         "/nodes/0/children/0/material: no material or map has the id \"nope\""},
        {R"({"format": "scenehost-scene", "version": 1, "nodes": [{"name": "a"}, {"name": "a"}]})",
         "/nodes/1: two nodes have the id \"a\""},
        {R"({"format": "scenehost-scene", "version": 1, "nodes": [{"name": "a",
            "transform": {"position": {"keys": [[10, 0, 0, 0], [5, 1, 1, 1]]}}}]})",
         "/nodes/0/transform/position/keys/1: key times must increase"},
        {R"({"format": "scenehost-scene", "version": 1, "nodes": [{"name": "a",
            "app_data": [{"class_id": [1, 2], "super_class": 2592, "sub_id": 0, "data": "@@"}]}]})",
         "/nodes/0/app_data/0/data: invalid base64 data"},
        {R"({"format": "scenehost-scene", "version": 1, "nodes": [{"name": "a",
            "object": {"type": "mesh", "vertices": [0,0,0], "faces": [],
             "modifiers": [{"type": "skin", "bones": ["a"], "weights": [[0, 1], [0, 1]]}]}}]})",
         "/nodes/0/object/modifiers/0/weights: the weights cover 2 points but the mesh has 1"},
        {R"({"format": "scenehost-scene", "version": 1, "maps": [{"type": "bitmap", "file": "x.png",
            "name": "m"}], "materials": [{"type": "standard", "name": "s", "maps": {"Bumpy": "m"}}]})",
         "/materials/0/maps/Bumpy: \"Bumpy\" is not a map slot"},
    };
    // Becomes the current scene when it is constructed, which the last check in the loop relies
    // on.
    Scene current;
    for (const Case& c : cases) {
        std::string error;
        auto scene = ParseSceneDocument(c.text, "", &error);
        EXPECT_EQ(scene, nullptr) << c.text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
        // Compared by address: a parse that fails must leave the scene that was current before it
        // in place.
        EXPECT_EQ(Scene::Current(), &current); // nothing half-loaded became current
    }
}

namespace {

// Loads the text, saves it and loads the saved text, which must save unchanged; either scene
// is null when its load failed.
std::pair<std::unique_ptr<Scene>, std::unique_ptr<Scene>> LoadSaveLoad(const char* text) {
    std::string error;
    auto loaded = ParseSceneDocument(text, "", &error);
    EXPECT_NE(loaded, nullptr) << error;
    if (!loaded)
        return {};
    // The first written text is the reference, not the input: hand-written input has its own
    // layout, which the writer does not keep.
    const std::string written = SceneDocumentText(*loaded, "");
    auto again = ParseSceneDocument(written, "", &error);
    EXPECT_NE(again, nullptr) << error;
    if (again) {
        // Reached only when the second load succeeded, as a null scene cannot be written.
        EXPECT_EQ(SceneDocumentText(*again, ""), written);
    }
    return {std::move(loaded), std::move(again)};
}

} // namespace

// Skins and Physique modifiers whose documents hold no weights yet save as documents that
// load again: saving must never write what loading refuses.
TEST(SceneDocument, ModifiersWithoutWeightsSaveAndLoadAgain) {
    // Both modifiers list a bone but have no "weights" key, which differs from an empty weight
    // list: a list whose length does not match the mesh is refused.
    const char* const text = R"({"format": "scenehost-scene", "version": 1, "nodes": [
        {"name": "bone"},
        {"name": "body", "object": {"type": "mesh", "vertices": [0,0,0, 1,0,0, 0,1,0],
         "faces": [0,1,2], "modifiers": [{"type": "skin", "bones": ["bone"]},
                                         {"type": "physique", "bones": ["bone"]}]}}]})";
    Scene current;
    auto [loaded, again] = LoadSaveLoad(text);
    EXPECT_NE(again, nullptr);
}

// Packed arrays are "base64:" strings; names that happen to start the same way stay names
// through loading and saving, in documents written by hand and in saved ones.
TEST(SceneDocument, NamesThatStartLikePackedArraysStayNames) {
    // The text after each prefix has four letters, a valid base64 length, so a reader that went by
    // the prefix alone would decode the names without any error. The material's name is also used
    // as a reference and must still be found.
    const char* const text = R"({"format": "scenehost-scene", "version": 1,
        "materials": [{"type": "standard", "name": "base64:skin"}],
        "nodes": [{"name": "base64:AAAA", "material": "base64:skin"}]})";
    Scene current;
    auto [loaded, again] = LoadSaveLoad(text);
    ASSERT_NE(again, nullptr);
    // Checks the scene from the hand-written text and the one from the saved text alike.
    for (Scene* scene : {loaded.get(), again.get()}) {
        ASSERT_EQ(scene->Nodes().size(), 1u);
        INode* node = scene->Nodes()[0];
        EXPECT_STREQ(node->GetName(), "base64:AAAA");
        ASSERT_NE(node->GetMtl(), nullptr);
        EXPECT_EQ(std::string(node->GetMtl()->GetName()), "base64:skin");
    }
}

// Saves must be all or nothing: a failed one reports its error, leaves no partial file and does
// not touch documents saved earlier.
TEST(SceneDocument, FailedSaveKeepsTheOldFile) {
    fs::path dir = TempDir("atomic");
    Scene scene;
    scene.CreateNode("one");
    fs::path file = dir / "keep.scene.json";
    std::string error;
    ASSERT_TRUE(SaveSceneDocument(scene, file.string(), &error)) << error;
    std::string before = ReadFile(file);
    // A directory in the way of the rename: the save fails and leaves no temporary file.
    fs::path blocked = dir / "blocked.scene.json";
    // The folder is not empty, so it cannot be replaced by renaming a file over it.
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(SaveSceneDocument(scene, blocked.string(), &error));
    EXPECT_NE(error.find("blocked.scene.json"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    // Counts regular files only, so the blocked folder is left out and keep.scene.json is the one
    // expected; a forgotten temporary file would make it two.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    EXPECT_EQ(ReadFile(file), before);
    // Here even the parent folder is missing, so the save has nowhere to put its output.
    EXPECT_FALSE(SaveSceneDocument(scene, (dir / "no" / "such" / "dir.json").string(), &error));
    EXPECT_EQ(ReadFile(file), before);
}

TEST(SceneDocument, LargeArraysArePackedAndReadBack) {
    Scene scene;
    INode* node = scene.CreateNode("grid");
    auto* tri = scene.Create<TriObject>();
    Mesh& m = tri->mesh;
    const int n = 40;
    // 40 by 40 points make 1600 vertices, enough for the writer to pack the array instead of
    // listing its numbers.
    m.setNumVerts(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            m.setVert(y * n + x, Point3(x * 0.1f, y * 0.3f, std::sin(x * 0.7f)));
    // Each of the 39 by 39 cells becomes two triangles, 3042 in all.
    m.setNumFaces(2 * (n - 1) * (n - 1));
    int f = 0;
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            // The cell's first corner. For the first cell a is 0, which gives the triangles 0, 1,
            // 40 and 1, 41, 40.
            DWORD a = DWORD(y * n + x);
            m.faces[std::size_t(f++)].setVerts(a, a + 1, a + DWORD(n));
            m.faces[std::size_t(f++)].setVerts(a + 1, a + DWORD(n) + 1, a + DWORD(n));
        }
    // Repeated corners and a smoothing group shared by every face take the short forms.
    m.setMapSupport(1);
    // As many map vertices as mesh vertices, so that every vertex index is also a valid map index.
    m.setNumMapVerts(1, m.getNumVerts());
    for (int i = 0; i < m.getNumFaces(); ++i) {
        const Face& face = m.faces[std::size_t(i)];
        // The map faces repeat the mesh faces corner for corner, which lets the writer put the
        // word "same" in place of the list.
        m.mapFaces(1)[i].setTVerts(face.v[0], face.v[1], face.v[2]);
        m.faces[std::size_t(i)].setSmGroup(4);
    }
    // A single map vertex that differs shows that the coordinates are stored one by one.
    m.mapVerts(1)[7] = UVVert(0.5f, 0.25f, 0.0f);
    node->SetObjectRef(tri);
    std::string text = SceneDocumentText(scene, "");
    // The text is searched for the short forms first, because the mesh comparison at the end would
    // also pass if every array were written out in full.
    EXPECT_NE(text.find("\"base64:"), std::string::npos);
    EXPECT_NE(text.find("\"faces\": \"same\""), std::string::npos);
    EXPECT_NE(text.find("\"smoothing\": 4"), std::string::npos);
    std::string error;
    auto loaded = ParseSceneDocument(text, "", &error);
    ASSERT_TRUE(loaded) << error;
    auto* back = dynamic_cast<TriObject*>(loaded->FindNode("grid")->GetObjectRef());
    ASSERT_NE(back, nullptr);
    // Compared with no tolerance: packing must not change a single coordinate.
    EXPECT_TRUE(back->mesh == m);
}

TEST(SceneDocument, ExampleSceneLoadsWithEveryTagAndRoundTrips) {
    fs::path example = fs::path(KOVALT_SOURCE_DIR) / "examples" / "example.scene.json";
    std::string error;
    auto scene = LoadSceneDocument(example.string(), &error);
    ASSERT_TRUE(scene) << error;
    // Gathers the different values of the "type" property; nodes without one add nothing.
    std::set<std::string> types;
    for (INode* n : scene->Nodes()) {
        MSTR type;
        if (n->GetUserPropString("type", type))
            types.insert(type.str());
    }
    for (const char* t : {"skin", "rigid", "walk", "hook", "helm", "hair", "col2"})
        EXPECT_TRUE(types.count(t)) << t;
    INode* body = scene->FindNode("hero_body");
    ASSERT_NE(body, nullptr);
    MSTR skel;
    ASSERT_TRUE(body->GetUserPropString("skelfile", skel));
    // The property holds a bare name, and the skeleton file is that name plus ".kv2" in the
    // scene's own folder.
    EXPECT_TRUE(fs::exists(example.parent_path() / (skel.str() + ".kv2")));
    EXPECT_TRUE(body->GetMtl()->GetSubTexmap(ID_DI));
    EXPECT_TRUE(dynamic_cast<MultiMtl*>(scene->FindNode("crate")->GetMtl()));
    EXPECT_GT(scene->animRange.Duration(), 0);
    // The host writes the document in its own layout; reading that back changes nothing.
    std::string text = SceneDocumentText(*scene, example.parent_path().string());
    auto again = ParseSceneDocument(text, example.parent_path().string(), &error);
    ASSERT_TRUE(again) << error;
    // The comparison is with the host's own first output, not with the example file, whose layout
    // may differ.
    EXPECT_EQ(SceneDocumentText(*again, example.parent_path().string()), text);
}

TEST(SceneDocument, ImportedSceneStaysBitForBitThroughLoadSaveAndNormalBuilds) {
    // A skinned, animated character: rotation keys and explicit normals that a second
    // normalisation would move by a unit in the last place on every load or export.
    fs::path dir = TempDir("imported_roundtrip");
    ImportReport report;
    std::string error;
    auto imported = ImportSceneFile("/usr/share/assimp/models/X/BCN_Epileptic.X", &report, &error,
                                    dir.string());
    ASSERT_TRUE(imported) << error;
    fs::path file = dir / "bcn.scene.json";
    ASSERT_TRUE(SaveSceneDocument(*imported, file.string(), &error)) << error;

    auto loaded = LoadSceneDocument(file.string(), &error);
    ASSERT_TRUE(loaded) << error;
    // Taken from the loaded scene, this text is the reference for both comparisons below.
    std::string text = SceneDocumentText(*loaded, dir.string());
    auto again = ParseSceneDocument(text, dir.string(), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(SceneDocumentText(*again, dir.string()), text);

    // Evaluating the mesh normals, as every exporter does, leaves the scene as it was.
    int explicitMeshes = 0;
    for (INode* n : loaded->Nodes()) {
        // Goes beneath the modifiers to the mesh they act on. A node without an object gives null
        // here, which the cast passes on and the next check skips.
        Object* o = n->GetObjectRef() ? n->GetObjectRef()->FindBaseObject() : nullptr;
        auto* tri = dynamic_cast<TriObject*>(o);
        if (!tri || !tri->mesh.GetSpecifiedNormals())
            continue;
        ++explicitMeshes;
        // Must leave the explicit normals as they are, since the last comparison would show even a
        // change in the final digit.
        tri->mesh.GetSpecifiedNormals()->BuildNormals();
    }
    // Without this the test would prove nothing if the import stopped producing explicit normals,
    // because the loop would then skip every node.
    EXPECT_GT(explicitMeshes, 0);
    EXPECT_EQ(SceneDocumentText(*loaded, dir.string()), text);
}

// An unknown key holding a text that starts like a packed array but is not UTF-8 (its bytes
// are kept as the document's own) loads with a warning and saves; it never ends the program.
TEST(SceneDocument, UnknownKeysWithRawBytesLoadAndSave) {
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so neither a text decoder nor a base64
    // decoder can accept this value.
    const std::string text = "{\"format\": \"scenehost-scene\", \"version\": 1, \"nodes\": "
                             "[{\"name\": \"a\", \"extra\": \"base64:\xff\xfe\"}]}";
    std::string error;
    auto scene = ParseSceneDocument(text, "", &error);
    ASSERT_NE(scene, nullptr) << error;
    ASSERT_FALSE(scene->documentWarnings.empty());
    // Searching backwards from position 0 can only match at the start, so the warning has to begin
    // with the key's path.
    EXPECT_EQ(scene->documentWarnings[0].rfind("/nodes/0/extra: ", 0), 0u);
    const std::string written = SceneDocumentText(*scene, "");
    // The unknown key must be written back and not dropped, so saving loses nothing that the
    // program does not understand.
    EXPECT_NE(written.find("\"extra\""), std::string::npos) << written;
    EXPECT_NE(ParseSceneDocument(written, "", &error), nullptr) << error;
}

// The fuzz targets start from these seeds; one that no longer loads cleanly (the schema moved
// on) would leave them mutating text the reader refuses at its first key.
TEST(SceneDocument, FuzzSeedsLoadWithoutWarnings) {
    int seeds = 0;
    for (const auto& entry :
         fs::directory_iterator(fs::path(KOVALT_SOURCE_DIR) / "fuzz" / "seeds" / "scene")) {
        std::string error;
        auto scene = LoadSceneDocument(entry.path().string(), &error);
        // Stops the test here, as the checks below use the scene.
        ASSERT_NE(scene, nullptr) << error;
        // The streamed text is evaluated only when the check fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(scene->documentWarnings.empty())
            << entry.path() << ": " << scene->documentWarnings.front();
        EXPECT_FALSE(scene->Nodes().empty()) << entry.path();
        ++seeds;
    }
    // Guards against an emptied seeds folder, for which the loop would pass without checking
    // anything.
    EXPECT_GE(seeds, 3);
}
