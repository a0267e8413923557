// The skin accessor over the three skinning modifiers, and the skin queries of the tool
// interface.

#include "kovalt_max7/export/max/zovedu_physique_interface.h"
#include "tests/kovalt_max7/export/host_scene_support.h"

using namespace kovalt;
using namespace kovalt_test;

namespace {

// Checks that one accessor gives bone and weight answers for a mesh whichever of three skinning
// modifiers it carries. SetUp makes two bones and a mesh whose object is wrapped in a derived
// object; skin, physique and command each put one modifier on that wrapper, so a test picks its
// source by the helper it calls. The accessor is opened on the node, read_all turns its answers
// into pairs that can be compared, and it is closed at the end. The helpers work through Body and
// Derived, so a test that needs another node must repoint both first.
class host_skin_test : public host_scene_test {
protected:
    void SetUp() override {
        host_scene_test::SetUp();
        BoneA = helper_node(S, "A");
        BoneB = helper_node(S, "B", BoneA);
        Body = mesh_node(S, "Body");
        Derived = S.Create<DerivedObject>(Body->GetObjectRef());
        Body->SetObjectRef(Derived);
    }

    // Every (bone, weight) pair of every vertex, as the accessor reports them.
    static std::vector<std::vector<std::pair<INode*, float>>> read_all(host_skin_accessor* Skin) {
        std::vector<std::vector<std::pair<INode*, float>>> Points;
        for (int32_t V = 0; V < Skin->point_count(); ++V) {
            Points.emplace_back();
            for (int32_t K = 0; K < Skin->weight_count(V); ++K) {
                // Bone indices are resolved to nodes, so expectations name bones rather than
                // positions. Pairs are not merged: a vertex with the same bone twice gives two
                // entries.
                Points.back().push_back(
                    {Skin->bone_node(Skin->bone_index(V, K)), Skin->weight(V, K)});
            }
        }
        return Points;
    }

    // The stored weights do not depend on Offered, so the reading through the interface and the
    // reading of the tables can be held to the same expected values.
    SkinModifier* skin(bool Offered) {
        SkinModifier* Skin = S.Create<SkinModifier>();
        Skin->AddBone(BoneA, Matrix3());
        Skin->AddBone(BoneB, Matrix3());
        Skin->interfaceOffered = Offered;
        SkinPointData* Data = new SkinPointData;
        Data->node = Body;
        // Vertex 0 is rigid, vertex 1 blends both bones, and vertex 2 stores -1 and 7, one index
        // below and one above the valid range 0 to 1.
        Data->points = {{{0, 1.0f}}, {{0, 0.25f}, {1, 0.75f}}, {{-1, 0.5f}, {7, 0.5f}}};
        Skin->AttachPointData(Data);
        Derived->AddModifier(Skin, Data);
        return Skin;
    }

    PhysiqueModifier* physique() {
        PhysiqueModifier* Physique = S.Create<PhysiqueModifier>();
        Physique->bones = {BoneA, BoneB};
        PhysiquePointData* Data = new PhysiquePointData;
        Data->node = Body;
        // A real scene node left out of the bone list, so vertex 2 names a bone that has no index.
        INode* Stranger = helper_node(S, "NotABone");
        Data->points = {{{BoneB, 1.0f}}, {{BoneA, 0.4f}, {BoneB, 0.6f}}, {{Stranger, 1.0f}}};
        Physique->AttachPointData(Data);
        Derived->AddModifier(Physique, Data);
        return Physique;
    }

    CommandSkinModifier* command() {
        CommandSkinModifier* Command = S.Create<CommandSkinModifier>();
        Command->bones = {BoneA, BoneB};
        // The count comes before the weights and limits the points to 0 to 2. Bone 1 of point 0
        // and bone 0 of point 2 are never set and are expected to read as 0.
        Command->SetPointCount(3);
        Command->SetWeight(0, 0, 1.0f);
        Command->SetWeight(1, 0, 0.3f);
        Command->SetWeight(1, 1, 0.7f);
        Command->SetWeight(2, 1, 1.0f);
        Derived->AddModifier(Command);
        return Command;
    }

    // First in each helper's bone list, hence bone 0, the one that unusable indices fall back to.
    INode* BoneA = nullptr;
    INode* BoneB = nullptr;
    INode* Body = nullptr;
    DerivedObject* Derived = nullptr;
};

using weights = std::vector<std::vector<std::pair<INode*, float>>>;

TEST_F(host_skin_test, SkinInterfaceReadsWeightsAndOutOfRangeBonesReadAsTheFirst) {
    skin(true);
    host_skin_accessor* Skin = open_host_skin(Body);
    ASSERT_NE(Skin, nullptr);
    EXPECT_EQ(Skin->bone_count(), 2);
    EXPECT_EQ(Skin->bone_node(1), BoneB);
    // Asking for node 2 directly gives null; the fallback to bone 0 applies to indices stored with
    // a weight, as vertex 2 shows below.
    EXPECT_EQ(Skin->bone_node(2), nullptr);
    EXPECT_EQ(read_all(Skin), (weights{{{BoneA, 1.0f}},
                                       {{BoneA, 0.25f}, {BoneB, 0.75f}},
                                       {{BoneA, 0.5f}, {BoneA, 0.5f}}}));
    EXPECT_EQ(Skin->bone_index(2, 0), 0); // stored -1
    EXPECT_EQ(Skin->weight_count(99), 0);
    close_host_skin(Skin);
}

TEST_F(host_skin_test, SkinWithoutItsInterfaceReadsItsOwnTables) {
    skin(false);
    host_skin_accessor* Skin = open_host_skin(Body);
    ASSERT_NE(Skin, nullptr);
    EXPECT_EQ(read_all(Skin), (weights{{{BoneA, 1.0f}},
                                       {{BoneA, 0.25f}, {BoneB, 0.75f}},
                                       {{BoneA, 0.5f}, {BoneA, 0.5f}}}));
    // Vertex 1 has two pairs, so slot 5 is past its end and reads as zero.
    EXPECT_EQ(Skin->weight(1, 5), 0.0f);
    close_host_skin(Skin);
}

TEST_F(host_skin_test, PhysiqueReportsRigidVerticesAsOnePairOfWeightOne) {
    PhysiqueModifier* Physique = physique();
    host_skin_accessor* Skin = open_host_skin(Body);
    ASSERT_NE(Skin, nullptr);
    EXPECT_EQ(Skin->bone_count(), 2);
    EXPECT_EQ(Skin->point_count(), 3);
    // A node outside the bone list maps to bone 0.
    EXPECT_EQ(read_all(Skin),
              (weights{{{BoneB, 1.0f}}, {{BoneA, 0.4f}, {BoneB, 0.6f}}, {{BoneA, 1.0f}}}));
    // The open accessor holds on to interfaces of the modifier, and closing it must give back each
    // one: the count has to return to 0.
    EXPECT_GT(Physique->OutstandingInterfaces(), 0);
    close_host_skin(Skin);
    EXPECT_EQ(Physique->OutstandingInterfaces(), 0);
}

TEST_F(host_skin_test, CommandProtocolGivesEveryVertexAWeightForEveryBone) {
    command();
    host_skin_accessor* Skin = open_host_skin(Body);
    ASSERT_NE(Skin, nullptr);
    EXPECT_EQ(read_all(Skin), (weights{{{BoneA, 1.0f}, {BoneB, 0.0f}},
                                       {{BoneA, 0.3f}, {BoneB, 0.7f}},
                                       {{BoneA, 0.0f}, {BoneB, 1.0f}}}));
    EXPECT_EQ(Skin->weight(3, 0), 0.0f); // past the last point
    close_host_skin(Skin);
}

TEST_F(host_skin_test, ConflictingModifiersGiveNoAccessor) {
    struct combination {
        // Opens is false in all rows: two or three skinning modifiers are ambiguous, and none
        // leaves nothing to read.
        bool Skin, Physique, Command;
        bool Opens;
    } Combinations[] = {
        {true, true, false, false}, {true, false, true, false},   {false, true, true, false},
        {true, true, true, false},  {false, false, false, false},
    };
    for (const combination& C : Combinations) {
        INode* Node = mesh_node(S, "Node");
        // Each row gets a fresh node, and the members are repointed so that the helpers do not
        // stack modifiers on the node of the row before.
        Derived = S.Create<DerivedObject>(Node->GetObjectRef());
        Node->SetObjectRef(Derived);
        Body = Node;
        if (C.Skin) {
            skin(true);
        }
        if (C.Physique) {
            physique();
        }
        if (C.Command) {
            command();
        }
        host_skin_accessor* Skin = open_host_skin(Node);
        EXPECT_EQ(Skin != nullptr, C.Opens) << C.Skin << C.Physique << C.Command;
        // With no accessor opened this passes null, which close_host_skin has to accept.
        close_host_skin(Skin);
    }
}

TEST_F(host_skin_test, MissingContextOrDataGivesNoAccessor) {
    SkinModifier* Skin = S.Create<SkinModifier>();
    Skin->AddBone(BoneA, Matrix3());
    Derived->AddModifier(Skin); // no data for this node
    EXPECT_EQ(open_host_skin(Body), nullptr);
    // The second attempt takes the path that reads the tables, which must also give up when the
    // node has no data.
    Skin->interfaceOffered = false;
    EXPECT_EQ(open_host_skin(Body), nullptr);
    // A modifier on a plain object is not looked at.
    INode* Plain = mesh_node(S, "Plain");
    EXPECT_EQ(open_host_skin(Plain), nullptr);
}

TEST_F(host_skin_test, ToolSkinMapsBonesToNodeRecordsAndRefusesAnEmptySkin) {
    skin(true);
    INode* Empty = mesh_node(S, "Empty");
    // Three vertices, but no bones and no weights.
    add_skin(S, Empty, {}, {{}, {}, {}});
    // Mesh and node records exist only after the build, so both skins have to be in place before
    // it.
    build();
    tool_skin* Skin = tool_open_skin(Context, mesh_of(Body));
    ASSERT_NE(Skin, nullptr);
    EXPECT_EQ(tool_get_skin_bone_count(Context, Skin), 2);
    EXPECT_EQ(tool_get_skin_bone_node(Context, Skin, 0), node_of(BoneA));
    EXPECT_EQ(tool_get_skin_bone_node(Context, Skin, 1), node_of(BoneB));
    ASSERT_EQ(tool_get_skin_weight_count(Context, Skin, 1), 2);
    int32_t Bone = -1;
    float Weight = 0;
    tool_get_skin_weight(Context, Skin, 1, 1, &Bone, &Weight);
    // Vertex 1 stores (0, 0.25) and (1, 0.75); slot 1 is the second pair, and the bone comes back
    // as an index, not as a node.
    EXPECT_EQ(Bone, 1);
    EXPECT_EQ(Weight, 0.75f);
    tool_close_skin(Context, Skin);
    EXPECT_EQ(tool_open_skin(Context, mesh_of(Empty)), nullptr);
    // An empty skin does not make its node's group a skin group: mesh and node stay together.
    ASSERT_NE(node_of(Empty), nullptr);
    EXPECT_EQ(mesh_of(Empty)->Group, node_of(Empty)->Group);
}

} // namespace
