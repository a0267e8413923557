/*
 * Turns the tool's scene graph into one export file. A scene_parse_context owns the arena, string
 * table, graph and settings tree; BuildExportFile reserves the root arrays, then converts
 * textures, materials, skeletons, meshes, models and animations in that order. Each converted item
 * leaves its result on its graph node (Converter, ProducedSkeleton, BoneIndex), where later stages
 * pick it up, so the stage order matters. The finished records are then moved to the requested
 * coordinate system, given their file sections and written, unless the assembly failed or was
 * cancelled.
 */
#include "kovalt_max7/export/kovalt_scene_parser.h"

#include <cmath>
#include <cstring>

#include "kovalt_max7/export/kovalt_animation_export.h"
#include "kovalt_max7/export/kovalt_mesh_conversion.h"
#include "kovalt_max7/rt/kovalt_basis_conversion.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_skeleton_builder.h"
#include "kovalt_max7/rt/kovalt_texture_builder.h"
#include "kovalt_max7/rt/kovalt_transform_math.h"

namespace kovalt {

// ---- The scene parse context ------------------------------------------------------------

scene_parse_context* create_scene_parse_context(tool_context* ToolContext) {
    // The context is cleared before anything is created, so that a failure halfway leaves null
    // members rather than garbage for destroy_scene_parse_context.
    scene_parse_context* Context = KOVALT_ALLOCATE_TYPE(scene_parse_context);
    if (Context) {
        *Context = {};
        Context->ToolContext = ToolContext;
        Context->Arena = NewArena();
        Context->Strings = NewStringTable();
        Context->Graph = tool_build_scene_graph(ToolContext);
        if (Context->Arena && Context->Strings && Context->Graph) {
            Context->SettingsRoot =
                BuildSettingsTree(Context->Arena, ToolContext, Context->Graph, Context->Strings);
        }
    }
    // SettingsRoot stands for all the earlier steps: it is built only when the arena, the strings
    // and the graph exist, so one test covers every failure, including that of the context itself.
    if (!Context || !Context->SettingsRoot) {
        KOVALT_LOG_ERROR(LogCategoryExport,
                         "Unable to create arena, string table builder and scene graph");
        destroy_scene_parse_context(Context);
        return nullptr;
    }
    return Context;
}

bool commit_scene_settings(scene_parse_context* Context) {
    return CommitSettingsTree(Context->SettingsRoot, Context->ToolContext, Context->Graph);
}

// Accepts null, which the failure path of create_scene_parse_context relies on when the context
// itself could not be allocated.
void destroy_scene_parse_context(scene_parse_context* Context) {
    if (!Context) {
        return;
    }
    free_tool_node_graph(Context->Graph);
    FreeStringTable(Context->Strings);
    FreeArena(Context->Arena);
    KOVALT_DEALLOCATE(Context);
}

namespace {

// Returns a zeroed record, so fields that a converter skips read as null or 0 in the file. The
// result is null when the arena has no room, and callers have to check for that.
template <typename T> T* ArenaRecord(file_assembly& Assembly) {
    T* Record = KOVALT_ARENA_PUSH(Assembly.Scene->Arena, T);
    if (Record) {
        *Record = {};
    }
    return Record;
}

// Only room is reserved: Count stays 0 and the capacity is not kept in the array. Whoever appends
// has to stay within the capacity asked for here. A capacity of 0 succeeds with null Items, so an
// empty scene is not mistaken for a lack of memory.
template <typename T>
bool ReserveArray(file_assembly& Assembly, kovalt_array<T>& Array, int64_t Capacity) {
    Array.Count = 0;
    Array.Items =
        Capacity > 0 ? KOVALT_ARENA_PUSH_ARRAY(Assembly.Scene->Arena, Capacity, T) : nullptr;
    return Capacity == 0 || Array.Items;
}

int32_t ModelCount(tool_node_graph* Graph) {
    return Graph->GroupCount;
}

// ---- Textures -----------------------------------------------------------------------------

struct raw_layout_option {
    int32_t OptionId;
    pixel_layout Layout;
};

// A layout gives the bytes per pixel, then the bit offsets and the bit widths of the components:
// option 39 packs 5, 6 and 5 bits at offsets 0, 5 and 11 into 2 bytes. A width of 0 marks an
// absent component. Options 43 to 48 repeat the first six layouts with the first and third offsets
// swapped.
const raw_layout_option RawLayouts[] = {
    {38, {2, {0, 5, 10, 0}, {5, 5, 5, 0}}},  {39, {2, {0, 5, 11, 0}, {5, 6, 5, 0}}},
    {40, {2, {0, 5, 10, 15}, {5, 5, 5, 1}}}, {41, {2, {0, 4, 8, 12}, {4, 4, 4, 4}}},
    {20, {3, {0, 8, 16, 0}, {8, 8, 8, 0}}},  {42, {4, {0, 8, 16, 24}, {8, 8, 8, 8}}},
    {43, {2, {10, 5, 0, 0}, {5, 5, 5, 0}}},  {44, {2, {11, 5, 0, 0}, {5, 6, 5, 0}}},
    {45, {2, {10, 5, 0, 15}, {5, 5, 5, 1}}}, {46, {2, {8, 4, 0, 12}, {4, 4, 4, 4}}},
    {47, {3, {16, 8, 0, 0}, {8, 8, 8, 0}}},  {48, {4, {16, 8, 0, 24}, {8, 8, 8, 8}}},
};
const pixel_layout Rgba8888 = {4, {0, 8, 16, 24}, {8, 8, 8, 8}};

struct s3tc_option {
    int32_t OptionId;
    int32_t SubFormat;
};
const s3tc_option S3tcOptions[] = {{22, 0}, {49, 1}, {50, 2}, {51, 3}};
// Kept out of the table because it has no fixed sub-format: it goes to TextureBuilderBeginBestS3TC
// instead.
constexpr int32_t S3tcAutoAlphaOption = 34;

struct vesk_option {
    int32_t OptionId;
    int32_t Flags;
};
// None of these flag values contains bit 2, which BeginTextureBuilder adds on its own according to
// the YUV setting.
const vesk_option VeskOptions[] = {{21, 0}, {37, 1}, {134, 4}, {135, 5}};

} // namespace

// Rounds to the nearer power of two first and applies the maximum afterwards, so the maximum wins
// when the two disagree. With rounding on and a large maximum, 95 becomes 64 (31 away against 33)
// and 96, exactly halfway, becomes 128.
int32_t TextureTargetSide(int32_t Size, bool ForcePowerOfTwo, int32_t Maximum) {
    if (ForcePowerOfTwo && Size > 0) {
        int32_t Lower = 1;
        // The bound on Lower keeps both Lower * 2 and the later Upper within int32_t, whatever the
        // size.
        while (Lower * 2 <= Size && Lower < (1 << 29)) {
            Lower *= 2;
        }
        int32_t Upper = Lower == Size ? Lower : Lower * 2;
        Size = Size - Lower < Upper - Size ? Lower : Upper;
    }
    if (Size > Maximum) {
        Size = Maximum;
    }
    // A zero or negative size or maximum still yields a side of 1.
    return Size < 1 ? 1 : Size;
}

// Counts the levels from the full size down, halving both sides, until either side drops below its
// minimum. 256x256 with minimums of 4 gives 256, 128, 64, 32, 16, 8 and 4, which is 7 levels. An
// image that is already too small still gets its base level.
int32_t TextureMipLevelCount(int32_t Width, int32_t Height, int32_t MinimumWidth,
                             int32_t MinimumHeight) {
    int32_t Levels = 0;
    while (Width >= MinimumWidth && Height >= MinimumHeight && Width >= 1 && Height >= 1) {
        ++Levels;
        if (Width == 1 && Height == 1) {
            break;
        }
        Width /= 2;
        Height /= 2;
    }
    return Levels < 1 ? 1 : Levels;
}

namespace {

int32_t MipLevelCount(const kovalt_settings_node* Settings, int32_t Width, int32_t Height) {
    if (!GetSettingBool(Settings, 27)) {
        return 1;
    }
    return TextureMipLevelCount(Width, Height, GetSettingInteger(Settings, 30),
                                GetSettingInteger(Settings, 31));
}

// Maps the option chosen under Choice to the builder that encodes it, trying the raw, S3TC and
// Vesk options in turn. Returns null for an option that none of them knows; EncodeTexture then
// stores the texture without pixels.
texture_builder* BeginTextureBuilder(const kovalt_settings_node* Settings, int32_t Choice,
                                     int32_t Width, int32_t Height) {
    int32_t Option = GetChoice(Settings, Choice);
    for (const raw_layout_option& Raw : RawLayouts) {
        if (Raw.OptionId == Option) {
            return TextureBuilderBeginRaw(Width, Height, Raw.Layout, 4);
        }
    }
    for (const s3tc_option& S3tc : S3tcOptions) {
        if (S3tc.OptionId == Option) {
            return TextureBuilderBeginS3TC(Width, Height, S3tc.SubFormat);
        }
    }
    if (Option == S3tcAutoAlphaOption) {
        return TextureBuilderBeginBestS3TC(Width, Height);
    }
    for (const vesk_option& Vesk : VeskOptions) {
        if (Vesk.OptionId == Option) {
            int32_t Flags = Vesk.Flags;
            // Bit 2 carries the opposite of the YUV setting, so it is set when that setting is
            // off. This setting and the compression are read as sub-settings of Choice, because
            // each format choice has its own.
            if (!GetOptionSetting(Settings, Choice, SettingVeskYuv)) {
                Flags |= 2;
            }
            return TextureBuilderBeginVesk(
                Width, Height, GetOptionSetting(Settings, Choice, SettingVeskCompression), Flags);
        }
    }
    return nullptr;
}

// The builder states how much room its result takes, and the record is then laid out in that arena
// block. It therefore lives as long as the scene context and is not freed on its own.
texture* FinishTexture(file_assembly& Assembly, texture_builder* Builder) {
    void* Memory = ArenaAllocate(Assembly.Scene->Arena, TextureBuilderResultSize(Builder));
    return TextureBuilderFinish(Builder, Memory);
}

// A texture record without pixels, kept so that references to it still resolve.
texture* ReferenceOnlyTexture(file_assembly& Assembly) {
    texture_builder* Builder = TextureBuilderBeginRaw(0, 0, Rgba8888, 4);
    return Builder ? FinishTexture(Assembly, Builder) : nullptr;
}

// Sections are assigned by the address of the pixels, so this has to run after FinishTexture has
// put them in their final place. Levels without pixels are passed over.
void PlacePixelData(file_assembly& Assembly, texture* Texture) {
    int32_t Section = SectionChoice(Assembly.File->Requester, SettingPixelDataSection, 5);
    for (int32_t Image = 0; Image < Texture->Images.Count; ++Image) {
        texture_image& Levels = Texture->Images.Items[Image];
        for (int32_t Level = 0; Level < Levels.MIPLevels.Count; ++Level) {
            const kovalt_array<uint8_t>& Pixels = Levels.MIPLevels.Items[Level].Pixels;
            if (Pixels.Items) {
                PlaceObjectInSection(Assembly.Writer, Pixels.Items, Section);
            }
        }
    }
}

// The settings that make one side of a stored image differ from its source.
std::string ResizeReason(int32_t Source, int32_t Target, int32_t Maximum, const char* Side) {
    if (Source == Target) {
        return "";
    }
    // The maximum is named only when the source was over it: 1024 stored as 256 with a maximum of
    // 256 blames the maximum, while 300 stored as 256 with a maximum of 1024 blames the
    // power-of-two setting.
    if (Source > Maximum && Target == Maximum) {
        return std::string("Textures/Maximum ") + Side + " = " + std::to_string(Maximum);
    }
    return std::string("Textures/Force ") + Side + " to closest power of 2";
}

// An information line for every image stored at another size than its file's, with the
// settings that decided it: "hero_d.png 1024x1024 -> 256x256 (Textures/Maximum width = 256)".
void ReportResize(const char* FileName, int32_t SourceWidth, int32_t SourceHeight, int32_t Width,
                  int32_t Height, const kovalt_settings_node* Settings) {
    if (SourceWidth == Width && SourceHeight == Height) {
        return;
    }
    std::string Reasons =
        ResizeReason(SourceWidth, Width, GetSettingInteger(Settings, 13), "width");
    std::string HeightReason =
        ResizeReason(SourceHeight, Height, GetSettingInteger(Settings, 16), "height");
    // The separator is added only when both sides changed, since either reason can be empty.
    if (!HeightReason.empty()) {
        Reasons += (Reasons.empty() ? "" : ", ") + HeightReason;
    }
    const char* Name = FileName ? FileName : "(unnamed)";
    // Moves Name past the last slash of either kind, so that the line shows the bare file name.
    for (const char* Cursor = Name; *Cursor; ++Cursor) {
        if (*Cursor == '/' || *Cursor == '\\') {
            Name = Cursor + 1;
        }
    }
    Log(LogLevelInformation, LogCategoryConversion, "%s %dx%d -> %dx%d (%s)", Name, SourceWidth,
        SourceHeight, Width, Height, Reasons.c_str());
}

// Produces the record for one texture. When data export is off, the image cannot be read or the
// format is unknown, it falls back to a record without pixels, so that materials can still point
// to the texture.
texture* EncodeTexture(file_assembly& Assembly, tool_texture* Texture, const char* FileName) {
    scene_parse_context* Scene = Assembly.Scene;
    const kovalt_settings_node* Settings = Texture->Settings;
    if (!IsDataExported(Settings)) {
        return ReferenceOnlyTexture(Assembly);
    }
    tool_texture_image* Image = tool_read_texture_image(Scene->ToolContext, Texture);
    if (!Image) {
        KOVALT_LOG_WARNING(LogCategoryConversion, "Texture %s stored by reference only", FileName);
        return ReferenceOnlyTexture(Assembly);
    }
    int32_t SourceWidth = tool_texture_image_width(Image);
    int32_t SourceHeight = tool_texture_image_height(Image);
    // The stored size is settled before the builder is created, because the builder is begun with
    // that size. The source size is kept separately for the encoder.
    int32_t Width = TextureTargetSide(SourceWidth, GetSettingBool(Settings, 12),
                                      GetSettingInteger(Settings, 13));
    int32_t Height = TextureTargetSide(SourceHeight, GetSettingBool(Settings, 15),
                                       GetSettingInteger(Settings, 16));
    ReportResize(FileName, SourceWidth, SourceHeight, Width, Height, Settings);
    bool Alpha = tool_texture_image_has_alpha(Image);
    // Picks which of four format settings applies: bump or ordinary texture, each with or without
    // alpha. The alpha test looks at the image that was read, not at a setting.
    int32_t Choice = Texture->Bump ? (Alpha ? SettingBumpWithAlphaFormat : SettingBumpFormat)
                                   : (Alpha ? SettingAlphaFormat : SettingNoAlphaFormat);
    texture_builder* Builder = BeginTextureBuilder(Settings, Choice, Width, Height);
    if (!Builder) {
        KOVALT_LOG_WARNING(LogCategoryConversion,
                           "Unrecognized image format identifier for texture %s", FileName);
        tool_free_texture_image(Image);
        return ReferenceOnlyTexture(Assembly);
    }
    TextureBuilderSetEncoder(Builder,
                             GetChoice(Settings, SettingTextureEncoder) == OptionHighQualityEncoder
                                 ? HighQualityTextureEncoder
                                 : ReferenceTextureEncoder);
    // Receives the source's size, stride and pixels, while the builder already holds the target
    // size. The mip count is taken from the target size, since those are the levels that get
    // stored.
    TextureBuilderEncodeImage(Builder, SourceWidth, SourceHeight, tool_texture_image_stride(Image),
                              MipLevelCount(Settings, Width, Height),
                              tool_texture_image_pixels(Image));
    // The pixels belong to the image, so it can be released only once the encoder has read them.
    // The early return above releases it as well.
    tool_free_texture_image(Image);
    texture* Record = FinishTexture(Assembly, Builder);
    if (Record) {
        PlacePixelData(Assembly, Record);
    }
    return Record;
}

void ConvertTexture(file_assembly& Assembly, tool_texture* Texture) {
    scene_parse_context* Scene = Assembly.Scene;
    const char* FileName = tool_get_texture_file_name(Scene->ToolContext, Texture, Scene->Strings);
    texture* Record = EncodeTexture(Assembly, Texture, FileName);
    if (!Record) {
        return;
    }
    Record->FromFileName = FileName;
    // This link is how FillMaterial finds the texture's record. It is set only on success,
    // together with the registration, so a failed texture is neither linked nor listed in the
    // file.
    Texture->Converter = Record;
    RegisterRecord(Assembly.Root->Textures, Record);
}

// ---- Materials ----------------------------------------------------------------------------

void CreateMaterial(file_assembly& Assembly, tool_material* Material) {
    material* Record = ArenaRecord<material>(Assembly);
    if (!Record) {
        return;
    }
    Record->Name =
        tool_get_material_name(Assembly.Scene->ToolContext, Material, Assembly.Scene->Strings);
    // Set in the first material pass, so that FillMaterial can link to any referenced material in
    // the second, even one that comes later in the graph.
    Material->Converter = Record;
    RegisterRecord(Assembly.Root->Materials, Record);
}

// Second pass over a material: links its maps and its texture, then reads the extended data. It
// needs the texture stage and the whole first pass to be finished. A material whose data is not
// exported keeps just the name from CreateMaterial.
void FillMaterial(file_assembly& Assembly, tool_material* Material) {
    material* Record = static_cast<material*>(Material->Converter);
    if (!Record || !IsDataExported(Material->Settings)) {
        return;
    }
    scene_parse_context* Scene = Assembly.Scene;
    tool_material_map_list* Maps =
        tool_get_material_maps(Scene->ToolContext, Material, Scene->Strings);
    int32_t Count = Maps ? tool_get_material_map_count(Maps) : 0;
    if (Count > 0 && ReserveArray(Assembly, Record->Maps, Count)) {
        for (int32_t Index = 0; Index < Count; ++Index) {
            tool_material* Map = tool_get_material_map_record(Maps, Index);
            const char* Usage = tool_get_material_map_slot_name(Maps, Index);
            // A map is kept only when its material has a record and its slot has a name. The
            // reserved room covers all the maps, so skipped ones just leave Count lower.
            if (Map && Map->Converter && Usage && *Usage) {
                Record->Maps.Items[Record->Maps.Count++] = {MapString(Scene->Strings, Usage),
                                                            static_cast<material*>(Map->Converter)};
            }
        }
    }
    tool_free_material_maps(Maps);
    if (tool_texture* Texture = tool_get_material_texture(Scene->ToolContext, Material)) {
        // Stays null when the texture was not converted, for instance because it is not
        // referenced.
        Record->Texture = static_cast<texture*>(Texture->Converter);
    }
    if (IncludesArtToolData(Material->Settings)) {
        tool_get_material_extended_data(Scene->ToolContext, Material, Scene->Arena, Scene->Strings,
                                        &Record->ExtendedData);
    }
}

// ---- Skeletons ----------------------------------------------------------------------------

void NumberGroupNodes(tool_group* Group) {
    // Used for groups that get no skeleton in the file. Their nodes are numbered in list order
    // without gaps, unlike in ConvertSkeleton, where unreferenced nodes get -1.
    int32_t Index = 0;
    for (tool_node* Node = first_group_node(Group); Node; Node = next_group_node(Node)) {
        Node->BoneIndex = Index++;
    }
}

void AddSkeletonBone(kovalt_skeleton_builder* Builder, tool_context* Context, tool_node* Node) {
    tool_transform_parts Local, World;
    tool_get_node_transforms(Context, Node, &Local, &World);
    // Both the local and the world transform go in, taken at the tool's current time;
    // ConvertSkeleton resets that time beforehand. The scale/shear matrices are passed as a
    // pointer to their first element.
    AddBone(Builder, Local.Position, Local.Orientation, &Local.ScaleShear[0][0], World.Position,
            World.Orientation, &World.ScaleShear[0][0]);
}

void FillBone(file_assembly& Assembly, tool_node* Node, bone& Bone) {
    scene_parse_context* Scene = Assembly.Scene;
    tool_context* Context = Scene->ToolContext;
    Bone.Name = tool_get_node_name(Context, Node, Scene->Strings);
    // Points into the skeleton's own bone array, so it is set only after BuildSkeleton has fixed
    // the order of the bones.
    Node->ProducedBone = &Bone;
    kovalt_variant* Second = nullptr;
    // The assignment inside the condition is intended: Second is set only when the light record
    // could be allocated. It then names the place for the light's or camera's own parameters.
    if (tool_is_light(Context, Node) && (Bone.LightInfo = ArenaRecord<light_info>(Assembly))) {
        Second = &Bone.LightInfo->ExtendedData;
    } else if (tool_is_camera(Context, Node) &&
               (Bone.CameraInfo = ArenaRecord<camera_info>(Assembly))) {
        Second = &Bone.CameraInfo->ExtendedData;
    }
    if (IncludesArtToolData(Node->Settings)) {
        kovalt_variant Parameters{};
        // One call delivers the node's data and its parameters. The parameters land in a local
        // first, because a node that is neither light nor camera has nowhere to store them.
        tool_get_node_extended_data(Context, Node, Scene->Arena, Scene->Strings, &Bone.ExtendedData,
                                    &Parameters);
        if (Second) {
            *Second = Parameters;
        }
    }
}

// Builds the skeleton of one group. BoneIndex passes through two stages: first the order in which
// bones are added to the builder, then the final order that BuildSkeleton reports through Remap.
// Later stages must see only the final index.
void ConvertSkeleton(file_assembly& Assembly, tool_group* Group) {
    scene_parse_context* Scene = Assembly.Scene;
    tool_context* Context = Scene->ToolContext;
    tool_reset_time(Context);
    kovalt_skeleton_builder* Builder = CreateSkeletonBuilder(Group->NodeCount);
    const char* Name = tool_get_group_name(Context, Group, Scene->Strings);
    if (!Builder) {
        KOVALT_LOG_WARNING(LogCategoryConversion, "Skeleton %s stored by reference only", Name);
        return;
    }
    int32_t Included = 0;
    for (tool_node* Node = first_group_node(Group); Node; Node = next_group_node(Node)) {
        // Excluded nodes keep -1, which the loops below use to skip them. Included ones are
        // numbered without gaps, in step with the bones added to the builder.
        Node->BoneIndex = -1;
        if (IsReferenced(Node->Settings)) {
            Node->BoneIndex = Included++;
            AddSkeletonBone(Builder, Context, Node);
        }
    }
    // Parents need a loop of their own, because a parent may come after its child in the list and
    // would not have its index yet.
    for (tool_node* Node = first_group_node(Group); Node; Node = next_group_node(Node)) {
        tool_node* Parent = Node->BoneIndex >= 0 ? tool_get_parent_node(Context, Node) : nullptr;
        // A parent in another group or one that is excluded is not linked, and no further ancestor
        // is looked for, so such a node gets no parent in the skeleton.
        if (Parent && Parent->Group == Group && Parent->BoneIndex >= 0) {
            SetBoneParent(Builder, Node->BoneIndex, Parent->BoneIndex);
        }
    }
    // At least one entry is asked for, so that a null Remap means a lack of memory and not an
    // empty group.
    int32_t* Remap = KOVALT_ARENA_PUSH_ARRAY(Scene->Arena, Included > 0 ? Included : 1, int32_t);
    void* Memory =
        Remap ? ArenaAllocate(Scene->Arena, SkeletonBuilderResultSize(Builder)) : nullptr;
    skeleton* Skeleton = BuildSkeleton(Builder, Memory, Remap);
    if (!Skeleton) {
        KOVALT_LOG_WARNING(LogCategoryConversion, "Skeleton %s stored by reference only", Name);
        return;
    }
    Skeleton->Name = Name;
    Group->ProducedSkeleton = Skeleton;
    RegisterRecord(Assembly.Root->Skeletons, Skeleton);
    for (tool_node* Node = first_group_node(Group); Node; Node = next_group_node(Node)) {
        if (Node->BoneIndex >= 0) {
            // If a node was added third and Remap[2] is 0, its bone is Bones.Items[0]. The index
            // has to be translated before FillBone picks the bone.
            Node->BoneIndex = Remap[Node->BoneIndex];
            FillBone(Assembly, Node, Skeleton->Bones.Items[Node->BoneIndex]);
        }
    }
}

// ---- Models -------------------------------------------------------------------------------

// The placement that takes the first bone to the origin along the chosen axes.
kovalt_transform OriginPlacement(const kovalt_settings_node* Settings,
                                 const kovalt_transform& First) {
    float Position[3];
    for (int Axis = 0; Axis < 3; ++Axis) {
        // Settings 167 to 169 switch the three position axes and 170 to 172 the three orientation
        // components. A switched-off axis becomes 0, so that part of the offset stays in the bone.
        Position[Axis] =
            First.Position[Axis] * (GetSettingBool(Settings, 167 + Axis) ? 1.0f : 0.0f);
    }
    float Orientation[4];
    for (int Axis = 0; Axis < 3; ++Axis) {
        Orientation[Axis] =
            First.Orientation[Axis] * (GetSettingBool(Settings, 170 + Axis) ? 1.0f : 0.0f);
    }
    Orientation[3] = First.Orientation[3];
    // Dropping components leaves the quaternion shorter than 1. (0.6, 0, 0, 0.8) with the first
    // axis off becomes (0, 0, 0, 0.8), and dividing by its length of 0.8 gives (0, 0, 0, 1).
    float Length = std::sqrt(Orientation[0] * Orientation[0] + Orientation[1] * Orientation[1] +
                             Orientation[2] * Orientation[2] + Orientation[3] * Orientation[3]);
    for (float& Component : Orientation) {
        Component = Length <= 0.00001f ? 0.0f : Component / Length;
    }
    // Almost nothing is left when w is near 0 and the turning axis is switched off, as with (1, 0,
    // 0, 0). The identity then takes the place of a zero quaternion, which would not be a
    // rotation.
    if (Length < 0.0001f) {
        Orientation[0] = Orientation[1] = Orientation[2] = 0.0f;
        Orientation[3] = 1.0f;
    }
    const float Identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return MakeTransform(Position, Orientation, Identity);
}

// The transform as seen from the placement: the placement's inverse applied after it. The
// placement has no scale/shear, so the transform keeps its own.
kovalt_transform RelativeToPlacement(const kovalt_transform& Placement,
                                     const kovalt_transform& Transform) {
    float Rotation[3][3], Inverse[3][3];
    QuaternionToMatrix3(Placement.Orientation, Rotation);
    for (int Row = 0; Row < 3; ++Row) {
        for (int Column = 0; Column < 3; ++Column) {
            // The inverse of a pure rotation is its transpose, so no general inversion is needed.
            // This holds only while the placement carries no scale/shear.
            Inverse[Row][Column] = Rotation[Column][Row];
        }
    }
    float Offset[3], Position[3];
    for (int Axis = 0; Axis < 3; ++Axis) {
        // The offset is taken first and then turned, which undoes a placement that turns first and
        // moves second. With an unturned placement at (5, 0, 0), a position of (5, 0, 2) becomes
        // (0, 0, 2).
        Offset[Axis] = Transform.Position[Axis] - Placement.Position[Axis];
    }
    TransformVector3(Inverse, Offset, Position);
    float Turn[3][3], Orientation[4];
    QuaternionToMatrix3(Transform.Orientation, Turn);
    MultiplyMatrix3(Inverse, Turn, Turn);
    Matrix3ToQuaternion(Turn, Orientation);
    return MakeTransform(Position, Orientation, &Transform.ScaleShear[0][0]);
}

// Builds one model from results of earlier stages: the group's skeleton, which may be null, and
// the meshes that have a record. It has to run after both of those stages.
void ConvertModel(file_assembly& Assembly, tool_group* Group) {
    scene_parse_context* Scene = Assembly.Scene;
    model* Record = ArenaRecord<model>(Assembly);
    if (!Record) {
        return;
    }
    Record->Name = tool_get_group_name(Scene->ToolContext, Group, Scene->Strings);
    Record->Skeleton = Group->ProducedSkeleton;
    Record->InitialPlacement = MakeIdentityTransform();
    const kovalt_settings_node* Settings = Group->Settings;
    if (Record->Skeleton && Record->Skeleton->Bones.Count > 0 && GetSettingBool(Settings, 97)) {
        // Splits the first bone's transform in two: the placement takes the chosen part and the
        // bone keeps the rest, so that together they still give the original transform. The bone
        // is changed in the skeleton record itself, not in a copy.
        bone& First = Record->Skeleton->Bones.Items[0];
        Record->InitialPlacement = OriginPlacement(Settings, First.Transform);
        First.Transform = RelativeToPlacement(Record->InitialPlacement, First.Transform);
    }
    if (IsDataExported(Settings) &&
        ReserveArray(Assembly, Record->MeshBindings, Group->MeshCount)) {
        for (tool_mesh* Mesh = first_group_mesh(Group); Mesh; Mesh = next_group_mesh(Mesh)) {
            // Meshes without a record are left out, so Count can end below the group's MeshCount,
            // for which the room was reserved.
            if (Mesh->Converter) {
                Record->MeshBindings.Items[Record->MeshBindings.Count++].Mesh =
                    static_cast<mesh*>(Mesh->Converter);
            }
        }
    }
    Group->Converter[0] = Record;
    RegisterRecord(Assembly.Root->Models, Record);
}

// ---- File-wide steps ----------------------------------------------------------------------

bool ReserveRoot(file_assembly& Assembly) {
    // Sizes the root arrays for the largest number of records the graph can produce, before any
    // stage registers one. The chain stops at the first array that does not fit, and
    // BuildExportFile then writes nothing.
    tool_node_graph* Graph = Assembly.Scene->Graph;
    int64_t Meshes = Graph->MeshCount;
    int64_t Models = ModelCount(Graph);
    // Has to come before the vertex data is sized: each mesh may need its base data plus one per
    // morph target, so 10 meshes with a limit of 3 reserve 40 entries.
    Assembly.MorphTargetLimit = MorphTargetLimitFor(Meshes);
    file_info& Root = *Assembly.Root;
    return ReserveArray(Assembly, Root.Textures, Graph->TextureCount) &&
           ReserveArray(Assembly, Root.Materials, Graph->MaterialCount) &&
           ReserveArray(Assembly, Root.Skeletons, Models) &&
           ReserveArray(Assembly, Root.VertexDatas, Meshes * (Assembly.MorphTargetLimit + 1)) &&
           ReserveArray(Assembly, Root.TriTopologies, Meshes) &&
           ReserveArray(Assembly, Root.Meshes, Meshes) &&
           ReserveArray(Assembly, Root.Models, Models) &&
           ReserveArray(Assembly, Root.TrackGroups, int64_t(Graph->AnimationCount) * Models) &&
           ReserveArray(Assembly, Root.Animations, Graph->AnimationCount);
}

// Records the tool's units and axes even when the file is not to contain them, because
// ConvertCoordinateSystem starts from them. BuildExportFile drops the record afterwards if it is
// unwanted.
void FillInformation(file_assembly& Assembly) {
    scene_parse_context* Scene = Assembly.Scene;
    file_info& Root = *Assembly.Root;
    art_tool_info* Info = ArenaRecord<art_tool_info>(Assembly);
    if (Info) {
        float Right[3], Up[3], Back[3];
        tool_get_art_tool_basis(Scene->ToolContext, &Info->UnitsPerMeter, Right, Up, Back);
        for (int Axis = 0; Axis < 3; ++Axis) {
            Info->RightVector[Axis] = Right[Axis];
            Info->UpVector[Axis] = Up[Axis];
            Info->BackVector[Axis] = Back[Axis];
        }
        if (IncludesArtToolData(Assembly.File)) {
            Info->FromArtToolName =
                MapString(Scene->Strings, tool_get_art_tool_name(Scene->ToolContext));
            tool_get_art_tool_version(Scene->ToolContext, &Info->ArtToolMajorRevision,
                                      &Info->ArtToolMinorRevision);
        }
    }
    Root.ArtToolInfo = Info;
    if (GetSettingBool(Assembly.File, SettingIncludeExporterInfo)) {
        if (exporter_info* Exporter = ArenaRecord<exporter_info>(Assembly)) {
            *Exporter = {ExporterName, 2, 6, 0, 10};
            Root.ExporterInfo = Exporter;
        }
    }
    Root.FromFileName = tool_get_source_file_name(Scene->ToolContext, Scene->Strings);
}

// Estimates the steps for the progress display. Groups count twice, as they are visited once for
// skeletons and once for models.
int32_t ProgressTotal(scene_parse_context* Scene) {
    tool_node_graph* Graph = Scene->Graph;
    int32_t Total =
        Graph->TextureCount + Graph->MaterialCount + Graph->MeshCount + 2 * ModelCount(Graph) + 3;
    for (tool_animation* Animation = first_tool_animation(Graph); Animation;
         Animation = next_tool_animation(Animation)) {
        // A skipped animation still uses up the one step that BeginItem starts. A referenced one
        // counts 3 plus one for each referenced node of the whole graph, so 20 such nodes make 23.
        if (!IsReferenced(Animation->Settings)) {
            Total += 1;
            continue;
        }
        Total += 3;
        for (tool_node* Node = first_tool_node(Graph); Node; Node = next_tool_node(Node)) {
            Total += IsReferenced(Node->Settings) ? 1 : 0;
        }
    }
    return Total;
}

struct target_basis_option {
    int32_t OptionId;
    float Right[3], Up[3], Back[3];
};

// The right-handed rows have Back equal to Right x Up, and the left-handed rows have it negated. A
// new row has to keep that relation, or the file comes out mirrored.
const target_basis_option TargetBases[] = {
    {OptionRightHandedYUp, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    {OptionRightHandedZUp, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    {OptionLeftHandedYUp, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
    {OptionLeftHandedZUp, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
};

float Length3(const float V[3]) {
    return std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
}

// Moves the file into the coordinate system and units the file settings ask for.
void ConvertCoordinateSystem(file_assembly& Assembly) {
    file_info& Root = *Assembly.Root;
    // Without the tool's basis there is nothing to convert from, so the data stays as it is.
    if (!Root.ArtToolInfo) {
        return;
    }
    const kovalt_settings_node* File = Assembly.File;
    int32_t Option = GetChoice(File, SettingCoordinateSystem);
    bool Rescale = GetSettingBool(File, SettingRescaleScene);
    // With rescaling on, the same option does not stop here: it goes through the table below like
    // the others.
    if (!Rescale && Option == OptionRightHandedYUp) {
        return; // the file keeps the tool's basis, which art_tool_info records
    }
    // Starting from the tool's own basis means that whatever is not replaced below stays
    // unchanged, such as the units when rescaling is off.
    kovalt_basis Target = ArtToolBasis(*Root.ArtToolInfo);
    for (const target_basis_option& Basis : TargetBases) {
        if (Basis.OptionId == Option) {
            std::memcpy(Target.Right, Basis.Right, sizeof Target.Right);
            std::memcpy(Target.Up, Basis.Up, sizeof Target.Up);
            std::memcpy(Target.Back, Basis.Back, sizeof Target.Back);
            std::memset(Target.Origin, 0, sizeof Target.Origin);
        }
    }
    if (Rescale) {
        Target.UnitsPerMeter = GetSettingReal(File, SettingUnitsPerMeter);
    }
    kovalt_basis_change Change;
    if (!ComputeBasisChange(Root, Target, Change)) {
        return;
    }
    // The tolerances follow the size of the change: if the first vector of Change.Linear has
    // length 0.01, the second one is 0.00001. The first is 0 whenever a table basis was taken,
    // since that clears the origin.
    ApplyBasisChange(Root, Change, 0.001f * Length3(Target.Origin),
                     0.001f * Length3(Change.Linear[0]),
                     BasisRenormaliseDirections | BasisReverseMirroredWinding);
    // Updated last, because until the change is applied this record describes the basis the data
    // is still in. Afterwards it has to match the converted data.
    art_tool_info& Info = *Root.ArtToolInfo;
    Info.UnitsPerMeter = Target.UnitsPerMeter;
    std::memcpy(Info.Origin, Target.Origin, sizeof Info.Origin);
    std::memcpy(Info.RightVector, Target.Right, sizeof Info.RightVector);
    std::memcpy(Info.UpVector, Target.Up, sizeof Info.UpVector);
    std::memcpy(Info.BackVector, Target.Back, sizeof Info.BackVector);
}

void PlaceTypes(file_assembly& Assembly) {
    for (const kovalt_named_type& Type : NamedTypes) {
        // The default of -1 means that no section was chosen for the type, which then gets no
        // placement of its own. Section 0 is a real choice, hence the test for >= 0.
        int32_t Section = SectionChoice(Assembly.File->Requester, Type.Identifier, -1);
        if (Section >= 0) {
            SetTypeSection(Assembly.Writer, Type.Type, Section);
        }
    }
    uint32_t Flags = 0;
    // The flags work the other way round from the settings: a setting that is off adds the flag
    // that leaves its types empty.
    if (!GetSettingBool(Assembly.File, SettingIncludeTypeTable)) {
        Flags |= WriteRootTypeAsEmpty;
    }
    if (!GetSettingBool(Assembly.File, SettingIncludeVariantTypes)) {
        Flags |= WriteVariantTypesAsEmpty;
    }
    SetFileDataTreeFlags(Assembly.Writer, Flags);
}

// Runs one item of a stage: asks whether to go on, then begins the item's step.
bool BeginItem(file_assembly& Assembly, const char* Label) {
    // The check comes first, so that a cancelled or failed assembly begins no further step.
    // Callers leave their loop on false.
    if (!ContinueAssembly(Assembly)) {
        return false;
    }
    BeginProgressStep(Assembly.Progress, Label);
    return true;
}

// Runs the six conversion stages in order of dependency. A stop is noticed between items, never
// inside one here. Because it is permanent, the later stages still announce themselves but end at
// their first item.
void ConvertStages(file_assembly& Assembly) {
    scene_parse_context* Scene = Assembly.Scene;
    tool_context* Context = Scene->ToolContext;
    tool_node_graph* Graph = Scene->Graph;
    kovalt_string_table* Strings = Scene->Strings;

    BeginProgressStage(Assembly.Progress, "Textures");
    for (tool_texture* Texture = first_tool_texture(Graph); Texture;
         Texture = next_tool_texture(Texture)) {
        if (!BeginItem(Assembly, tool_get_texture_name(Context, Texture, Strings))) {
            break;
        }
        // Unreferenced items are skipped only after BeginItem, so they still use up their progress
        // step.
        if (IsReferenced(Texture->Settings)) {
            ConvertTexture(Assembly, Texture);
        }
    }

    BeginProgressStage(Assembly.Progress, "Materials");
    // Two passes, because materials can refer to one another in any order: the first creates the
    // records, the second links them. The break leaves just the inner loop, but the next pass then
    // stops at its first item.
    for (int Pass = 0; Pass < 2; ++Pass) {
        for (tool_material* Material = first_tool_material(Graph); Material;
             Material = next_tool_material(Material)) {
            if (!BeginItem(Assembly, tool_get_material_name(Context, Material, Strings))) {
                break;
            }
            if (!IsReferenced(Material->Settings)) {
                continue;
            }
            if (Pass == 0) {
                CreateMaterial(Assembly, Material);
            } else {
                FillMaterial(Assembly, Material);
            }
        }
    }

    BeginProgressStage(Assembly.Progress, "Skeletons");
    for (tool_group* Group = first_tool_group(Graph); Group;
         Group = next_tool_group(Graph, Group)) {
        if (!BeginItem(Assembly, tool_get_group_name(Context, Group, Strings))) {
            break;
        }
        if (IsReferenced(Group->Settings)) {
            ConvertSkeleton(Assembly, Group);
        } else {
            // An unreferenced group still needs bone numbers, because its nodes would otherwise
            // have no valid BoneIndex for later stages.
            NumberGroupNodes(Group);
        }
    }

    BeginProgressStage(Assembly.Progress, "Meshes");
    for (tool_mesh* Mesh = first_tool_mesh(Graph); Mesh; Mesh = next_tool_mesh(Mesh)) {
        if (!BeginItem(Assembly, tool_get_mesh_name(Context, Mesh, Strings))) {
            break;
        }
        if (IsReferenced(Mesh->Settings)) {
            ConvertMeshNode(Assembly, Mesh);
        }
    }

    BeginProgressStage(Assembly.Progress, "Models");
    for (tool_group* Group = first_tool_group(Graph); Group;
         Group = next_tool_group(Graph, Group)) {
        if (!BeginItem(Assembly, tool_get_group_name(Context, Group, Strings))) {
            break;
        }
        if (IsReferenced(Group->Settings)) {
            ConvertModel(Assembly, Group);
        }
    }

    BeginProgressStage(Assembly.Progress, "Animations");
    for (tool_animation* Animation = first_tool_animation(Graph); Animation;
         Animation = next_tool_animation(Animation)) {
        if (!BeginItem(Assembly, Animation->Settings ? Animation->Settings->Name : "Animation")) {
            break;
        }
        if (IsReferenced(Animation->Settings)) {
            ExportAnimationNode(Assembly, Animation);
        }
    }
}

} // namespace

// A failure ends the assembly without asking the progress window. A cancellation is remembered, so
// the window is not asked again and the answer cannot change back to true.
bool ContinueAssembly(file_assembly& Assembly) {
    if (Assembly.Failed) {
        return false;
    }
    if (!Assembly.Cancelled && !ProgressShouldContinue(Assembly.Progress)) {
        Assembly.Cancelled = true;
    }
    return !Assembly.Cancelled;
}

// Drives the whole export and returns true only when the file was written. A cancelled export
// returns false, just like a failed one.
bool BuildExportFile(scene_parse_context* Context, kovalt_file_builder* Builder,
                     kovalt_progress_window* Progress) {
    file_assembly Assembly{};
    Assembly.Scene = Context;
    Assembly.Progress = Progress;
    Assembly.File = FindCategoryNode(Context->SettingsRoot, FileSettingsId);
    Assembly.Root = ArenaRecord<file_info>(Assembly);
    // Nothing has been opened yet at this point, so returning directly leaves nothing to close.
    // Once Writer exists, every path has to reach EndFileDataTree.
    if (!Assembly.File || !Assembly.Root) {
        return false;
    }
    // The writer is needed before the stages run, because PlacePixelData assigns sections through
    // it during texture conversion. 6 and 0 are the sections used for types and objects when the
    // settings name none.
    Assembly.Writer =
        BeginFileDataTree(FileInfoType, Assembly.Root,
                          SectionChoice(Assembly.File->Requester, SettingTypesDefaultSection, 6),
                          SectionChoice(Assembly.File->Requester, SettingObjectsDefaultSection, 0));
    if (!Assembly.Writer) {
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to begin file data tree writing");
        return false;
    }
    bool Written = false;
    if (ReserveRoot(Assembly)) {
        FillInformation(Assembly);
        SetProgressStepCount(Progress, ProgressTotal(Context));
        tool_reset_time(Context->ToolContext);
        ConvertStages(Assembly);
        // Runs after all the stages, so that one change covers the whole file. Converting earlier
        // would leave later records in the tool's basis.
        ConvertCoordinateSystem(Assembly);
        if (!IncludesArtToolData(Assembly.File)) {
            // Only possible after the coordinate conversion, which reads and updates this record.
            Assembly.Root->ArtToolInfo = nullptr;
        }
        PlaceTypes(Assembly);
        // The last check before output: a conversion that was stopped or failed is never written
        // as a partial file.
        if (ContinueAssembly(Assembly)) {
            BeginProgressStage(Progress, "I/O");
            BeginProgressStep(Progress, "Writing file");
            Written = WriteFileDataTree(Assembly.Writer, Builder);
        }
    }
    EndFileDataTree(Assembly.Writer);
    return Written;
}

} // namespace kovalt
