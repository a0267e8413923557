#pragma once
// The settings categories of the exporter: every setting with its identifier, label, kind,
// default, range and help, built into fresh requesters.

#include <cstdint>

#include "kovalt_max7/export/kovalt_export_ui_tunneling.h"
#include "kovalt_max7/export/kovalt_tool_node_graph.h"
#include "kovalt_max7/shared/kovalt_requester.h"

namespace kovalt {

// Requester identifiers of the categories.
constexpr int32_t RootSettingsId = 1;
constexpr int32_t AnimationSettingsId = 4;
constexpr int32_t MeshSettingsId = 6;
constexpr int32_t MaterialSettingsId = 9;
constexpr int32_t TextureSettingsId = 10;
constexpr int32_t ModelSettingsId = 17; // shared with the bone settings
constexpr int32_t BoneSettingsId = 17;
constexpr int32_t BoneAnimationSettingsId = 65;
constexpr int32_t FileSettingsId = 69;

// File settings the export operation and the file assembly read.
constexpr int32_t SettingCoordinateSystem = 136;
constexpr int32_t OptionToolCoordinates = 142;
constexpr int32_t OptionRightHandedYUp = 138;
constexpr int32_t OptionRightHandedZUp = 139;
constexpr int32_t OptionLeftHandedYUp = 140;
constexpr int32_t OptionLeftHandedZUp = 141;
constexpr int32_t SettingRescaleScene = 144;
constexpr int32_t SettingUnitsPerMeter = 145;
constexpr int32_t SettingFileCompression = 70;
constexpr int32_t OptionNoCompression = 72;
constexpr int32_t OptionPakko0Compression = 73;
constexpr int32_t OptionPakko1Compression = 133;
constexpr int32_t SettingCompressionEffort = 220;
constexpr int32_t CompressionEffortListId = 221;
constexpr int32_t OptionReferenceEffort = 222;
constexpr int32_t OptionBestEffort = 223;
constexpr int32_t SettingObjectAlignment = 74;
constexpr int32_t SettingVertexObjectAlignment = 87;
constexpr int32_t SettingIncludeTypeTable = 95;
constexpr int32_t SettingIncludeVariantTypes = 96;
constexpr int32_t SettingIncludeExporterInfo = 94;

// Section choices: the option list of choice N is N + 0x8000; option 124 keeps the default
// placement, option 0x20000 + i places the records in section i.
constexpr int32_t SettingTypesDefaultSection = 125;
constexpr int32_t SettingObjectsDefaultSection = 126;
constexpr int32_t SettingRigidVerticesSection = 127;
constexpr int32_t SettingRigidIndicesSection = 128;
constexpr int32_t SettingDeformableVerticesSection = 129;
constexpr int32_t SettingDeformableIndicesSection = 130;
constexpr int32_t SettingPixelDataSection = 132;
constexpr int32_t SectionChoiceListOffset = 0x8000;
constexpr int32_t OptionDefaultPlacement = 124;
constexpr int32_t OptionSectionBase = 0x20000;
// The named record types have one section choice each, under their registry identifiers.

// Texture format choices and their option list.
constexpr int32_t SettingNoAlphaFormat = 19;
constexpr int32_t SettingAlphaFormat = 36;
constexpr int32_t SettingBumpFormat = 103;
constexpr int32_t SettingBumpWithAlphaFormat = 105;
constexpr int32_t TextureFormatListId = 23;
constexpr int32_t SettingVeskCompression = 24;
constexpr int32_t SettingVeskYuv = 106;
// The texture encoder choice: the reference encoders, or the high-quality ones.
constexpr int32_t SettingTextureEncoder = 216;
constexpr int32_t TextureEncoderListId = 217;
constexpr int32_t OptionReferenceEncoder = 218;
constexpr int32_t OptionHighQualityEncoder = 219;

kovalt_requester* CreateRootSettings(kovalt_memory_arena* Arena);
kovalt_requester* CreateFileSettings(kovalt_memory_arena* Arena);
kovalt_requester* CreateAnimationSettings(kovalt_memory_arena* Arena);
kovalt_requester* CreateBoneAnimationSettings(kovalt_memory_arena* Arena);
kovalt_requester* CreateMeshSettings(kovalt_memory_arena* Arena);
kovalt_requester* CreateMaterialSettings(kovalt_memory_arena* Arena);
kovalt_requester* CreateTextureSettings(kovalt_memory_arena* Arena);
kovalt_requester* CreateModelSettings(kovalt_memory_arena* Arena);
kovalt_requester* CreateBoneSettings(kovalt_memory_arena* Arena);

// The settings tree of the whole scene: the root, the File category and one category per item
// kind with a child per item (requesters cloned from the category, then each item's stored
// block read in), and finally the stored root block read into the root and the categories.
// Every graph record's settings slot is set to its node. Item names are interned in Strings.
// Null when out of memory.
kovalt_settings_node* BuildSettingsTree(kovalt_memory_arena* Arena, tool_context* Context,
                                        tool_node_graph* Graph, kovalt_string_table* Strings);
// Stores every item node's block on its item, the File block and the root's depth-1 tree block
// in the scene. False when a block could not be made.
bool CommitSettingsTree(kovalt_settings_node* Root, tool_context* Context, tool_node_graph* Graph);

// The track group node of a group under an animation node, and the bone animation node of a
// graph node under a track group node; null when absent.
kovalt_settings_node* FindTrackGroupSettings(kovalt_settings_node* Animation,
                                             tool_node_graph* Graph, tool_group* Group);
kovalt_settings_node* FindBoneAnimationSettings(kovalt_settings_node* TrackGroup, tool_group* Group,
                                                tool_node* Node);

// Reads a section choice: Fallback when the default placement is selected, else the section.
int32_t SectionChoice(kovalt_requester* Requester, int32_t ChoiceId, int32_t Fallback);

} // namespace kovalt
