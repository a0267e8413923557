// The tool node graph: records, lists, the group ring, merging, lone-group removal.

#include "kovalt_max7/export/kovalt_tool_node_graph.h"

#include "tests/kovalt_max7/rt/rt_test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kovalt;

namespace {

// Builds a graph of scene records and checks how they are linked, grouped and removed. A node,
// mesh or animated parameter starts alone in a new group, and merging moves the losing group's
// records into the winner and drops the loser from the ring. Nodes and meshes sit on two lists at
// once, the graph's own and their group's, so a merge or removal must keep both lists, the back
// links and the counts in step; expect_consistent checks this after the changes. The fixture
// creates the graph after the base SetUp and frees it before the base TearDown, so its memory
// lives wholly between the two.
class tool_node_graph_test : public kovalt_test::leak_checked_test {
protected:
    void SetUp() override {
        leak_checked_test::SetUp();
        Graph = create_tool_node_graph();
        ASSERT_NE(Graph, nullptr);
    }
    void TearDown() override {
        free_tool_node_graph(Graph);
        leak_checked_test::TearDown();
    }

    // The ring is circular, so next_tool_group takes the graph as well in order to recognise the
    // end and return null. The result is a snapshot; a later merge or removal can leave stale
    // pointers in it.
    std::vector<tool_group*> groups() {
        std::vector<tool_group*> Result;
        for (tool_group* G = first_tool_group(Graph); G; G = next_tool_group(Graph, G)) {
            Result.push_back(G);
        }
        return Result;
    }

    // Every record is on its group's list with the right back link, and the counts add up.
    void expect_consistent() {
        int32_t Meshes = 0, Nodes = 0, Parameters = 0, Groups = 0;
        for (tool_group* G : groups()) {
            ++Groups;
            int32_t Count = 0;
            // Count goes up in the loop's step, so after the loop it equals the number of records
            // visited; it is then compared with the group's stored count and added to the
            // graph-wide sum.
            for (tool_mesh* M = first_group_mesh(G); M; M = next_group_mesh(M), ++Count) {
                EXPECT_EQ(M->Group, G);
            }
            EXPECT_EQ(Count, G->MeshCount);
            Meshes += Count;
            Count = 0;
            for (tool_node* N = first_group_node(G); N; N = next_group_node(N), ++Count) {
                EXPECT_EQ(N->Group, G);
            }
            EXPECT_EQ(Count, G->NodeCount);
            Nodes += Count;
            Count = 0;
            for (tool_animated_parameter* P = first_group_animated_parameter(G); P;
                 P = next_group_animated_parameter(P), ++Count) {
                EXPECT_EQ(P->Group, G);
            }
            EXPECT_EQ(Count, G->AnimatedParameterCount);
            Parameters += Count;
            // For the last group, Next is the ring head inside the graph, so this also checks the
            // link that closes the ring.
            EXPECT_EQ(G->Next->Previous, G);
        }
        EXPECT_EQ(Groups, Graph->GroupCount);
        EXPECT_EQ(Meshes, Graph->MeshCount);
        EXPECT_EQ(Nodes, Graph->NodeCount);
        EXPECT_EQ(Parameters, Graph->AnimatedParameterCount);
        // The graph-wide lists are walked separately from the group lists. A record unlinked from
        // one but left on the other makes the two totals disagree.
        int32_t Global = 0;
        for (tool_node* N = first_tool_node(Graph); N; N = next_tool_node(N)) {
            ++Global;
        }
        EXPECT_EQ(Global, Graph->NodeCount);
        Global = 0;
        for (tool_mesh* M = first_tool_mesh(Graph); M; M = next_tool_mesh(M)) {
            ++Global;
        }
        EXPECT_EQ(Global, Graph->MeshCount);
    }

    tool_node_graph* Graph = nullptr;
};

TEST_F(tool_node_graph_test, EmptyGraphHasNoGroupsAndEmptyLists) {
    EXPECT_EQ(first_tool_group(Graph), nullptr);
    EXPECT_EQ(Graph->GroupCount, 0);
    // The head points to itself when the ring is empty, so inserting or unlinking a group needs no
    // null check.
    EXPECT_EQ(Graph->GroupRing.Next, &Graph->GroupRing);
    EXPECT_EQ(Graph->GroupRing.Previous, &Graph->GroupRing);
    EXPECT_EQ(first_tool_node(Graph), nullptr);
    EXPECT_EQ(first_tool_mesh(Graph), nullptr);
    EXPECT_EQ(first_tool_material(Graph), nullptr);
    EXPECT_EQ(first_tool_texture(Graph), nullptr);
    EXPECT_EQ(first_tool_animation(Graph), nullptr);
}

TEST_F(tool_node_graph_test, RecordsStartInTheirOwnGroupsAndListsRunNewestFirst) {
    tool_node* N1 = add_tool_node(Graph);
    tool_mesh* M1 = add_tool_mesh(Graph);
    tool_node* N2 = add_tool_node(Graph);
    tool_animated_parameter* P1 = add_tool_animated_parameter(Graph);
    ASSERT_TRUE(N1 && M1 && N2 && P1);

    // Zeroed memory alone would not give -1 here or in Converter below, so creation has to set
    // these fields explicitly.
    EXPECT_EQ(N1->BoneIndex, -1);
    EXPECT_EQ(N1->ProducedBone, nullptr);
    EXPECT_EQ(N1->Settings, nullptr);
    EXPECT_EQ(P1->Converter, -1);
    EXPECT_EQ(P1->Dimension, 0);
    EXPECT_EQ(first_tool_node(Graph), N2);
    EXPECT_EQ(next_tool_node(N2), N1);
    EXPECT_EQ(next_tool_node(N1), nullptr);

    std::vector<tool_group*> Ring = groups();
    // Four records give four groups, since nothing has been merged yet.
    ASSERT_EQ(Ring.size(), 4u);
    EXPECT_EQ(Ring[0], P1->Group); // newest first
    EXPECT_EQ(Ring[1], N2->Group);
    EXPECT_EQ(Ring[2], M1->Group);
    EXPECT_EQ(Ring[3], N1->Group);
    expect_consistent();

    tool_material* Material = add_tool_material(Graph);
    tool_animation* Animation = add_tool_animation(Graph);
    ASSERT_TRUE(Material && Animation);
    EXPECT_EQ(Material->TwoSided, 0);
    EXPECT_EQ(Graph->MaterialCount, 1);
    EXPECT_EQ(Graph->AnimationCount, 1);
}

TEST_F(tool_node_graph_test, MergingAGroupWithItselfChangesNothing) {
    tool_node* N = add_tool_node(Graph);
    // With one group passed as both winner and loser, a merge that went ahead would drop the group
    // its own records still point to.
    merge_tool_groups(Graph, N->Group, N->Group);
    EXPECT_EQ(Graph->GroupCount, 1);
    EXPECT_EQ(N->Group->NodeCount, 1);
    expect_consistent();
}

TEST_F(tool_node_graph_test, MergeOfEqualGroupsKeepsTheFirstAndPrependsMovedRecordsReversed) {
    // Two groups of two nodes each; lists run newest first.
    tool_node* A1 = add_tool_node(Graph);
    tool_node* A2 = add_tool_node(Graph);
    // One node against one node is a tie, which the first argument wins. A2 moves to the front of
    // A1's group, giving A2, A1.
    merge_tool_groups(Graph, A1->Group, A2->Group);
    // The group is read back from a record after the merge, because either of the two groups
    // passed in could have been the one to go.
    tool_group* A = A1->Group;
    tool_node* B1 = add_tool_node(Graph);
    tool_node* B2 = add_tool_node(Graph);
    merge_tool_groups(Graph, B1->Group, B2->Group);
    tool_group* B = B1->Group;
    // B's list is newest first: B2 then B1.
    ASSERT_EQ(first_group_node(B), B2);
    ASSERT_EQ(A->NodeCount, 2);
    ASSERT_EQ(B->NodeCount, 2);

    // Another tie, two nodes each, so A stays. B2 is taken first and put at the front, then B1
    // goes in front of it, which turns their order round.
    merge_tool_groups(Graph, A, B);
    EXPECT_EQ(A1->Group, A);
    EXPECT_EQ(B1->Group, A);
    EXPECT_EQ(Graph->GroupCount, 1);
    EXPECT_EQ(A->NodeCount, 4);
    std::vector<tool_node*> Order;
    for (tool_node* N = first_group_node(A); N; N = next_group_node(N)) {
        Order.push_back(N);
    }
    // B2, B1 in the loser become B1, B2 at the front of the winner.
    EXPECT_EQ(Order, (std::vector<tool_node*>{B1, B2, A2, A1}));
    expect_consistent();
}

TEST_F(tool_node_graph_test, TheLargerGroupWinsAndMeshesCountButParametersDoNot) {
    tool_node* Small = add_tool_node(Graph);
    for (int I = 0; I < 3; ++I) { // three parameters do not make the group larger
        tool_animated_parameter* P = add_tool_animated_parameter(Graph);
        // The parameter's group has no node or mesh, so it counts as size 0 against 1 and Small's
        // group wins all three merges.
        merge_tool_groups(Graph, Small->Group, P->Group);
    }
    tool_group* SmallGroup = Small->Group;
    ASSERT_EQ(SmallGroup->AnimatedParameterCount, 3);
    tool_node* Big = add_tool_node(Graph);
    tool_mesh* Mesh = add_tool_mesh(Graph);
    merge_tool_groups(Graph, Big->Group, Mesh->Group);
    tool_group* BigGroup = Big->Group;

    // Size is nodes plus meshes: 1 for SmallGroup, despite its three parameters, against 2 for
    // BigGroup. The second argument therefore wins, and SmallGroup must not be used after this
    // call.
    merge_tool_groups(Graph, SmallGroup, BigGroup);
    EXPECT_EQ(Small->Group, BigGroup);
    EXPECT_EQ(BigGroup->NodeCount, 2);
    EXPECT_EQ(BigGroup->MeshCount, 1);
    // Parameters don't decide the winner but still move with the loser.
    EXPECT_EQ(BigGroup->AnimatedParameterCount, 3);
    EXPECT_EQ(Graph->GroupCount, 1);
    expect_consistent();
}

TEST_F(tool_node_graph_test, RemovingALoneGroupFreesItsNodeAndParameters) {
    tool_node* Keep = add_tool_node(Graph);
    // Created between Keep and Newer so that its removal has to unlink from the middle of the node
    // list, not just move the head.
    tool_node* Lone = add_tool_node(Graph);
    tool_node* Newer = add_tool_node(Graph);
    for (int I = 0; I < 2; ++I) {
        tool_animated_parameter* P = add_tool_animated_parameter(Graph);
        merge_tool_groups(Graph, Lone->Group, P->Group);
    }
    tool_animated_parameter* Other = add_tool_animated_parameter(Graph);
    merge_tool_groups(Graph, Keep->Group, Other->Group);
    // Six records started six groups, and three merges leave those of Keep, Lone and Newer.
    ASSERT_EQ(Graph->GroupCount, 3);

    // Lone and its two parameters are freed with the group, so their pointers are dead from here
    // on.
    remove_lone_tool_group(Graph, Lone->Group);
    EXPECT_EQ(Graph->GroupCount, 2);
    EXPECT_EQ(Graph->NodeCount, 2);
    EXPECT_EQ(Graph->AnimatedParameterCount, 1);
    EXPECT_EQ(first_tool_node(Graph), Newer);
    EXPECT_EQ(next_tool_node(Newer), Keep);
    EXPECT_EQ(Graph->AnimatedParameters, Other);
    // The parameter list ran Other, then Lone's two. Both go, so Other is left as head and tail.
    EXPECT_EQ(Other->Next, nullptr);
    expect_consistent();
}

TEST_F(tool_node_graph_test, TexturesAreFoundByNameIgnoringCaseAndKeepPrivateCopies) {
    char Name[] = "Maps/Brick_Wall.TGA";
    tool_texture* Brick = add_tool_texture(Graph, Name);
    // A texture without a file name is allowed. Being the newest it comes first on the list, so
    // the name searches below have to step over its null name to reach Brick.
    tool_texture* Procedural = add_tool_texture(Graph, nullptr);
    ASSERT_TRUE(Brick && Procedural);
    Name[0] = 'X'; // the record holds its own copy
    EXPECT_STREQ(Brick->FileName, "Maps/Brick_Wall.TGA");
    EXPECT_EQ(Procedural->FileName, nullptr);
    EXPECT_EQ(find_tool_texture_by_name(Graph, "maps/brick_wall.tga"), Brick);
    EXPECT_EQ(find_tool_texture_by_name(Graph, "MAPS/BRICK_WALL.TGA"), Brick);
    // One character short of the full name: a prefix is not a match.
    EXPECT_EQ(find_tool_texture_by_name(Graph, "maps/brick_wall.tg"), nullptr);
    EXPECT_EQ(Graph->TextureCount, 2);
    EXPECT_EQ(first_tool_texture(Graph), Procedural);
}

// A plain TEST, since no graph is needed. Callers can free a graph that was never created without
// checking first.
TEST(tool_node_graph, FreeingNullIsIgnored) {
    free_tool_node_graph(nullptr);
}

} // namespace
