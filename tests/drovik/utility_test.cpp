/*
 * Drives the utility panel without a window and checks what it shows and what it writes to the
 * nodes. A test makes nodes with user properties, selects them through the host interface and
 * tells the panel, which reads their tags into its checks, texts and pages. Clicks and typed
 * characters then go the other way, from the panel into the properties of the selected nodes. The
 * fixture keeps the panel open between BeginEditParams and EndEditParams for the whole test. The
 * last test leaves the panel out and calls the tag getters directly.
 */
#include "drovik/Drov_Exceptions.h"
#include "drovik/Drov_Tags.h"
#include "drovik/DrovikUtility.h"

#include "test_scene.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace drovik_test;

class PanelTest : public ::testing::Test {
protected:
    // The members are already built when this body runs, although they are declared further down,
    // so the panel can be given the interface and util. The destructor body likewise runs before
    // any member is destroyed, so EndEditParams still sees a live scene.
    PanelTest() { panel.BeginEditParams(&ip(), &util); }
    ~PanelTest() override { panel.EndEditParams(&ip(), &util); }

    Interface& ip() { return scene.GetInterface(); }
    // The 0 adds each node to the selection instead of replacing it, which is why the selection is
    // cleared first. The panel is told once, after the last node, so it does not see a half-made
    // selection. An empty list means nothing is selected.
    void Select(std::initializer_list<INode*> nodes) {
        ip().ClearNodeSelection();
        for (INode* node : nodes)
            ip().SelectNode(node, 0);
        panel.SelectionSetChanged(&ip(), &util);
    }
    // Gives the raw property text, so comparisons also catch a changed order, spacing or an added
    // line.
    static std::string Props(INode* node) {
        MSTR text;
        node->GetUserPropBuffer(text);
        return text.str();
    }

    struct Util : IUtil {
        void CloseUtility() override { ++closed; }
        int closed = 0;
    } util;
    Scene scene;
    DrovikUtility panel;
};

TEST_F(PanelTest, OpensWithThreePagesAndTheVersion) {
    EXPECT_TRUE(panel.IsShown(DrovikUtility::kInfo));
    EXPECT_TRUE(panel.IsShown(DrovikUtility::kTypes));
    EXPECT_TRUE(panel.IsShown(DrovikUtility::kFlags));
    EXPECT_FALSE(panel.IsShown(DrovikUtility::kSkeleton));
    // rfind with position 0 can match only at the start, so this is a prefix test: the text after
    // the version and its space is left open.
    EXPECT_EQ(panel.versionText.rfind("1.12.109 ", 0), 0u);
    EXPECT_EQ(panel.selectionText, "None");
    EXPECT_EQ(ip().RollupPages().size(), 3u);
}

TEST_F(PanelTest, OneNodeShowsItsTypeAndPages) {
    INode* hair = AddPointNode(scene, "hair", "Type = Hair\nflag = 2", Point3());
    INode* helm = AddPointNode(scene, "helm", "type = helm\nflag = 4", Point3());
    INode* ground = AddMeshNode(scene, "ground", Quad(), "type = surface\ntrans = 1");
    // Selecting alone rewrites the node: "Type = Hair" becomes "type = hair" with no click.
    Select({hair});
    EXPECT_EQ(panel.selectionText, "hair");
    EXPECT_EQ(panel.GetCheck(1034), kDrovChecked);
    EXPECT_TRUE(panel.IsShown(DrovikUtility::kHair));
    EXPECT_EQ(panel.GetCheck(1058), kDrovChecked);   // Ponytail
    EXPECT_EQ(Props(hair), "type = hair\nflag = 2"); // lower-cased
    EXPECT_EQ(panel.GetCheck(1049), kDrovChecked);   // No Transparancy

    Select({helm});
    EXPECT_FALSE(panel.IsShown(DrovikUtility::kHair));
    EXPECT_TRUE(panel.IsShown(DrovikUtility::kHelm));
    EXPECT_EQ(panel.GetCheck(1067), kDrovChecked);

    Select({ground}); // "surface" has no button
    for (int button = 1015; button <= 1035; ++button)
        EXPECT_EQ(panel.GetCheck(button), kDrovUnchecked) << button;
    // The ground carries trans = 1, so 1001 is checked and 1049 is not. The hair node above has no
    // trans key and shows 1049 checked.
    EXPECT_EQ(panel.GetCheck(1001), kDrovChecked);
    EXPECT_EQ(panel.GetCheck(1049), kDrovUnchecked);
}

TEST_F(PanelTest, SeveralTypesShowIndeterminate) {
    INode* skin = AddMeshNode(scene, "a", Quad(), "type = skin\nskelfile = hero");
    INode* rigid = AddMeshNode(scene, "b", Quad(), "type = rigid\nhead = 1");
    Select({skin, rigid});
    EXPECT_EQ(panel.selectionText, "Multiple");
    // Each of the two types is held by one of the two nodes, so both buttons are indeterminate;
    // 1033 is held by neither and stays unchecked.
    EXPECT_EQ(panel.GetCheck(1030), kDrovIndeterminate);
    EXPECT_EQ(panel.GetCheck(1031), kDrovIndeterminate);
    EXPECT_EQ(panel.GetCheck(1033), kDrovUnchecked);
    EXPECT_TRUE(panel.IsShown(DrovikUtility::kSkeleton));
    EXPECT_EQ(panel.GetCheck(1011), kDrovChecked); // head is the OR over the nodes
    // No type is checked, so a flag click writes nothing.
    panel.Click(1061);
    EXPECT_EQ(Props(rigid), "type = rigid\nhead = 1");
}

TEST_F(PanelTest, FlagClickWritesOnlyTheTouchedFlagToEveryNode) {
    INode* a = AddMeshNode(scene, "a", Quad(), "type = rigid");
    INode* b = AddMeshNode(scene, "b", Quad(), "type = rigid\nnocast = 1");
    INode* c = AddMeshNode(scene, "c", Quad(), "type = rigid");
    // Only b has nocast, so the nodes disagree on a flag that is not clicked. Writing the panel's
    // whole state back would give a and c a nocast key or change the one on b.
    Select({a, b, c});
    panel.Click(1061); // Environment Map
    for (INode* node : {a, b, c}) {
        EXPECT_TRUE(GetRHUNEnvironmentMapped(node)) << node->GetName();
        for (const char* untouched : {"trans", "alphablend", "addblend", "head", "nolight"})
            EXPECT_FALSE(Drov_UserPropExists(node, untouched)) << untouched;
        EXPECT_EQ(GetRHUNType(node), "rigid");
    }
    EXPECT_TRUE(GetRHUNNoCastShadow(b));
    EXPECT_FALSE(Drov_UserPropExists(a, "nocast"));
}

TEST_F(PanelTest, TypeChangeWritesRhuntypeWhenTheNodeHasIt) {
    INode* node = AddMeshNode(scene, "n", Quad(), "type = rigid\nrhuntype = skin");
    Select({node});
    EXPECT_EQ(panel.GetCheck(1031), kDrovChecked); // "type" wins
    panel.Click(1032);                             // Attachments (hook)
    std::string rhuntype;
    ASSERT_TRUE(Drov_GetUserProp(node, "rhuntype", rhuntype));
    EXPECT_EQ(rhuntype, "hook");
    EXPECT_EQ(GetRHUNType(node), "rigid"); // which the exporter then ignores
}

TEST_F(PanelTest, SkinTypeTakesASkeletonTyped) {
    INode* node = AddMeshNode(scene, "body", Quad(), "");
    Select({node});
    panel.Click(1030);
    EXPECT_TRUE(panel.IsShown(DrovikUtility::kSkeleton));
    EXPECT_EQ(GetRHUNType(node), "skin");
    // While the skeleton field has the focus the host's accelerators are off, so typed letters do
    // not act as shortcuts. They must come back when the focus leaves.
    panel.SkeletonFocus(true);
    EXPECT_FALSE(ip().AcceleratorsEnabled());
    // The backspace removes the X, so the five typed letters end as "hero".
    for (char c : std::string("heroX\b"))
        panel.SkeletonCharacter(c);
    panel.SkeletonFocus(false);
    EXPECT_TRUE(ip().AcceleratorsEnabled());
    EXPECT_EQ(GetRHUNSkel(node), "hero");
    panel.Click(1);
    EXPECT_EQ(util.closed, 1);
}

TEST_F(PanelTest, ChunkItemsBecomeTheChunksText) {
    INode* node = AddMeshNode(scene, "piece", Quad(), "type = rigid");
    Select({node});
    panel.Click(1031);
    // The chunk page belongs to the chunk types, whose buttons the types page lacks; a view
    // would show them through a chunk node. Check a chunk type through the panel state.
    panel.SetCheck(1031, kDrovUnchecked);
    panel.SetCheck(1017, kDrovChecked);
    // The index is the chunk number: entries 1 and 5 give "1, 5, ". The panel's text keeps its
    // trailing space, while the property reads back without it.
    panel.chunkSelected[1] = panel.chunkSelected[5] = true;
    panel.ChunkSelectionChanged();
    EXPECT_EQ(panel.chunkText, "1, 5, ");
    std::string chunks;
    ASSERT_TRUE(Drov_GetUserProp(node, "chunks", chunks));
    EXPECT_EQ(chunks, "1, 5,");
}

TEST_F(PanelTest, HelmSettingIsWrittenAsFlag) {
    INode* node = AddPointNode(scene, "helm", "type = helm", Point3());
    Select({node});
    panel.Click(1054); // Partial (Skullcap)
    EXPECT_EQ(GetHairHelmFlags(node), 2);
    Select({});
    EXPECT_EQ(panel.selectionText, "None");
    EXPECT_FALSE(panel.IsShown(DrovikUtility::kHelm));
    EXPECT_EQ(panel.selection.GetCount(), 0);
}

TEST(Tags, GettersReadTheirKeysAndRefuseANullNode) {
    Scene scene;
    // Two keys name a skeleton and skel wins, though skelfile comes first. Any nonzero number
    // counts as set, so trans = 2 is true and alphablend = 0 is false, the same answer as for the
    // missing head key.
    INode* node = AddMeshNode(scene, "n", Quad(),
                              "skelfile = a\nskel = b\ntrans = 2\nalphablend = 0\nflag = 4");
    EXPECT_EQ(GetRHUNSkel(node), "b");
    EXPECT_TRUE(GetRHUNTrans(node));
    EXPECT_FALSE(GetRHUNAlpha(node));
    EXPECT_FALSE(GetRHUNHead(node));
    EXPECT_EQ(GetHairHelmFlags(node), 4);
    EXPECT_EQ(GetRHUNType(node), "");
    struct Case {
        std::function<void()> call;
        const char* message;
        int line;
    };
    const Case cases[] = {
        {[] { GetRHUNType(nullptr); }, "Bad node for RHUNType", 135},
        {[] { GetRHUNAdditive(nullptr); }, "BadNode for RHUNAdditive", 184},
        {[] { GetRHUNProjectedTexture(nullptr); }, "Bad node for RHUNProjectedTexture", 269},
        {[] { GetHairHelmFlags(nullptr); }, "Bad node for Hair or Helm Flag", 303},
    };
    // ADD_FAILURE is reached only when a getter returns without throwing. Message and line are
    // compared exactly, including the differing spellings "BadNode" and "Bad node".
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const DrovikException& e) {
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(e.Source(), "Drovik");
            EXPECT_EQ(e.Line(), c.line);
        }
    }
}

} // namespace
