// The scene walker: what becomes a node or a mesh, grouping into models, the root-bone
// marker, the animation record, settings chunks, time, transforms, parameters, note tracks
// and art-tool data.

#include "tests/kovalt_max7/export/host_scene_support.h"

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_string.h"

#include <algorithm>
#include <cmath>

using namespace kovalt;
using namespace kovalt_test;

namespace {

// Builds small scenes from host objects, converts them to a tool graph and checks the records
// through the tool interface. Most tests set up the scene first and then call build, because
// nodes, meshes, groups and animation records are made during that walk. node_of and mesh_of lead
// from a host node to its records and give null where none was made, which is how exclusion is
// tested. Time, settings, transforms, parameters, notes and extended data are then queried through
// the shared Context, which also carries the current time.
class host_walker_test : public host_scene_test {};

TEST_F(host_walker_test, SelectedOnlyExportsUnselectedAncestorsButNotUnselectedChildren) {
    INode* Grandparent = helper_node(S, "Grandparent");
    INode* Parent = helper_node(S, "Parent", Grandparent);
    INode* Chosen = mesh_node(S, "Chosen", Parent);
    INode* Child = mesh_node(S, "Child", Chosen);
    INode* Other = mesh_node(S, "Other");
    Chosen->SetSelected(true);
    // Passing true limits the export to the selection. Chosen is selected, and its two ancestors
    // come along so that its parent chain stays whole; Child and Other do not.
    build(true);

    EXPECT_NE(node_of(Grandparent), nullptr);
    EXPECT_NE(node_of(Parent), nullptr);
    EXPECT_NE(node_of(Chosen), nullptr);
    EXPECT_EQ(node_of(Child), nullptr);
    EXPECT_EQ(node_of(Other), nullptr);
    // An unskinned mesh gives two records for one host node: a node in the hierarchy and a mesh.
    EXPECT_NE(mesh_of(Chosen), nullptr);
    EXPECT_EQ(Graph->MeshCount, 1);
    EXPECT_EQ(Graph->NodeCount, 3);
    // One model: the chain joined by parenting, the mesh joined to its node.
    ASSERT_EQ(Graph->GroupCount, 1);
    // The root is the node at the top of the chain, and the model takes its name, even though it
    // was not selected itself.
    EXPECT_EQ(tool_get_group_root_node(Context, groups()[0]), node_of(Grandparent));
    EXPECT_STREQ(tool_get_group_name(Context, groups()[0], Strings), "Grandparent");
}

TEST_F(host_walker_test, BonesMetOnlyThroughASkinBecomeNodesButNeverMeshes) {
    INode* Pelvis = mesh_node(S, "Pelvis"); // geometry, yet only a bone here
    INode* Spine = helper_node(S, "Spine", Pelvis);
    INode* Body = mesh_node(S, "Body");
    // The weights index this bone list: the third vertex is shared equally by Pelvis (0) and Spine
    // (1).
    add_skin(S, Body, {Pelvis, Spine}, {{{0, 1.0f}}, {{1, 1.0f}}, {{0, 0.5f}, {1, 0.5f}}});
    // With Body alone selected, the two bones can be reached through its skin and in no other way.
    Body->SetSelected(true);
    build(true);

    ASSERT_NE(node_of(Pelvis), nullptr);
    ASSERT_NE(node_of(Spine), nullptr);
    EXPECT_EQ(mesh_of(Pelvis), nullptr);
    EXPECT_EQ(mesh_of(Spine), nullptr);
    ASSERT_NE(mesh_of(Body), nullptr);
    // The skinned mesh's own node had nothing hanging from it: it is no bone.
    EXPECT_EQ(node_of(Body), nullptr);
    ASSERT_EQ(Graph->GroupCount, 1);
    tool_group* Model = groups()[0];
    EXPECT_EQ(Model->MeshCount, 1);
    EXPECT_EQ(Model->NodeCount, 2);
    EXPECT_EQ(mesh_of(Body)->Group, Model);
    // With no node record left for Body, the mesh reports no node; callers have to expect null for
    // a skinned mesh.
    EXPECT_EQ(tool_get_mesh_node(Context, mesh_of(Body)), nullptr);
}

TEST_F(host_walker_test, ASkinnedMeshKeepsItsNodeOnlyWhenSomethingHangsFromIt) {
    INode* Bone = helper_node(S, "Bone");
    INode* Lone = mesh_node(S, "Lone");
    INode* Holder = mesh_node(S, "Holder");
    INode* Hanging = helper_node(S, "Hanging", Holder);
    // Both meshes are bound rigidly to the same bone, so the one difference between them is the
    // child under Holder.
    add_skin(S, Lone, {Bone}, {{{0, 1.0f}}, {{0, 1.0f}}, {{0, 1.0f}}});
    add_skin(S, Holder, {Bone}, {{{0, 1.0f}}, {{0, 1.0f}}, {{0, 1.0f}}});
    build();

    EXPECT_EQ(node_of(Lone), nullptr);
    EXPECT_NE(node_of(Holder), nullptr);
    EXPECT_NE(node_of(Hanging), nullptr);
    // Bone, Holder and Hanging. Lone leaves a mesh record but no node record.
    EXPECT_EQ(Graph->NodeCount, 3);
    // Both meshes share the bone's model; the holder's own chain is a model of its own.
    EXPECT_EQ(mesh_of(Lone)->Group, node_of(Bone)->Group);
    // A skinned mesh is grouped with its bones and not with its own node, so Holder's mesh and
    // Holder's node end up in different models.
    EXPECT_EQ(mesh_of(Holder)->Group, node_of(Bone)->Group);
    EXPECT_EQ(node_of(Holder)->Group, node_of(Hanging)->Group);
    EXPECT_EQ(Graph->GroupCount, 2);
}

TEST_F(host_walker_test, NodesAreClassifiedByObjectTargetControllerAndMarker) {
    INode* Camera = S.CreateNode("Camera");
    Camera->SetObjectRef(S.Create<GenCamera>(LOOKAT_CAM_CLASS_ID));
    INode* CameraTarget = S.CreateNode("Camera.Target");
    CameraTarget->SetObjectRef(S.Create<TargetObject>());
    // A target has no kind of its own: it takes the kind of the node that aims at it, here the
    // camera.
    Camera->SetTarget(CameraTarget);
    INode* Light = S.CreateNode("Spot");
    Light->SetObjectRef(S.Create<GenLight>(FSPOT_LIGHT_CLASS_ID));
    INode* LightTarget = S.CreateNode("Spot.Target");
    LightTarget->SetObjectRef(S.Create<TargetObject>());
    Light->SetTarget(LightTarget);
    // No node aims at this target, so it falls back to the ordinary kind.
    INode* Orphan = S.CreateNode("Orphan.Target");
    Orphan->SetObjectRef(S.Create<TargetObject>());
    INode* Biped = mesh_node(S, "Bip01 Pelvis");
    // The node has mesh geometry, but the class of its transform controller marks it as a bone, so
    // it must not give a mesh.
    Biped->GetTMController()->SetClassIdentity(Class_ID(0x9156, 0));
    INode* Marker = S.CreateNode("DoNotExport");
    Marker->SetObjectRef(S.Create<HelperObject>(MarkerHelperClassId));
    INode* Empty = S.CreateNode("Empty");
    INode* Spline = S.CreateNode("Path");
    // A shape counts as geometry and gets a mesh record; SplineMeshType tells it apart later.
    Spline->SetObjectRef(S.Create<SplineShape>());

    // Classification needs just the host node, so it can be asked before any graph is built.
    EXPECT_EQ(classify_host_node(Camera), CameraNodeKind);
    EXPECT_EQ(classify_host_node(CameraTarget), CameraNodeKind);
    EXPECT_EQ(classify_host_node(Light), LightNodeKind);
    EXPECT_EQ(classify_host_node(LightTarget), LightNodeKind);
    EXPECT_EQ(classify_host_node(Orphan), OtherNodeKind);
    EXPECT_EQ(classify_host_node(Biped), OtherNodeKind);
    EXPECT_EQ(classify_host_node(Marker), ExcludedNodeKind);
    EXPECT_EQ(classify_host_node(Empty), OtherNodeKind);
    EXPECT_EQ(classify_host_node(Spline), MeshNodeKind);

    build();
    ASSERT_NE(node_of(CameraTarget), nullptr);
    EXPECT_TRUE(tool_is_camera(Context, node_of(CameraTarget)));
    EXPECT_TRUE(tool_is_light(Context, node_of(LightTarget)));
    EXPECT_EQ(mesh_of(CameraTarget), nullptr);
    EXPECT_EQ(mesh_of(Biped), nullptr);
    EXPECT_EQ(node_of(Marker), nullptr);
    EXPECT_NE(mesh_of(Spline), nullptr);
    EXPECT_EQ(tool_get_mesh_type(Context, mesh_of(Spline)), SplineMeshType);
}

TEST_F(host_walker_test, TheRootBoneMarkerInAnyCaseAdoptsEveryNodeWithoutAnExportedParent) {
    // The marker text sits in the middle of the name and in mixed case, so the match has to be a
    // substring search that ignores case.
    INode* Root = helper_node(S, "Skeleton_kovaltROOTbone_main");
    INode* Hips = helper_node(S, "Hips", Root);
    INode* Prop = helper_node(S, "Prop");
    INode* Sword = mesh_node(S, "Sword", Prop);
    INode* Lamp = mesh_node(S, "Lamp");
    build();

    ASSERT_EQ(Context->RootBone, node_of(Root));
    EXPECT_EQ(tool_get_parent_node(Context, node_of(Root)), nullptr);
    EXPECT_EQ(tool_get_parent_node(Context, node_of(Hips)), node_of(Root));
    EXPECT_EQ(tool_get_parent_node(Context, node_of(Prop)), node_of(Root));
    EXPECT_EQ(tool_get_parent_node(Context, node_of(Lamp)), node_of(Root));
    // Sword already has an exported parent and keeps it; adoption touches only nodes that would
    // otherwise have none.
    EXPECT_EQ(tool_get_parent_node(Context, node_of(Sword)), node_of(Prop));
    EXPECT_EQ(tool_get_node_depth(Context, node_of(Root)), 0);
    // Depth is counted after adoption: Root 0, Prop 1, Sword 2. By its host parents alone Sword
    // would be at depth 1.
    EXPECT_EQ(tool_get_node_depth(Context, node_of(Sword)), 2);
    // Adoption joins the three separate hierarchies, so one model holds all five nodes and both
    // meshes.
    ASSERT_EQ(Graph->GroupCount, 1);
    EXPECT_EQ(groups()[0]->NodeCount, 5);
    EXPECT_EQ(groups()[0]->MeshCount, 2);
    EXPECT_EQ(tool_get_group_root_node(Context, groups()[0]), node_of(Root));
}

TEST_F(host_walker_test, TwoRootBoneMarkersLogAnErrorAndTheLastVisitedWins) {
    INode* First = helper_node(S, "KovaltRootBone");
    INode* Second = helper_node(S, "kovaltrootbone2");
    // The capture has to exist before build, since the error is logged during the walk.
    log_capture Capture;
    build();
    ASSERT_EQ(Capture.Messages.size(), 1u);
    EXPECT_EQ(Capture.Messages[0].Level, LogLevelError);
    EXPECT_EQ(Capture.Messages[0].Category, LogCategoryConversion);
    // The sentence is searched for inside the message, so text around it does not fail the test.
    EXPECT_NE(Capture.Messages[0].Text.find("Found two bones called KovaltRootBone in the scene. "
                                            "Using a random one, which is probably not what you "
                                            "wanted."),
              std::string::npos);
    // The global list runs newest first, so the first node made is visited last.
    EXPECT_EQ(Context->RootBone, node_of(First));
    // The marker that lost is treated like any other node without a parent and hangs under the
    // winner.
    EXPECT_EQ(tool_get_parent_node(Context, node_of(Second)), node_of(First));
}

TEST_F(host_walker_test, SeparateHierarchiesBecomeSeparateModels) {
    INode* A = helper_node(S, "A");
    INode* A1 = mesh_node(S, "A1", A);
    INode* B = helper_node(S, "B");
    INode* B1 = helper_node(S, "B1", B);
    INode* B2 = helper_node(S, "B2", B1);
    build();
    // Without a root bone nothing ties the two top nodes together, so each keeps a model of its
    // own.
    ASSERT_EQ(Graph->GroupCount, 2);
    EXPECT_EQ(node_of(A)->Group, node_of(A1)->Group);
    EXPECT_EQ(mesh_of(A1)->Group, node_of(A)->Group);
    EXPECT_EQ(node_of(B)->Group, node_of(B2)->Group);
    EXPECT_NE(node_of(A)->Group, node_of(B)->Group);
    // Asked through B1, yet the answer is "B": the name comes from the root of the model, not from
    // the node used to reach it.
    EXPECT_STREQ(tool_get_group_name(Context, node_of(B1)->Group, Strings), "B");
    EXPECT_EQ(tool_get_node_depth(Context, node_of(B2)), 2);
}

TEST_F(host_walker_test, AGroupOfRootsIsNamedAfterItsLastNode) {
    INode* X = helper_node(S, "X");
    INode* Y = helper_node(S, "Y");
    build();
    tool_node* NX = node_of(X);
    tool_node* NY = node_of(Y);
    // Parenting always gives a group one root, so two groups of one node each are merged by hand
    // to get a group with two.
    merge_tool_groups(Graph, NX->Group, NY->Group);
    // The group is read from the node again after the merge, not kept from before it. The list
    // holds two nodes, so the second is the last, and it stands in as the root.
    tool_node* Last = NX->Group->Nodes->NextInGroup;
    EXPECT_EQ(tool_get_group_root_node(Context, NX->Group), Last);
}

TEST_F(host_walker_test, AnEmptySceneHasNoGroups) {
    build();
    // A loop over the groups of such a graph starts with null and does not run.
    EXPECT_EQ(first_tool_group(Graph), nullptr);
    EXPECT_EQ(Graph->NodeCount, 0);
}

TEST_F(host_walker_test, AnAnimationRecordNeedsAtLeastOneWholeFrame) {
    struct range_case {
        int Start, End;
        int Frames; // 0: no record
    } Cases[] = {{0, 159, 0}, {0, 160, 1}, {320, 16320, 100}, {-160, 0, 1}};
    for (const range_case& Case : Cases) {
        // The range has to be set before the graph is built, because the record is filled from it.
        S.animRange = Interval(Case.Start, Case.End);
        tool_node_graph* Built = nullptr;
        // Each case needs a build under its own range, so it makes its own context and graph in
        // place of the fixture's and must free both itself.
        max_tool_context* Local = create_max_tool_context(false);
        ASSERT_NE(Local, nullptr);
        Built = tool_build_scene_graph(Local);
        ASSERT_NE(Built, nullptr);
        if (Case.Frames == 0) {
            // A range that is too short gives no record at all, not a record with zero frames.
            EXPECT_EQ(Built->AnimationCount, 0) << Case.End;
        } else {
            ASSERT_EQ(Built->AnimationCount, 1);
            tool_animation* Animation = first_tool_animation(Built);
            EXPECT_EQ(Animation->FrameCount, Case.Frames);
            EXPECT_EQ(Animation->StartTime, Case.Start);
            EXPECT_EQ(Animation->EndTime, Case.End);
            EXPECT_EQ(Animation->TicksPerFrame, 160);
            EXPECT_EQ(Animation->HostRootNode, S.GetRootNode());
        }
        // The graph is freed while the context it was built with still exists.
        free_tool_node_graph(Built);
        destroy_max_tool_context(Local);
    }
}

TEST_F(host_walker_test, TimeOperationsFollowTheAnimationRange) {
    // The range is 1700 ticks long; the last 100 do not fill a frame and drop out of the count,
    // the duration and the fractions below.
    S.animRange = Interval(480, 480 + 10 * 160 + 100); // 10 whole frames and a bit
    build();
    EXPECT_EQ(tool_get_frame_count(Context), 10);
    EXPECT_FLOAT_EQ(tool_get_duration(Context), 10.0f / 30.0f);
    tool_set_time_fraction(Context, 1, 3);
    // The product is formed before the integer division: 1600 / 3 = 533, so the time is 1013.
    // Dividing the frames first would give 3 whole frames and 960.
    EXPECT_EQ(Context->CurrentTime, 480 + (10 * 1 * 160) / 3);
    tool_set_time_fraction(Context, 3, 3);
    // A full fraction ends at 2080, the end of the last whole frame, and not at 2180, where the
    // range ends.
    EXPECT_EQ(Context->CurrentTime, 480 + 1600);
    tool_animation* Animation = first_tool_animation(Graph);
    ASSERT_NE(Animation, nullptr);
    tool_set_animation_time(Context, Animation, 2, 7);
    // The same arithmetic from an animation record: 3200 / 7 = 457, giving 937.
    EXPECT_EQ(Context->CurrentTime, 480 + (2 * 160 * 10) / 7);
    EXPECT_FLOAT_EQ(tool_get_seconds_per_frame(Context, Animation), 1.0f / 30.0f);
    EXPECT_FLOAT_EQ(tool_ticks_to_seconds(Context, 4800), 1.0f);
    tool_reset_time(Context);
    // Reset goes to tick 0, not to the start of the range at 480, so the time may then lie outside
    // the animation.
    EXPECT_EQ(Context->CurrentTime, 0);

    float Units, Right[3], Up[3], Back[3];
    tool_get_art_tool_basis(Context, &Units, Right, Up, Back);
    EXPECT_FLOAT_EQ(Units, 100.0f); // centimetre units
    // Up is +z and back is -y, so the basis is right-handed with z up.
    EXPECT_EQ(Up[2], 1.0f);
    EXPECT_EQ(Back[1], -1.0f);
    EXPECT_STREQ(tool_get_art_tool_name(Context), "3D Studio MAX");
    int32_t Major = 0, Minor = -1;
    tool_get_art_tool_version(Context, &Major, &Minor);
    EXPECT_EQ(Major, 7);
    EXPECT_EQ(Minor, 0);
}

TEST_F(host_walker_test, SettingsBlocksAreAppDataChunksKeyedByKind) {
    INode* Node = helper_node(S, "Node");
    build();
    settings_handle* Bone = tool_open_settings(Context, node_of(Node), BoneSettingsKind);
    // The second handle is opened straight from the host node, without a graph record; both ways
    // lead to the chunks of the same node.
    settings_handle* Animation = open_host_settings(Node, BoneAnimationSettingsKind);
    ASSERT_TRUE(Bone && Animation);
    // Starting at -1 shows that a read which finds nothing still writes a length of 0.
    int32_t Length = -1;
    EXPECT_EQ(tool_read_settings(Context, Bone, &Length), nullptr);
    EXPECT_EQ(Length, 0);
    const char Block[] = "settings block";
    // sizeof counts the closing zero, so 15 bytes are stored.
    tool_write_settings(Context, Bone, sizeof Block, Block);
    tool_write_settings(Context, Animation, 3, "abc");
    const void* Read = tool_read_settings(Context, Bone, &Length);
    ASSERT_NE(Read, nullptr);
    EXPECT_EQ(Length, int32_t(sizeof Block));
    EXPECT_EQ(std::memcmp(Read, Block, sizeof Block), 0);
    // Looks behind the interface: the bone kind is kept under sub-id 1. Changing these ids would
    // make blocks in existing scenes unreachable.
    AppDataChunk* Chunk = Node->GetAppDataChunk(Class_ID(0x528B00F8, 0x2EC43296), 0xA20, 1);
    ASSERT_NE(Chunk, nullptr);
    EXPECT_NE(Chunk->data, static_cast<const void*>(Block)); // the host owns a copy

    tool_write_settings(Context, Bone, 0, Block); // length 0 only removes
    EXPECT_EQ(tool_read_settings(Context, Bone, &Length), nullptr);
    // Kinds have separate chunks, so removing the bone block leaves the animation block in place.
    EXPECT_NE(tool_read_settings(Context, Animation, &Length), nullptr);

    // Clearing removes every kind of the exporter, and nothing of anyone else.
    void* Foreign = MAX_malloc(4);
    Node->AddAppDataChunk(Class_ID(1, 2), 0xA20, 3, 4, Foreign);
    // The bone block was removed above; it is written again so that the clearing has two kinds to
    // remove.
    tool_write_settings(Context, Bone, 3, "xyz");
    tool_clear_settings(Node);
    // The handles stay usable after the clearing: each read looks for the chunk anew and finds
    // none.
    EXPECT_EQ(tool_read_settings(Context, Bone, &Length), nullptr);
    EXPECT_EQ(tool_read_settings(Context, Animation, &Length), nullptr);
    EXPECT_NE(Node->GetAppDataChunk(Class_ID(1, 2), 0xA20, 3), nullptr);
    tool_close_settings(Context, Bone);
    tool_close_settings(Context, Animation);

    settings_handle* File = tool_open_scene_settings(Context, FileSettingsKind);
    tool_write_settings(Context, File, 2, "ok");
    // Settings of the whole scene are stored on the scene's root node, the file kind under sub-id
    // 9.
    EXPECT_NE(S.GetRootNode()->GetAppDataChunk(ExporterClassId, ExporterSuperClassId, 9), nullptr);
    tool_close_settings(Context, File);
}

// ---- Transforms -----------------------------------------------------------------------------

void expect_quaternion_near(const float Actual[4], const Quat& Expected) {
    // A quaternion and its negative describe the same rotation. If the dot product is negative,
    // the expected value is negated, so (0, 0, 0, -1) matches (0, 0, 0, 1) instead of missing by
    // 2.
    float Sign = Actual[0] * Expected.x + Actual[1] * Expected.y + Actual[2] * Expected.z +
                             Actual[3] * Expected.w <
                         0
                     ? -1.0f
                     : 1.0f;
    EXPECT_NEAR(Actual[0], Sign * Expected.x, 1e-5);
    EXPECT_NEAR(Actual[1], Sign * Expected.y, 1e-5);
    EXPECT_NEAR(Actual[2], Sign * Expected.z, 1e-5);
    EXPECT_NEAR(Actual[3], Sign * Expected.w, 1e-5);
}

// Q S (column vectors) reproduces the transpose of the host matrix's upper 3x3.
void expect_reconstructs(const tool_transform_parts& Parts, const Matrix3& Host) {
    // The components are passed on in the order x, y, z, w.
    Quat Q(Parts.Orientation[0], Parts.Orientation[1], Parts.Orientation[2], Parts.Orientation[3]);
    Matrix3 RowRotation;
    Q.MakeMatrix(RowRotation); // row-vector form: the transpose of the column rotation
    for (int I = 0; I < 3; ++I) {
        for (int J = 0; J < 3; ++J) {
            double Sum = 0;
            for (int K = 0; K < 3; ++K) {
                // Element (I, J) of the product. RowRotation is indexed [K][I], which transposes
                // it to the column form, and the comparison below swaps the indices of Host for
                // the same reason.
                Sum += RowRotation[K][I] * Parts.ScaleShear[K][J];
            }
            EXPECT_NEAR(Sum, Host[J][I], 1e-4) << I << "," << J;
        }
    }
    // The split leaves the translation as it is, so it is compared directly, without the rotation
    // or the scale.
    EXPECT_NEAR(Parts.Position[0], Host.GetTrans().x, 1e-5);
    EXPECT_NEAR(Parts.Position[1], Host.GetTrans().y, 1e-5);
    EXPECT_NEAR(Parts.Position[2], Host.GetTrans().z, 1e-5);
}

TEST_F(host_walker_test, TransformsSplitIntoPositionRotationAndScaleShear) {
    struct transform_case {
        Point3 Position;
        Quat Rotation;
        Point3 Scale;
    } Cases[] = {
        {{1, 2, 3}, QFromAngAxis(0.7f, Point3(0, 0, 1)), {1, 1, 1}},
        {{-4, 0, 9}, QFromAngAxis(2.5f, Point3(1, 2, 3).Normalize()), {2.0f, 3.0f, 0.5f}},
        {{0, 0, 0}, QFromAngAxis(-1.2f, Point3(0, 1, 0)), {1.5f, 1.5f, -2.0f}}, // mirror
        {{5, 5, 5}, QFromAngAxis(3.1f, Point3(1, 0, 0)), {-1, 1, 1}},           // mirror in x
    };
    for (const transform_case& Case : Cases) {
        // All four nodes share one name, so below they can be matched to their cases by order
        // alone.
        INode* Node = helper_node(S, "Node");
        Control* Controller = Node->GetTMController();
        Controller->position.SetConstant(Case.Position);
        Controller->rotation.SetConstant(Case.Rotation);
        Controller->scale.SetConstant(Case.Scale);
    }
    build();
    // The node list starts with the node made last, so the index counts down from the end: the
    // first record belongs to case 3, the mirror in x.
    int Index = int(std::size(Cases));
    for (tool_node* Node = first_tool_node(Graph); Node; Node = next_tool_node(Node)) {
        const transform_case& Case = Cases[--Index];
        tool_transform_parts Local, World;
        tool_get_node_transforms(Context, Node, &Local, &World);
        // The controllers hold constants, so the matrix at tick 0 is right for any time.
        Matrix3 Host = static_cast<INode*>(Node->HostObject)->GetNodeTM(0);
        expect_reconstructs(World, Host);
        expect_reconstructs(Local, Host); // children of the scene root: local = world
        bool Mirror = Case.Scale.x * Case.Scale.y * Case.Scale.z < 0;
        // A mirrored matrix can be split in several ways, since a flip of one axis equals a flip
        // of another plus a half turn. For the mirror in x neither rotation nor scale is compared
        // with the input; the product and the sign of the determinant still are.
        if (!Mirror || Case.Scale.z < 0) {
            // A mirror in z alone keeps the rotation: the flip lands in the scale.
            expect_quaternion_near(World.Orientation, Case.Rotation);
            for (int I = 0; I < 3; ++I) {
                EXPECT_NEAR(World.ScaleShear[I][I], Case.Scale[I], 1e-5);
            }
        }
        const float(*M)[3] = World.ScaleShear;
        // A rotation has determinant 1, so a mirror has to show as a negative determinant of the
        // scale part. For the scale (1.5, 1.5, -2) it is -4.5.
        double Determinant = M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
                             M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                             M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
        EXPECT_EQ(Determinant < 0, Mirror);
        float Matrix[4][4];
        tool_get_node_world_matrix(Context, Node, Matrix);
        for (int I = 0; I < 4; ++I) {
            for (int J = 0; J < 3; ++J) {
                // The world matrix keeps the host's row layout: three rows of axes, the
                // translation in row 3, and 0, 0, 0, 1 down the last column.
                EXPECT_FLOAT_EQ(Matrix[I][J], Host[I][J]);
            }
            EXPECT_EQ(Matrix[I][3], I == 3 ? 1.0f : 0.0f);
        }
    }
}

TEST_F(host_walker_test, LocalTransformsAreRelativeToTheGraphParent) {
    INode* Root = helper_node(S, "KovaltRootBone");
    Root->GetTMController()->position.SetConstant(Point3(10, 0, 0));
    INode* Parent = helper_node(S, "Parent");
    Parent->GetTMController()->position.SetConstant(Point3(0, 5, 0));
    Parent->GetTMController()->rotation.SetConstant(QFromAngAxis(0.5f, Point3(0, 0, 1)));
    INode* Child = helper_node(S, "Child", Parent);
    Child->GetTMController()->position.SetConstant(Point3(1, 2, 3));
    build();
    tool_transform_parts Local, World;
    tool_get_node_transforms(Context, node_of(Child), &Local, &World);
    // Child comes back with the values its controller was given, so the offset and the turn of
    // Parent are both taken out again.
    EXPECT_NEAR(Local.Position[0], 1, 1e-5);
    EXPECT_NEAR(Local.Position[1], 2, 1e-5);
    EXPECT_NEAR(Local.Position[2], 3, 1e-5);
    // Parent's host parent is the scene root: its graph parent is the root bone.
    tool_get_node_transforms(Context, node_of(Parent), &Local, &World);
    // Parent is at (0, 5, 0) and the root bone at (10, 0, 0) without rotation, so the local
    // position is (-10, 5, 0). Measured against the host parent it would be (0, 5, 0).
    EXPECT_NEAR(Local.Position[0], -10, 1e-5);
    EXPECT_NEAR(Local.Position[1], 5, 1e-5);
    tool_get_node_transforms(Context, node_of(Root), &Local, &World);
    // The root bone has no graph parent, so its local position is its world position.
    EXPECT_NEAR(Local.Position[0], 10, 1e-5);
}

// ---- Parameters, note tracks, art-tool data -------------------------------------------------

TEST_F(host_walker_test, AnimatableParametersComeFromBlocksAndCustomAttributes) {
    INode* Node = S.CreateNode("Lamp");
    HelperObject* Object = S.Create<HelperObject>();
    Node->SetObjectRef(Object);
    IParamBlock2* Block = Object->AddParamBlock("Main");
    // The types are chosen to cover the possible dimensions: one for a float or an integer, three
    // for TYPE_RGBA and a point, four for TYPE_FRGBA, and zero for a string, which has no number
    // to sample.
    Block->AddParam(1, "Brightness", TYPE_FLOAT);
    Block->AddParam(2, "Tint", TYPE_RGBA);
    Block->AddParam(3, "Glow", TYPE_FRGBA);
    Block->AddParam(4, "Label", TYPE_STRING);
    Block->AddParam(5, "Steps", TYPE_INT);
    // Two keys, 0 at tick 0 and 10 at tick 1600, so the value halfway, at tick 800, must be 5.
    Block->SetKey(1, 0, Point4(0, 0, 0, 0));
    Block->SetKey(1, 1600, Point4(10, 0, 0, 0));
    Block->SetValue(5, 0, 7);
    CustAttrib* Attribute = new CustAttrib("Extra");
    Attribute->AddParamBlock("Extra")->AddParam(9, "Offset", TYPE_POINT3);
    // The attribute sits in a container on the object and not in one of its own blocks; its
    // parameter is the sixth, after the five in the block.
    Object->AllocCustAttribContainer()->AppendCustAttrib(Attribute);
    build();

    ASSERT_EQ(Graph->AnimatedParameterCount, 6);
    tool_node* Record = node_of(Node);
    EXPECT_EQ(Record->Group->AnimatedParameterCount, 6);
    std::vector<std::pair<std::string, int32_t>> Seen;
    // Follows the list of the group. The loop further down follows the list of the graph through
    // Next; each parameter is linked into both.
    for (tool_animated_parameter* P = first_group_animated_parameter(Record->Group); P;
         P = next_group_animated_parameter(P)) {
        Seen.push_back({tool_get_parameter_name(Context, P, Strings), P->Dimension});
        EXPECT_EQ(P->HostNode, Node);
        EXPECT_EQ(P->Group, Record->Group);
    }
    std::vector<std::pair<std::string, int32_t>> Expected{
        {"Brightness", 1}, {"Tint", 3}, {"Glow", 4}, {"Label", 0}, {"Steps", 1}, {"Offset", 3}};
    // Both sides are sorted, so the test fixes which parameters exist but not the order they are
    // found in.
    std::sort(Seen.begin(), Seen.end());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Seen, Expected);

    for (tool_animated_parameter* P = Graph->AnimatedParameters; P; P = P->Next) {
        // Room for four floats, the widest parameter here. The sampler is handed no size, so a
        // buffer must hold at least Dimension values.
        float Values[4] = {-1, -1, -1, -1};
        // Sampling takes no time argument: it reads the current time of the context, which has to
        // be set first.
        Context->CurrentTime = 800;
        tool_sample_parameter(Context, P, Values);
        std::string Name = tool_get_parameter_name(Context, P, Strings);
        if (Name == "Brightness") {
            EXPECT_NEAR(Values[0], 5.0f, 1e-4);
        } else if (Name == "Steps") {
            // An integer parameter is delivered as a float as well.
            EXPECT_EQ(Values[0], 7.0f);
        }
    }
}

TEST_F(host_walker_test, NoteKeysOutsideTheAnimationRangeAreSkipped) {
    S.animRange = Interval(160, 1760);
    INode* Node = helper_node(S, "Actor");
    DefNoteTrack* Notes = new DefNoteTrack;
    // Tick 0 lies before the range, which starts at 160. The last key sits exactly on the end and
    // still counts as inside.
    Notes->keys.Append(new NoteKey(0, "before"));
    Notes->keys.Append(new NoteKey(640, "step"));
    Notes->keys.Append(new NoteKey(1760, "end"));
    Node->AddNoteTrack(Notes);
    // A track of another class has no keys that can be read, but it keeps its place in the
    // numbering of tracks.
    Node->AddNoteTrack(new NoteTrack(NOTETRACK_CLASS_ID, Class_ID(0x1234, 0)));
    build();
    tool_node* Record = node_of(Node);
    tool_animation* Animation = first_tool_animation(Graph);
    ASSERT_EQ(tool_get_note_track_count(Context, Record), 2);
    EXPECT_EQ(tool_get_note_key_count(Context, Record, 1), 0);
    // The count includes the key outside the range. It is tool_get_note_key that skips it, by
    // returning false, so a loop over the keys must check each result.
    ASSERT_EQ(tool_get_note_key_count(Context, Record, 0), 3);
    const char* Text = nullptr;
    float Seconds = -1;
    EXPECT_FALSE(tool_get_note_key(Context, Record, Animation, 0, 0, Strings, &Text, &Seconds));
    ASSERT_TRUE(tool_get_note_key(Context, Record, Animation, 0, 1, Strings, &Text, &Seconds));
    EXPECT_STREQ(Text, "step");
    // Seconds run from the start of the range: 640 - 160 = 480 ticks, or 0.1 s.
    EXPECT_FLOAT_EQ(Seconds, 480.0f / 4800.0f);
    ASSERT_TRUE(tool_get_note_key(Context, Record, Animation, 0, 2, Strings, &Text, &Seconds));
    EXPECT_FLOAT_EQ(Seconds, 1600.0f / 4800.0f);
}

TEST_F(host_walker_test, NodeArtToolDataHoldsParametersUserPropertiesAndCameraValues) {
    INode* Node = S.CreateNode("Cam");
    GenCamera* Camera = S.Create<GenCamera>();
    Camera->fov.SetConstant(1.0f);
    Node->SetObjectRef(Camera);
    IParamBlock2* NodeBlock = Node->AddParamBlock("Node");
    NodeBlock->AddParam(1, "Weight", TYPE_FLOAT);
    NodeBlock->SetValue(1, 0, 2.5f);
    IParamBlock2* ObjectBlock = Camera->AddParamBlock("Object");
    ObjectBlock->AddParam(1, "Mode", TYPE_RADIOBTN_INDEX);
    ObjectBlock->SetValue(1, 0, 3);
    ObjectBlock->AddParam(2, "Names", TYPE_STRING_TAB, 2);
    ObjectBlock->SetValue(2, 0, "left", 0);
    ObjectBlock->SetValue(2, 0, "right", 1);
    // A reference to a node has no counterpart in the exported data: Picked is missing from the
    // names expected below.
    ObjectBlock->AddParam(3, "Picked", TYPE_INODE);
    Node->SetUserPropBuffer("team = red\r\n");
    build();

    kovalt_variant Data{}, Second{};
    ASSERT_TRUE(
        tool_get_node_extended_data(Context, node_of(Node), Arena, Strings, &Data, &Second));
    // The order is fixed: the node's own block, then the block of its object, then the user text.
    EXPECT_EQ(member_names(Data),
              (std::vector<std::string>{"Weight", "Mode", "Names", "UserDefinedProperties"}));
    EXPECT_EQ(member_value<float>(find_member(Data, "Weight")), 2.5f);
    // A radio button is stored as the plain index of the choice, a 32-bit integer.
    EXPECT_EQ(find_member(Data, "Mode").Definition->Type, Int32Member);
    EXPECT_EQ(member_value<int32_t>(find_member(Data, "Mode")), 3);
    member_view Names = find_member(Data, "Names");
    // A parameter with several entries becomes one member that refers to an array, here of two
    // strings.
    EXPECT_EQ(Names.Definition->Type, ReferenceToArrayMember);
    kovalt_array<const char*> Texts = member_value<kovalt_array<const char*>>(Names);
    ASSERT_EQ(Texts.Count, 2);
    EXPECT_STREQ(Texts.Items[1], "right");
    EXPECT_STREQ(member_value<const char*>(find_member(Data, "UserDefinedProperties")),
                 "team = red\r\n");

    // The second variant holds the values of the camera itself, apart from the parameters in the
    // first.
    EXPECT_EQ(member_names(Second),
              (std::vector<std::string>{"Orthographic", "FOV", "Target Distance",
                                        "Near Clip Distance", "Far Clip Distance",
                                        "Near Environment Range", "Far Environment Range"}));
    // The angle is handed on as the host stores it, with no conversion.
    EXPECT_EQ(member_value<float>(find_member(Second, "FOV")), 1.0f);
}

TEST_F(host_walker_test, LightArtToolDataListsTheLightStateInOrder) {
    INode* Node = S.CreateNode("Sun");
    GenLight* Light = S.Create<GenLight>(DIR_LIGHT_CLASS_ID);
    // Three different values, so that a swapped colour channel shows up in the check of component
    // 1.
    Light->color.SetConstant(Point3(1.0f, 0.5f, 0.25f));
    Light->settings.mapSize = 1024;
    Node->SetObjectRef(Light);
    build();
    kovalt_variant Data{}, Second{};
    ASSERT_TRUE(
        tool_get_node_extended_data(Context, node_of(Node), Arena, Strings, &Data, &Second));
    // The whole list is compared in order, so adding, renaming or moving a member means changing
    // it here too. This light has no projector map, hence no "Projected Material".
    std::vector<std::string> Expected{"Use",
                                      "Hotspot",
                                      "Falloff",
                                      "Use Near Attenuation",
                                      "Near Attenuation Start",
                                      "Near Attenuation End",
                                      "Use Far Attenuation",
                                      "Far Attenuation Start",
                                      "Far Attenuation End",
                                      "Target Distance",
                                      "Cone Display",
                                      "Shadow Method",
                                      "Color",
                                      "Intensity",
                                      "Aspect",
                                      "Map Bias",
                                      "Map Size",
                                      "Ray Bias",
                                      "Use Global",
                                      "Shadow",
                                      "Shadow Type",
                                      "Absolute Map Bias",
                                      "Overshoot",
                                      "Projector",
                                      "Type",
                                      "Shape",
                                      "Affect Diffuse",
                                      "Affect Specular",
                                      "Ambient Only",
                                      "Extra",
                                      "Include"};
    EXPECT_EQ(member_names(Second), Expected);
    // The map size is an integer in the light but a float in the exported data, while Type below
    // stays an integer.
    EXPECT_EQ(member_value<float>(find_member(Second, "Map Size")), 1024.0f);
    EXPECT_EQ(member_value<float>(find_member(Second, "Color"), 1), 0.5f);
    EXPECT_EQ(member_value<int32_t>(find_member(Second, "Type")), DIRECT_LGT);
}

TEST_F(host_walker_test, ALightsProjectorMapBecomesAMaterialAndATexture) {
    INode* Node = S.CreateNode("Projector");
    GenLight* Light = S.Create<GenLight>(SPOT_LIGHT_CLASS_ID);
    BitmapTex* Slide = S.Create<BitmapTex>("Slide");
    Slide->SetMapName("slide.png");
    // No mesh in this scene uses the map, so the light is the one way to reach it.
    Light->projMap = Slide;
    Light->settings.projector = TRUE;
    Node->SetObjectRef(Light);
    build();
    ASSERT_EQ(Graph->MaterialCount, 1);
    ASSERT_EQ(Graph->TextureCount, 1);
    tool_material* Material = first_tool_material(Graph);
    // The material record stands for the map itself, since there is no host material around it.
    EXPECT_EQ(Material->HostObject, Slide);
    EXPECT_EQ(tool_get_material_texture(Context, Material), first_tool_texture(Graph));

    kovalt_variant Data{}, Second{};
    ASSERT_TRUE(
        tool_get_node_extended_data(Context, node_of(Node), Arena, Strings, &Data, &Second));
    // A member without a definition means that the name was not found: the reference is left out
    // as long as Converter is null.
    EXPECT_EQ(find_member(Second, "Projected Material").Definition, nullptr); // not converted
    material Converted{};
    // Stands in for the conversion of materials, which has to come before the extended data is
    // read if the reference is to appear. The record keeps a bare pointer, so Converted must
    // outlive the query.
    Material->Converter = &Converted;
    ASSERT_TRUE(
        tool_get_node_extended_data(Context, node_of(Node), Arena, Strings, &Data, &Second));
    member_view Reference = find_member(Second, "Projected Material");
    ASSERT_NE(Reference.Definition, nullptr);
    EXPECT_EQ(Reference.Definition->Type, ReferenceMember);
    // The member holds the address of the converted material, not a copy of it.
    EXPECT_EQ(member_value<void*>(Reference), &Converted);
    EXPECT_EQ(member_value<int32_t>(find_member(Second, "Projector")), 1);
}

} // namespace
