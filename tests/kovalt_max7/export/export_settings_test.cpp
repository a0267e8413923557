// Every file setting end to end: a scene is exported under each setting, read back with the
// reader, and checked for what the setting asks (section formats, record placement, type
// information, coordinate system) and for the scene's content, which no setting may change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/scene/scene_document.h"
#include "host/scene/scene_import.h"
#include "kovalt2/lib/kovalt2_curve.h"
#include "kovalt2/lib/kovalt2_file.h"
#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "tests/kovalt_max7/export/stored_settings_support.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"

using namespace kovalt;
using kovalt_test::StoreFileSettings;
namespace fs = std::filesystem;

namespace {

// Turns a type name as used in the rows into the identifier of its section setting. A misspelt
// name is recorded as a test failure, and the 0 returned only lets the caller carry on.
int32_t NamedTypeSetting(const char* Name) {
    for (const kovalt_named_type& Type : NamedTypes) {
        if (std::strcmp(Type.Name, Name) == 0) {
            return Type.Identifier;
        }
    }
    ADD_FAILURE() << "no named type " << Name;
    return 0;
}

// A basis that a coordinate system choice must leave in the file. ExpectCoordinateSystem looks the
// row's choice up by Option and falls back to the tool's own basis when nothing matches.
struct coordinate_target {
    int32_t Option;
    float Up[3], Back[3]; // the file's basis; unused for the tool's coordinates
};

// One row: the settings it changes and what the file must then look like.
struct settings_case {
    const char* Name;
    // The initial values describe an export with nothing changed, so a row states only its
    // differences. ApplyCase writes them out explicitly, apart from the section choices, which it
    // leaves alone unless the row sets them.
    int32_t Compression = OptionPakko1Compression;
    int32_t ObjectAlignment = 4, VertexAlignment = 32;
    bool TypeTable = true, VariantTypes = true, ExporterInfo = true, ArtToolData = true;
    int32_t TypesSection = -1, ObjectsSection = -1; // -1: default placement
    // The same key serves twice: NamedTypeSetting finds the setting to change by it, and
    // placement::Expected finds the section to demand. It must therefore be spelled as in
    // NamedTypes.
    std::map<std::string, int32_t> TypeSections;    // named type -> section
    std::map<int32_t, int32_t> DataSections;        // data section choice -> section
    int32_t CoordinateSystem = OptionToolCoordinates;
    bool Rescale = false;
};

// Maps the setting's option to the number that section headers carry: 2 for Pakko 1, 1 for Pakko 0
// and 0 for no compression.
uint32_t CompressionType(int32_t Option) {
    return Option == OptionPakko1Compression ? 2u : Option == OptionPakko0Compression ? 1u : 0u;
}

void ApplyCase(const settings_case& Case, kovalt_requester* File) {
    SelectOption(FindRequesterSetting(File, SettingFileCompression), Case.Compression);
    SetSettingInteger(FindRequesterSetting(File, SettingObjectAlignment), Case.ObjectAlignment);
    SetSettingInteger(FindRequesterSetting(File, SettingVertexObjectAlignment),
                      Case.VertexAlignment);
    SetSettingInteger(FindRequesterSetting(File, SettingIncludeTypeTable), Case.TypeTable);
    SetSettingInteger(FindRequesterSetting(File, SettingIncludeVariantTypes), Case.VariantTypes);
    SetSettingInteger(FindRequesterSetting(File, SettingIncludeExporterInfo), Case.ExporterInfo);
    SetSettingInteger(FindRequesterSetting(File, SettingIncludeArtToolData), Case.ArtToolData);
    // The test is for zero or more because section 0 is a real choice, used by the row that puts
    // the types there; only -1 means that the setting is left as it is.
    if (Case.TypesSection >= 0) {
        SelectOption(FindRequesterSetting(File, SettingTypesDefaultSection),
                     OptionSectionBase + Case.TypesSection);
    }
    if (Case.ObjectsSection >= 0) {
        SelectOption(FindRequesterSetting(File, SettingObjectsDefaultSection),
                     OptionSectionBase + Case.ObjectsSection);
    }
    // Section choices are numbered in a run from OptionSectionBase, so sending \"bone\" to section
    // 7 selects OptionSectionBase + 7.
    for (const auto& [Type, Section] : Case.TypeSections) {
        SelectOption(FindRequesterSetting(File, NamedTypeSetting(Type.c_str())),
                     OptionSectionBase + Section);
    }
    for (const auto& [Choice, Section] : Case.DataSections) {
        SelectOption(FindRequesterSetting(File, Choice), OptionSectionBase + Section);
    }
    SelectOption(FindRequesterSetting(File, SettingCoordinateSystem), Case.CoordinateSystem);
    SetSettingInteger(FindRequesterSetting(File, SettingRescaleScene), Case.Rescale);
    // The unit is written for each row but takes effect only together with rescaling. Without it,
    // ExpectCoordinateSystem still demands the tool's own units per meter.
    SetSettingReal(FindRequesterSetting(File, SettingUnitsPerMeter), 1);
}

// What no setting may change: names and counts of what the scene holds.
struct content {
    std::vector<std::vector<std::string>> Bones; // per skeleton
    std::vector<std::string> Models, Materials, Textures, Meshes;
    std::vector<int32_t> VertexCounts;
    std::vector<std::string> Animations;  // name and track group count
    std::vector<std::string> TrackGroups; // name and transform track names
    // The vectors compare element by element, so a changed order of models, bones or tracks counts
    // as changed content just as a missing name does.
    bool operator==(const content&) const = default;
};

// A std::string must not be built from a null pointer. The placeholder also lets an unnamed record
// compare equal between two files and appear in failure messages.
std::string Text(const char* Value) {
    return Value ? Value : "(null)";
}

content ContentOf(const kovalt2::file_info& Info) {
    content Content;
    for (int32_t Index = 0; Index < Info.SkeletonCount; ++Index) {
        // The reference stays valid through the inner loop because nothing is added to
        // Content.Bones until the next skeleton.
        std::vector<std::string>& Names = Content.Bones.emplace_back();
        for (int32_t Bone = 0; Bone < Info.Skeletons[Index]->BoneCount; ++Bone) {
            Names.push_back(Text(Info.Skeletons[Index]->Bones[Bone].Name));
        }
    }
    for (int32_t Index = 0; Index < Info.ModelCount; ++Index) {
        Content.Models.push_back(Text(Info.Models[Index]->Name));
    }
    for (int32_t Index = 0; Index < Info.MaterialCount; ++Index) {
        Content.Materials.push_back(Text(Info.Materials[Index]->Name));
    }
    for (int32_t Index = 0; Index < Info.TextureCount; ++Index) {
        Content.Textures.push_back(Text(Info.Textures[Index]->FromFileName));
    }
    for (int32_t Index = 0; Index < Info.MeshCount; ++Index) {
        Content.Meshes.push_back(Text(Info.Meshes[Index]->Name));
        const kovalt2::vertex_data* Vertices = Info.Meshes[Index]->PrimaryVertexData;
        // A mesh without vertex data is noted as -1, which keeps it distinct from one whose vertex
        // data holds zero vertices.
        Content.VertexCounts.push_back(Vertices ? Vertices->VertexCount : -1);
    }
    for (int32_t Index = 0; Index < Info.AnimationCount; ++Index) {
        const kovalt2::animation& Animation = *Info.Animations[Index];
        Content.Animations.push_back(Text(Animation.Name) + " " +
                                     std::to_string(Animation.TrackGroupCount));
    }
    for (int32_t Index = 0; Index < Info.TrackGroupCount; ++Index) {
        const kovalt2::track_group& Group = *Info.TrackGroups[Index];
        // Track names are appended to the group's name in file order, so a group \"Walk\" with
        // tracks \"Hips\" and \"Spine\" becomes \"Walk Hips Spine\". A lost, renamed or reordered
        // track changes the string.
        std::string& Entry = Content.TrackGroups.emplace_back(Text(Group.Name));
        for (int32_t Track = 0; Track < Group.TransformTrackCount; ++Track) {
            Entry += " " + Text(Group.TransformTracks[Track].Name);
        }
    }
    return Content;
}

// The sections records of each kind must sit in under a row's settings.
class placement {
public:
    // Both arguments are kept by reference, so the file and the row must outlive this object.
    placement(const kovalt2::File& File, const settings_case& Case) : File(File), Case(Case) {}

    // The most specific choice wins: a section named for this kind, then the row's default for
    // objects, then section 0. In the row \"objects in 2\" a bone is expected in 2; in \"named
    // types\" a bone is expected in 7 and a skeleton, not named there, in 0.
    int32_t Expected(const std::string& Kind) const {
        auto Named = Case.TypeSections.find(Kind);
        if (Named != Case.TypeSections.end()) {
            return Named->second;
        }
        return Case.ObjectsSection >= 0 ? Case.ObjectsSection : 0;
    }
    // A null record passes, so optional records can be handed in without a test. For an array of
    // records the pointer to its first element is what gets located.
    void Check(const void* Record, const std::string& Kind, const std::string& Which) const {
        if (!Record) {
            return;
        }
        std::optional<kovalt2::FileLocation> Location = File.LocationOf(Record);
        ASSERT_TRUE(Location) << Kind << " " << Which << " has no file location";
        EXPECT_EQ(int32_t(Location->section), Expected(Kind)) << Kind << " " << Which;
        // Records start at multiples of their section's alignment.
        EXPECT_EQ(Location->offset % File.Sections()[Location->section].header.alignment, 0u)
            << Kind << " " << Which;
    }

private:
    const kovalt2::File& File;
    const settings_case& Case;
};

// The section whose loaded data holds a string (strings are read in place).
int32_t SectionHolding(const kovalt2::File& File, const char* Text) {
    const std::vector<kovalt2::LoadedSection>& Sections = File.Sections();
    for (size_t Index = 0; Index < Sections.size(); ++Index) {
        const uint8_t* Data = Sections[Index].data;
        // The string belongs to the section whose loaded bytes enclose its address, from the start
        // up to but not including the end. The expanded size is used because the data in memory is
        // already decompressed. Sections without data are passed over, and -1 means that no
        // section holds it.
        if (Data && reinterpret_cast<const uint8_t*>(Text) >= Data &&
            reinterpret_cast<const uint8_t*>(Text) < Data + Sections[Index].header.expandedSize) {
            return int32_t(Index);
        }
    }
    return -1;
}

// Gives -1 for a pointer that has no place in the file, which then fails a comparison with a real
// section number.
int32_t SectionOf(const kovalt2::File& File, const void* Record) {
    std::optional<kovalt2::FileLocation> Location = File.LocationOf(Record);
    return Location ? int32_t(Location->section) : -1;
}

// Vertex, index and pixel data go where their choices send them; which of the rigid or the
// deformable choice applies to a mesh shows in the default export.
void ExpectDataPlacement(const kovalt2::File& File, const kovalt2::File& Baseline,
                         const settings_case& Case) {
    auto Chosen = [&Case](int32_t Choice, int32_t Default) {
        auto Found = Case.DataSections.find(Choice);
        return Found == Case.DataSections.end() ? Default : Found->second;
    };
    // The key is the section the data had in the default export, which tells rigid meshes from
    // deformable ones; the value is where this row must put it. In the row \"data sections\",
    // vertices from 3 must be in 7, and indices from 2 must be in 6.
    const std::map<int32_t, int32_t> VertexSections = {
        {1, Chosen(SettingRigidVerticesSection, 1)},
        {3, Chosen(SettingDeformableVerticesSection, 3)}};
    const std::map<int32_t, int32_t> IndexSections = {
        {2, Chosen(SettingRigidIndicesSection, 2)},
        {4, Chosen(SettingDeformableIndicesSection, 4)}};
    const kovalt2::file_info& Info = *File.FileInfo();
    const kovalt2::file_info& Original = *Baseline.FileInfo();
    // Meshes are paired with the default export by index, so unequal counts must stop the
    // comparison before an index runs past the shorter list.
    ASSERT_EQ(Info.MeshCount, Original.MeshCount);
    for (int32_t Index = 0; Index < Info.MeshCount; ++Index) {
        const kovalt2::mesh& Mesh = *Info.Meshes[Index];
        const kovalt2::mesh& Default = *Original.Meshes[Index];
        if (Mesh.PrimaryVertexData && Mesh.PrimaryVertexData->Vertices) {
            int32_t Was = SectionOf(Baseline, Default.PrimaryVertexData->Vertices);
            // The fatal check comes before at(), which would throw for a section that is not in
            // the map.
            ASSERT_TRUE(VertexSections.count(Was)) << Text(Mesh.Name) << " vertices in " << Was;
            EXPECT_EQ(SectionOf(File, Mesh.PrimaryVertexData->Vertices), VertexSections.at(Was))
                << Text(Mesh.Name) << " vertices";
        }
        const kovalt2::tri_topology* Topology = Mesh.PrimaryTopology;
        const kovalt2::tri_topology* DefaultTopology = Default.PrimaryTopology;
        if (Topology && DefaultTopology) {
            // A topology holds its indices in either the 32-bit or the 16-bit array. Whichever is
            // present is located; the cast to a plain address lets both share one variable.
            const void* Indices = Topology->Indices ? (const void*)Topology->Indices
                                                    : (const void*)Topology->Indices16;
            const void* DefaultIndices = DefaultTopology->Indices
                                             ? (const void*)DefaultTopology->Indices
                                             : (const void*)DefaultTopology->Indices16;
            if (Indices && DefaultIndices) {
                int32_t Was = SectionOf(Baseline, DefaultIndices);
                ASSERT_TRUE(IndexSections.count(Was)) << Text(Mesh.Name) << " indices in " << Was;
                EXPECT_EQ(SectionOf(File, Indices), IndexSections.at(Was))
                    << Text(Mesh.Name) << " indices";
            }
        }
    }
    // Pixels have a single choice with 5 as its default, so unlike vertices and indices they need
    // no look at the default export.
    int32_t PixelSection = Chosen(SettingPixelDataSection, 5);
    for (int32_t Index = 0; Index < Info.TextureCount; ++Index) {
        const kovalt2::texture& Texture = *Info.Textures[Index];
        for (int32_t Image = 0; Image < Texture.ImageCount; ++Image) {
            const kovalt2::texture_image& Levels = Texture.Images[Image];
            for (int32_t Level = 0; Level < Levels.MIPLevelCount; ++Level) {
                if (Levels.MIPLevels[Level].Pixels) {
                    EXPECT_EQ(SectionOf(File, Levels.MIPLevels[Level].Pixels), PixelSection)
                        << Text(Texture.FromFileName);
                }
            }
        }
    }
}

void ExpectPlacement(const kovalt2::File& File, const settings_case& Case) {
    const kovalt2::file_info& Info = *File.FileInfo();
    placement Placement(File, Case);
    // Strings are steered by a named type setting like records are, but they are found by address
    // range through SectionHolding and not through Check.
    int32_t StringSection = Placement.Expected("strings");
    if (Info.FromFileName) {
        EXPECT_EQ(SectionHolding(File, Info.FromFileName), StringSection);
    }
    // The root object in the header is the file_info record itself, so its section is read from
    // there. The root type beside it follows the separate choice for types, which defaults to
    // section 6.
    EXPECT_EQ(int32_t(File.Header().rootObject.section), Placement.Expected("file_info"));
    int32_t TypesSection = Case.TypesSection >= 0 ? Case.TypesSection : 6;
    EXPECT_EQ(int32_t(File.Header().rootType.section), TypesSection);
    Placement.Check(Info.ArtToolInfo, "art_tool_info", "");
    Placement.Check(Info.ExporterInfo, "exporter_info", "");
    for (int32_t Index = 0; Index < Info.SkeletonCount; ++Index) {
        const kovalt2::skeleton& Skeleton = *Info.Skeletons[Index];
        Placement.Check(&Skeleton, "skeleton", Text(Skeleton.Name));
        Placement.Check(Skeleton.Bones, "bone", Text(Skeleton.Name));
        for (int32_t Bone = 0; Bone < Skeleton.BoneCount; ++Bone) {
            if (Skeleton.Bones[Bone].Name) {
                EXPECT_EQ(SectionHolding(File, Skeleton.Bones[Bone].Name), StringSection)
                    << Skeleton.Bones[Bone].Name;
            }
        }
    }
    for (int32_t Index = 0; Index < Info.ModelCount; ++Index) {
        Placement.Check(Info.Models[Index], "model", Text(Info.Models[Index]->Name));
    }
    for (int32_t Index = 0; Index < Info.MaterialCount; ++Index) {
        const kovalt2::material& Material = *Info.Materials[Index];
        Placement.Check(&Material, "material", Text(Material.Name));
        // A material whose parameters carry only the empty type has no written type to locate.
        // This is the state of all materials that have a type when variant types are switched off.
        if (Material.ExtendedData.Type &&
            File.TypeName(Material.ExtendedData.Type) != "empty type") {
            EXPECT_EQ(int32_t(Material.ExtendedData.Type->location.section), TypesSection)
                << Text(Material.Name);
        }
    }
    for (int32_t Index = 0; Index < Info.TextureCount; ++Index) {
        const kovalt2::texture& Texture = *Info.Textures[Index];
        Placement.Check(&Texture, "texture", Text(Texture.FromFileName));
        for (int32_t Image = 0; Image < Texture.ImageCount; ++Image) {
            const kovalt2::texture_image& Images = Texture.Images[Image];
            // The level array is a record kind of its own and may go to another section than its
            // texture, as in the row \"named types\", where it is sent to 6 and the texture stays
            // in 0.
            Placement.Check(Images.MIPLevels, "texture_mip_level", Text(Texture.FromFileName));
        }
    }
    for (int32_t Index = 0; Index < Info.VertexDataCount; ++Index) {
        Placement.Check(Info.VertexDatas[Index], "vertex_data", std::to_string(Index));
    }
    for (int32_t Index = 0; Index < Info.MeshCount; ++Index) {
        Placement.Check(Info.Meshes[Index], "mesh", Text(Info.Meshes[Index]->Name));
    }
    for (int32_t Index = 0; Index < Info.AnimationCount; ++Index) {
        Placement.Check(Info.Animations[Index], "animation", Text(Info.Animations[Index]->Name));
    }
    for (int32_t Index = 0; Index < Info.TrackGroupCount; ++Index) {
        const kovalt2::track_group& Group = *Info.TrackGroups[Index];
        Placement.Check(&Group, "track_group", Text(Group.Name));
        Placement.Check(Group.TransformTracks, "transform_track", Text(Group.Name));
    }
}

void ExpectSectionFormats(const kovalt2::File& File, const settings_case& Case) {
    const std::vector<kovalt2::LoadedSection>& Sections = File.Sections();
    ASSERT_EQ(Sections.size(), 8u);
    for (size_t Index = 0; Index < Sections.size(); ++Index) {
        const kovalt2::SectionHeader& Header = Sections[Index].header;
        if (Index == 5) { // the texture section keeps the builder's default format
            EXPECT_EQ(Header.compression, 0u);
            EXPECT_EQ(Header.alignment, 4u);
            continue;
        }
        EXPECT_EQ(Header.compression, CompressionType(Case.Compression)) << "section " << Index;
        // Alignment belongs to the section and not to the kind of data in it: 1 and 3 keep the
        // vertex alignment even in rows that send vertices elsewhere. With the defaults they have
        // 32 and the others 4.
        uint32_t Alignment = Index == 1 || Index == 3 ? Case.VertexAlignment : Case.ObjectAlignment;
        EXPECT_EQ(Header.alignment, Alignment) << "section " << Index;
    }
}

void ExpectTypeInformation(const kovalt2::File& File, const settings_case& Case) {
    const kovalt2::file_info& Info = *File.FileInfo();
    // The file's root type must be empty exactly when the type table is switched off; both
    // directions are checked by the one comparison.
    EXPECT_EQ(File.RootTypeWasEmpty(), !Case.TypeTable);
    int Variants = 0, EmptyVariants = 0;
    for (int32_t Index = 0; Index < Info.MaterialCount; ++Index) {
        const kovalt2::variant_reference& Extended = Info.Materials[Index]->ExtendedData;
        if (Extended.Type) {
            ++Variants;
            EmptyVariants += File.TypeName(Extended.Type) == "empty type";
        }
    }
    // The strict comparison needs at least one material with a real type, so it also fails when no
    // material has any extended type at all. The equality in the other branch does hold for zero
    // of both.
    if (Case.VariantTypes) {
        EXPECT_LT(EmptyVariants, Variants) << "material parameters lost their types";
    } else {
        EXPECT_EQ(EmptyVariants, Variants) << "variant types written although switched off";
    }
}

// The tool's own coordinates have no entry, so the lookup finds no match for them and the tool's
// recorded basis is expected. Up cross Back gives +X in the two right-handed rows and -X in the
// two left-handed ones.
const coordinate_target Targets[] = {
    {OptionRightHandedYUp, {0, 1, 0}, {0, 0, 1}},
    {OptionRightHandedZUp, {0, 0, 1}, {0, -1, 0}},
    {OptionLeftHandedYUp, {0, 1, 0}, {0, 0, -1}},
    {OptionLeftHandedZUp, {0, 0, 1}, {0, 1, 0}},
};

// The recorded basis and units, and bone positions scaled by the change of units (a change
// of basis keeps lengths).
double Length(const float P[3]) {
    return std::sqrt(double(P[0]) * P[0] + double(P[1]) * P[1] + double(P[2]) * P[2]);
}

void ExpectScaled(const float* Position, const float* Original, double Scale,
                  const std::string& Which) {
    // Lengths are compared and not coordinates, since a change of basis moves values between axes
    // and flips signs. The tolerance is absolute near zero and grows with size: 0.0001 for an
    // expected length of 0, and 0.01 for 99.
    double Expected = Length(Original) * Scale;
    EXPECT_NEAR(Length(Position), Expected, 1e-4 * (1 + Expected)) << Which;
}

// The length of the mesh's farthest vertex position; -1 when its layout has no real positions.
double FarthestVertex(const kovalt2::vertex_data* Data) {
    if (!Data || !Data->VertexType || !Data->Vertices) {
        return -1;
    }
    const kovalt2::MemberDefinition* Position = Data->VertexType->FindMember("Position");
    // The position must be made of at least three 32-bit reals, because the loop copies exactly
    // three floats. Other layouts are reported as -1, which no real length can be.
    if (!Position || Position->kind != kovalt2::MemberKind::Real32 ||
        Position->ElementCount() < 3) {
        return -1;
    }
    double Farthest = 0;
    const uint8_t* Vertex = static_cast<const uint8_t*>(Data->Vertices) + Position->nativeOffset;
    for (int32_t Index = 0; Index < Data->VertexCount; ++Index) {
        float P[3];
        // Vertices lie nativeSize bytes apart in a layout known only at run time, so the values
        // are copied out instead of being read through a float pointer that might be misaligned.
        std::memcpy(P, Vertex + size_t(Index) * Data->VertexType->nativeSize, sizeof P);
        Farthest = std::max(Farthest, Length(P));
    }
    return Farthest;
}

// A vertex member of three or more reals at its native offset; null when absent.
const kovalt2::MemberDefinition* VectorMember(const kovalt2::vertex_data& Data, const char* Name) {
    // VertexType is used without a check, so the caller must have made sure that it is set, as
    // FacingShare does before its first call.
    const kovalt2::MemberDefinition* Member = Data.VertexType->FindMember(Name);
    return Member && Member->kind == kovalt2::MemberKind::Real32 && Member->ElementCount() >= 3
               ? Member
               : nullptr;
}

void ReadVector(const kovalt2::vertex_data& Data, const kovalt2::MemberDefinition& Member,
                int32_t Vertex, double Out[3]) {
    float Value[3];
    // The address is the vertex index times the vertex size plus the member's offset: vertex 2 of
    // a 32-byte layout with the member at 12 starts at byte 76. The index is not checked here; the
    // caller must keep it within VertexCount.
    std::memcpy(Value,
                static_cast<const uint8_t*>(Data.Vertices) +
                    size_t(Vertex) * Data.VertexType->nativeSize + Member.nativeOffset,
                sizeof Value);
    for (int Axis = 0; Axis < 3; ++Axis) {
        Out[Axis] = Value[Axis];
    }
}

// The share of triangles whose winding faces the way their vertex normals point; -1 when
// the mesh has no readable normals. A change of handedness must keep it.
double FacingShare(const kovalt2::mesh& Mesh) {
    const kovalt2::vertex_data* Data = Mesh.PrimaryVertexData;
    const kovalt2::tri_topology* Topology = Mesh.PrimaryTopology;
    if (!Data || !Data->VertexType || !Data->Vertices || !Topology) {
        return -1;
    }
    const kovalt2::MemberDefinition* Position = VectorMember(*Data, "Position");
    const kovalt2::MemberDefinition* Normal = VectorMember(*Data, "Normal");
    int32_t Count = Topology->Indices ? Topology->IndexCount : Topology->Index16Count;
    if (!Position || !Normal || Count < 3) {
        return -1;
    }
    auto Index = [Topology](int32_t At) {
        // The 16-bit indices are taken as unsigned before widening. Otherwise an index such as
        // 40000, stored in a signed 16-bit value as -25536, would be refused as negative.
        return Topology->Indices ? Topology->Indices[At]
                                 : int32_t(uint16_t(Topology->Indices16[At]));
    };
    int32_t Facing = 0, Triangles = 0;
    // Three indices make a triangle, and an incomplete one at the end is left out: with 7 indices
    // the triangles start at 0 and 3, and index 6 is not used.
    for (int32_t At = 0; At + 2 < Count; At += 3) {
        double P[3][3], N[3][3];
        for (int Corner = 0; Corner < 3; ++Corner) {
            int32_t Vertex = Index(At + Corner);
            // One index outside the vertex data makes the whole mesh unreadable for this measure
            // and gives -1; a partial share would look like a real result.
            if (Vertex < 0 || Vertex >= Data->VertexCount) {
                return -1;
            }
            ReadVector(*Data, *Position, Vertex, P[Corner]);
            ReadVector(*Data, *Normal, Vertex, N[Corner]);
        }
        double A[3], B[3];
        for (int Axis = 0; Axis < 3; ++Axis) {
            A[Axis] = P[1][Axis] - P[0][Axis];
            B[Axis] = P[2][Axis] - P[0][Axis];
        }
        // The cross product of two edges points out of the side from which the corners run
        // counter-clockwise. For (0,0,0), (1,0,0), (0,1,0) it is (0,0,1); with normals along +Z
        // the dot product below is 3, and swapping two corners makes it -3.
        double Face[3] = {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2],
                          A[0] * B[1] - A[1] * B[0]};
        double Dot = 0;
        for (int Axis = 0; Axis < 3; ++Axis) {
            Dot += Face[Axis] * (N[0][Axis] + N[1][Axis] + N[2][Axis]);
        }
        // Triangles with a dot product of zero, such as those without area, count on neither side.
        // Mirroring positions and normals while leaving the index order alone would flip the sign
        // for each triangle and turn a share of 0.9 into 0.1.
        Facing += Dot > 0;
        Triangles += Dot != 0;
    }
    // Three facing triangles out of four give 0.75. The -1 also covers a mesh in which no triangle
    // counted, which avoids dividing by zero.
    return Triangles ? double(Facing) / Triangles : -1;
}

// Animated bone positions, sampled at the start, middle and end of each animation, keep their
// lengths through a change of basis and scale with the units.
void ExpectTracksScaled(const kovalt2::file_info& Info, const kovalt2::file_info& Baseline,
                        double Scale) {
    ASSERT_EQ(Info.AnimationCount, Baseline.AnimationCount);
    int Sampled = 0;
    for (int32_t Index = 0; Index < Info.AnimationCount; ++Index) {
        const kovalt2::animation& Animation = *Info.Animations[Index];
        const kovalt2::animation& Original = *Baseline.Animations[Index];
        for (int32_t Group = 0; Group < Animation.TrackGroupCount; ++Group) {
            const kovalt2::track_group* Tracks = Animation.TrackGroups[Group];
            const kovalt2::track_group* OriginalTracks = Original.TrackGroups[Group];
            if (!Tracks || !OriginalTracks) {
                continue;
            }
            ASSERT_EQ(Tracks->TransformTrackCount, OriginalTracks->TransformTrackCount);
            for (int32_t Track = 0; Track < Tracks->TransformTrackCount; ++Track) {
                kovalt2::decoded_curve Curve, OriginalCurve;
                std::string Error;
                const kovalt2::curve2& Position = Tracks->TransformTracks[Track].PositionCurve;
                const kovalt2::curve2& OriginalPosition =
                    OriginalTracks->TransformTracks[Track].PositionCurve;
                // A track is passed over unless its position curve decodes in both files. The
                // count at the end of the function catches the case where this happens to all of
                // them.
                if (!kovalt2::DecodeCurve(Position, Animation.TimeStep, &Curve, &Error) ||
                    !kovalt2::DecodeCurve(OriginalPosition, Original.TimeStep, &OriginalCurve,
                                          &Error)) {
                    continue;
                }
                const float Zero[3] = {0, 0, 0};
                for (float Time : {0.0f, Animation.Duration / 2, Animation.Duration}) {
                    float P[3], Q[3];
                    kovalt2::EvaluateCurve(Curve, Time, false, Zero, 3, P);
                    kovalt2::EvaluateCurve(OriginalCurve, Time, false, Zero, 3, Q);
                    double Expected = Length(Q) * Scale;
                    // The tolerance is one percent of the expected length plus one percent of the
                    // scale, so that positions near the origin are not held to an exact zero. For
                    // a length of 5 and a scale of 0.01 the expected 0.05 may be off by 0.0006.
                    EXPECT_NEAR(Length(P), Expected, 0.01 * (Expected + Scale))
                        << Text(Tracks->TransformTracks[Track].Name) << " at " << Time;
                    ++Sampled;
                }
            }
        }
    }
    // Both sides are truth values: a scene with animations must have given at least one sample,
    // and a scene without any must have given none.
    EXPECT_EQ(Sampled > 0, Baseline.AnimationCount > 0);
}

void ExpectCoordinateSystem(const kovalt2::file_info& Info, const kovalt2::file_info& Baseline,
                            const settings_case& Case) {
    ASSERT_NE(Baseline.ArtToolInfo, nullptr);
    const kovalt2::art_tool_info& Tool = *Baseline.ArtToolInfo;
    // Rescaling targets the 1 unit per meter that ApplyCase stores; otherwise the tool's units are
    // kept, whatever coordinate system is chosen.
    float Units = Case.Rescale ? 1.0f : Tool.UnitsPerMeter;
    if (!Case.ArtToolData) {
        EXPECT_EQ(Info.ArtToolInfo, nullptr);
    } else {
        ASSERT_NE(Info.ArtToolInfo, nullptr);
        const kovalt2::art_tool_info& Art = *Info.ArtToolInfo;
        // Right-handed Y up counts as converted only when rescaling is on as well; alone it leaves
        // the tool's basis recorded. The tool's own coordinates with rescaling count as converted
        // too, but no target matches them, so only the units change.
        bool Converted = Case.Rescale || Case.CoordinateSystem != OptionRightHandedYUp;
        const float* Up = Tool.UpVector;
        const float* Back = Tool.BackVector;
        for (const coordinate_target& Target : Targets) {
            if (Converted && Target.Option == Case.CoordinateSystem) {
                Up = Target.Up;
                Back = Target.Back;
            }
        }
        for (int Axis = 0; Axis < 3; ++Axis) {
            EXPECT_FLOAT_EQ(Art.UpVector[Axis], Up[Axis]) << Axis;
            EXPECT_FLOAT_EQ(Art.BackVector[Axis], Back[Axis]) << Axis;
        }
        EXPECT_FLOAT_EQ(Art.UnitsPerMeter, Units);
    }
    // A change of basis keeps lengths; a change of units scales them, whether or not the
    // file records the basis.
    double Scale = double(Units) / Tool.UnitsPerMeter;
    // Stopping at the smaller count keeps the indexing in range. A difference in the counts
    // themselves is reported by the content comparison in RunTable.
    for (int32_t Index = 0; Index < Info.SkeletonCount && Index < Baseline.SkeletonCount; ++Index) {
        const kovalt2::skeleton& Skeleton = *Info.Skeletons[Index];
        const kovalt2::skeleton& Original = *Baseline.Skeletons[Index];
        for (int32_t Bone = 0; Bone < Skeleton.BoneCount && Bone < Original.BoneCount; ++Bone) {
            ExpectScaled(Skeleton.Bones[Bone].Transform.Position,
                         Original.Bones[Bone].Transform.Position, Scale,
                         Text(Skeleton.Bones[Bone].Name));
        }
    }
    // Vertex layouts are variant types: without them the vertices cannot be read back.
    for (int32_t Index = 0;
         Case.VariantTypes && Index < Info.MeshCount && Index < Baseline.MeshCount; ++Index) {
        double Farthest = FarthestVertex(Info.Meshes[Index]->PrimaryVertexData);
        double Original = FarthestVertex(Baseline.Meshes[Index]->PrimaryVertexData);
        EXPECT_NEAR(Farthest, Original * Scale, 1e-4 * (1 + Original * Scale))
            << Text(Info.Meshes[Index]->Name) << " vertices";
        // A change of handedness mirrors the geometry, so the triangle winding has to be turned
        // with it. Lengths cannot show this, which is why the facing share is compared besides the
        // farthest vertex.
        EXPECT_NEAR(FacingShare(*Info.Meshes[Index]), FacingShare(*Baseline.Meshes[Index]), 0.01)
            << Text(Info.Meshes[Index]->Name) << " winding";
    }
    if (Case.VariantTypes) { // curves are variant records too
        ExpectTracksScaled(Info, Baseline, Scale);
    }
    for (int32_t Index = 0; Index < Info.ModelCount && Index < Baseline.ModelCount; ++Index) {
        ExpectScaled(Info.Models[Index]->InitialPlacement.Position,
                     Baseline.Models[Index]->InitialPlacement.Position, Scale,
                     Text(Info.Models[Index]->Name));
    }
}

// Rows that only format or place the file: every record and string the default export
// writes is there once, no more, no less.
bool KeepsEveryRecord(const settings_case& Case) {
    // Compression, alignment and the section choices are absent from this condition, since rows
    // that differ only in them must still keep all records.
    return Case.TypeTable && Case.VariantTypes && Case.ExporterInfo && Case.ArtToolData &&
           Case.CoordinateSystem == OptionToolCoordinates && !Case.Rescale;
}

void ExpectSameRecords(const kovalt2::File& File, const kovalt2::File& Baseline) {
    std::vector<kovalt2::RecordKindCount> Counts = File.RecordCounts();
    std::vector<kovalt2::RecordKindCount> Expected = Baseline.RecordCounts();
    std::map<std::string, std::pair<uint64_t, uint64_t>> Got, Want;
    for (const kovalt2::RecordKindCount& Count : Counts) {
        // A result of 0 from rfind with start 0 means that the kind begins with this text. Such
        // names depend on where a type is stored, so they would differ between two placements of
        // the same content.
        if (Count.kind.rfind("run-time type at", 0) != 0) { // named by where they are stored
            Got[Count.kind] = {Count.records, Count.elements};
        }
    }
    for (const kovalt2::RecordKindCount& Count : Expected) {
        if (Count.kind.rfind("run-time type at", 0) != 0) {
            Want[Count.kind] = {Count.records, Count.elements};
        }
    }
    // The maps are ordered by kind, so the order in which the two files report their counts does
    // not matter; records and elements must both agree for each kind.
    EXPECT_TRUE(Got == Want);
    EXPECT_EQ(File.StringCount(), Baseline.StringCount());
    EXPECT_EQ(File.TypeDefinitionCount(), Baseline.TypeDefinitionCount());
}

std::vector<settings_case> Cases() {
    std::vector<settings_case> Rows;
    // The returned reference points into Rows and is good only until the next call, which may move
    // the rows to new memory. A row must therefore be filled in completely before the next one is
    // begun.
    auto Row = [&Rows](const char* Name) -> settings_case& {
        settings_case& Case = Rows.emplace_back();
        Case.Name = Name;
        return Case;
    };
    Row("defaults");
    Row("no compression").Compression = OptionNoCompression;
    Row("pakko-0").Compression = OptionPakko0Compression;
    for (int32_t Alignment : {1, 16, 4096}) {
        settings_case& Case = Row(Alignment == 1    ? "align 1"
                                  : Alignment == 16 ? "align 16"
                                                    : "align 4096");
        Case.ObjectAlignment = Case.VertexAlignment = Alignment;
    }
    Row("no type table").TypeTable = false;
    Row("no variant types").VariantTypes = false;
    settings_case& NoTypes = Row("no type information");
    NoTypes.TypeTable = NoTypes.VariantTypes = false;
    Row("no exporter info").ExporterInfo = false;
    Row("no art tool data").ArtToolData = false;
    // With no basis recorded, the conversion can be seen only in the geometry: the file must lack
    // the art tool record and yet have its positions scaled.
    settings_case& Unrecorded = Row("no art tool data, left-handed, rescaled");
    Unrecorded.ArtToolData = false;
    Unrecorded.CoordinateSystem = OptionLeftHandedYUp;
    Unrecorded.Rescale = true;
    Row("types in 7").TypesSection = 7;
    Row("objects in 2").ObjectsSection = 2;
    // This swaps the two defaults, which are section 6 for types and section 0 for objects, so a
    // setting that was ignored would show up at once.
    settings_case& Both = Row("types in 0, objects in 6");
    Both.TypesSection = 0;
    Both.ObjectsSection = 6;
    Row("named types").TypeSections = {{"bone", 7},        {"texture_mip_level", 6},
                                       {"vertex_data", 3}, {"material", 4},
                                       {"model", 7},       {"strings", 6}};
    Row("animation types").TypeSections = {
        {"animation", 2}, {"track_group", 4}, {"transform_track", 6}};
    // Each kind of data is sent to a section other than its default, and all five targets differ,
    // so two choices mixed up with each other cannot pass.
    Row("data sections").DataSections = {{SettingRigidVerticesSection, 0},
                                         {SettingRigidIndicesSection, 6},
                                         {SettingDeformableVerticesSection, 7},
                                         {SettingDeformableIndicesSection, 1},
                                         {SettingPixelDataSection, 4}};
    const struct {
        const char* Name;
        int32_t Option;
    } Systems[] = {{"tool's coordinates", OptionToolCoordinates},
                   {"right-handed Y up", OptionRightHandedYUp},
                   {"right-handed Z up", OptionRightHandedZUp},
                   {"left-handed Y up", OptionLeftHandedYUp},
                   {"left-handed Z up", OptionLeftHandedZUp}};
    // A row keeps only a pointer to its name, so the composed names have to outlive this function
    // and are held in a static vector.
    static std::vector<std::string> Names;
    // The room is reserved up front because growing the vector would move its strings and
    // invalidate pointers taken from them. Each call adds ten names, five systems with and without
    // rescaling, so the capacity must cover all calls in one process; three calls use 30 of the
    // 32.
    Names.reserve(32);
    for (const auto& System : Systems) {
        for (bool Rescale : {false, true}) {
            Names.push_back(std::string(System.Name) + (Rescale ? ", rescaled" : ""));
            settings_case& Case = Row(Names.back().c_str());
            Case.CoordinateSystem = System.Option;
            Case.Rescale = Rescale;
        }
    }
    return Rows;
}

class ExportSettingsTest : public kovalt_test::leak_checked_test {
protected:
    void SetUp() override {
        leak_checked_test::SetUp();
        // The scratch folder lies in the build tree and is named after the test alone, so whatever
        // an earlier run left there is removed before the test starts.
        Folder = fs::path(KOVALT_BINARY_DIR) / "test-scratch" /
                 ("export-settings-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(Folder);
        fs::create_directories(Folder / "tmp");
        setenv("TMPDIR", (Folder / "tmp").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        // The scene is dropped explicitly so that it is gone before the base fixture's teardown;
        // as a member it would otherwise live until after that.
        Scene.reset();
        fs::remove_all(Folder);
        leak_checked_test::TearDown();
    }
    // A fresh copy of the scene each time, so no row's settings leak into the next.
    void LoadScene(const std::string& Source) {
        std::string Error;
        if (Source.ends_with(".scene.json")) {
            Scene = LoadSceneDocument(Source, &Error);
        } else {
            ImportReport Report;
            // The importer is given a textures folder inside the scratch folder, so that TearDown
            // removes it together with the exports.
            Scene = ImportSceneFile(Source, &Report, &Error, (Folder / "textures").string());
        }
        ASSERT_TRUE(Scene) << Error;
        Scene->MakeCurrent();
    }
    // Exports the scene under the row's settings and loads the file with every check.
    std::unique_ptr<kovalt2::File> ExportUnder(const std::string& Source, const settings_case& Case,
                                               const fs::path& Output) {
        LoadScene(Source);
        // A failed assertion in LoadScene returns only from that function, so the missing scene
        // has to be noticed here before settings are stored in it.
        if (!Scene) {
            return nullptr;
        }
        // The row's File settings, stored as a committed export would.
        StoreFileSettings([&](kovalt_requester* File) { ApplyCase(Case, File); });
        testing::internal::CaptureStderr(); // the progress lines and the Pakko-0 warning
        bool Exported = export_scene(Output.c_str(), false, false);
        // The captured text is thrown away, but the call is still needed: it ends the capture
        // begun above, and the next row could not start a new one without it.
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Exported) << Case.Name;
        kovalt2::LoadResult Loaded = kovalt2::LoadFile(Output.string());
        EXPECT_TRUE(Loaded.Ok()) << Case.Name << ": " << Loaded.ErrorText();
        // The file moves to the caller even when one of the checks above has failed, so callers
        // must test the pointer before using it.
        return std::move(Loaded.file);
    }
    void RunTable(const std::string& Source) {
        settings_case Defaults;
        Defaults.Name = "baseline";
        // This one default export serves as the reference for all rows and stays loaded for the
        // whole table, because the row checks follow pointers into it.
        std::unique_ptr<kovalt2::File> Baseline =
            ExportUnder(Source, Defaults, Folder / "base.kv2");
        ASSERT_TRUE(Baseline && Baseline->FileInfo());
        content Expected = ContentOf(*Baseline->FileInfo());
        // The reference content is tested against the scene first. Without this, a scene that
        // exported nothing would match itself in each row and the table would prove little.
        ExpectSceneHolds(Expected);
        for (const settings_case& Case : Cases()) {
            // The trace adds the row's name and the source file to failures raised inside the
            // helper functions, whose messages do not mention the row.
            SCOPED_TRACE(std::string(Case.Name) + " on " + fs::path(Source).filename().string());
            std::unique_ptr<kovalt2::File> File = ExportUnder(Source, Case, Folder / "row.kv2");
            // A file that cannot be loaded ends the table here, since the remaining checks all
            // read from it.
            ASSERT_TRUE(File && File->FileInfo());
            const kovalt2::file_info& Info = *File->FileInfo();
            EXPECT_TRUE(ContentOf(Info) == Expected) << "the scene's content changed";
            EXPECT_EQ(Info.ExporterInfo != nullptr, Case.ExporterInfo);
            ExpectSectionFormats(*File, Case);
            ExpectTypeInformation(*File, Case);
            ExpectPlacement(*File, Case);
            ExpectDataPlacement(*File, *Baseline, Case);
            ExpectCoordinateSystem(Info, *Baseline->FileInfo(), Case);
            // Only rows that format or place the file are held to equal record counts; the others
            // switch records off or convert the scene.
            if (KeepsEveryRecord(Case)) {
                ExpectSameRecords(*File, *Baseline);
            }
        }
    }
    // Bones and models are named after the scene's nodes; there is something to check.
    void ExpectSceneHolds(const content& Content) {
        EXPECT_FALSE(Content.Models.empty());
        EXPECT_FALSE(Content.Materials.empty());
        size_t Bones = 0;
        for (const std::vector<std::string>& Skeleton : Content.Bones) {
            for (const std::string& Bone : Skeleton) {
                // Bone names are looked up in the scene that is still loaded from the latest
                // export, so this has to run before another row replaces it.
                EXPECT_NE(Scene->FindNode(Bone.c_str()), nullptr) << Bone;
                ++Bones;
            }
        }
        EXPECT_GT(Bones, 1u);
        // Track groups and animations must come together: either the scene gives both or it gives
        // neither.
        EXPECT_EQ(Content.Animations.empty(), Content.TrackGroups.empty());
        for (const std::string& Model : Content.Models) {
            EXPECT_NE(Scene->FindNode(Model.c_str()), nullptr) << Model;
        }
    }

    fs::path Folder;
    std::unique_ptr<::Scene> Scene;
};

TEST_F(ExportSettingsTest, ExampleSceneUnderEverySetting) {
    RunTable(fs::path(KOVALT_SOURCE_DIR) / "examples/example.scene.json");
}

TEST_F(ExportSettingsTest, ImportedFilesUnderEverySetting) {
    for (const char* File : {"SMD/WusonSMD.smd", "FBX/huesitos.fbx"}) {
        fs::path Source = fs::path("/usr/share/assimp/models") / File;
        ASSERT_TRUE(fs::exists(Source)) << Source;
        // A fatal failure inside RunTable ends that table only, so the second file is still tried
        // after the first one fails.
        RunTable(Source.string());
    }
}

int ExitCode(const std::string& Command) {
    int Status = std::system(Command.c_str());
    // The value from system() is a wait status and has to be unpacked. A command that did not exit
    // normally gives -1, which differs from any real exit code and so cannot pass for success.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// The same through the command lines: settings set by label and committed into a copy of the
// document, an export by the scene host, and the checker's verdict.
TEST_F(ExportSettingsTest, CommandLineSettingsReachTheFileAndTheCheckerAcceptsIt) {
    // The settings command writes into the document, so it works on a copy of the whole examples
    // folder. The source tree stays unchanged, and files that the document names by relative path
    // come along.
    fs::copy(fs::path(KOVALT_SOURCE_DIR) / "examples", Folder / "examples",
             fs::copy_options::recursive);
    // The single quotes keep a path with spaces together as one word when the shell splits the
    // command.
    const std::string Document = "'" + (Folder / "examples/example.scene.json").string() + "'";
    const std::string Output = "'" + (Folder / "cli.kv2").string() + "'";
    const std::string Log = " >> '" + (Folder / "cli.log").string() + "' 2>&1";
    const fs::path Bin = fs::path(KOVALT_BINARY_DIR) / "bin";
    // Settings are given as group, label and value, and section choices by their full label,
    // number first. A failure here is fatal because the export that follows depends on the
    // settings stored in the document.
    ASSERT_EQ(ExitCode((Bin / "scenehost").string() + " settings " + Document +
                       " --set 'File/bone=7 - StandardUnloadedSection'"
                       " --set 'File/Types default=0 - StandardMainSection'"
                       " --set 'File/Include variant types=off' --set 'File/Include type table=off'"
                       " --set 'File/File compression=No compression'"
                       " --set 'File/Object alignment=4096'" +
                       Log),
              0);
    ASSERT_EQ(
        ExitCode((Bin / "scenehost").string() + " export " + Document + " -o " + Output + Log), 0);
    // A refusal by the checker is recorded without stopping the test, so the checks below can
    // still show what is different in the file.
    EXPECT_EQ(ExitCode((Bin / "kv2").string() + " verify " + Output + Log), 0);

    kovalt2::LoadResult Loaded = kovalt2::LoadFile((Folder / "cli.kv2").string());
    ASSERT_TRUE(Loaded.Ok()) << Loaded.ErrorText();
    // This row restates the --set arguments by hand, so a change to one needs the same change to
    // the other. Fields not mentioned, such as the vertex alignment of 32, rely on the document's
    // settings agreeing with the defaults of settings_case.
    settings_case Case;
    Case.Compression = OptionNoCompression;
    Case.ObjectAlignment = 4096;
    Case.TypeTable = Case.VariantTypes = false;
    Case.TypesSection = 0;
    Case.TypeSections = {{"bone", 7}};
    ExpectSectionFormats(*Loaded.file, Case);
    ExpectTypeInformation(*Loaded.file, Case);
    ExpectPlacement(*Loaded.file, Case);
}

} // namespace
