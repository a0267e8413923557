// The utility panel that reads and sets the export tags of the selected nodes. Its state (the
// pages shown, the buttons, boxes and texts, the change marks) and its rules (Refresh, Apply,
// the page events) live here without a window toolkit; a view draws the state.
#pragma once

#include "drovik/jlist.h"

#include "host/sdk/plugin_api.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class INode;

// A selected node and the kind number of its type keyword.
struct DrovUtilSelection {
    INode* node = nullptr;
    int kind = 19;
};

// Button check states.
constexpr int kDrovUnchecked = 0;
constexpr int kDrovChecked = 1;
constexpr int kDrovIndeterminate = 2;

// Flag bits of the "flags touched" change mark.
enum DrovUtilFlag : unsigned {
    kDrovTouchedTrans = 1,
    kDrovTouchedAlpha = 2,
    kDrovTouchedAdditive = 4,
    kDrovTouchedHead = 16,
    kDrovTouchedGlow = 32,
    kDrovTouchedEnvMap = 64,
    kDrovTouchedNoCast = 128,
    kDrovTouchedProjTex = 256,
};

// The kind number (0..19) of a type keyword.
int DrovUtil_KindOf(const std::string& keyword);
// The types-page button of a keyword (0 for none), and the keyword a button writes.
int DrovUtil_ButtonOf(const std::string& keyword);
const char* DrovUtil_KeywordOf(int button);

class DrovikUtility;

// What a view of the panel is told: the panel opened, its state changed, it closed.
enum class DrovUtilEvent { Opened, Changed, Closed };
using DrovUtilView = std::function<void(DrovikUtility&, DrovUtilEvent)>;

class DrovikUtility : public UtilityObj {
public:
    // Rollup pages, by what they show.
    enum Page { kInfo, kTypes, kFlags, kSkeleton, kChunks, kHair, kHelm, kPageCount };

    void BeginEditParams(Interface* ip, IUtil* iu) override;
    void EndEditParams(Interface* ip, IUtil* iu) override;
    void SelectionSetChanged(Interface* ip, IUtil* iu) override;
    void DeleteThis() override {}
    void SetStartupParam(MSTR) override {}

    // Writes the pages' state into the selected nodes (when something changed).
    void Apply();
    // Shows the tags of the host's current selection.
    void Refresh();

    // Page events; each ends with Apply.
    void Click(int control);
    void ChunkSelectionChanged();
    void SkeletonFocus(bool in);
    void SkeletonCharacter(char c);

    // The state a view draws.
    int GetCheck(int control) const;
    void SetCheck(int control, int state);
    bool IsShown(Page page) const { return pages[page] != nullptr; }
    std::string skeletonText; // edit box 1045
    std::string chunkText;    // static 1047
    bool chunkSelected[64] = {};
    std::string versionText;   // static 1060
    std::string selectionText; // static 1059

    // Change marks.
    bool typeChanged = false;
    unsigned flagsTouched = 0;
    bool chunksChanged = false;
    bool skeletonChanged = false;
    bool helmChanged = false;
    bool hairChanged = false;

    jdeadlylist<DrovUtilSelection> selection;

    static DrovikUtility& Instance();
    // The host interface while the panel is open, else null.
    Interface* HostInterface() const { return ip; }
    // Installs the view every panel tells of its changes (empty: none). Returns the old one.
    static DrovUtilView SetView(DrovUtilView view);

private:
    void ShowPage(Page page);
    void RemovePage(Page page);
    void ShowSkeletonPage(const std::string& text);
    void ShowChunksPage(const std::string& text);
    void ShowHairPage(int setting);
    void ShowHelmPage(int setting);
    void ClearMarks();
    void Tell(DrovUtilEvent event);
    void ShowFlags(bool head, bool additive, bool alpha, bool trans, bool glow, bool envMap,
                   bool noCast, bool projTex);

    Interface* ip = nullptr;
    IUtil* iu = nullptr;
    HWND pages[kPageCount] = {};
    std::map<int, int> checks;
};
