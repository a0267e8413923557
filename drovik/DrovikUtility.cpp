/*
 * Keeps check states, texts and change marks in step with the export properties of the host's
 * selected nodes. Refresh reads the nodes into that state; the page events alter it and call
 * Apply, which writes the marked parts to the nodes in selection, after which Tell informs the
 * view. Control ids index one shared map of check states, and the tables below tie those ids to
 * keywords, property keys and pages. On a selection change, pending marks must be written to the
 * old list before the state is read again.
 */
#include "drovik/DrovikUtility.h"

#include "drovik/Drov_Format.h"
#include "drovik/Drov_MDBPacket.h"
#include "drovik/Drov_Tags.h"
#include "drovik/Drov_WindowModule.h"

#include "host/sdk/inode.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

struct KeywordEntry {
    const char* keyword;
    int kind;
    int button;
};

// Lookups take the first match, so order matters where a button repeats: 1031 gives "rigid", not
// "rigidstatic". "surface" shares kind 5 with "walk" but has button 0, meaning none.
const KeywordEntry kKeywords[] = {
    {"skin", 0, 1030},      {"rigid", 1, 1031},  {"rigidstatic", 1, 1031}, {"chunk", 2, 1017},
    {"skinchunk", 3, 1018}, {"tile", 4, 1019},   {"walk", 5, 1028},        {"surface", 5, 0},
    {"skeleton", 6, 1020},  {"attach", 7, 1021}, {"light", 8, 1022},       {"billboard", 9, 1023},
    {"particle", 10, 1024}, {"grass", 11, 1025}, {"flame", 12, 1026},      {"tree", 13, 1027},
    {"hook", 14, 1032},     {"col2", 15, 1015},  {"col3", 16, 1016},       {"helm", 17, 1035},
    {"hair", 18, 1034},
};

// The buttons the types page has.
const int kTypeButtons[] = {1033, 1030, 1031, 1028, 1032, 1015, 1016, 1034, 1035};
// One choice of four. 1049 means none of the other three and has no entry in kFlagKeys, so
// choosing it makes Apply write 0 to "trans", "alphablend" and "addblend".
const int kTransparencyButtons[] = {1049, 1001, 1002, 1048};
// A button's position is the number stored under "flag", so 1058 stands for 2. Reordering this or
// the helm group would change the meaning of stored values.
const int kHairButtons[] = {1056, 1057, 1058, 1064};
const int kHelmButtons[] = {1052, 1053, 1054, 1055, 1067};
// The order must match kBits in Click, which finds a box's bit by its position here.
const int kCheckBoxes[] = {1011, 1050, 1061, 1062, 1065};

// Flag keys with their touched bit and the control that shows them.
struct FlagEntry {
    const char* key;
    unsigned bit;
    int control;
};
const FlagEntry kFlagKeys[] = {
    {"trans", kDrovTouchedTrans, 1001},       {"alphablend", kDrovTouchedAlpha, 1002},
    {"addblend", kDrovTouchedAdditive, 1048}, {"head", kDrovTouchedHead, 1011},
    {"nolight", kDrovTouchedGlow, 1050},      {"envmap", kDrovTouchedEnvMap, 1061},
    {"nocast", kDrovTouchedNoCast, 1062},     {"projtexture", kDrovTouchedProjTex, 1065},
};

struct PageEntry {
    int resource;
    const char* title;
};
// Indexed by Page, so the rows must follow the order of that enum.
const PageEntry kPages[DrovikUtility::kPageCount] = {
    {107, "Drovik Information"}, {106, "RHUN Types"}, {108, "RHUN Flags"}, {109, "Skeleton Data"},
    {110, "Chunk Data"},         {1050, "Hair Data"}, {1051, "Helm Data"},
};

template <size_t N> bool Contains(const int (&group)[N], int control) {
    return std::find(std::begin(group), std::end(group), control) != std::end(group);
}

// Gives the position of the first button in exactly the checked state, or 0 when there is none.
template <size_t N> int CheckedIndex(const DrovikUtility& panel, const int (&group)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (panel.GetCheck(group[i]) == kDrovChecked)
            return static_cast<int>(i);
    }
    return 0;
}

} // namespace

// The comparison is case-sensitive, so a node goes through LowercaseUserProps before its type is
// looked up. An unlisted keyword gives 19, one past the highest kind in the table.
int DrovUtil_KindOf(const std::string& keyword) {
    for (const KeywordEntry& entry : kKeywords) {
        if (keyword == entry.keyword)
            return entry.kind;
    }
    return 19;
}

// An unlisted keyword gives 1033, while "surface" gives 0 and is left out by Refresh.
int DrovUtil_ButtonOf(const std::string& keyword) {
    for (const KeywordEntry& entry : kKeywords) {
        if (keyword == entry.keyword)
            return entry.button;
    }
    return 1033;
}

// The two results without a keyword differ: "" for 1033 is a type Apply writes, while null, as for
// 1029, makes Apply stop. Button 0 would match "surface", so Apply tests for 0 before it calls.
const char* DrovUtil_KeywordOf(int button) {
    if (button == 1033)
        return "";
    for (const KeywordEntry& entry : kKeywords) {
        if (entry.button == button)
            return entry.keyword;
    }
    return nullptr;
}

namespace {
DrovUtilView& View() {
    static DrovUtilView view;
    return view;
}
} // namespace

DrovUtilView DrovikUtility::SetView(DrovUtilView view) {
    return std::exchange(View(), std::move(view));
}

void DrovikUtility::Tell(DrovUtilEvent event) {
    if (View())
        View()(*this, event);
}

DrovikUtility& DrovikUtility::Instance() {
    static DrovikUtility panel;
    return panel;
}

int DrovikUtility::GetCheck(int control) const {
    auto found = checks.find(control);
    return found == checks.end() ? kDrovUnchecked : found->second;
}

void DrovikUtility::SetCheck(int control, int state) {
    checks[control] = state;
}

void DrovikUtility::ShowPage(Page page) {
    if (pages[page] || !ip)
        return;
    pages[page] = ip->AddRollupPage(nullptr, kPages[page].resource, nullptr, kPages[page].title, 0,
                                    0, ROLLUP_CAT_STANDARD);
    ip->RegisterDlgWnd(pages[page]);
}

void DrovikUtility::RemovePage(Page page) {
    if (!pages[page])
        return;
    if (ip) {
        // The handle must be unregistered while its window still exists, so this comes before the
        // deletion.
        ip->UnRegisterDlgWnd(pages[page]);
        ip->DeleteRollupPage(pages[page]);
    }
    pages[page] = nullptr;
}

void DrovikUtility::ShowSkeletonPage(const std::string& text) {
    ShowPage(kSkeleton);
    skeletonText = text;
}

void DrovikUtility::ShowChunksPage(const std::string& text) {
    ShowPage(kChunks);
    // Bit i of the mask selects chunk i: a mask of 5 selects chunks 0 and 2.
    uint64_t mask = MDB_ParseChunkMask(text);
    for (int i = 0; i < 64; ++i)
        chunkSelected[i] = (mask >> i) & 1;
    chunkText = text;
}

void DrovikUtility::ShowHairPage(int setting) {
    ShowPage(kHair);
    for (int i = 0; i < 4; ++i)
        SetCheck(kHairButtons[i], i == setting ? kDrovChecked : kDrovUnchecked);
}

void DrovikUtility::ShowHelmPage(int setting) {
    ShowPage(kHelm);
    for (int i = 0; i < 5; ++i)
        SetCheck(kHelmButtons[i], i == setting ? kDrovChecked : kDrovUnchecked);
}

void DrovikUtility::ClearMarks() {
    typeChanged = chunksChanged = skeletonChanged = helmChanged = hairChanged = false;
    flagsTouched = 0;
}

void DrovikUtility::BeginEditParams(Interface* hostInterface, IUtil* utilInterface) {
    // ShowPage returns at once without a host, so the interfaces are stored first.
    ip = hostInterface;
    iu = utilInterface;
    ShowPage(kInfo);
    ShowPage(kTypes);
    ShowPage(kFlags);
    // This tells the view Changed before it has been told Opened.
    SelectionSetChanged(ip, iu);
    ClearMarks();
    versionText = Drov_Format("%d.%d.%d %s", 1, 12, 109, __DATE__);
    // A host with a command panel window shows the pages in it.
    if (ip && ip->GetCommandPanelHWnd())
        Drov_LoadWindows();
    Tell(DrovUtilEvent::Opened);
}

void DrovikUtility::EndEditParams(Interface*, IUtil*) {
    // The last edits go out while selection still holds its nodes. The host pointer is cleared
    // after the pages, since RemovePage needs it to delete them.
    Apply();
    for (int page = 0; page < kPageCount; ++page)
        RemovePage(static_cast<Page>(page));
    Tell(DrovUtilEvent::Closed);
    ip = nullptr;
    iu = nullptr;
    selection.Clear();
}

void DrovikUtility::SelectionSetChanged(Interface*, IUtil*) {
    int count = ip ? ip->GetSelNodeCount() : 0;
    selectionText = count == 0 ? "None" : count == 1 ? ip->GetSelNode(0)->GetName() : "Multiple";
    // selection still lists the earlier nodes here, so pending marks reach the nodes they were
    // made for. Refresh then overwrites the controls from the new ones.
    Apply();
    Refresh();
    selection.Clear();
    for (int i = 0; i < count; ++i) {
        INode* node = ip->GetSelNode(i);
        LowercaseUserProps(node);
        selection.Add(new DrovUtilSelection{node, DrovUtil_KindOf(GetRHUNType(node))});
    }
    ClearMarks();
    Tell(DrovUtilEvent::Changed);
}

void DrovikUtility::ShowFlags(bool head, bool additive, bool alpha, bool trans, bool glow,
                              bool envMap, bool noCast, bool projTex) {
    auto show = [&](int control, bool on) {
        SetCheck(control, on ? kDrovChecked : kDrovUnchecked);
    };
    show(1011, head);
    show(1048, additive);
    show(1002, alpha);
    show(1001, trans);
    show(1050, glow);
    show(1061, envMap);
    show(1062, noCast);
    show(1065, projTex);
    show(1049, !additive && !alpha && !trans);
}

void DrovikUtility::Refresh() {
    int count = ip ? ip->GetSelNodeCount() : 0;
    for (int button = 1015; button <= 1035; ++button)
        SetCheck(button, kDrovUnchecked);
    if (count == 0) {
        for (Page page : {kSkeleton, kChunks, kHair, kHelm})
            RemovePage(page);
        ShowFlags(false, false, false, false, false, false, false, false);
        // With all arguments false ShowFlags checks 1049, which would show a setting when no node
        // is selected, so it is unchecked again.
        SetCheck(1049, kDrovUnchecked);
        return;
    }
    std::vector<int> buttons;
    std::string skeleton;
    // -1 means no such node was met, as 0 is a real setting. With several hair or helm nodes the
    // last one counts.
    int hair = -1, helm = -1;
    bool head = false, additive = false, alpha = false, trans = false, glow = false;
    bool envMap = false, noCast = false, projTex = false;
    bool skinType = false;
    for (int i = 0; i < count; ++i) {
        INode* node = ip->GetSelNode(i);
        LowercaseUserProps(node);
        std::string type = GetRHUNType(node);
        int button = DrovUtil_ButtonOf(type);
        if (button && std::find(buttons.begin(), buttons.end(), button) == buttons.end())
            buttons.push_back(button);
        skinType = skinType || type == "skin" || type == "skinchunk";
        // One node shows its own skeleton; of several, the last "skeleton" node's.
        if (count == 1 ? skinType : type == "skeleton")
            skeleton = GetRHUNSkel(node);
        if (type == "hair")
            hair = GetHairHelmFlags(node);
        if (type == "helm")
            helm = GetHairHelmFlags(node);
        head = head || GetRHUNHead(node);
        additive = additive || GetRHUNAdditive(node);
        alpha = alpha || GetRHUNAlpha(node);
        trans = trans || GetRHUNTrans(node);
        glow = glow || GetRHUNGlow(node);
        envMap = envMap || GetRHUNEnvironmentMapped(node);
        noCast = noCast || GetRHUNNoCastShadow(node);
        projTex = projTex || GetRHUNProjectedTexture(node);
    }
    // Three "skin" nodes give one button, shown checked. A "skin" and a "rigid" node give 1030 and
    // 1031, both indeterminate, and then Apply finds no checked type and writes nothing until one
    // is chosen.
    int state = buttons.size() == 1 ? kDrovChecked : kDrovIndeterminate;
    for (int button : buttons) {
        if (Contains(kTypeButtons, button) || count > 1)
            SetCheck(button, state);
    }
    if (skinType)
        ShowSkeletonPage(skeleton);
    else
        RemovePage(kSkeleton);
    if (hair >= 0)
        ShowHairPage(hair);
    else
        RemovePage(kHair);
    if (helm >= 0)
        ShowHelmPage(helm);
    else
        RemovePage(kHelm);
    ShowFlags(head, additive, alpha, trans, glow, envMap, noCast, projTex);
}

// Writes the parts whose mark is set to the nodes in selection, and nothing at all without a
// checked type button. The marks stay set, so later events write those parts again with the
// current state until ClearMarks runs.
void DrovikUtility::Apply() {
    bool changed = typeChanged || flagsTouched || chunksChanged || skeletonChanged || helmChanged ||
                   hairChanged;
    if (selection.GetCount() == 0 || !changed)
        return;
    int button = 0;
    for (int id = 1015; id <= 1035; ++id) {
        if (GetCheck(id) == kDrovChecked)
            button = id;
    }
    const char* keywordText = button ? DrovUtil_KeywordOf(button) : nullptr;
    if (!keywordText)
        return;
    const std::string keyword = keywordText;
    bool skinLike = keyword == "skin" || keyword == "skinchunk";
    bool chunkLike = keyword == "chunk" || keyword == "skinchunk";
    std::string skeleton = skinLike ? skeletonText : "";
    // Takes off the final space: "3, 7, " is written as "3, 7,".
    std::string chunks = chunkText.empty() ? "" : chunkText.substr(0, chunkText.size() - 1);
    int hair = CheckedIndex(*this, kHairButtons);
    int helm = CheckedIndex(*this, kHelmButtons);

    for (int32_t i = 0; i < selection.GetCount(); ++i) {
        INode* node = selection.Get(i)->node;
        if (typeChanged)
            Drov_SetUserProp(node, Drov_UserPropExists(node, "rhuntype") ? "rhuntype" : "type",
                             keyword);
        // Helm and hair share the key "flag"; the keyword decides whose setting goes there.
        if (keyword == "helm" && helmChanged)
            Drov_SetUserPropInt(node, "flag", helm);
        if (keyword == "hair" && hairChanged)
            Drov_SetUserPropInt(node, "flag", hair);
        for (const FlagEntry& flag : kFlagKeys) {
            // Clicking 1002 marks three bits, so this writes "trans" 0, "alphablend" 1 and
            // "addblend" 0. An unchecked flag is stored as 0, not removed.
            if (flagsTouched & flag.bit)
                Drov_SetUserPropInt(node, flag.key, GetCheck(flag.control) == kDrovChecked);
        }
        if (chunkLike && chunksChanged)
            Drov_SetUserProp(node, "chunks", chunks);
        // An emptied box leaves the stored "skelfile" as it was.
        if (skinLike && !skeleton.empty() && skeletonChanged)
            Drov_SetUserProp(node, "skelfile", skeleton);
    }
}

void DrovikUtility::Click(int control) {
    auto choose = [&](const auto& group) {
        for (int id : group)
            SetCheck(id, id == control ? kDrovChecked : kDrovUnchecked);
    };
    if (control == 1) {
        if (iu)
            iu->CloseUtility();
    } else if (Contains(kTypeButtons, control) || (control >= 1017 && control <= 1027)) {
        for (int id = 1015; id <= 1035; ++id)
            SetCheck(id, id == control ? kDrovChecked : kDrovUnchecked);
        if (control == 1030) {
            ShowSkeletonPage("");
            for (Page page : {kChunks, kHair, kHelm})
                RemovePage(page);
        } else if (control == 1034) {
            // Shows the first setting but sets no hair mark, so choosing the type is not in itself
            // a reason to write "flag".
            ShowHairPage(0);
            for (Page page : {kChunks, kHelm, kSkeleton})
                RemovePage(page);
        } else if (control == 1035) {
            ShowHelmPage(0);
            for (Page page : {kChunks, kHair, kSkeleton})
                RemovePage(page);
        } else if (control == 1017 || control == 1018) {
            ShowSkeletonPage("");
            ShowChunksPage("");
        } else {
            for (Page page : {kSkeleton, kChunks, kHair, kHelm})
                RemovePage(page);
        }
        typeChanged = true;
    } else if (Contains(kTransparencyButtons, control)) {
        choose(kTransparencyButtons);
        flagsTouched |= kDrovTouchedTrans | kDrovTouchedAlpha | kDrovTouchedAdditive;
    } else if (Contains(kCheckBoxes, control)) {
        SetCheck(control, GetCheck(control) == kDrovChecked ? kDrovUnchecked : kDrovChecked);
        static const unsigned kBits[] = {kDrovTouchedHead, kDrovTouchedGlow, kDrovTouchedEnvMap,
                                         kDrovTouchedNoCast, kDrovTouchedProjTex};
        flagsTouched |= kBits[std::find(std::begin(kCheckBoxes), std::end(kCheckBoxes), control) -
                              std::begin(kCheckBoxes)];
    } else if (Contains(kHelmButtons, control)) {
        choose(kHelmButtons);
        helmChanged = true;
    } else if (Contains(kHairButtons, control)) {
        choose(kHairButtons);
        hairChanged = true;
    }
    Apply();
    Tell(DrovUtilEvent::Changed);
}

void DrovikUtility::ChunkSelectionChanged() {
    // Rebuilds the whole list in rising order: chunks 3 and 7 give "3, 7, ". Apply counts on the
    // trailing space being there.
    chunkText.clear();
    for (int i = 0; i < 64; ++i) {
        if (chunkSelected[i])
            chunkText += Drov_Format("%d, ", i);
    }
    chunksChanged = true;
    Apply();
    Tell(DrovUtilEvent::Changed);
}

void DrovikUtility::SkeletonFocus(bool in) {
    if (ip && pages[kSkeleton]) {
        // While the box has focus the host's accelerators are off and the page is unregistered, so
        // typed letters reach the box instead of running shortcuts. Leaving undoes both, so the
        // two calls must come in pairs.
        if (in) {
            ip->DisableAccelerators();
            ip->UnRegisterDlgWnd(pages[kSkeleton]);
        } else {
            ip->EnableAccelerators();
            ip->RegisterDlgWnd(pages[kSkeleton]);
        }
    }
    Apply();
    Tell(DrovUtilEvent::Changed);
}

void DrovikUtility::SkeletonCharacter(char c) {
    if (c == '\b') {
        if (!skeletonText.empty())
            skeletonText.pop_back();
    } else {
        skeletonText += c;
    }
    // Every keystroke reaches Apply, so with a skin type checked, typing "ab" into an empty box
    // stores "a" and then "ab".
    typeChanged = true;
    skeletonChanged = true;
    Apply();
    Tell(DrovUtilEvent::Changed);
}
