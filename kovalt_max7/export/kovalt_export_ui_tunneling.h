#pragma once
// The settings tree of an export: one node per category and per exported item, each with its
// own requester or the nearest ancestor's; reading settings by identifier or label; pushing a
// category's values down to its items; and the tree blocks stored in scenes and in settings
// files (.kes).
//
// Tree block (little-endian 32-bit words):
//   0xCA5EBABA; the node's requester block; ChildCount;
//   ChildCount x {ChildRequesterId, ByteCount, the child's tree block}

#include <cstdint>

#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "kovalt_max7/shared/kovalt_requester.h"

namespace kovalt {

constexpr uint32_t SettingsTreeBlockMagic = 0xCA5EBABA;

// Setting identifiers that the exporter reads everywhere.
constexpr int32_t SettingIncludeReference = 75;
constexpr int32_t SettingIncludeData = 2;
constexpr int32_t SettingIncludeArtToolData = 66;

struct kovalt_settings_node {
    kovalt_settings_node* Parent; // null for the root
    const char* Name;             // shown in the contents list
    const char* ChildListTitle;   // heading above this node's children
    kovalt_requester* Requester;  // own requester, or null to use the nearest ancestor's
    kovalt_settings_node* FirstChild;
    kovalt_settings_node* LastChild;
    kovalt_settings_node* NextSibling;
};

// A node appended to Parent's children (Parent may be null for a root). Name is copied into
// the arena. Null when out of memory.
kovalt_settings_node* NewSettingsNode(kovalt_memory_arena* Arena, kovalt_settings_node* Parent,
                                      const char* Name, kovalt_requester* Requester);

// The node's own requester, else the nearest ancestor's.
kovalt_requester* EffectiveRequester(const kovalt_settings_node* Node);

// The first child whose own requester has that Id.
kovalt_settings_node* FindCategoryNode(const kovalt_settings_node* Node, int32_t RequesterId);
// Searched in the node's effective requester (settings in order, into option lists, then child
// requesters); null when absent.
kovalt_requester_item* FindSetting(const kovalt_settings_node* Node, int32_t Id);
kovalt_requester_item* FindSettingByLabel(const kovalt_settings_node* Node, const char* Label);

int32_t GetSettingInteger(const kovalt_settings_node* Node, int32_t Id);
float GetSettingReal(const kovalt_settings_node* Node, int32_t Id);
bool GetSettingBool(const kovalt_settings_node* Node, int32_t Id);
// Id of the selected option of a choice, 0 when missing or none.
int32_t GetChoice(const kovalt_settings_node* Node, int32_t ChoiceId);
// Integer value of a setting inside the choice's selected option; 0 when missing.
int32_t GetOptionSetting(const kovalt_settings_node* Node, int32_t ChoiceId, int32_t SettingId);

// "Include reference in export"; "Include reference" and "Include data" both on;
// "Include art tool specific data".
bool IsReferenced(const kovalt_settings_node* Node);
bool IsDataExported(const kovalt_settings_node* Node);
bool IncludesArtToolData(const kovalt_settings_node* Node);

// Applies Source to the node's requester (ForceHere), then to every descendant (ForceBelow).
void PushRequesterDown(const kovalt_requester* Source, kovalt_settings_node* Node, bool ForceHere,
                       bool ForceBelow);
// Copies Source onto the setting with the same identifier path in the node's own requester
// (ForceHere) and in every descendant's (ForceBelow). The path runs from a top-level setting
// through choice and option identifiers down to Source's own identifier.
void PushSettingDown(const int32_t* IdPath, int PathLength, const kovalt_requester_item* Source,
                     kovalt_settings_node* Node, bool ForceHere, bool ForceBelow);
// The setting at an identifier path in a requester: (setting), (choice, option, setting), ...
kovalt_requester_item* FindSettingByPath(kovalt_requester* Requester, const int32_t* IdPath,
                                         int PathLength);
// The identifier path of Setting inside Requester; the length, 0 when it is not there.
int SettingPath(kovalt_requester* Requester, const kovalt_requester_item* Setting, int32_t* IdPath,
                int MaxLength);

// Tree blocks written to Depth levels of children (only children with a requester of their own).
int64_t TreeByteSize(const kovalt_settings_node* Node, int Depth);
int64_t WriteSettingsTree(const kovalt_settings_node* Node, int Depth, uint8_t* Buffer);
// Reads a tree block of at most Size bytes; false (and the corrupt-data message) on bad data.
bool ReadSettingsTree(kovalt_settings_node* Node, const uint8_t* Data, int64_t Size);

// The root's depth-1 tree block as a whole file; true on success. The file is replaced only
// once the new one is completely written.
bool SaveSettingsFile(const kovalt_settings_node* Root, const char* Path);
// Reads a settings file into the root and its categories, then pushes each category down its
// subtree (unlocked items follow). True on success.
bool LoadSettingsFile(kovalt_settings_node* Root, const char* Path);
// The category push that follows a load: each category's requester onto its subtree.
void PushCategoriesDown(kovalt_settings_node* Root);

} // namespace kovalt
