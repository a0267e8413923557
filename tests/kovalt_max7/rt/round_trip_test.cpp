// Trees written with the tree writer and file builder, read back with the kovalt2 reader and
// compared record by record through the writer's type definitions.

#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_file.h"
#include "kovalt2/lib/kovalt2_record.h"
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_data_type_io.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_string_table.h"
#include "kovalt_max7/rt/kovalt_variant_builder.h"

#include "container_test_support.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

using namespace kovalt;
using namespace container_test;

namespace {

// A skinned vertex of 31 bytes: mixed byte order, packed records.
const kovalt_member_definition SkinnedVertex[] = {
    Member(Real32Member, "Position", 3),
    Member(BinormalInt8Member, "Normal", 3),
    Member(NormalUInt8Member, "BoneWeights", 4),
    Member(UInt8Member, "BoneIndices", 4),
    Member(Real32Member, "TextureCoordinates0", 2),
    {},
};
// Position takes 12 bytes, Normal 3, BoneWeights 4, BoneIndices 4 and the texture coordinates 8,
// with no padding between them. The vertex buffer is sized from this constant while its readers
// step by SkinnedVertex, so the two must change together.
constexpr int VertexSize = 31;
constexpr int VertexCount = 5000; // large enough to be written straight from memory

// A per-vertex annotation of pure 16-bit data.
const kovalt_member_definition Annotation[] = {Member(Int16Member, "Crease", 2), {}};

// Every kind of record the exporter writes, with shared objects, equal strings in different
// buffers, variants built at run time and curves of mixed byte order.
struct rich_scene {
    // A deque leaves existing elements in place when it grows, so the c_str() pointers handed out
    // by Text stay valid. In a vector, a reallocation would move short strings and leave those
    // pointers dangling.
    std::deque<std::string> Texts;
    art_tool_info ArtTool{};
    exporter_info Exporter{};
    std::vector<uint8_t> Pixels0 = std::vector<uint8_t>(256 * 256 * 4);
    std::vector<uint8_t> Pixels1 = std::vector<uint8_t>(128 * 128 * 4);
    texture_mip_level Mips[2]{};
    texture_image Image{};
    texture Texture{};
    material_map Map{};
    material Materials[2]{};
    // The built variant's type and object live in these two buffers, and several records keep
    // pointers to them, so neither may be resized once EndVariant has run.
    std::vector<uint8_t> VariantType;
    std::vector<uint8_t> VariantObject;
    int32_t VariantIndices[4] = {3, 1, 4, 1};
    light_info Light{};
    camera_info Camera{};
    bone Bones[3]{};
    skeleton Skeleton{};
    std::vector<uint8_t> Vertices = std::vector<uint8_t>(VertexCount * VertexSize);
    strings ComponentNames[5]{};
    // Two values per vertex, matching the width of 2 in Annotation.
    std::vector<int16_t> Creases = std::vector<int16_t>(VertexCount * 2);
    vertex_annotation_set AnnotationSet{};
    vertex_data VertexData{};
    tri_material_group Groups[2]{};
    std::vector<int32_t> Indices = std::vector<int32_t>(30000);
    std::vector<int16_t> Indices16 = std::vector<int16_t>(30000);
    tri_topology Topology{};
    morph_target Morph{};
    material_binding MaterialBindings[2]{};
    int32_t TriangleIndices[3] = {0, 5, 9};
    bone_binding BoneBinding{};
    mesh Mesh{};
    model_mesh_binding MeshBinding{};
    model Model{};
    float Knots[4] = {0.0f, 0.25f, 0.5f, 1.0f};
    uint16_t KnotsControls[8] = {0, 100, 200, 65535, 1, 2, 3, 4};
    float ScaleOffsets[2] = {2.0f, -1.0f};
    curve_data_da_k16u_c16u Quantised{};
    curve_data_d3_constant32f Position{};
    curve_data_d4_constant32f Orientation{};
    curve_data_da_identity ScaleShear{};
    vector_track VectorTrack{};
    transform_track TransformTracks[1]{};
    float LODErrors[1] = {0.01f};
    text_track_entry Entries[2]{};
    text_track TextTrack{};
    periodic_loop Loop{};
    track_group TrackGroup{};
    // The null second entry puts an empty slot inside an array of references, which must come back
    // as null and not be dropped from the count.
    track_group* AnimationGroups[2] = {&TrackGroup, nullptr};
    animation Animation{};
    // These lists, like AnimationGroups above, hold addresses of members of this same object. A
    // copied or moved scene would still point into the old one, so it has to be built in place and
    // stay there.
    texture* TextureList[1] = {&Texture};
    material* MaterialList[2] = {&Materials[0], &Materials[1]};
    skeleton* SkeletonList[1] = {&Skeleton};
    vertex_data* VertexDataList[1] = {&VertexData};
    tri_topology* TopologyList[1] = {&Topology};
    mesh* MeshList[1] = {&Mesh};
    model* ModelList[1] = {&Model};
    track_group* TrackGroupList[1] = {&TrackGroup};
    animation* AnimationList[1] = {&Animation};
    file_info Root{};

    // Equal texts in separate buffers, so only the string table can share them.
    const char* Text(const char* Value) {
        Texts.emplace_back(Value);
        return Texts.back().c_str();
    }

    // Fills leaf records first and the root last. Many records are reachable by several paths on
    // purpose, so that the comparer can tell sharing from duplication.
    explicit rich_scene(kovalt_string_table* Strings) {
        ArtTool = {Text("scenehost"), 7, 1, 100.0f, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        Exporter = {Text("kovalt_max7"), 2, 6, 0, 10};
        for (size_t Index = 0; Index < Pixels0.size(); ++Index) {
            // The product is shifted before the cast keeps its low byte: index 100 gives 3100 >> 4
            // = 193, and index 200 gives 387, stored as 131.
            Pixels0[Index] = static_cast<uint8_t>(Index * 31 >> 4);
        }
        // The first number is the row size in bytes: 256 pixels of 4 bytes make 1024, and 128
        // pixels make 512 for the smaller level.
        Mips[0] = {1024, {static_cast<int32_t>(Pixels0.size()), Pixels0.data()}};
        Mips[1] = {512, {static_cast<int32_t>(Pixels1.size()), Pixels1.data()}};
        Image.MIPLevels = {2, Mips};
        ResetObject(TextureType, &Texture);
        Texture.FromFileName = Text("bricks.png");
        Texture.Width = Texture.Height = 256;
        Texture.Layout = {4, {0, 8, 16, 24}, {8, 8, 8, 8}};
        Texture.Images = {1, &Image};

        kovalt_variant_builder* Variant = NewVariantBuilder(Strings);
        const float Tint[3] = {0.5f, 0.25f, 1.0f};
        AddReal32Member(Variant, "Shininess", 12.5f);
        AddInt32Member(Variant, "Layer", -3);
        AddReal32ArrayMember(Variant, "Tint", 3, Tint);
        AddStringMember(Variant, "Note", "Root"); // equal to a bone name
        // The texture is also reached from Materials[0] and from the root's texture list, so the
        // variant's pointer must load as the same object as those two.
        AddReferenceMember(Variant, "Bump", TextureType, &Texture);
        AddReferenceToArrayMember(Variant, "Indices", 4, Int32ElementType, VariantIndices);
        // The buffers are sized after the last Add call, when the member list is complete, and
        // before EndVariant, which is given both of them.
        VariantType.resize(VariantTypeSize(Variant));
        VariantObject.resize(VariantObjectSize(Variant));
        const kovalt_member_definition* Type = nullptr;
        void* Object = nullptr;
        EndVariant(Variant, VariantType.data(), &Type, VariantObject.data(), &Object);

        for (material& Material : Materials) {
            ResetObject(MaterialType, &Material);
        }
        Materials[0].Name = Text("Wall");
        Map = {Text("Diffuse"), &Materials[1]};
        Materials[0].Maps = {1, &Map};
        Materials[0].Texture = &Texture;
        Materials[1].Name = Text("Wall"); // the same text as the first
        Materials[1].ExtendedData = {Type, Object};

        Light.ExtendedData = {Type, Object}; // a variant shared by two records
        ResetObject(CameraInfoType, &Camera);
        const char* BoneNames[3] = {"Root", "Spine", "Head"};
        for (int Index = 0; Index < 3; ++Index) {
            ResetObject(BoneType, &Bones[Index]);
            Bones[Index].Name = Text(BoneNames[Index]);
            // Gives -1, 0 and 1: a chain in which the first bone has no parent and each later bone
            // hangs off the one before it.
            Bones[Index].ParentIndex = Index - 1;
            const kovalt_real32 Position[3] = {0, static_cast<float>(Index), 0};
            // The last two values are the sine and cosine of 22.5 degrees, so the four together
            // have unit length.
            const kovalt_real32 Orientation[4] = {0, 0, 0.38268343f, 0.9238795f};
            const kovalt_real32 Scale[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            Bones[Index].Transform = MakeTransform(Position, Orientation, Scale);
            for (int Entry = 0; Entry < 16; ++Entry) {
                // Entries 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, which makes this
                // the identity.
                Bones[Index].InverseWorldTransform[Entry] = Entry % 5 == 0 ? 1.0f : 0.0f;
            }
        }
        // One bone has a light, another a camera and the first neither, so both members are
        // compared in their null and non-null forms.
        Bones[1].LightInfo = &Light;
        Bones[2].CameraInfo = &Camera;
        Skeleton = {Text("Rig"), {3, Bones}};

        for (size_t Index = 0; Index < Vertices.size(); ++Index) {
            // The second term changes the pattern every 256 bytes. With the product alone, bytes 0
            // and 256 would both be 0; here they are 0 and 1, so a block read from the wrong place
            // shows up.
            Vertices[Index] = static_cast<uint8_t>(Index * 7 + (Index >> 8));
        }
        const char* Components[5] = {"Position", "Normal", "BoneWeights", "BoneIndices",
                                     "TextureCoordinates0"};
        for (int Index = 0; Index < 5; ++Index) {
            // These names repeat the member names of SkinnedVertex, in the same order.
            ComponentNames[Index].String = Text(Components[Index]);
        }
        for (size_t Index = 0; Index < Creases.size(); ++Index) {
            // The unsigned arithmetic wraps and the cast keeps the low 16 bits: index 0 gives
            // -20000 and index 1539 gives 20007 - 20000 = 7, so both signs occur.
            Creases[Index] = static_cast<int16_t>(Index * 13 - 20000);
        }
        AnnotationSet = {
            Text("Creases"), {Annotation, VertexCount, Creases.data()}, 0, {0, nullptr}};
        VertexData = {{SkinnedVertex, VertexCount, Vertices.data()},
                      {5, ComponentNames},
                      {1, &AnnotationSet}};

        // The 30000 indices form 10000 triangles, split here into triangles 0 to 4999 and 5000 to
        // 9999.
        Groups[0] = {0, 0, 5000};
        Groups[1] = {1, 5000, 5000};
        for (size_t Index = 0; Index < Indices.size(); ++Index) {
            // The remainder keeps each index between 0 and 4999, inside the vertex buffer and
            // small enough for the 16-bit copy, which holds the same sequence.
            Indices[Index] = static_cast<int32_t>(Index % VertexCount);
            Indices16[Index] = static_cast<int16_t>(Index % VertexCount);
        }
        ResetObject(TriTopologyType, &Topology);
        Topology.Groups = {2, Groups};
        Topology.Indices = {static_cast<int32_t>(Indices.size()), Indices.data()};
        Topology.Indices16 = {static_cast<int32_t>(Indices16.size()), Indices16.data()};

        // The morph target reuses the mesh's own vertex data, so one record is reached from here,
        // from the mesh and from the root's list.
        Morph = {Text("Smile"), &VertexData};
        MaterialBindings[0].Material = &Materials[0];
        MaterialBindings[1].Material = &Materials[1];
        BoneBinding = {Text("Spine"), {-1, -2, -3}, {1, 2, 3}, {3, TriangleIndices}};
        ResetObject(MeshType, &Mesh);
        Mesh.Name = Text("Body");
        Mesh.PrimaryVertexData = &VertexData;
        Mesh.MorphTargets = {1, &Morph};
        Mesh.PrimaryTopology = &Topology;
        Mesh.MaterialBindings = {2, MaterialBindings};
        Mesh.BoneBindings = {1, &BoneBinding};
        MeshBinding.Mesh = &Mesh;
        ResetObject(ModelType, &Model);
        Model.Name = Text("Hero");
        Model.Skeleton = &Skeleton;
        Model.MeshBindings = {1, &MeshBinding};

        Quantised = {{6, 3}, 0x4280, {2, ScaleOffsets}, {8, KnotsControls}};
        Position = {{4, 0}, 0, {1.0f, 2.0f, 3.0f}};
        Orientation = {{5, 0}, 0, {0.0f, 0.0f, 0.0f, 1.0f}};
        ScaleShear = {{2, 0}, 9};
        // A curve is stored as a type paired with an object. The type must describe the struct
        // beside it, because the object's bytes are interpreted through that definition alone.
        VectorTrack = {Text("Blink"), 1, {{DaK16uC16uType, &Quantised}}};
        TransformTracks[0] = {Text("Root"),
                              {{D3Constant32fType, &Position}},
                              {{D4Constant32fType, &Orientation}},
                              {{DaIdentityType, &ScaleShear}}};
        Entries[0] = {0.5f, Text("step")};
        Entries[1] = {1.5f, Text("step")};
        TextTrack = {Text("Footsteps"), {2, Entries}};
        Loop = {2.0f, 1.5f, 0.25f, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        ResetObject(TrackGroupType, &TrackGroup);
        TrackGroup.Name = Text("Walk");
        TrackGroup.VectorTracks = {1, &VectorTrack};
        TrackGroup.TransformTracks = {1, TransformTracks};
        TrackGroup.TransformLODErrors = {1, LODErrors};
        TrackGroup.TextTracks = {1, &TextTrack};
        TrackGroup.AccumulationFlags = 2;
        TrackGroup.PeriodicLoop = &Loop;
        TrackGroup.RootMotion = &TransformTracks[0]; // a pointer to an array's first element
        Animation = {Text("Walk"), 2.0f, 1.0f / 30.0f, 1.0f, {2, AnimationGroups}};

        ResetObject(FileInfoType, &Root);
        Root.ArtToolInfo = &ArtTool;
        Root.ExporterInfo = &Exporter;
        Root.FromFileName = Text("hero.scene.json");
        Root.Textures = {1, TextureList};
        Root.Materials = {2, MaterialList};
        Root.Skeletons = {1, SkeletonList};
        Root.VertexDatas = {1, VertexDataList};
        Root.TriTopologies = {1, TopologyList};
        Root.Meshes = {1, MeshList};
        Root.Models = {1, ModelList};
        Root.TrackGroups = {1, TrackGroupList};
        Root.Animations = {1, AnimationList};
        // The same pair also hangs off Materials[1] and Light. Each route must lead to one loaded
        // object.
        Root.ExtendedData = {Type, Object};
    }
};

// Walks a native record and its loaded copy side by side through the writer's definition.
class record_comparer {
public:
    // Pass true for a file written with WriteVariantTypesAsEmpty. Variant types are then expected
    // to have no members, and the contents of variant objects go uncompared.
    explicit record_comparer(bool VariantTypesEmpty) : VariantTypesEmpty(VariantTypesEmpty) {}

    // Recurses through CompareMember and CompareArray, recording differences under a dotted path
    // such as "file_info.Meshes[0].Name" and carrying on, so one run can report several.
    // Referenced is false only for inline members, which skip the sharing check.
    void Compare(const kovalt_member_definition* Type, const void* Native, kovalt2::Record Loaded,
                 const std::string& Path, bool Referenced = true) {
        if (!Native || Loaded.IsNull()) {
            // Reached when at least one side is null, so the condition holds only if both are.
            Check(!Native && Loaded.IsNull(), Path, "null on one side only");
            return;
        }
        // Shared objects stay shared: one native address, one loaded address per loaded type.
        // (The reader makes one record per type it reads a place with: the built-in file_info
        // definition of an empty root type and a stored definition are two. An inline member
        // is part of its holder, not an object of its own.)
        if (Referenced) {
            // The entry is made before the members are visited, so a second route to the same
            // object, or a cycle, ends here after one address comparison. For example, the texture
            // is walked in full once and its later appearances only have their address checked.
            auto [Known, Inserted] =
                Loads.emplace(std::make_pair(Native, Loaded.Type()), Loaded.Data());
            if (!Inserted) {
                Check(Known->second == Loaded.Data(), Path, "shared object loaded twice");
                return;
            }
        }
        if (Loaded.MemberCount() == 0 && TypeMemberCount(Type) != 0) {
            return; // written with the empty type: the bytes have no description to compare
        }
        // The loop below uses one index for both sides, so the counts have to agree before it
        // starts.
        if (!Check(Loaded.MemberCount() == static_cast<size_t>(TypeMemberCount(Type)), Path,
                   "member count")) {
            return;
        }
        // A type without pointers is laid out end to end, like the 31-byte vertex. One with
        // pointers follows the compiler's struct layout, so each offset is rounded up first: after
        // a 4-byte integer at 0, a pointer aligned to 8 sits at 8, not 4.
        bool Packed = !TypeHasPointerSlots(Type);
        int32_t Offset = 0;
        // The empty entry that closes a definition list reads as EndMember. A list without it
        // would run past its end.
        for (int32_t Index = 0; Type[Index].Type != EndMember; ++Index) {
            const kovalt_member_definition& Definition = Type[Index];
            if (!Packed) {
                Offset = AlignUp(Offset, NativeMemberAlignment(Definition));
            }
            CompareMember(Definition, static_cast<const uint8_t*>(Native) + Offset,
                          Loaded.Member(Index), Path + "." + Definition.Name);
            Offset += NativeMemberSize(Definition);
        }
    }

    std::vector<std::string> Failures;
    // Counts every check, passed or failed, so a test can tell a full walk from one that stopped
    // near the root with nothing to report.
    size_t Compared = 0;

private:
    // Hands the condition back so that callers can stop before using a value that has just been
    // found wrong.
    bool Check(bool Condition, const std::string& Path, const char* What) {
        ++Compared;
        if (!Condition) {
            Failures.push_back(Path + ": " + What);
        }
        return Condition;
    }

    // Packed records can place a value at any address: the second 31-byte vertex begins at byte
    // 31, where a float is misaligned. Copying the bytes is well defined there, while
    // dereferencing a cast pointer is not.
    template <typename T> static T Load(const uint8_t* Address) {
        T Value;
        std::memcpy(&Value, Address, sizeof(T));
        return Value;
    }

    // Returns the stored integer, not the fraction a normalised type stands for. The signedness
    // follows the type, so the byte 0xFF gives -1 as BinormalInt8Member and 255 as
    // NormalUInt8Member. The 64-bit result holds negative values and the full unsigned 32-bit
    // range alike.
    static int64_t StoredInteger(const uint8_t* Address, kovalt_member_type Type) {
        switch (Type) {
        case Int8Member:
        case BinormalInt8Member:
            return Load<int8_t>(Address);
        case UInt8Member:
        case NormalUInt8Member:
            return Load<uint8_t>(Address);
        case Int16Member:
        case BinormalInt16Member:
            return Load<int16_t>(Address);
        case UInt16Member:
        case NormalUInt16Member:
            return Load<uint16_t>(Address);
        case Int32Member:
            return Load<int32_t>(Address);
        // Any type not listed above is read as four unsigned bytes, so a new narrower or signed
        // type needs its own case.
        default:
            return Load<uint32_t>(Address);
        }
    }

    void CompareArray(const kovalt_member_definition* Type, const void* Items, int64_t Count,
                      kovalt2::RecordArray Loaded, const std::string& Path) {
        // A null pointer or a count of zero or less stands for an empty array, whatever the other
        // field says.
        int64_t Expected = Items && Count > 0 ? Count : 0;
        if (!Check(Loaded.Size() == Expected, Path, "element count") || Expected == 0) {
            return;
        }
        const uint8_t* Bytes = static_cast<const uint8_t*>(Items);
        // An array such as the vertices is checked with one comparison of 5000 x 31 = 155000
        // bytes. If the loaded type is empty, the loop below runs instead and Compare stops at
        // each element for want of a description.
        if (!TypeHasPointerSlots(Type) && !Loaded.Type()->members.empty()) {
            // Pointer-free elements load as the very bytes that were written.
            Check(std::memcmp(Loaded.Data(), Items, Expected * TypeObjectSize(Type)) == 0, Path,
                  "element bytes");
            // Remembers where the first element was loaded, so a later pointer to it with the same
            // loaded type must land at the start of this array and not on a separate copy.
            Loads.emplace(std::make_pair(Items, Loaded.Type()), Loaded.Data());
            return;
        }
        for (int64_t Index = 0; Index < Expected; ++Index) {
            // The step is the in-memory size of an element, including pointers and padding. Each
            // element is registered as an object, which is how RootMotion is matched with the
            // first transform track.
            Compare(Type, Bytes + Index * NativeTypeObjectSize(Type), Loaded[Index],
                    Path + "[" + std::to_string(Index) + "]");
        }
    }

    void CompareVariantType(const kovalt_member_definition* Type,
                            const kovalt2::TypeDefinition* Loaded, const std::string& Path) {
        // Callers get here only when the native side has a type, so a missing loaded type is a
        // difference.
        if (!Check(Loaded != nullptr, Path, "variant type")) {
            return;
        }
        if (VariantTypesEmpty) {
            Check(Loaded->members.empty(), Path, "variant type written as the empty type");
            return;
        }
        if (!Check(Loaded->members.size() == static_cast<size_t>(TypeMemberCount(Type)), Path,
                   "variant type members")) {
            return;
        }
        for (size_t Index = 0; Index < Loaded->members.size(); ++Index) {
            // The kinds are compared as plain numbers, so the reader's and the writer's
            // enumerations must use the same values.
            Check(Loaded->members[Index].name == Type[Index].Name &&
                      static_cast<int32_t>(Loaded->members[Index].kind) == Type[Index].Type &&
                      Loaded->members[Index].arrayWidth == Type[Index].ArrayWidth,
                  Path, "variant type member");
        }
    }

    // Native points at the member itself inside its record. Each case loads the value from there
    // and hands anything nested back to Compare or CompareArray.
    void CompareMember(const kovalt_member_definition& Definition, const uint8_t* Native,
                       kovalt2::MemberValue Loaded, const std::string& Path) {
        // The accessors used below depend on the kind, so a member whose name or kind differs is
        // reported once and not read further.
        if (!Check(Loaded.IsValid() && Loaded.Name() == Definition.Name &&
                       static_cast<int32_t>(Loaded.Kind()) == Definition.Type,
                   Path, "member definition")) {
            return;
        }
        int32_t Width = MemberElementCount(Definition);
        switch (Definition.Type) {
        case InlineMember:
            Compare(Definition.ReferenceType, Native, Loaded.Inline(), Path, false);
            break;
        case ReferenceMember:
            Compare(Definition.ReferenceType, Load<const void*>(Native), Loaded.Referenced(), Path);
            break;
        case ReferenceToArrayMember: {
            auto Array = Load<kovalt_array<const void>>(Native);
            Check(Loaded.Count() == Array.Count, Path, "stored count");
            // The stored count is compared as written, while the number of elements is the count
            // times the member's width. The widening comes before the multiplication, so the
            // product cannot overflow 32 bits.
            CompareArray(Definition.ReferenceType, Array.Items, int64_t{Array.Count} * Width,
                         Loaded.Array(), Path);
            break;
        }
        case ArrayOfReferencesMember: {
            auto Array = Load<kovalt_array<const void*>>(Native);
            std::vector<kovalt2::Record> References = Loaded.References();
            // Null entries count as elements. The animation's two track groups must give two
            // references, the second of them null, and Compare accepts that pair.
            int64_t Expected = Array.Items && Array.Count > 0 ? Array.Count : 0;
            if (Check(static_cast<int64_t>(References.size()) == Expected, Path, "references")) {
                for (int64_t Index = 0; Index < Expected; ++Index) {
                    Compare(Definition.ReferenceType, Array.Items[Index], References[Index],
                            Path + "[" + std::to_string(Index) + "]");
                }
            }
            break;
        }
        case VariantReferenceMember: {
            auto Variant = Load<kovalt_variant>(Native);
            // The type alone decides whether a variant is present, since an object without one
            // cannot be described.
            if (!Variant.Type) {
                Check(Loaded.VariantType() == nullptr && Loaded.Referenced().IsNull(), Path,
                      "absent variant");
                break;
            }
            CompareVariantType(Variant.Type, Loaded.VariantType(), Path);
            Compare(Variant.Type, Variant.Object, Loaded.Referenced(), Path);
            break;
        }
        case ReferenceToVariantArrayMember: {
            auto Array = Load<kovalt_variant_array>(Native);
            if (!Array.Type) {
                Check(Loaded.VariantType() == nullptr, Path, "absent variant array");
                break;
            }
            CompareVariantType(Array.Type, Loaded.VariantType(), Path);
            Check(Loaded.Count() == Array.Count, Path, "stored count");
            CompareArray(Array.Type, Array.Objects, int64_t{Array.Count} * Width, Loaded.Array(),
                         Path);
            break;
        }
        case StringMember: {
            const char* Text = Load<const char*>(Native);
            const char* Read = Loaded.String();
            // A null native string is expected to load as an empty one, so the reader must return
            // a non-null pointer in either case.
            if (Check(Read != nullptr, Path, "string") &&
                Check(std::strcmp(Read, Text ? Text : "") == 0, Path, "string text")) {
                // Equal texts are one string in the file.
                auto [Known, Inserted] = Strings.emplace(Read, Read);
                Check(Known->second == Read, Path, "equal strings stored twice");
            }
            break;
        }
        case TransformMember: {
            auto Transform = Load<kovalt_transform>(Native);
            kovalt2::transform Read = Loaded.Transform();
            // Compares bits, which is stricter than comparing floats: 0 and -0 would count as
            // different.
            Check(std::memcmp(&Transform, &Read, sizeof(Read)) == 0, Path, "transform");
            break;
        }
        case Real32Member:
            for (int32_t Element = 0; Element < Width; ++Element) {
                // Exact equality is right here because the value is stored and loaded without
                // conversion. A NaN would fail, so test data must not contain one.
                Check(Loaded.Real(Element) == Load<float>(Native + 4 * Element), Path, "real");
            }
            break;
        default:
            for (int32_t Element = 0; Element < Width; ++Element) {
                int32_t Size = ScalarElementSize(Definition.Type);
                Check(Loaded.Integer(Element) ==
                          StoredInteger(Native + Size * Element, Definition.Type),
                      Path, "integer");
            }
        }
    }

    bool VariantTypesEmpty;
    // Keyed by native address and loaded type, with the loaded address as the value. The pointers
    // refer to one scene and one open file, so each file needs a fresh comparer.
    std::map<std::pair<const void*, const kovalt2::TypeDefinition*>, const void*> Loads;
    std::map<std::string, const char*> Strings;
};

// One way of writing the same scene. The flags, section layout, alignments and compression vary,
// while the content that must come back does not.
struct round_trip_case {
    const char* Name;
    uint32_t Flags;
    // When false, the default placement is used and only sections 0 and 6 may receive data. When
    // true, all eight must.
    bool EverySection;
    int32_t Alignments[8];
    uint32_t Compression;
};

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

// Writes the scene, reads it back, checks the section headers against the requested format and
// then compares the whole tree.
TEST_P(RoundTrip, ReaderLoadsWhatTheWriterWrote) {
    const round_trip_case& Case = GetParam();
    scratch_directory Scratch(std::string("RoundTrip") + Case.Name);
    // The table must exist before the scene, whose variant builder uses it, and it is released
    // only after the comparison has finished with the scene.
    kovalt_string_table* Strings = NewStringTable();
    rich_scene Scene(Strings);

    kovalt_file_builder* Builder =
        BeginFile(8, ExporterTypeTag, Scratch.Path.c_str(), "KovaltExport");
    ASSERT_NE(Builder, nullptr);
    for (int Section = 0; Section < 8; ++Section) {
        // Section 5 stays uncompressed in each case, so the compressed cases also cover a file
        // that mixes both kinds of section.
        SetSectionFormat(Builder, Section, Section == 5 ? 0 : Case.Compression,
                         Case.Alignments[Section]);
    }
    // The 6 and 0 given here are the two sections expected to hold data when nothing is placed
    // elsewhere.
    kovalt_file_data_tree* Tree = BeginFileDataTree(FileInfoType, &Scene.Root, 6, 0);
    SetFileDataTreeFlags(Tree, Case.Flags);
    if (Case.EverySection) {
        // Types spread over the sections; vertex, index and texture data placed explicitly.
        for (int Entry = 0; Entry < NamedTypeCount; ++Entry) {
            SetTypeSection(Tree, NamedTypes[Entry].Type, Entry % 8);
        }
        // These placements alone give sections 1 to 5 something to hold.
        PlaceObjectInSection(Tree, Scene.Vertices.data(), 1);
        PlaceObjectInSection(Tree, Scene.Indices.data(), 2);
        PlaceObjectInSection(Tree, Scene.Creases.data(), 3);
        PlaceObjectInSection(Tree, Scene.Indices16.data(), 4);
        PlaceObjectInSection(Tree, Scene.Pixels0.data(), 5);
        PlaceObjectInSection(Tree, Scene.Pixels1.data(), 5);
    }
    ASSERT_TRUE(WriteFileDataTree(Tree, Builder));
    EndFileDataTree(Tree);
    std::string Path = (Scratch.Path / "scene.kv2").string();
    ASSERT_TRUE(EndFileToPath(Builder, Path.c_str()));

    kovalt2::File* File = KovaltReadEntireFile(Path.c_str());
    ASSERT_NE(File, nullptr) << KovaltGetLastError();
    EXPECT_EQ(File->RootTypeWasEmpty(), (Case.Flags & WriteRootTypeAsEmpty) != 0);
    ASSERT_NE(KovaltGetFileInfo(File), nullptr);
    const std::vector<kovalt2::LoadedSection>& Sections = File->Sections();
    // An assertion and not an expectation, because the loop below indexes all eight entries.
    ASSERT_EQ(Sections.size(), 8u);
    for (int Section = 0; Section < 8; ++Section) {
        SCOPED_TRACE(Section);
        EXPECT_EQ(Sections[Section].header.alignment,
                  static_cast<uint32_t>(Case.Alignments[Section]));
        bool Used = Sections[Section].header.expandedSize > 0;
        EXPECT_EQ(Used, Case.EverySection || Section == 0 || Section == 6);
        if (Used) {
            // The compression setting is checked only where there is data. The alignment above is
            // checked for empty sections too.
            EXPECT_EQ(Sections[Section].header.compression, Section == 5 ? 0 : Case.Compression);
        }
    }

    record_comparer Comparer((Case.Flags & WriteVariantTypesAsEmpty) != 0);
    Comparer.Compare(FileInfoType, &Scene.Root, File->Root(), "file_info");
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(Comparer.Failures.empty())
        << Comparer.Failures.size() << " differences, first " << Comparer.Failures.front();
    // Guards against a walk that ended early, for instance at a type without members, and so found
    // no differences.
    EXPECT_GT(Comparer.Compared, 500u);
    // The comparer holds pointers into the loaded file, so the file is freed after its last use.
    KovaltFreeFile(File);
    FreeStringTable(Strings);
}

// The two flags are tried apart and together, and each compression with every section in use. The
// case name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Container, RoundTrip,
    ::testing::Values(
        round_trip_case{"Defaults", 0, false, {4, 4, 4, 4, 4, 4, 4, 4}, NoCompression},
        round_trip_case{"EverySectionAlignments1To4096",
                        0,
                        true,
                        {1, 2, 8, 16, 64, 4, 256, 4096},
                        NoCompression},
        round_trip_case{
            "EmptyRootType", WriteRootTypeAsEmpty, true, {4, 4, 4, 4, 4, 4, 4, 4}, NoCompression},
        round_trip_case{"EmptyVariantTypes",
                        WriteVariantTypesAsEmpty,
                        false,
                        {16, 16, 16, 16, 16, 16, 16, 16},
                        NoCompression},
        round_trip_case{"BothFlagsPakko1",
                        WriteRootTypeAsEmpty | WriteVariantTypesAsEmpty,
                        true,
                        {4, 32, 4, 32, 4, 4, 4, 4},
                        Pakko1Compression},
        round_trip_case{"Pakko0", 0, true, {4, 4, 4, 4, 4, 4, 4, 4}, Pakko0Compression}),
    [](const ::testing::TestParamInfo<round_trip_case>& Info) { return Info.param.Name; });

// A real model from the test-model package: its vertices converted into a quantised layout,
// written, read back and decoded again.
TEST(RoundTripRealModel, ConvertedVerticesOfARealMeshSurviveTheFile) {
    const char* ModelPath = "/usr/share/assimp/models/OBJ/WusonOBJ.obj";
    Assimp::Importer Importer;
    // Triangulation lets the index count be divided by 3 below, joining vertices makes the indices
    // share them, and normals are generated if the model has none.
    const aiScene* Model = Importer.ReadFile(
        ModelPath, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenNormals);
    if (!Model) {
        GTEST_SKIP() << "the assimp-testmodels package is not installed";
    }
    ASSERT_GT(Model->mNumMeshes, 0u);
    const aiMesh* Source = Model->mMeshes[0];
    ASSERT_TRUE(Source->HasNormals());

    const kovalt_member_definition ReadLayout[] = {Member(Real32Member, "Position", 3),
                                                   Member(Real32Member, "Normal", 3),
                                                   Member(Real32Member, "TextureCoordinates0", 2),
                                                   {}};
    // Names and order match ReadLayout and only the type of Normal differs. The size falls from 32
    // bytes to 12 + 6 + 8 = 26.
    const kovalt_member_definition FileLayout[] = {Member(Real32Member, "Position", 3),
                                                   Member(BinormalInt16Member, "Normal", 3),
                                                   Member(Real32Member, "TextureCoordinates0", 2),
                                                   {}};
    const int32_t Count = static_cast<int32_t>(Source->mNumVertices);
    const int32_t Stride = TypeObjectSize(FileLayout);
    ASSERT_EQ(Stride, 26);
    std::vector<uint8_t> Vertices(static_cast<size_t>(Count) * Stride);
    for (int32_t Index = 0; Index < Count; ++Index) {
        float Read[8] = {Source->mVertices[Index].x,
                         Source->mVertices[Index].y,
                         Source->mVertices[Index].z,
                         Source->mNormals[Index].x,
                         Source->mNormals[Index].y,
                         Source->mNormals[Index].z,
                         0,
                         0};
        // Without texture coordinates the last two values stay 0, so the layout is the same for
        // any mesh.
        if (Source->HasTextureCoords(0)) {
            Read[6] = Source->mTextureCoords[0][Index].x;
            Read[7] = Source->mTextureCoords[0][Index].y;
        }
        // Converts one vertex from eight floats straight into its packed 26-byte slot.
        ConvertObject(ReadLayout, Read, FileLayout, Vertices.data() + Index * Stride);
    }
    std::vector<int32_t> Indices;
    for (unsigned Face = 0; Face < Source->mNumFaces; ++Face) {
        for (unsigned Corner = 0; Corner < Source->mFaces[Face].mNumIndices; ++Corner) {
            Indices.push_back(static_cast<int32_t>(Source->mFaces[Face].mIndices[Corner]));
        }
    }
    vertex_data VertexData{{FileLayout, Count, Vertices.data()}, {0, nullptr}, {0, nullptr}};
    tri_material_group Group{0, 0, static_cast<int32_t>(Indices.size() / 3)};
    tri_topology Topology;
    ResetObject(TriTopologyType, &Topology);
    Topology.Groups = {1, &Group};
    Topology.Indices = {static_cast<int32_t>(Indices.size()), Indices.data()};
    mesh Mesh;
    ResetObject(MeshType, &Mesh);
    // The name is borrowed from the imported scene, which the Importer owns, so the Importer must
    // outlive the writing and the comparison.
    Mesh.Name = Source->mName.C_Str();
    Mesh.PrimaryVertexData = &VertexData;
    Mesh.PrimaryTopology = &Topology;
    vertex_data* VertexDataList[1] = {&VertexData};
    tri_topology* TopologyList[1] = {&Topology};
    mesh* MeshList[1] = {&Mesh};
    file_info Root;
    ResetObject(FileInfoType, &Root);
    Root.FromFileName = ModelPath;
    Root.VertexDatas = {1, VertexDataList};
    Root.TriTopologies = {1, TopologyList};
    Root.Meshes = {1, MeshList};

    scratch_directory Scratch("RoundTripRealModel");
    kovalt_file_builder* Builder =
        BeginFile(8, ExporterTypeTag, Scratch.Path.c_str(), "KovaltExport");
    // Sections 1 and 2 are the ones the vertices and indices are placed in below, so the large
    // arrays go through compression.
    SetSectionFormat(Builder, 1, Pakko1Compression, 16);
    SetSectionFormat(Builder, 2, Pakko1Compression, 16);
    kovalt_file_data_tree* Tree = BeginFileDataTree(FileInfoType, &Root, 6, 0);
    PlaceObjectInSection(Tree, Vertices.data(), 1);
    PlaceObjectInSection(Tree, Indices.data(), 2);
    ASSERT_TRUE(WriteFileDataTree(Tree, Builder));
    EndFileDataTree(Tree);
    std::string Path = (Scratch.Path / "wuson.kv2").string();
    ASSERT_TRUE(EndFileToPath(Builder, Path.c_str()));

    kovalt2::File* File = KovaltReadEntireFile(Path.c_str());
    ASSERT_NE(File, nullptr) << KovaltGetLastError();
    record_comparer Comparer(false);
    Comparer.Compare(FileInfoType, &Root, File->Root(), "file_info");
    EXPECT_TRUE(Comparer.Failures.empty()) << Comparer.Failures.front();
    // The normals decode to the model's own within the 16-bit quantisation.
    kovalt2::RecordArray Read =
        File->Root().Member("VertexDatas").References()[0].Member("Vertices").Array();
    ASSERT_EQ(Read.Size(), static_cast<uint32_t>(Count));
    double Worst = 0;
    for (int32_t Index = 0; Index < Count; ++Index) {
        kovalt2::MemberValue Normal = Read[Index].Member("Normal");
        // Element 1 is the y component, decoded from 16 bits to a fraction. Only the largest error
        // is kept, while the position, stored as floats, must match exactly.
        Worst = std::max(Worst, std::fabs(Normal.Real(1) - Source->mNormals[Index].y));
        EXPECT_EQ(Read[Index].Member("Position").Real(2), Source->mVertices[Index].z);
    }
    // One step of a signed 16-bit value scaled by 32767 is 1/32767, about 0.00003. Rounding to the
    // nearest step errs by at most half of that.
    EXPECT_LT(Worst, 1.0 / 32767);
    KovaltFreeFile(File);
}

// Values is reached first as a single integer and then as an array of three. If the extent from
// the first meeting were kept, All would read 11 and then whatever was stored next, so Trailing
// holds -1s that cannot be mistaken for 22 and 33.
TEST(RoundTripSharing, APointerToAnArraysFirstElementMetFirstDoesNotShortenTheArray) {
    kovalt_member_definition Holder[3] = {};
    Holder[0].Type = ReferenceMember;
    Holder[0].Name = "First";
    Holder[0].ReferenceType = Int32ElementType;
    Holder[1].Type = ReferenceToArrayMember;
    Holder[1].Name = "All";
    Holder[1].ReferenceType = Int32ElementType;
    struct holder {
        int32_t* First;
        kovalt_array<int32_t> All;
    };
    // The definition is written by hand, so this confirms that its size agrees with the struct.
    // With a mismatch the writer would read members at the wrong offsets.
    ASSERT_EQ(NativeTypeObjectSize(Holder), static_cast<int32_t>(sizeof(holder)));
    int32_t Values[3] = {11, 22, 33};
    int32_t Trailing[2] = {-1, -1}; // an unrelated record that follows in the section
    holder Record = {Values, {3, Values}};
    // Record comes before Trailing so that the shared integers are met first. The third entry
    // stays zeroed and ends the list.
    kovalt_member_definition Pair[3] = {};
    Pair[0].Type = Pair[1].Type = ReferenceMember;
    Pair[0].Name = "Record";
    Pair[0].ReferenceType = Holder;
    Pair[1].Name = "Trailing";
    Pair[1].ReferenceType = Int32ElementType;
    struct pair {
        holder* Record;
        int32_t* Trailing;
    } Root = {&Record, Trailing};

    scratch_directory Scratch("Sharing");
    kovalt_file_builder* Builder =
        BeginFile(8, ExporterTypeTag, Scratch.Path.c_str(), "KovaltExport");
    // The root here is the local Pair type and not file_info, so the loaded data is reached
    // through Root() and member names.
    kovalt_file_data_tree* Tree = BeginFileDataTree(Pair, &Root, 6, 0);
    ASSERT_TRUE(WriteFileDataTree(Tree, Builder));
    EndFileDataTree(Tree);
    std::string Path = (Scratch.Path / "pair.kv2").string();
    ASSERT_TRUE(EndFileToPath(Builder, Path.c_str()));

    kovalt2::File* File = KovaltReadEntireFile(Path.c_str());
    ASSERT_NE(File, nullptr) << KovaltGetLastError();
    kovalt2::Record Loaded = File->Root().Member("Record").Referenced();
    // A lone integer loads as a record with one member, named "Int32" by the element type.
    EXPECT_EQ(Loaded.Member("First").Referenced().Member("Int32").Integer(), 11);
    kovalt2::RecordArray All = Loaded.Member("All").Array();
    ASSERT_EQ(All.Size(), 3u);
    for (uint32_t Index = 0; Index < 3; ++Index) {
        EXPECT_EQ(All[Index].Member("Int32").Integer(), Values[Index]);
    }
    KovaltFreeFile(File);
}

} // namespace
