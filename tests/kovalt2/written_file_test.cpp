// Files written by the exporter's own writer, read back with the reader: record by record
// equality, every section format and writer flag, and refusal of damaged copies.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_file.h"
#include "kovalt_max7/rt/kovalt_data_type.h"
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_data_type_io.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_file_format.h"
#include "kovalt_max7/rt/kovalt_string_table.h"
#include "kovalt_max7/rt/kovalt_variant_builder.h"
#include "tests/kovalt2/fixture_file.h"
#include "tests/kovalt2/kv2_runner.h"
#include "tests/kovalt2/scratch_folder.h"

namespace {

namespace k = kovalt;
using k::kovalt_member_definition;

// Builds one entry of a vertex type. ReferenceType stays null, so this serves only for members
// that hold their values directly, not for references or inline records.
constexpr kovalt_member_definition Member(k::kovalt_member_type type, const char* name,
                                          int32_t width = 0) {
    kovalt_member_definition d{};
    d.Type = type;
    d.Name = name;
    d.ArrayWidth = width;
    return d;
}

// A vertex with 16-bit members among 32-bit ones: mixed byte order.
const kovalt_member_definition kSkinnedVertex[] = {
    Member(k::Real32Member, "Position", 3),
    Member(k::Int16Member, "BoneIndices", 2),
    Member(k::NormalUInt8Member, "BoneWeights", 4),
    {},
};
// Three floats and two floats, 20 bytes, the same as one row of scene::Rigid. The empty entry
// closes the list; the array passes on no length, so leaving it out would let readers run past the
// end.
const kovalt_member_definition kRigidVertex[] = {
    Member(k::Real32Member, "Position", 3),
    Member(k::Real32Member, "TextureCoordinates0", 2),
    {},
};

// Laid out by hand to agree with DaKeyframes32fType, since a variant pairs that type with a
// pointer to this struct. A changed field order or width here would make the writer read the wrong
// bytes.
struct keyframes_curve { // DaKeyframes32f
    uint8_t Format;
    uint8_t Degree;
    int16_t Dimension;
    k::kovalt_array<float> Controls;
};

// Starts from the identity so that the parts besides the position have defined values. That
// matters because the comparison later covers all bytes of the transform, including the parts that
// the flags don't mark as present.
k::kovalt_transform Translation(float x, float y, float z) {
    k::kovalt_transform t = k::MakeIdentityTransform();
    t.Flags = k::HasPosition;
    t.Position[0] = x;
    t.Position[1] = y;
    t.Position[2] = z;
    return t;
}

// A scene touching every kind of record the exporter writes: shared records, equal strings in
// different buffers, run-time layouts, a cycle between materials, variants built at run time,
// curves, and data placed in every section.
struct scene {
    // Lent to the variant builder and freed only in the destructor, so it outlives the variant
    // that hangs on the last bone.
    k::kovalt_string_table* Strings = k::NewStringTable();
    // Two arrays rather than two literals, because a compiler may merge equal literals into one
    // address and the case of equal text at different addresses would be lost.
    char HeadA[8] = "head";
    char HeadB[8] = "head";
    k::bone Bones[3] = {};
    k::skeleton Skeleton = {};
    // Storage for the type and the object of the variant on the last bone. ExtendedData points
    // into both buffers, so they must not be resized once the constructor has set it.
    std::vector<uint8_t> BoneExtraType, BoneExtraObject;
    // Mirrors kSkinnedVertex field by field: 12 + 4 + 4 = 20 bytes with no padding.
    struct skinned {
        float Position[3];
        int16_t BoneIndices[2];
        uint8_t BoneWeights[4];
    } Skinned[12] = {};
    float Rigid[5][5] = {};
    k::vertex_data SkinnedData = {}, RigidData = {};
    k::strings ComponentNames[2] = {{"Position"}, {"BoneIndices"}};
    // The same two triangles in both index widths, so that both index arrays of the topology carry
    // data.
    int32_t Indices[6] = {0, 1, 2, 2, 1, 3};
    int16_t Indices16[6] = {0, 1, 2, 2, 1, 3};
    k::tri_material_group Groups[1] = {{0, 0, 2}};
    k::tri_topology Topology = {};
    uint8_t Pixels0[4 * 4 * 4] = {}, Pixels1[2 * 2 * 4] = {};
    k::texture_mip_level Mips[2] = {};
    k::texture_image Image = {};
    k::texture Texture = {};
    k::material Skin = {}, Detail = {};
    k::material_map SkinMaps[1] = {}, DetailMaps[1] = {};
    k::material_binding MaterialBindings[1] = {};
    k::mesh Body = {}, Props = {};
    k::model_mesh_binding MeshBindings[2] = {};
    k::model Model = {};
    // Two control points of the curve's dimension 3.
    float Controls[6] = {0, 1, 2, 3, 4, 5};
    keyframes_curve Curve = {};
    k::transform_track TransformTracks[2] = {};
    k::text_track_entry Entries[2] = {{0.0f, "step"}, {0.5f, "jump"}};
    k::text_track TextTracks[1] = {};
    k::periodic_loop Loop = {1.0f, 0.5f, 0.25f, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    k::track_group TrackGroup = {};
    k::animation Animation = {};
    k::exporter_info Exporter = {"Kovalt Exporter", 2, 6, 0, 10};
    k::art_tool_info ArtTool = {"scenehost", 7,         0,         100.0f,
                                {0, 0, 0},   {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    k::texture* TextureList[1] = {&Texture};
    // Detail is left out of the list on purpose of coverage: it can be reached only through the
    // map of Skin.
    k::material* MaterialList[2] = {&Skin, nullptr}; // a null entry survives too
    k::skeleton* SkeletonList[1] = {&Skeleton};
    k::vertex_data* VertexDataList[2] = {&SkinnedData, &RigidData};
    k::tri_topology* TopologyList[1] = {&Topology};
    k::mesh* MeshList[2] = {&Body, &Props};
    k::model* ModelList[1] = {&Model};
    k::track_group* TrackGroupList[1] = {&TrackGroup};
    k::animation* AnimationList[1] = {&Animation};
    k::file_info Root = {};

    // Links the members by address. They don't move after this, so a pointer may be taken before
    // its target is filled, as with the two materials below.
    scene() {
        const char* names[3] = {"Hero", "spine", HeadA};
        for (int i = 0; i < 3; ++i) {
            // The reset comes before the assignments, here and for the other records below, so
            // that it can't undo them and the fields not named afterwards hold the type's
            // defaults.
            k::ResetObject(k::BoneType, &Bones[i]);
            Bones[i].Name = names[i];
            // Gives the parents -1, 0 and 1: a chain whose first bone has no parent.
            Bones[i].ParentIndex = i - 1;
            Bones[i].Transform = Translation(0, float(i), 0);
            Bones[i].InverseWorldTransform[13] = -float(i);
        }
        k::kovalt_variant_builder* extra = k::NewVariantBuilder(Strings);
        k::AddInt32Member(extra, "Flags", 7);
        k::AddStringMember(extra, "Note", HeadB); // equal to a bone name, another buffer
        const float radius[3] = {0.5f, 0.25f, 0.125f};
        k::AddReal32ArrayMember(extra, "Radii", 3, radius);
        // The sizes depend on the members added, so they are asked for after the last one and
        // before EndVariant, which fills the two buffers and hands back the pointers to use.
        BoneExtraType.resize(k::VariantTypeSize(extra));
        BoneExtraObject.resize(k::VariantObjectSize(extra));
        const kovalt_member_definition* extraType = nullptr;
        void* extraObject = nullptr;
        k::EndVariant(extra, BoneExtraType.data(), &extraType, BoneExtraObject.data(),
                      &extraObject);
        Bones[2].ExtendedData = {extraType, extraObject};
        Skeleton = {"Hero", {3, Bones}};

        for (int v = 0; v < 12; ++v) {
            // The weights 200 and 55 add up to 255, the full value of a normalized byte.
            Skinned[v] = {
                {float(v), float(v) / 2, -float(v)}, {int16_t(v % 3), 1}, {200, 55, 0, 0}};
        }
        for (int v = 0; v < 5; ++v) {
            for (int c = 0; c < 5; ++c) {
                // Gives each float its own value, for example 34 for vertex 3, component 4, so a
                // shifted or swapped element can't pass as equal.
                Rigid[v][c] = float(v * 10 + c);
            }
        }
        // Vertices carry their type along with the count and the data, so the reader has to learn
        // the layout from the file; neither vertex type is a built-in one.
        SkinnedData.Vertices = {kSkinnedVertex, 12, Skinned};
        SkinnedData.VertexComponentNames = {2, ComponentNames};
        RigidData.Vertices = {kRigidVertex, 5, Rigid};
        Topology.Groups = {1, Groups};
        Topology.Indices = {6, Indices};
        Topology.Indices16 = {6, Indices16};

        for (size_t i = 0; i < sizeof Pixels0; ++i) {
            // The product wraps at 256, but the 64 bytes still all differ, since 7 is odd. Byte 5
            // is 35, which a later test looks up.
            Pixels0[i] = uint8_t(i * 7);
        }
        // The strides are width times 4 bytes: 16 for the 4 x 4 level and 8 for the 2 x 2 level.
        Mips[0] = {16, {int32_t(sizeof Pixels0), Pixels0}};
        Mips[1] = {8, {int32_t(sizeof Pixels1), Pixels1}};
        Image.MIPLevels = {2, Mips};
        Texture = {"skin.png", 0, 4, 4, 0, 0, {4, {0, 8, 16, 24}, {8, 8, 8, 8}}, {1, &Image}, {}};

        SkinMaps[0] = {"Detail", &Detail};
        DetailMaps[0] = {"Back", &Skin}; // the two materials refer to each other
        Skin = {"Skin", {1, SkinMaps}, &Texture, {}};
        Detail = {"Detail", {1, DetailMaps}, nullptr, {}};
        MaterialBindings[0] = {&Skin};

        k::ResetObject(k::MeshType, &Body);
        Body.Name = "Body";
        Body.PrimaryVertexData = &SkinnedData;
        Body.PrimaryTopology = &Topology;
        Body.MaterialBindings = {1, MaterialBindings};
        k::ResetObject(k::MeshType, &Props);
        Props.Name = "Props";
        Props.PrimaryVertexData = &RigidData;
        Props.PrimaryTopology = &Topology; // shared
        MeshBindings[0] = {&Body};
        MeshBindings[1] = {&Props};
        k::ResetObject(k::ModelType, &Model);
        Model.Name = "Hero";
        Model.Skeleton = &Skeleton;
        Model.InitialPlacement = Translation(1, 2, 3);
        Model.MeshBindings = {2, MeshBindings};

        Curve = {0, 0, 3, {6, Controls}};
        // Both tracks use the same curve object, so the file has to hold it once with two pointers
        // to it. The orientation and scale curves stay without a type, which covers empty
        // variants.
        for (int t = 0; t < 2; ++t) {
            TransformTracks[t].Name = t == 0 ? "Hero" : "spine";
            TransformTracks[t].PositionCurve.CurveData = {k::DaKeyframes32fType, &Curve};
        }
        TextTracks[0] = {"events", {2, Entries}};
        k::ResetObject(k::TrackGroupType, &TrackGroup);
        TrackGroup.Name = "walk";
        TrackGroup.TransformTracks = {2, TransformTracks};
        TrackGroup.TextTracks = {1, TextTracks};
        TrackGroup.PeriodicLoop = &Loop;
        TrackGroup.RootMotion = &TransformTracks[0]; // points into the track array
        // Uses the same pointer list as the root does below, so the track group is reached by two
        // paths.
        Animation = {"walk", 1.0f, 1.0f / 30, 1.0f, {1, TrackGroupList}};

        k::ResetObject(k::FileInfoType, &Root);
        Root.ArtToolInfo = &ArtTool;
        Root.ExporterInfo = &Exporter;
        Root.FromFileName = "hero.scene.json";
        Root.Textures = {1, TextureList};
        Root.Materials = {2, MaterialList};
        Root.Skeletons = {1, SkeletonList};
        Root.VertexDatas = {2, VertexDataList};
        Root.TriTopologies = {1, TopologyList};
        Root.Meshes = {2, MeshList};
        Root.Models = {1, ModelList};
        Root.TrackGroups = {1, TrackGroupList};
        Root.Animations = {1, AnimationList};
    }
    ~scene() { k::FreeStringTable(Strings); }
    // A copy would keep pointers into the original's members, and both destructors would free the
    // same string table.
    scene(const scene&) = delete;
    scene& operator=(const scene&) = delete;
};

// Compression 0 stores a section as it is; the tests use 1 and 2 for compressed sections.
struct section_format {
    uint32_t compression;
    int32_t alignment;
};

// Writes the scene into an 8-section file: records spread over every section.
std::vector<uint8_t> WriteScene(scene& s, const std::vector<section_format>& formats,
                                uint32_t flags, const std::filesystem::path& dir) {
    k::kovalt_file_builder* builder =
        k::BeginFile(8, k::ExporterTypeTag, dir.c_str(), "KovaltExport");
    EXPECT_NE(builder, nullptr);
    // Reads eight entries without a check, so callers must pass one format for each section.
    for (int32_t i = 0; i < 8; ++i) {
        k::SetSectionFormat(builder, i, formats[i].compression, formats[i].alignment);
    }
    // Type definitions go to section 6, and objects that are not placed below go to section 0.
    k::kovalt_file_data_tree* tree = k::BeginFileDataTree(k::FileInfoType, &s.Root, 6, 0);
    k::SetFileDataTreeFlags(tree, flags);
    // Placement by type moves all records of that type, placement by object a single array.
    // Together with sections 0 and 6 above, the calls fill all eight: Rigid in 1, the indices in
    // 2, Skinned in 3, strings in 4, textures and pixels in 5, the skeleton in 7. A test relies on
    // none being empty. Placement has to be settled before the tree is written.
    k::SetTypeSection(tree, k::SkeletonType, 7); // with its bone array
    k::SetTypeSection(tree, k::StringsType, 4);
    k::SetTypeSection(tree, k::TextureType, 5);
    k::PlaceObjectInSection(tree, s.Skinned, 3);
    k::PlaceObjectInSection(tree, s.Rigid, 1);
    k::PlaceObjectInSection(tree, s.Indices, 2);
    k::PlaceObjectInSection(tree, s.Indices16, 2);
    k::PlaceObjectInSection(tree, s.Pixels0, 5);
    k::PlaceObjectInSection(tree, s.Pixels1, 5);
    // The tree is written into the builder first and ended, and only then does the builder produce
    // the file.
    EXPECT_TRUE(k::WriteFileDataTree(tree, builder));
    k::EndFileDataTree(tree);
    const std::filesystem::path path = dir / "scene.kv2";
    EXPECT_TRUE(k::EndFileToPath(builder, path.c_str()));
    // The name is fixed, so a second call in the same test replaces the first file. The bytes are
    // returned and don't depend on it.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Walks a writer-side record and the record read back side by side.
class TreeComparer {
public:
    // With emptyVariants the file holds no members for variant types, so what the variants point
    // to can't be compared and only the empty type is checked.
    explicit TreeComparer(bool emptyVariants) : emptyVariants_(emptyVariants) {}

    void Object(const kovalt_member_definition* type, const uint8_t* native,
                const kovalt2::Record& read, const std::string& path) {
        ASSERT_FALSE(read.IsNull()) << path;
        // The pair is stored before the members are visited, which ends the walk when Skin leads
        // to Detail and back to Skin. The type is part of the key because a record and an inline
        // record at its start have the same address.
        auto [it, fresh] = seen_.emplace(std::make_pair(native, type), read.Data());
        if (!fresh) {
            // A record reached twice is one record in the file too.
            EXPECT_EQ(it->second, read.Data()) << path;
            return;
        }
        // Members are matched by position, so the counts must agree before the loop. A failed
        // ASSERT leaves only this call, and the walk goes on with the caller's next member.
        const int32_t count = k::TypeMemberCount(type);
        ASSERT_EQ(read.MemberCount(), size_t(count)) << path;
        for (int32_t i = 0; i < count; ++i) {
            const kovalt_member_definition& m = type[i];
            const kovalt2::MemberValue value = read.Member(size_t(i));
            const std::string where = path + "." + m.Name;
            // Compares the numbers of two separate enums, so the reader's kinds must keep the same
            // values as the writer's.
            ASSERT_EQ(int32_t(value.Kind()), int32_t(m.Type)) << where;
            ASSERT_STREQ(std::string(value.Name()).c_str(), m.Name) << where;
            ASSERT_EQ(value.ElementCount(), uint32_t(k::MemberElementCount(m))) << where;
            Member(m, native + k::NativeMemberOffset(type, i), value, where);
        }
    }

    // Counts the members visited, so that a test can tell a full walk from one that ended early
    // and found nothing to complain about.
    uint64_t compared = 0;

private:
    // Copies the bytes instead of casting the pointer, which keeps the read valid whatever the
    // alignment or declared type of the source.
    template <typename T> static T Load(const uint8_t* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    void Array(const kovalt_member_definition* type, const void* items, int32_t count,
               int32_t width, const kovalt2::RecordArray& read, const std::string& where) {
        // A null pointer counts as empty whatever the count says. The width multiplies the count,
        // so 3 items of width 2 are read as 6 records.
        const int32_t n = items ? count * width : 0;
        ASSERT_EQ(read.Size(), uint32_t(n)) << where;
        const int32_t stride = k::NativeTypeObjectSize(type);
        // Steps by the native size of the type: with 20-byte vertices, element 3 starts at byte
        // 60.
        for (int32_t e = 0; e < n; ++e) {
            Object(type, static_cast<const uint8_t*>(items) + size_t(e) * stride, read[e],
                   where + "[" + std::to_string(e) + "]");
        }
    }

    void Member(const kovalt_member_definition& m, const uint8_t* p, const kovalt2::MemberValue& v,
                const std::string& where) {
        ++compared;
        switch (m.Type) {
        case k::InlineMember:
            for (int32_t e = 0; e < k::MemberElementCount(m); ++e) {
                Object(m.ReferenceType, p + e * k::NativeTypeObjectSize(m.ReferenceType),
                       v.Inline(e), where);
            }
            break;
        case k::ReferenceMember: {
            const auto* target = Load<const uint8_t*>(p);
            // Null must stay null and a set pointer must stay set; only then is it followed.
            EXPECT_EQ(target == nullptr, v.Referenced().IsNull()) << where;
            if (target) {
                Object(m.ReferenceType, target, v.Referenced(), where);
            }
            break;
        }
        case k::ReferenceToArrayMember: {
            // The element type given here doesn't matter, as only the count and the address are
            // used; Array steps by the real type.
            const auto a = Load<k::kovalt_array<uint8_t>>(p);
            Array(m.ReferenceType, a.Items, a.Count, k::MemberElementCount(m), v.Array(), where);
            break;
        }
        case k::ArrayOfReferencesMember: {
            const auto a = Load<k::kovalt_array<const uint8_t*>>(p);
            const std::vector<kovalt2::Record> refs = v.References();
            // Null entries count too, so the list must keep its length and each null its place.
            ASSERT_EQ(refs.size(), a.Items ? size_t(a.Count) : 0u) << where;
            for (size_t e = 0; e < refs.size(); ++e) {
                EXPECT_EQ(a.Items[e] == nullptr, refs[e].IsNull()) << where << "[" << e << "]";
                if (a.Items[e]) {
                    Object(m.ReferenceType, a.Items[e], refs[e],
                           where + "[" + std::to_string(e) + "]");
                }
            }
            break;
        }
        case k::VariantReferenceMember: {
            const auto var = Load<k::kovalt_variant>(p);
            // The reader must agree on whether there is a type before either side's type is used.
            ASSERT_EQ(var.Type == nullptr, v.VariantType() == nullptr) << where;
            if (var.Type == nullptr) {
                break;
            }
            if (emptyVariants_) {
                // A type written as empty is still present, but has no members.
                EXPECT_TRUE(v.VariantType()->members.empty()) << where;
            } else if (var.Object) {
                Object(var.Type, static_cast<const uint8_t*>(var.Object), v.Referenced(), where);
            }
            break;
        }
        case k::ReferenceToVariantArrayMember: {
            const auto var = Load<k::kovalt_variant_array>(p);
            ASSERT_EQ(var.Type == nullptr, v.VariantType() == nullptr) << where;
            if (var.Type != nullptr && !emptyVariants_) {
                Array(var.Type, var.Objects, var.Count, k::MemberElementCount(m), v.Array(), where);
            }
            break;
        }
        case k::StringMember: {
            const char* text = Load<const char*>(p);
            // A null string of the writer reads back as an empty one, so the reader must never
            // give null here.
            ASSERT_NE(v.String(), nullptr) << where;
            EXPECT_STREQ(v.String(), text ? text : "") << where;
            break;
        }
        case k::TransformMember: {
            const kovalt2::transform t = v.Transform();
            // Compares bytes, not values, so the reader's transform must have the same layout as
            // the writer's.
            EXPECT_EQ(std::memcmp(&t, p, sizeof t), 0) << where;
            break;
        }
        default: // scalars: the same bytes
            // The sizes must agree first, since the comparison below takes its length from the
            // reader's definition.
            ASSERT_EQ(v.Definition().nativeSize, uint32_t(k::NativeMemberSize(m))) << where;
            EXPECT_EQ(std::memcmp(v.RawData(), p, v.Definition().nativeSize), 0) << where;
            break;
        }
    }

    bool emptyVariants_;
    // Maps a writer record and its type to the address where the reader put it.
    std::map<std::pair<const void*, const kovalt_member_definition*>, const void*> seen_;
};

// Gives each test its own scene and folder, as gtest builds a new fixture object for every test.
class WrittenFile : public ::testing::Test {
protected:
    void SetUp() override { dir_ = kv2_test::MakeScratchFolder("kovalt2_written_"); }
    // Runs after a failed assertion too, so the folder doesn't stay behind.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::vector<uint8_t> Write(uint32_t flags = 0, std::vector<section_format> formats = Plain()) {
        return WriteScene(scene_, formats, flags, dir_);
    }
    static std::vector<section_format> Plain() { return std::vector<section_format>(8, {0, 4}); }

    scene scene_;
    std::filesystem::path dir_;
};

kovalt2::LoadResult Load(const std::vector<uint8_t>& bytes) {
    return kovalt2::LoadMemory(bytes.data(), bytes.size());
}

// Joins the problems into one text for the failure message.
std::string Problems(const kovalt2::LoadResult& r) {
    std::string text;
    for (const kovalt2::Problem& p : r.problems) {
        text += p.Line() + "\n";
    }
    return text;
}

// Writes the same scene once per case and compares each result with the scene in memory, so the
// writer must leave the scene unchanged.
TEST_F(WrittenFile, EveryRecordReadsBackEqual) {
    struct Case {
        const char* what;
        uint32_t flags;
        std::vector<section_format> formats;
    };
    const Case cases[] = {
        {"plain", 0, Plain()},
        {"root type empty", k::WriteRootTypeAsEmpty, Plain()},
        {"variant types empty", k::WriteVariantTypesAsEmpty, Plain()},
        {"both flags", k::WriteRootTypeAsEmpty | k::WriteVariantTypesAsEmpty, Plain()},
        {"alignments 1 to 4096",
         0,
         {{0, 1}, {0, 2}, {0, 8}, {0, 16}, {0, 64}, {0, 256}, {0, 1024}, {0, 4096}}},
        {"compressed sections",
         0,
         {{2, 4}, {1, 16}, {2, 1}, {2, 4096}, {1, 4}, {0, 32}, {2, 8}, {2, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = Write(c.flags, c.formats);
        // The fuzz target's seed corpus comes from here.
        if (const char* corpus = std::getenv("KOVALT2_CORPUS_DIR")) {
            // The folder has to exist already, because opening a stream doesn't create it. Each
            // case is saved under its own name.
            std::ofstream(std::filesystem::path(corpus) / (std::string(c.what) + ".kv2"),
                          std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        kovalt2::LoadResult r = Load(bytes);
        ASSERT_TRUE(r.Ok()) << Problems(r);
        EXPECT_EQ(r.file->RootTypeWasEmpty(), (c.flags & k::WriteRootTypeAsEmpty) != 0);
        TreeComparer compare((c.flags & k::WriteVariantTypesAsEmpty) != 0);
        compare.Object(k::FileInfoType, reinterpret_cast<const uint8_t*>(&scene_.Root),
                       r.file->Root(), "root");
        // Guards against a comparison that passes because it hardly visited anything.
        EXPECT_GT(compare.compared, 200u);
        for (uint32_t s = 0; s < 8; ++s) {
            // Section 6 holds the type definitions, so it may be empty when the root type is
            // written as empty. The other sections must have data under all flags.
            if (s != 6 || !(c.flags & k::WriteRootTypeAsEmpty)) {
                EXPECT_GT(r.file->Sections()[s].header.expandedSize, 0u) << "section " << s;
            }
            // The alignment asked for in the file must also hold for the address in memory. The
            // max keeps the divisor above zero.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(r.file->Sections()[s].data) %
                          std::max(c.formats[s].alignment, 1),
                      0u);
        }
    }
}

TEST_F(WrittenFile, EmptyCompressedSectionsLoad) {
    // Only the root and its type: six of the eight Pakko-1 sections stay empty.
    k::file_info root{};
    // All lists and references stay unset, so just the root in section 0 and its type in section 6
    // have something to store.
    k::ResetObject(k::FileInfoType, &root);
    root.FromFileName = "empty.scene.json";
    k::kovalt_file_builder* builder =
        k::BeginFile(8, k::ExporterTypeTag, dir_.c_str(), "KovaltExport");
    for (int32_t s = 0; s < 8; ++s) {
        // Uses formats 1 and 2 in turn, so empty sections of both kinds are loaded.
        k::SetSectionFormat(builder, s, s % 2 + 1, 4);
    }
    k::kovalt_file_data_tree* tree = k::BeginFileDataTree(k::FileInfoType, &root, 6, 0);
    ASSERT_TRUE(k::WriteFileDataTree(tree, builder));
    k::EndFileDataTree(tree);
    const std::filesystem::path path = dir_ / "empty.kv2";
    ASSERT_TRUE(k::EndFileToPath(builder, path.c_str()));
    kovalt2::LoadResult r = kovalt2::LoadFile(path.string());
    ASSERT_TRUE(r.Ok()) << Problems(r);
    EXPECT_STREQ(r.file->FileInfo()->FromFileName, "empty.scene.json");
    // Section 3 is one of those left empty. Without this check the test could pass with data in
    // it.
    EXPECT_EQ(r.file->Sections()[3].header.expandedSize, 0u);
}

// Goes through the C-style functions and the native structs, as a caller would, instead of through
// Record.
TEST_F(WrittenFile, FileInfoGivesSkeletonsBonesAndTransforms) {
    const std::vector<uint8_t> bytes = Write();
    const std::filesystem::path path = dir_ / "hero.kv2";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is read.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    kovalt2::File* file = KovaltReadEntireFile(path.c_str());
    ASSERT_NE(file, nullptr) << KovaltGetLastError();
    const kovalt2::file_info* info = KovaltGetFileInfo(file);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->SkeletonCount, 1);
    const kovalt2::skeleton* skel = info->Skeletons[0];
    EXPECT_STREQ(skel->Name, "Hero");
    ASSERT_EQ(skel->BoneCount, 3);
    EXPECT_STREQ(skel->Bones[2].Name, "head");
    EXPECT_EQ(skel->Bones[2].ParentIndex, 1);
    EXPECT_FLOAT_EQ(skel->Bones[2].Transform.Position[1], 2.0f);
    EXPECT_FLOAT_EQ(skel->Bones[2].InverseWorldTransform[13], -2.0f);
    // The pointers themselves are compared: the model must lead to the very skeleton in the list,
    // not to an equal copy.
    EXPECT_EQ(info->Models[0]->Skeleton, skel);
    EXPECT_EQ(info->Materials[1], nullptr);
    // Follows the cycle from Skin to Detail and back. Detail is not in the list, so it arrives
    // only through this map.
    EXPECT_EQ(info->Materials[0]->Maps[0].Map->Maps[0].Map, info->Materials[0]);
    // RootMotion must point at the first element inside the loaded array, not at a separate track.
    EXPECT_EQ(info->TrackGroups[0]->RootMotion, &info->TrackGroups[0]->TransformTracks[0]);
    EXPECT_EQ(info->Meshes[0]->PrimaryTopology, info->Meshes[1]->PrimaryTopology);
    EXPECT_EQ(info->Textures[0]->Images[0].MIPLevels[0].Pixels[5], uint8_t(35));
    // Comes last, because info and what it points to belong to the file.
    KovaltFreeFile(file);
}

// Every damaged copy must be refused; none may crash (this suite also runs under ASan).
TEST_F(WrittenFile, DamagedCopiesAreRefused) {
    const std::vector<uint8_t> good =
        Write(0, {{2, 4}, {0, 16}, {1, 4}, {2, 4}, {0, 4}, {0, 32}, {2, 8}, {0, 4}});
    // Without a good copy that loads, the refusals below would prove nothing.
    ASSERT_TRUE(Load(good).Ok());
    const uint32_t headerSize = fixture::GetU32(good, 16);
    const uint32_t firstData = fixture::GetU32(good, 88 + 4);
    // Every byte of the header, the section table and the first section's tables, then a
    // stride through everything else.
    auto next = [&](size_t i) { return i < firstData ? i + 1 : i + 7; };
    size_t flips = 0;
    for (size_t i = 0; i < good.size(); i = next(i), ++flips) {
        std::vector<uint8_t> bad = good;
        // Flips exactly one bit, the smallest damage there is: bit 0 at byte 0, bit 1 at byte 1
        // and so on.
        bad[i] ^= uint8_t(1u << (i % 8));
        const bool tagByte = i >= 68 && i < 72; // loads; kv2 verify refuses the tag
        EXPECT_EQ(Load(bad).Ok(), tagByte) << "byte " << i << " of " << good.size();
    }
    // Starts with an empty buffer and stops short of the full length, so each of these copies
    // lacks at least one byte.
    for (size_t length = 0; length < good.size(); length = next(length)) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + length);
        EXPECT_FALSE(Load(cut).Ok()) << "cut to " << length;
    }
    // Makes sure the loop really went beyond the header.
    EXPECT_GT(flips, size_t(headerSize));
}

// Checks the same refusals through the command-line tool, where the result is an exit code and
// printed text.
TEST_F(WrittenFile, Kv2VerifyRefusesDamagedCopiesOfAWrittenFile) {
    const std::vector<uint8_t> good =
        Write(0, {{2, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {1, 4}, {0, 4}});
    // Returns the path so that the call can stand inside the command. The file is closed before
    // the return, so the tool sees all of it.
    auto save = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    };
    EXPECT_EQ(kv2_test::Kv2("verify " + save("good.kv2", good)).code, 0);
    const uint32_t fixups = fixture::GetU32(good, 88 + 28);
    const uint32_t data = fixture::GetU32(good, 88 + 4);
    // Takes places from the header, the section table, the fixups, the section data and the last
    // byte. Byte 69 lies in the tag, a change that loading accepts, so it shows that verify checks
    // more than the loader.
    const size_t places[] = {5,  17, 38,  44,         57,       64,
                             69, 80, 100, fixups + 2, data + 1, good.size() - 1};
    for (size_t at : places) {
        std::vector<uint8_t> bad = good;
        bad[at] ^= 0x20;
        const kv2_test::Kv2Run run = kv2_test::Kv2("verify " + save("bad.kv2", bad));
        // Asks for exactly 1, so a crash, which would end with another code, is not taken for a
        // refusal.
        EXPECT_EQ(run.code, 1) << "byte " << at;
        EXPECT_FALSE(run.out.empty()) << "byte " << at;
    }
    // One missing byte at the end must be enough to refuse the file.
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    EXPECT_EQ(kv2_test::Kv2("verify " + save("cut.kv2", cut)).code, 1);
}

} // namespace
