/*
 * Builds a tree of settings nodes, looks values up in it, copies values from a node to its
 * descendants, and turns the tree into a byte block and back. Lookups by setting go through
 * EffectiveRequester, so a node without a requester answers with that of its nearest ancestor that
 * has one. Saving measures the tree, writes it into a buffer of that size and replaces the file.
 * Loading reads the whole file, matches child blocks to categories by requester identifier, and
 * then pushes the category values down to the nodes below them.
 */
#include "kovalt_max7/export/kovalt_export_ui_tunneling.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_writer.h"

namespace kovalt {

// The node lives in the arena and keeps the requester pointer as given, so both must outlast the
// tree. A null Name becomes an empty string, and a null Parent makes a root. Returns null when the
// arena has no room for the node, leaving the parent untouched.
kovalt_settings_node* NewSettingsNode(kovalt_memory_arena* Arena, kovalt_settings_node* Parent,
                                      const char* Name, kovalt_requester* Requester) {
    kovalt_settings_node* Node = KOVALT_ARENA_PUSH(Arena, kovalt_settings_node);
    if (!Node) {
        return nullptr;
    }
    *Node = {};
    Node->Parent = Parent;
    Node->Name = ArenaCopyString(Arena, Name ? Name : "");
    Node->ChildListTitle = Node->Name;
    Node->Requester = Requester;
    if (Parent) {
        // Appending through LastChild keeps children in creation order without walking the list;
        // FirstChild is set only for the first child.
        if (Parent->LastChild) {
            Parent->LastChild->NextSibling = Node;
        } else {
            Parent->FirstChild = Node;
        }
        Parent->LastChild = Node;
    }
    return Node;
}

// The walk starts at the node itself and stops at the first requester found. A setting absent from
// that requester is therefore not searched for further up.
kovalt_requester* EffectiveRequester(const kovalt_settings_node* Node) {
    for (; Node; Node = Node->Parent) {
        if (Node->Requester) {
            return Node->Requester;
        }
    }
    return nullptr;
}

// Looks at direct children only, and the first match wins when siblings share an identifier.
kovalt_settings_node* FindCategoryNode(const kovalt_settings_node* Node, int32_t RequesterId) {
    if (!Node) {
        return nullptr;
    }
    for (kovalt_settings_node* Child = Node->FirstChild; Child; Child = Child->NextSibling) {
        if (Child->Requester && Child->Requester->Id == RequesterId) {
            return Child;
        }
    }
    return nullptr;
}

kovalt_requester_item* FindSetting(const kovalt_settings_node* Node, int32_t Id) {
    return FindRequesterSetting(EffectiveRequester(Node), Id);
}

kovalt_requester_item* FindSettingByLabel(const kovalt_settings_node* Node, const char* Label) {
    return FindRequesterSettingByLabel(EffectiveRequester(Node), Label);
}

int32_t GetSettingInteger(const kovalt_settings_node* Node, int32_t Id) {
    return SettingInteger(FindSetting(Node, Id));
}

float GetSettingReal(const kovalt_settings_node* Node, int32_t Id) {
    return SettingReal(FindSetting(Node, Id));
}

bool GetSettingBool(const kovalt_settings_node* Node, int32_t Id) {
    return GetSettingInteger(Node, Id) != 0;
}

int32_t GetChoice(const kovalt_settings_node* Node, int32_t ChoiceId) {
    return SelectedOptionId(FindSetting(Node, ChoiceId));
}

// Reads a setting that sits inside the selected option of a choice, not beside the choice. Gives 0
// when the choice is absent, is of another kind or has nothing selected, so a caller can't tell
// these cases from a stored 0.
int32_t GetOptionSetting(const kovalt_settings_node* Node, int32_t ChoiceId, int32_t SettingId) {
    kovalt_requester_item* Choice = FindSetting(Node, ChoiceId);
    if (!Choice || Choice->Kind != SettingKindChoice || !Choice->Choice.Selected) {
        return 0;
    }
    return SettingInteger(FindRequesterSetting(Choice->Choice.Selected, SettingId));
}

bool IsReferenced(const kovalt_settings_node* Node) {
    return GetSettingBool(Node, SettingIncludeReference);
}

// The data flag counts only while the reference flag is also set; clearing the reference flag
// turns both off.
bool IsDataExported(const kovalt_settings_node* Node) {
    return IsReferenced(Node) && GetSettingBool(Node, SettingIncludeData);
}

bool IncludesArtToolData(const kovalt_settings_node* Node) {
    return GetSettingBool(Node, SettingIncludeArtToolData);
}

// ---- Pushing values down ------------------------------------------------------------------

void PushRequesterDown(const kovalt_requester* Source, kovalt_settings_node* Node, bool ForceHere,
                       bool ForceBelow) {
    if (!Source || !Node) {
        return;
    }
    // Callers may start at the node that owns Source, as PushCategoriesDown does; this test keeps
    // a requester from being applied to itself.
    if (Node->Requester && Node->Requester != Source) {
        ApplyRequester(Source, Node->Requester, ForceHere);
    }
    for (kovalt_settings_node* Child = Node->FirstChild; Child; Child = Child->NextSibling) {
        // ForceHere covers the starting node alone. From the first level of children on,
        // ForceBelow takes both roles, so it holds for the whole subtree.
        PushRequesterDown(Source, Child, ForceBelow, ForceBelow);
    }
}

kovalt_requester_item* FindSettingByPath(kovalt_requester* Requester, const int32_t* IdPath,
                                         int PathLength) {
    // Levels alternate: a setting of the requester, then (for a choice) one of its options.
    while (Requester && PathLength > 0) {
        kovalt_requester_item* Setting = nullptr;
        for (kovalt_requester_item* Item = Requester->FirstSetting; Item; Item = Item->Next) {
            if (Item->Id == IdPath[0]) {
                Setting = Item;
                break;
            }
        }
        if (!Setting || PathLength == 1) {
            return Setting;
        }
        // Going deeper takes two more entries, an option and a setting within it, so a valid path
        // has odd length. For {A, B, C}, A must be a choice, B is looked up among its options, and
        // the next round finds C with length 1. A path of length 2 ends here with null.
        if (Setting->Kind != SettingKindChoice || PathLength < 3) {
            return nullptr;
        }
        Requester = FindChildRequester(Setting->Choice.Options, IdPath[1]);
        IdPath += 2;
        PathLength -= 2;
    }
    return nullptr;
}

// Inverse of FindSettingByPath: a depth-first search that fills IdPath on the way down and returns
// the length used, or 0 when the setting isn't found. The match is by address, so Setting must
// belong to this very requester, not to a clone. After a result of 0 the contents of IdPath mean
// nothing.
int SettingPath(kovalt_requester* Requester, const kovalt_requester_item* Setting, int32_t* IdPath,
                int MaxLength) {
    if (!Requester || MaxLength < 1) {
        return 0;
    }
    for (kovalt_requester_item* Item = Requester->FirstSetting; Item; Item = Item->Next) {
        IdPath[0] = Item->Id;
        if (Item == Setting) {
            return 1;
        }
        // A nested setting needs three entries in all, so with less room the options are not
        // searched.
        if (Item->Kind != SettingKindChoice || !Item->Choice.Options || MaxLength < 3) {
            continue;
        }
        for (kovalt_requester* Option = Item->Choice.Options->FirstChild; Option;
             Option = Option->NextSibling) {
            IdPath[1] = Option->Id;
            int Length = SettingPath(Option, Setting, IdPath + 2, MaxLength - 2);
            if (Length > 0) {
                // The inner call counts from its own start; a setting directly inside an option
                // returns 1 there and 3 here.
                return Length + 2;
            }
        }
    }
    return 0;
}

void PushSettingDown(const int32_t* IdPath, int PathLength, const kovalt_requester_item* Source,
                     kovalt_settings_node* Node, bool ForceHere, bool ForceBelow) {
    if (!Source || !Node) {
        return;
    }
    if (Node->Requester) {
        kovalt_requester_item* Target = FindSettingByPath(Node->Requester, IdPath, PathLength);
        // A node whose requester lacks the path is passed over, but its children are still
        // visited. Source itself is skipped when the walk meets its own node.
        if (Target && Target != Source) {
            CopySetting(Target, ForceHere, Source);
        }
    }
    for (kovalt_settings_node* Child = Node->FirstChild; Child; Child = Child->NextSibling) {
        PushSettingDown(IdPath, PathLength, Source, Child, ForceBelow, ForceBelow);
    }
}

// Carries each category's values to the nodes beneath it, without forcing. The root's own
// requester is not pushed.
void PushCategoriesDown(kovalt_settings_node* Root) {
    if (!Root) {
        return;
    }
    for (kovalt_settings_node* Category = Root->FirstChild; Category;
         Category = Category->NextSibling) {
        if (Category->Requester) {
            PushRequesterDown(Category->Requester, Category, false, false);
        }
    }
}

// ---- Tree blocks --------------------------------------------------------------------------

int64_t TreeByteSize(const kovalt_settings_node* Node, int Depth) {
    // Four bytes of magic, the requester, and four bytes of child count. Each child adds 8 bytes
    // for its identifier and size. With Depth 1, a root requester of 100 bytes and two children of
    // 40 each, the total is 108 + 2 * (8 + 48) = 220.
    int64_t Size = 4 + RequesterByteSize(Node->Requester) + 4;
    if (Depth > 0) {
        for (const kovalt_settings_node* Child = Node->FirstChild; Child;
             Child = Child->NextSibling) {
            if (Child->Requester) {
                Size += 8 + TreeByteSize(Child, Depth - 1);
            }
        }
    }
    return Size;
}

// Buffer must hold TreeByteSize of the same node and Depth, since nothing here checks for room.
// Both functions must skip the same children and lay out the same fields, so change them together.
int64_t WriteSettingsTree(const kovalt_settings_node* Node, int Depth, uint8_t* Buffer) {
    uint8_t* Out = Buffer;
    PutSettingsWord(Out, SettingsTreeBlockMagic);
    Out += 4;
    Out += WriteRequester(Node->Requester, Out);
    // The count's place is reserved now and filled after the loop, because children without a
    // requester are left out of it.
    uint8_t* ChildCount = Out;
    Out += 4;
    uint32_t Children = 0;
    if (Depth > 0) {
        for (const kovalt_settings_node* Child = Node->FirstChild; Child;
             Child = Child->NextSibling) {
            if (!Child->Requester) {
                continue;
            }
            PutSettingsWord(Out, uint32_t(Child->Requester->Id));
            // The child's block goes past its 8-byte header first; its size is known only
            // afterwards and is then written at offset 4.
            int64_t Bytes = WriteSettingsTree(Child, Depth - 1, Out + 8);
            PutSettingsWord(Out + 4, uint32_t(Bytes));
            Out += 8 + Bytes;
            ++Children;
        }
    }
    PutSettingsWord(ChildCount, Children);
    return Out - Buffer;
}

bool ReadSettingsTree(kovalt_settings_node* Node, const uint8_t* Data, int64_t Size) {
    // The size test comes first so that the magic is not read from a block shorter than four
    // bytes. A wrong magic gives -1 and takes the same failure path as a bad requester extent.
    int64_t RequesterBytes = Size >= 4 && GetSettingsWord(Data) == SettingsTreeBlockMagic
                                 ? RequesterBlockExtent(Data + 4, Size - 4)
                                 : -1;
    // The whole block is checked before anything is read from it.
    if (RequesterBytes < 0 || ReadSettingsEntries(Data, Size, 4 + RequesterBytes, nullptr) < 0) {
        ReportCorruptSettings(KOVALT_LOCATION);
        return false;
    }
    if (Node->Requester && !ReadRequester(Node->Requester, Data + 4, RequesterBytes)) {
        return false;
    }
    return ReadSettingsEntries(Data, Size, 4 + RequesterBytes,
                               [Node](int32_t Id, const uint8_t* Child, int64_t Bytes) {
                                   // A block whose identifier matches no child here is passed over
                                   // and counts as success, so data for absent categories doesn't
                                   // fail the load.
                                   kovalt_settings_node* Category = FindCategoryNode(Node, Id);
                                   return !Category || ReadSettingsTree(Category, Child, Bytes);
                               }) >= 0;
}

// ---- Settings files -----------------------------------------------------------------------

// Writes the file beside its final path and renames it over the old one only once complete,
// so that a failed save never destroys the settings file the user had; a replaced file keeps
// its permissions and a link keeps pointing at it.
static bool ReplaceFile(const char* Path, const uint8_t* Data, int64_t Size) {
    kovalt_file_replacement Replacement;
    if (!BeginFileReplacement(&Replacement, Path)) {
        return false;
    }
    // The replacement is ended even after a failed write, with the result passed on, so it is
    // never left open.
    bool Written = WriteBytes(Replacement.Writer, Size, Data);
    return EndFileReplacement(&Replacement, Written);
}

bool SaveSettingsFile(const kovalt_settings_node* Root, const char* Path) {
    // Depth 1 covers the root and its direct children; deeper nodes are not stored in the file.
    // The write below must use the same depth.
    int64_t Size = TreeByteSize(Root, 1);
    uint8_t* Buffer = static_cast<uint8_t*>(KOVALT_ALLOCATE(Size));
    if (!Buffer) {
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to allocate settings buffer");
        return false;
    }
    WriteSettingsTree(Root, 1, Buffer);
    bool Saved = ReplaceFile(Path, Buffer, Size);
    if (!Saved) {
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to write settings file");
    }
    KOVALT_DEALLOCATE(Buffer);
    return Saved;
}

bool LoadSettingsFile(kovalt_settings_node* Root, const char* Path) {
    int File = open(Path, O_RDONLY | O_CLOEXEC);
    struct stat Status;
    // Only a regular file is accepted, because the buffer is sized from st_size.
    if (File < 0 || fstat(File, &Status) != 0 || !S_ISREG(Status.st_mode)) {
        if (File >= 0) {
            close(File);
        }
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to open settings file");
        return false;
    }
    int64_t Size = Status.st_size;
    uint8_t* Buffer = static_cast<uint8_t*>(KOVALT_ALLOCATE(Size));
    if (!Buffer) {
        close(File);
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to allocate file reading buffer");
        return false;
    }
    int64_t Read = 0;
    // One read may deliver less than asked: for 1000 bytes, a first read of 600 leads to a request
    // for 400 at offset 600. An interrupted call is retried, while an error or early end of file
    // leaves Read short of Size and fails the load below.
    while (Read < Size) {
        ssize_t Got = read(File, Buffer + Read, size_t(Size - Read));
        if (Got < 0 && errno == EINTR) {
            continue;
        }
        if (Got <= 0) {
            break;
        }
        Read += Got;
    }
    close(File);
    if (Read != Size) {
        KOVALT_DEALLOCATE(Buffer);
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to read settings from file");
        return false;
    }
    bool Loaded = ReadSettingsTree(Root, Buffer, Size);
    KOVALT_DEALLOCATE(Buffer);
    if (Loaded) {
        // Nodes below the categories have no data in the file, so they get the loaded values here,
        // and only after the whole tree was read successfully.
        PushCategoriesDown(Root);
    }
    return Loaded;
}

} // namespace kovalt
