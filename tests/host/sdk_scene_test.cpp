/*
 * Exercises the host's scene and SDK classes directly in the test process: meshes, parameter
 * blocks, key tracks, node data, skinning, tree walks and object conversion. Tests that need nodes
 * build a small Scene and create nodes and objects through it, then read the results back through
 * the interfaces a plug-in would use. The skinning tests attach weights to a modifier and check
 * what its interfaces report for a given node. Times are in ticks, 4800 to the second.
 */
#include "host/scene/scene.h"
#include "host/sdk/max.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(HostMesh, BuildNormalsFollowsSmoothingGroups) {
    // Two faces folded 90 degrees along the edge (0, 1); a third face flat beside face 0.
    Mesh mesh;
    mesh.setNumVerts(5);
    mesh.setVert(0, Point3(0, 0, 0));
    mesh.setVert(1, Point3(1, 0, 0));
    mesh.setVert(2, Point3(0, 1, 0)); // face 0 in the z = 0 plane, normal +z
    mesh.setVert(3, Point3(0, 0, 1)); // face 1 in the y = 0 plane, normal +y
    mesh.setVert(4, Point3(1, -1, 0));
    mesh.setNumFaces(3);
    mesh.faces[0].setVerts(0, 1, 2);
    // The shared edge runs 1 to 0 here and 0 to 1 in face 0, the usual winding for neighbours;
    // reversing it would turn this face's normal to -y.
    mesh.faces[1].setVerts(1, 0, 3);
    mesh.faces[2].setVerts(0, 4, 1);
    struct Case {
        DWORD sm0, sm1;
        Point3 corner0; // normal at face 0, corner 0 (vertex 0)
    };
    // The normals +z and +y add up to (0, 1, 1), which at unit length is (0, h, h). Both faces
    // have the same area and the same angle at vertex 0, so the result does not depend on how the
    // average is weighted.
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {1, 1, Point3(0.0f, h, h)},       // shared group: face normals averaged
        {1, 2, Point3(0.0f, 0.0f, 1.0f)}, // no shared bit: each keeps its own
        {0, 1, Point3(0.0f, 0.0f, 1.0f)}, // group 0: the face normal
    };
    for (const Case& c : cases) {
        mesh.faces[0].setSmGroup(c.sm0);
        mesh.faces[1].setSmGroup(c.sm1);
        // Face 2 also touches vertex 0 but stays in group 0, so it must not join the average. If
        // it did, the first case would lean toward +z, to (0, 1, 2) at unit length.
        mesh.faces[2].setSmGroup(0);
        // The normals have to be rebuilt after the groups change, before any of them is read.
        mesh.buildNormals();
        // Smoothing affects only the render normals; the face normals stay the same in every case.
        EXPECT_TRUE(mesh.getFaceNormal(0).Equals(Point3(0, 0, 1)));
        EXPECT_TRUE(mesh.getFaceNormal(1).Equals(Point3(0, 1, 0)));
        EXPECT_TRUE(mesh.getRenderNormal(0, 0).Equals(c.corner0, 1e-5f)) << c.sm0 << "/" << c.sm1;
    }
}

TEST(HostMesh, MapChannelsAndSpecifiedNormals) {
    Mesh mesh;
    mesh.setNumVerts(3);
    mesh.setNumFaces(1);
    mesh.faces[0].setVerts(0, 1, 2);
    mesh.setVert(1, Point3(1, 0, 0));
    mesh.setVert(2, Point3(0, 1, 0));
    // A channel that was never set up reports no support and has no vertex array, so callers must
    // be ready for null.
    EXPECT_FALSE(mesh.mapSupport(1));
    EXPECT_EQ(mesh.mapVerts(1), nullptr);
    mesh.setMapSupport(3);
    // The count is the highest channel plus one, covering 0 to 3, and not the number of channels
    // in use: channel 2 is inside the range but still unsupported.
    EXPECT_EQ(mesh.getNumMaps(), 4);
    EXPECT_TRUE(mesh.mapSupport(3));
    EXPECT_FALSE(mesh.mapSupport(2));
    // Giving a channel vertices is enough to switch it on, without calling setMapSupport.
    mesh.setNumMapVerts(MAP_ALPHA, 1);
    EXPECT_TRUE(mesh.mapSupport(MAP_ALPHA));
    mesh.mapVerts(MAP_ALPHA)[0] = Point3(0.25f, 0.25f, 0.25f);
    // Changing the face count resizes the face list of both channels in use, so a face index stays
    // valid in each of them.
    mesh.setNumFaces(2);
    EXPECT_EQ(mesh.Map(3).tf.size(), 2u);
    EXPECT_EQ(mesh.Map(MAP_ALPHA).tf.size(), 2u);
    // The count goes back to one because the specified normals below are expected to cover one
    // face.
    mesh.setNumFaces(1);

    // Specified normals do not exist until SpecifyNormals creates them; from then on the interface
    // query returns that same object.
    EXPECT_EQ(mesh.GetInterface(MESH_NORMAL_SPEC_INTERFACE), nullptr);
    MeshNormalSpec* normalSpec = mesh.SpecifyNormals();
    EXPECT_EQ(mesh.GetInterface(MESH_NORMAL_SPEC_INTERFACE), normalSpec);
    EXPECT_EQ(normalSpec->GetNumFaces(), 1);
    // The length of 2 is deliberate: BuildNormals must bring an explicit normal to unit length,
    // and must also compute the corners that were not set.
    normalSpec->SetNormal(0, 1, Point3(0, 0, 2));
    normalSpec->BuildNormals();
    EXPECT_TRUE(normalSpec->GetNormal(0, 1).Equals(Point3(0, 0, 1)));
    EXPECT_TRUE(normalSpec->GetNormal(0, 0).Equals(Point3(0, 0, 1))); // filled from the face
    Mesh copy = mesh;
    EXPECT_TRUE(copy == mesh);
    // The copy compares equal yet owns a separate set of normals, so editing one mesh leaves the
    // other as it was.
    EXPECT_NE(copy.GetSpecifiedNormals(), normalSpec);
}

TEST(HostParams, AnimatedParametersInterpolateByType) {
    IParamBlock2 pb;
    // The IDs 3, 5, 7 and 9 differ from the positions 0 to 3, so mixing up an ID with an index
    // fails; position 2 maps to ID 7.
    ASSERT_TRUE(pb.AddParam(3, "Strength", TYPE_FLOAT));
    ASSERT_TRUE(pb.AddParam(5, "Steps", TYPE_INT));
    ASSERT_TRUE(pb.AddParam(7, "Tint", TYPE_FRGBA));
    ASSERT_TRUE(pb.AddParam(9, "Labels", TYPE_STRING_TAB, 2));
    // A repeated ID is refused, and the count of four below shows that nothing was added.
    EXPECT_FALSE(pb.AddParam(3, "Again", TYPE_FLOAT));
    EXPECT_EQ(pb.NumParams(), 4);
    EXPECT_EQ(pb.IndextoID(2), 7);
    EXPECT_EQ(pb.GetLocalName(5), "Steps");
    EXPECT_EQ(pb.GetParameterType(9), TYPE_STRING_TAB);
    EXPECT_EQ(pb.Count(9), 2);
    EXPECT_EQ(pb.Count(3), 1);

    pb.SetValue(3, 0, 2.0f);
    EXPECT_FALSE(pb.IsAnimated(3));
    // A plain value is constant, so it reads the same at time 999 as at time 0 where it was set.
    EXPECT_FLOAT_EQ(pb.GetFloat(3, 999), 2.0f);
    // Keys are given as a Point4 whatever the parameter type; a float uses just the first
    // component. Halfway between the keys, at tick 2400, 0 and 10 give 5, and the earlier constant
    // 2 plays no part.
    pb.SetKey(3, 0, Point4(0, 0, 0, 0));
    pb.SetKey(3, 4800, Point4(10, 0, 0, 0));
    EXPECT_TRUE(pb.IsAnimated(3));
    EXPECT_FLOAT_EQ(pb.GetFloat(3, 2400), 5.0f);
    EXPECT_FLOAT_EQ(pb.GetFloat(3, -100), 0.0f);  // held before the first key
    EXPECT_FLOAT_EQ(pb.GetFloat(3, 9600), 10.0f); // and after the last

    pb.SetKey(5, 0, Point4(0, 0, 0, 0));
    pb.SetKey(5, 300, Point4(3, 0, 0, 0));
    // 160/300 of the way from 0 to 3 is 1.6. Cutting off the fraction would give 1, and the float
    // read below returns the rounded 2 as well, not 1.6.
    EXPECT_EQ(pb.GetInt(5, 160), 2); // 1.6 rounds to 2
    EXPECT_FLOAT_EQ(pb.GetFloat(5, 160), 2.0f);

    pb.SetValue(7, 0, AColor(1, 0.5f, 0.25f, 0.75f));
    EXPECT_EQ(pb.GetAColor(7), AColor(1, 0.5f, 0.25f, 0.75f));
    // The last argument is the position in the table. The table has two entries, so position 2 in
    // the last check is out of range and gives null.
    pb.SetValue(9, 0, "second", 1);
    EXPECT_STREQ(pb.GetStr(9, 0, 1), "second");
    EXPECT_STREQ(pb.GetStr(9, 0, 0), "");
    EXPECT_EQ(pb.GetStr(9, 0, 2), nullptr);
}

TEST(HostKeys, SmoothTracksPassThroughKeysAndStepHolds) {
    KeyTrack<Point3> track;
    track.SetKey(0, Point3(0, 0, 0));
    track.SetKey(100, Point3(10, 0, 0));
    track.SetKey(200, Point3(10, 10, 0));
    // The interpolation mode belongs to the track and is applied when a value is read, so it can
    // be switched without setting the keys again.
    track.SetInterpolation(KeyInterpolation::Smooth);
    EXPECT_TRUE(track.Value(100).Equals(Point3(10, 0, 0)));
    // A straight line would give exactly 5 halfway to the key at 100.
    EXPECT_GT(track.Value(50).x, 5.0f); // overshoots the straight line toward the bend
    track.SetInterpolation(KeyInterpolation::Step);
    // Step keeps the last key reached until the very tick of the next one, so 199 still gives the
    // value set at 100.
    EXPECT_TRUE(track.Value(199).Equals(Point3(10, 0, 0)));
    track.SetInterpolation(KeyInterpolation::Linear);
    EXPECT_TRUE(track.Value(150).Equals(Point3(10, 5, 0)));
}

TEST(HostAppData, ChunksAreKeyedByClassSuperClassAndSubId) {
    Scene scene;
    INode* node = scene.CreateNode("n");
    Class_ID owner(0x528B00F8, 0x2EC43296);
    // The buffer comes from MAX_malloc and is not freed here because the node takes it over; a
    // stack buffer or literal would not do. The length includes the terminator, so the chunk can
    // be read back as a C string.
    auto put = [&](DWORD sub, const char* text) {
        void* data = MAX_malloc(std::strlen(text) + 1);
        std::memcpy(data, text, std::strlen(text) + 1);
        node->AddAppDataChunk(owner, SCENE_EXPORT_CLASS_ID, sub, DWORD(std::strlen(text) + 1),
                              data);
    };
    put(0, "zero");
    put(4, "four");
    put(4, "FOUR"); // replaces
    // Three calls leave two chunks, since the second one for sub-ID 4 replaced the first.
    EXPECT_EQ(node->NumAppDataChunks(), 2);
    AppDataChunk* c = node->GetAppDataChunk(owner, SCENE_EXPORT_CLASS_ID, 4);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(static_cast<const char*>(c->data), "FOUR");
    // All three parts of the key must match: a different superclass here, or a different class ID
    // on the next line, finds nothing.
    EXPECT_EQ(node->GetAppDataChunk(owner, UTILITY_CLASS_ID, 4), nullptr);
    EXPECT_EQ(node->GetAppDataChunk(Class_ID(1, 2), SCENE_EXPORT_CLASS_ID, 4), nullptr);
    EXPECT_TRUE(node->RemoveAppDataChunk(owner, SCENE_EXPORT_CLASS_ID, 0));
    // Removal reports whether a chunk was there, so repeating it gives false and leaves the other
    // chunk alone.
    EXPECT_FALSE(node->RemoveAppDataChunk(owner, SCENE_EXPORT_CLASS_ID, 0));
    EXPECT_EQ(node->NumAppDataChunks(), 1);
}

TEST(HostUserProps, PropertiesByKeyAsTextAndInteger) {
    Scene scene;
    INode* node = scene.CreateNode("n");
    // The text mixes line endings, spacing around the equals sign and a trailing blank. Lookups
    // ignore the case of the key and trim the value but keep its case.
    node->SetUserPropBuffer("Type = Skin\r\nskelfile=hero\nflag = 2 \r\n");
    MSTR value;
    EXPECT_TRUE(node->GetUserPropString("type", value));
    EXPECT_EQ(value, "Skin");
    EXPECT_TRUE(node->GetUserPropString("SKELFILE", value));
    EXPECT_EQ(value, "hero");
    int flag = 0;
    EXPECT_TRUE(node->GetUserPropInt("flag", flag));
    EXPECT_EQ(flag, 2);
    EXPECT_FALSE(node->GetUserPropInt("trans", flag));
    // A missing key returns false and leaves the caller's variable untouched, so a default set
    // beforehand survives.
    EXPECT_EQ(flag, 2);

    node->SetUserPropString("skelfile", "villain");
    node->SetUserPropInt("trans", 1);
    MSTR buffer;
    node->GetUserPropBuffer(buffer);
    // An existing key is changed in place, keeping its own spacing and line ending, while a new
    // key is appended as "key = value" with a carriage return and line feed.
    EXPECT_EQ(buffer, "Type = Skin\r\nskelfile=villain\nflag = 2 \r\ntrans = 1\r\n");
    // Lower-casing the whole buffer keeps every key readable.
    buffer.toLower();
    node->SetUserPropBuffer(buffer);
    EXPECT_TRUE(node->GetUserPropString("type", value));
    EXPECT_EQ(value, "skin");
}

TEST(HostSkin, SkinInterfaceAndSkinDataAnswerPerNode) {
    Scene scene;
    INode* bone0 = scene.CreateNode("b0");
    INode* bone1 = scene.CreateNode("b1", bone0);
    INode* mesh = scene.CreateNode("mesh");
    INode* other = scene.CreateNode("other");
    auto* tri = scene.Create<TriObject>();
    auto* skin = scene.Create<SkinModifier>();
    skin->AddBone(bone0, Matrix3());
    skin->AddBone(bone1, TransMatrix(Point3(0, 0, 5)));
    auto* data = new SkinPointData;
    data->node = mesh;
    // One list per vertex, each entry a bone index and a weight. The third vertex uses index -1,
    // which is no valid bone, to see how such an entry is reported.
    data->points = {{{0, 1.0f}}, {{0, 0.25f}, {1, 0.75f}}, {{-1, 1.0f}}};
    auto* derived = scene.Create<DerivedObject>(tri);
    derived->AddModifier(skin, data);
    // The same data is registered twice: AddModifier puts it in the modifier context, and
    // AttachPointData lets the skin find it by node. Without this call the context lookup for mesh
    // below would have nothing to find.
    skin->AttachPointData(data);
    mesh->SetObjectRef(derived);

    // Skinning does not swap the object, so evaluation gives back the very triangle object
    // underneath the modifier.
    EXPECT_EQ(mesh->EvalWorldState(0).obj, tri);
    ASSERT_EQ(derived->NumModifiers(), 1);
    EXPECT_EQ(derived->GetModifier(0)->ClassID(), SKIN_CLASSID);
    EXPECT_EQ(derived->GetModContext(0)->localData, data);
    auto* iskin = static_cast<ISkin*>(skin->GetInterface(I_SKIN));
    ASSERT_NE(iskin, nullptr);
    EXPECT_EQ(iskin->GetNumBones(), 2);
    EXPECT_EQ(iskin->GetBone(1), bone1);
    Matrix3 init;
    EXPECT_TRUE(iskin->GetBoneInitTM(bone1, init));
    EXPECT_TRUE(init.GetTrans().Equals(Point3(0, 0, 5)));
    // The lookup goes by node, and a node the modifier holds no data for gives null.
    EXPECT_EQ(iskin->GetContextInterface(other), nullptr);
    ISkinContextData* ctx = iskin->GetContextInterface(mesh);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->GetNumPoints(), 3);
    // Vertex 1 was stored as bone 0 at 0.25 and bone 1 at 0.75, so its second assignment is bone 1
    // with weight 0.75.
    EXPECT_EQ(ctx->GetNumAssignedBones(1), 2);
    EXPECT_EQ(ctx->GetAssignedBone(1, 1), 1);
    EXPECT_FLOAT_EQ(ctx->GetBoneWeight(1, 1), 0.75f);
    EXPECT_EQ(ctx->GetAssignedBone(2, 0), -1); // passed on as stored
    // A vertex number beyond the three stored reports no bones, so a loop over its assignments
    // does nothing.
    EXPECT_EQ(ctx->GetNumAssignedBones(7), 0);

    // With the interface withheld, the weights can still be reached through the modifier context,
    // the route a plug-in has left.
    skin->interfaceOffered = false;
    EXPECT_EQ(skin->GetInterface(I_SKIN), nullptr);
    auto* local = dynamic_cast<SkinPointData*>(derived->GetModContext(0)->localData);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->points[1][0].weight, 0.25f);
}

TEST(HostSkin, PhysiqueReportsRigidAndBlendedVertices) {
    Scene scene;
    INode* b0 = scene.CreateNode("b0");
    INode* b1 = scene.CreateNode("b1");
    INode* mesh = scene.CreateNode("mesh");
    auto* phy = scene.Create<PhysiqueModifier>();
    // The empty slot in the middle is kept and counted, so reference numbers stay equal to bone
    // positions.
    phy->bones = {b0, nullptr, b1};
    auto* data = new PhysiquePointData;
    data->node = mesh;
    data->points = {{{b0, 1.0f}}, {{b0, 0.3f}, {b1, 0.7f}}};
    auto* derived = scene.Create<DerivedObject>(scene.Create<TriObject>());
    derived->AddModifier(phy, data);
    phy->AttachPointData(data);

    EXPECT_EQ(phy->NumRefs(), 3);
    EXPECT_EQ(phy->GetReference(1), nullptr);
    auto* exp = static_cast<IPhysiqueExport*>(phy->GetInterface(I_PHYINTERFACE));
    ASSERT_NE(exp, nullptr);
    IPhyContextExport* ctx = exp->GetContextInterface(mesh);
    ASSERT_NE(ctx, nullptr);
    // These two settings decide what GetVertexInterface returns, so they are made before any
    // vertex is requested.
    ctx->ConvertToRigid(TRUE);
    ctx->AllowBlending(TRUE);
    EXPECT_EQ(ctx->NumberVertices(), 2);
    IPhyVertexExport* v0 = ctx->GetVertexInterface(0);
    // The type has to be checked before the cast, because the blended bit tells which of the two
    // vertex classes the pointer really is.
    EXPECT_EQ(v0->GetVertexType() & BLENDED_TYPE, 0);
    EXPECT_EQ(static_cast<IPhyRigidVertex*>(v0)->GetNode(), b0);
    ctx->ReleaseVertexInterface(v0);
    IPhyVertexExport* v1 = ctx->GetVertexInterface(1);
    ASSERT_EQ(v1->GetVertexType(), RIGID_BLENDED_TYPE);
    auto* blended = static_cast<IPhyBlendedRigidVertex*>(v1);
    EXPECT_EQ(blended->GetNumberNodes(), 2);
    EXPECT_EQ(blended->GetNode(1), b1);
    EXPECT_FLOAT_EQ(blended->GetWeight(1), 0.7f);
    ctx->ReleaseVertexInterface(v1);
    // With blending off, a vertex with several bones is reported as rigid on its heaviest one: 0.7
    // for b1 beats 0.3 for b0.
    ctx->AllowBlending(FALSE);
    IPhyVertexExport* heavy = ctx->GetVertexInterface(1);
    EXPECT_EQ(static_cast<IPhyRigidVertex*>(heavy)->GetNode(), b1);
    ctx->ReleaseVertexInterface(heavy);
    // Release runs in the reverse order of acquisition, vertices first, then the context, then the
    // export interface; the count checked last must be back to zero.
    exp->ReleaseContextInterface(ctx);
    phy->ReleaseInterface(I_PHYINTERFACE, exp);
    EXPECT_EQ(phy->OutstandingInterfaces(), 0);
}

TEST(HostSkin, CommandProtocolAnswersRequests) {
    Scene scene;
    INode* b0 = scene.CreateNode("b0");
    INode* b1 = scene.CreateNode("b1");
    auto* mod = scene.Create<CommandSkinModifier>();
    mod->bones = {b0, b1};
    // The point count comes before SetWeight, so that point 2 exists when its weight is stored.
    mod->SetPointCount(3);
    mod->SetWeight(2, 1, 0.6f);
    EXPECT_EQ(mod->Execute(COMMAND_SKIN_BONE_COUNT, nullptr), 2);
    EXPECT_EQ(mod->Execute(COMMAND_SKIN_POINT_COUNT, nullptr), 3);
    // The request is a raw byte block: the second word carries the bone index, and the node
    // pointer comes back at a fixed offset. memcpy is used because a byte array need not be
    // aligned for integers or pointers.
    unsigned char block[COMMAND_SKIN_BONE_BLOCK_SIZE] = {};
    std::int32_t words[2] = {0, 1};
    std::memcpy(block, words, sizeof words);
    mod->Execute(COMMAND_SKIN_BONE, block);
    INode* node = nullptr;
    std::memcpy(&node, block + COMMAND_SKIN_BONE_NODE_OFFSET, sizeof node);
    EXPECT_EQ(node, b1);
    std::uint32_t request[2] = {0, 0};
    // The reply overwrites the request itself: the table's address is copied over the two words,
    // whose 8 bytes hold one 64-bit pointer.
    mod->Execute(COMMAND_SKIN_WEIGHT_TABLE, request);
    float* table = nullptr;
    std::memcpy(&table, request, sizeof table);
    ASSERT_NE(table, nullptr);
    // Two leading entries come before the weights, which follow as one row per point and one
    // column per bone. Point 2, bone 1 is therefore at 2 + 2 * 2 + 1 = 7, and a weight never set
    // reads as 0.
    EXPECT_FLOAT_EQ(table[2 + 2 * 2 + 1], 0.6f);
    EXPECT_FLOAT_EQ(table[2 + 0 * 2 + 0], 0.0f);
}

TEST(HostScene, EnumTreeVisitsParentsFirstAndHonoursAbort) {
    Scene scene;
    INode* a = scene.CreateNode("a");
    scene.CreateNode("a1", a);
    scene.CreateNode("a2", a);
    scene.CreateNode("b");
    struct Recorder : ITreeEnumProc {
        std::string seen;
        std::string stopAt;
        int callback(INode* n) override {
            // The name is recorded before the stop test, so the node that aborts the walk still
            // appears in seen.
            seen += n->GetName();
            seen += " ";
            if (stopAt == n->GetName())
                return TREE_ABORT;
            // No node is called "skip", so that value never aborts. It drops the children of the
            // first node alone, when seen holds just "a " and is 2 characters long, which gives "a
            // b ".
            return seen.size() == 2 && stopAt == "skip" ? TREE_IGNORECHILDREN : TREE_CONTINUE;
        }
    } all, skip, stop;
    // A walk that runs to the end returns 1 and an aborted one returns 0.
    EXPECT_EQ(scene.GetExpInterface().theScene->EnumTree(&all), 1);
    EXPECT_EQ(all.seen, "a a1 a2 b ");
    skip.stopAt = "skip";
    scene.GetExpInterface().theScene->EnumTree(&skip);
    EXPECT_EQ(skip.seen, "a b ");
    stop.stopAt = "a1";
    EXPECT_EQ(scene.GetExpInterface().theScene->EnumTree(&stop), 0);
    EXPECT_EQ(stop.seen, "a a1 ");

    Interface* ip = GetCOREInterface();
    ASSERT_EQ(ip, &scene.GetInterface());
    ip->SelectNode(scene.FindNode("a2"));
    // The 0 adds to the selection; without it the call would replace a2 and leave one node
    // selected.
    ip->SelectNode(scene.FindNode("b"), 0);
    EXPECT_EQ(ip->GetSelNodeCount(), 2);
    EXPECT_STREQ(ip->GetSelNode(1)->GetName(), "b");
    SetFrameRate(25);
    // 4800 ticks a second divided by 25 frames is 192.
    EXPECT_EQ(GetTicksPerFrame(), 192);
    EXPECT_NEAR(GetMasterScale(UNITS_METERS), 0.01, 1e-12);
}

TEST(HostObjects, ConversionsAndTargets) {
    Scene scene;
    auto* sphere = scene.Create<SphereObject>(50.0f, 8);
    EXPECT_TRUE(sphere->CanConvertToType(Class_ID(SPHERE_CLASS_ID, 0)));
    // Converting to the object's own class returns the object itself. Converting to another class
    // builds a new one that the caller must delete, so compare the pointers before calling
    // DeleteThis.
    EXPECT_EQ(sphere->ConvertToType(0, Class_ID(SPHERE_CLASS_ID, 0)), sphere);
    Object* tri = sphere->ConvertToType(0, TriObjectClassID());
    ASSERT_NE(tri, nullptr);
    ASSERT_NE(tri, sphere);
    Mesh& m = static_cast<TriObject*>(tri)->GetMesh();
    EXPECT_GT(m.getNumFaces(), 0);
    for (const Point3& p : m.verts)
        EXPECT_NEAR(p.Length(), 50.0f, 1e-3f);
    tri->DeleteThis();
    // Deleting the converted mesh leaves the sphere and its parameters in place.
    EXPECT_FLOAT_EQ(sphere->GetParamBlock(0)->GetFloat(SPHERE_RADIUS), 50.0f);

    // A segment count outside the host's range (set through the parameter block, past the
    // document's check) is clamped when the mesh is built, never overflowing its arrays.
    for (int segments : {92684, -5, 0}) {
        sphere->GetParamBlock(0)->SetValue(SPHERE_SEGMENTS, 0, segments);
        Object* built = sphere->ConvertToType(0, TriObjectClassID());
        const Mesh& mesh = static_cast<TriObject*>(built)->GetMesh();
        const int around = segments > 0 ? kSphereMaxSegments : kSphereMinSegments;
        // Two poles plus around / 2 - 1 rings of around vertices each; 8 segments, for instance,
        // give 2 + 3 * 8 = 26.
        EXPECT_EQ(mesh.getNumVerts(), 2 + (around / 2 - 1) * around) << segments;
        built->DeleteThis();
    }

    auto* omni = scene.Create<GenLight>(OMNI_LIGHT_CLASS_ID);
    auto* spot = scene.Create<GenLight>(SPOT_LIGHT_CLASS_ID);
    EXPECT_TRUE(omni->CanConvertToType(Class_ID(OMNI_LIGHT_CLASS_ID, 0)));
    EXPECT_FALSE(spot->CanConvertToType(Class_ID(OMNI_LIGHT_CLASS_ID, 0)));
    omni->color.SetKey(0, Point3(1, 0, 0));
    omni->color.SetKey(100, Point3(0, 0, 1));
    LightState ls;
    Interval valid;
    // Tick 50 is halfway from red to blue, so the red part has fallen from 1 to 0.5.
    omni->EvalLightState(50, valid, &ls);
    EXPECT_EQ(ls.type, OMNI_LGT);
    EXPECT_NEAR(ls.color.r, 0.5f, 1e-6f);

    INode* cam = scene.CreateNode("cam");
    INode* target = scene.CreateNode("cam.Target");
    cam->SetObjectRef(scene.Create<GenCamera>(LOOKAT_CAM_CLASS_ID));
    target->SetObjectRef(scene.Create<TargetObject>());
    cam->SetTarget(target);
    // SetTarget links both ways: the target can name the camera that looks at it.
    EXPECT_EQ(target->GetLookatNode(), cam);
    // A target evaluates to an object of the geometry superclass, so code that collects geometry
    // has to look at the class ID to leave targets out.
    EXPECT_EQ(target->EvalWorldState(0).obj->SuperClassID(), GEOMOBJECT_CLASS_ID);
    EXPECT_EQ(target->EvalWorldState(0).obj->ClassID(), Class_ID(TARGET_CLASS_ID, 0));
}
