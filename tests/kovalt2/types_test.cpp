/*
 * Checks the reader's built-in type table and the two functions that work on type definitions,
 * ComputeLayout and TypesMatch. The table is compared with known file sizes and with the sizes and
 * offsets the compiler gives the native structs, because the loader places members by the table
 * while callers read them through the structs. The remaining tests build small definitions by hand
 * with Def, to reach shapes the table is not used for here: inline cycles, bad widths and
 * self-references. Nothing is shared between tests except the table itself, so they can run in any
 * order.
 */
#include <cstddef>

#include <gtest/gtest.h>

#include "kovalt2/lib/kovalt2_records.h"
#include "kovalt2/lib/kovalt2_types.h"

namespace kovalt2 {
namespace {

// Sets only what describes a member, not its offsets. The ref is kept as a plain pointer, so the
// definition it points to must outlive the member; this is also what lets a test point a type at
// itself. Width 0 is a member that is not an array.
MemberDefinition Def(MemberKind kind, const char* name, const TypeDefinition* ref = nullptr,
                     int32_t width = 0) {
    MemberDefinition m;
    m.kind = kind;
    m.name = name;
    m.referenceType = ref;
    m.arrayWidth = width;
    return m;
}

// Uses EXPECT because a fatal gtest assertion returns without a value and so can't stand in a
// function that returns a reference. Pass only names that the table holds.
const TypeDefinition& Builtin(const char* name) {
    const TypeDefinition* t = BuiltinType(name);
    EXPECT_NE(t, nullptr) << name;
    return *t;
}

TEST(BuiltinTypes, FileSizesAndByteOrderClasses) {
    struct Case {
        const char* type;
        uint32_t fileSize;
        uint32_t marshalling;
    };
    // In the file a pointer takes 4 bytes, as strings shows with its single String member. So
    // skeleton is 4 for Name plus 8 for the count and pointer of its bones, 12 in all, and
    // periodic_loop is 12 floats, 48 bytes. DaKeyframes32f mixes 8-, 16- and 32-bit fields and has
    // a class of its own, 7.
    const Case cases[] = {
        {"bone", 156, 4},
        {"file_info", 92, 4},
        {"tri_material_group", 12, 4},
        {"curve_data_header", 2, 1},
        {"DaKeyframes32f", 12, 7},
        {"skeleton", 12, 4},
        {"texture", 76, 4},
        {"model", 84, 4},
        {"track_group", 136, 4},
        {"pixel_layout", 36, 4},
        {"periodic_loop", 48, 4},
        {"strings", 4, 0},
    };
    for (const Case& c : cases) {
        const TypeDefinition& t = Builtin(c.type);
        EXPECT_EQ(t.fileSize, c.fileSize) << c.type;
        EXPECT_EQ(t.marshalling, c.marshalling) << c.type;
    }
    // A type list's stored size is one 32-byte record per member plus the closing record.
    EXPECT_EQ(32 * (Builtin("skeleton").members.size() + 1), 96u);
}

// The native structs handed to callers must sit exactly where the loader writes.
#define MEMBER(type, member)                                                                       \
    { #member, offsetof(type, member) }
// The expected side of the layout test: sizeof and offsetof values taken from the compiled
// structs, so they follow the pointer size and padding of the platform the test is built for.
struct NativeCase {
    const char* type;
    size_t size;
    std::vector<std::pair<const char*, size_t>> members;
};

// A struct field added or moved without the same change in the type table fails here, instead of
// showing up as callers reading the wrong bytes. For an array only the count field is listed,
// since count and pointer are one member in the definition.
TEST(BuiltinTypes, NativeStructsMatchTheNativeLayout) {
    const NativeCase cases[] = {
        {"file_info",
         sizeof(file_info),
         {MEMBER(file_info, ArtToolInfo), MEMBER(file_info, ExporterInfo),
          MEMBER(file_info, FromFileName), MEMBER(file_info, TextureCount),
          MEMBER(file_info, MaterialCount), MEMBER(file_info, SkeletonCount),
          MEMBER(file_info, VertexDataCount), MEMBER(file_info, TriTopologyCount),
          MEMBER(file_info, MeshCount), MEMBER(file_info, ModelCount),
          MEMBER(file_info, TrackGroupCount), MEMBER(file_info, AnimationCount),
          MEMBER(file_info, ExtendedData)}},
        {"bone",
         sizeof(bone),
         {MEMBER(bone, Name), MEMBER(bone, ParentIndex), MEMBER(bone, Transform),
          MEMBER(bone, InverseWorldTransform), MEMBER(bone, LightInfo), MEMBER(bone, CameraInfo),
          MEMBER(bone, ExtendedData)}},
        {"skeleton", sizeof(skeleton), {MEMBER(skeleton, Name), MEMBER(skeleton, BoneCount)}},
        {"art_tool_info",
         sizeof(art_tool_info),
         {MEMBER(art_tool_info, FromArtToolName), MEMBER(art_tool_info, ArtToolMajorRevision),
          MEMBER(art_tool_info, ArtToolMinorRevision), MEMBER(art_tool_info, UnitsPerMeter),
          MEMBER(art_tool_info, Origin), MEMBER(art_tool_info, RightVector),
          MEMBER(art_tool_info, UpVector), MEMBER(art_tool_info, BackVector)}},
        {"exporter_info",
         sizeof(exporter_info),
         {MEMBER(exporter_info, ExporterName), MEMBER(exporter_info, ExporterMajorRevision),
          MEMBER(exporter_info, ExporterMinorRevision),
          MEMBER(exporter_info, ExporterCustomization),
          MEMBER(exporter_info, ExporterBuildNumber)}},
        {"texture",
         sizeof(texture),
         {MEMBER(texture, FromFileName), MEMBER(texture, TextureType), MEMBER(texture, Width),
          MEMBER(texture, Height), MEMBER(texture, Encoding), MEMBER(texture, SubFormat),
          MEMBER(texture, Layout), MEMBER(texture, ImageCount), MEMBER(texture, ExtendedData)}},
        {"pixel_layout",
         sizeof(pixel_layout),
         {MEMBER(pixel_layout, BytesPerPixel), MEMBER(pixel_layout, ShiftForComponent),
          MEMBER(pixel_layout, BitsForComponent)}},
        {"texture_image", sizeof(texture_image), {MEMBER(texture_image, MIPLevelCount)}},
        {"texture_mip_level",
         sizeof(texture_mip_level),
         {MEMBER(texture_mip_level, Stride), MEMBER(texture_mip_level, PixelCount)}},
        {"material",
         sizeof(material),
         {MEMBER(material, Name), MEMBER(material, MapCount), MEMBER(material, Texture),
          MEMBER(material, ExtendedData)}},
        {"material_map",
         sizeof(material_map),
         {MEMBER(material_map, Usage), MEMBER(material_map, Map)}},
        {"light_info", sizeof(light_info), {MEMBER(light_info, ExtendedData)}},
        {"camera_info", sizeof(camera_info), {MEMBER(camera_info, ExtendedData)}},
        {"vertex_data",
         sizeof(vertex_data),
         {MEMBER(vertex_data, VertexType), MEMBER(vertex_data, VertexComponentNameCount),
          MEMBER(vertex_data, VertexAnnotationSetCount)}},
        {"vertex_annotation_set",
         sizeof(vertex_annotation_set),
         {MEMBER(vertex_annotation_set, Name), MEMBER(vertex_annotation_set, VertexAnnotationType),
          MEMBER(vertex_annotation_set, IndicesMapFromVertexToAnnotation),
          MEMBER(vertex_annotation_set, VertexAnnotationIndexCount)}},
        {"tri_topology",
         sizeof(tri_topology),
         {MEMBER(tri_topology, GroupCount), MEMBER(tri_topology, IndexCount),
          MEMBER(tri_topology, Index16Count), MEMBER(tri_topology, VertexToVertexCount),
          MEMBER(tri_topology, VertexToTriangleCount), MEMBER(tri_topology, SideToNeighborCount),
          MEMBER(tri_topology, BonesForTriangleCount), MEMBER(tri_topology, TriangleToBoneCount),
          MEMBER(tri_topology, TriAnnotationSetCount)}},
        {"tri_material_group",
         sizeof(tri_material_group),
         {MEMBER(tri_material_group, MaterialIndex), MEMBER(tri_material_group, TriFirst),
          MEMBER(tri_material_group, TriCount)}},
        {"tri_annotation_set",
         sizeof(tri_annotation_set),
         {MEMBER(tri_annotation_set, Name), MEMBER(tri_annotation_set, TriAnnotationType),
          MEMBER(tri_annotation_set, IndicesMapFromTriToAnnotation),
          MEMBER(tri_annotation_set, TriAnnotationIndexCount)}},
        {"mesh",
         sizeof(mesh),
         {MEMBER(mesh, Name), MEMBER(mesh, PrimaryVertexData), MEMBER(mesh, MorphTargetCount),
          MEMBER(mesh, PrimaryTopology), MEMBER(mesh, MaterialBindingCount),
          MEMBER(mesh, BoneBindingCount), MEMBER(mesh, ExtendedData)}},
        {"morph_target",
         sizeof(morph_target),
         {MEMBER(morph_target, ScalarName), MEMBER(morph_target, VertexData)}},
        {"material_binding", sizeof(material_binding), {MEMBER(material_binding, Material)}},
        {"bone_binding",
         sizeof(bone_binding),
         {MEMBER(bone_binding, BoneName), MEMBER(bone_binding, OBBMin),
          MEMBER(bone_binding, OBBMax), MEMBER(bone_binding, TriangleCount)}},
        {"model",
         sizeof(model),
         {MEMBER(model, Name), MEMBER(model, Skeleton), MEMBER(model, InitialPlacement),
          MEMBER(model, MeshBindingCount)}},
        {"model_mesh_binding", sizeof(model_mesh_binding), {MEMBER(model_mesh_binding, Mesh)}},
        {"animation",
         sizeof(animation),
         {MEMBER(animation, Name), MEMBER(animation, Duration), MEMBER(animation, TimeStep),
          MEMBER(animation, Oversampling), MEMBER(animation, TrackGroupCount)}},
        {"track_group",
         sizeof(track_group),
         {MEMBER(track_group, Name), MEMBER(track_group, VectorTrackCount),
          MEMBER(track_group, TransformTrackCount), MEMBER(track_group, TransformLODErrorCount),
          MEMBER(track_group, TextTrackCount), MEMBER(track_group, InitialPlacement),
          MEMBER(track_group, AccumulationFlags), MEMBER(track_group, LoopTranslation),
          MEMBER(track_group, PeriodicLoop), MEMBER(track_group, RootMotion),
          MEMBER(track_group, ExtendedData)}},
        {"vector_track",
         sizeof(vector_track),
         {MEMBER(vector_track, Name), MEMBER(vector_track, Dimension),
          MEMBER(vector_track, ValueCurve)}},
        {"transform_track",
         sizeof(transform_track),
         {MEMBER(transform_track, Name), MEMBER(transform_track, PositionCurve),
          MEMBER(transform_track, OrientationCurve), MEMBER(transform_track, ScaleShearCurve)}},
        {"text_track",
         sizeof(text_track),
         {MEMBER(text_track, Name), MEMBER(text_track, EntryCount)}},
        {"text_track_entry",
         sizeof(text_track_entry),
         {MEMBER(text_track_entry, TimeStamp), MEMBER(text_track_entry, Text)}},
        {"periodic_loop",
         sizeof(periodic_loop),
         {MEMBER(periodic_loop, Radius), MEMBER(periodic_loop, dAngle), MEMBER(periodic_loop, dZ),
          MEMBER(periodic_loop, BasisX), MEMBER(periodic_loop, BasisY),
          MEMBER(periodic_loop, Axis)}},
        {"curve2", sizeof(curve2), {MEMBER(curve2, CurveData)}},
        {"strings", sizeof(strings), {MEMBER(strings, String)}},
    };
    for (const NativeCase& c : cases) {
        const TypeDefinition& t = Builtin(c.type);
        EXPECT_EQ(t.nativeSize, c.size) << c.type;
        for (const auto& [name, offset] : c.members) {
            // Count fields stand for the {Count, pointer} member of the definition.
            std::string member = name;
            // Finds fields that have the same name on both sides, such as Name or ParentIndex. A
            // count such as BoneCount has no member of that name and gives null, which leads to
            // the search by offset below.
            const MemberDefinition* m = t.FindMember(member);
            if (m == nullptr) {
                // The member that starts where the count field lies is taken as its array member.
                for (const MemberDefinition& candidate : t.members) {
                    if (candidate.nativeOffset == offset) {
                        m = &candidate;
                    }
                }
            }
            // For count fields this is the real check: if no member starts at the struct's offset,
            // the search leaves m null. The offset comparison after it can only fail for members
            // found by name.
            ASSERT_NE(m, nullptr) << c.type << "." << name;
            EXPECT_EQ(m->nativeOffset, offset) << c.type << "." << name;
        }
    }
}

// Pointers are what make the native form differ from the 4-byte form in the file. A type without
// them must have one layout for both, member by member. This runs over the whole table, not just
// the types listed above.
TEST(BuiltinTypes, PointerFreeTypesKeepTheFileLayout) {
    for (const TypeDefinition* t : BuiltinTypes()) {
        if (!t->hasPointers) {
            EXPECT_EQ(t->nativeSize, t->fileSize) << t->builtinName;
            for (const MemberDefinition& m : t->members) {
                EXPECT_EQ(m.nativeOffset, m.fileOffset) << t->builtinName << "." << m.name;
            }
        }
    }
}

TEST(TypeLayout, RefusesInlineCyclesAndNegativeWidths) {
    TypeDefinition a, b;
    a.members.push_back(Def(MemberKind::Inline, "B", &b));
    b.members.push_back(Def(MemberKind::Inline, "A", &a));
    std::string error;
    // a holds b inline and b holds a inline, so neither has a finite size. The layout must notice
    // the cycle and report it instead of recursing without end.
    EXPECT_FALSE(ComputeLayout(a, error));
    EXPECT_NE(error.find("contains itself inline"), std::string::npos) << error;

    // The same error string is passed again, so the check below also needs the second failure to
    // write its own text.
    TypeDefinition negative;
    negative.members.push_back(Def(MemberKind::Real32, "X", nullptr, -2));
    EXPECT_FALSE(ComputeLayout(negative, error));
    EXPECT_NE(error.find("negative array width"), std::string::npos) << error;

    // A transform has at least flags and a position, 16 bytes. 2147483647 of them come to about 34
    // GB, more than a 32-bit size can hold, so the layout must refuse the width rather than wrap
    // to a small size.
    TypeDefinition huge;
    huge.members.push_back(Def(MemberKind::Transform, "T", nullptr, 0x7FFFFFFF));
    EXPECT_FALSE(ComputeLayout(huge, error));
}

TEST(TypesMatch, FollowsReferencesIgnoresNameCaseAndSurvivesCycles) {
    // Two copies of a list node type that refers to itself.
    TypeDefinition first, second;
    // Both types get the same shape, but the first member's name differs in case, so the match
    // below also shows that case is ignored.
    for (TypeDefinition* t : {&first, &second}) {
        t->members.push_back(Def(MemberKind::Int32, t == &first ? "Value" : "VALUE"));
        // Next leads back to the type it belongs to. Comparing the two types therefore comes back
        // to the pair already being compared, and TypesMatch has to stop there.
        t->members.push_back(Def(MemberKind::Reference, "Next", t));
    }
    EXPECT_TRUE(TypesMatch(&first, &second));
    // One changed width is enough to break the match, though kinds and names still agree.
    second.members[0].arrayWidth = 2;
    EXPECT_FALSE(TypesMatch(&first, &second));
    EXPECT_FALSE(TypesMatch(&first, nullptr));
    // Both types hold just ExtendedData. They match although the types are named differently, so a
    // type's own name plays no part.
    EXPECT_TRUE(TypesMatch(BuiltinType("light_info"), BuiltinType("camera_info")));
    // Each of these holds a single reference, but the member names, Material and Mesh, and the
    // types they lead to are different.
    EXPECT_FALSE(TypesMatch(BuiltinType("material_binding"), BuiltinType("model_mesh_binding")));
}

} // namespace
} // namespace kovalt2
