/*
 * Works out the file and native layout of type definitions, compares definitions by structure and
 * holds the built-in ones. ComputeLayout runs LayOut, which sizes members through MemberLayout and
 * recurses through LayOutInline for embedded types, storing the results in the definition itself.
 * TypesMatch runs Match and MembersMatch, which follow references too and so must cope with
 * cycles. The built-in tables become linked, laid-out definitions once, on the first call to
 * Registry, from which BuiltinType, BuiltinTypes and EmptyType read.
 */
#include "kovalt2/lib/kovalt2_types.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace kovalt2 {

namespace {

// Figures for a single element of a kind; MemberLayout multiplies both sizes by the element count.
struct KindInfo {
    const char* name;
    uint32_t fileSize;
    uint32_t nativeSize;
    uint32_t nativeAlign;
    // Bits that LayOut ORs together over the members. Scalar kinds carry their own width of 1, 2
    // or 4, so a type with an Int16 and a Real32 ends up with 6.
    uint32_t marshalling;
};

// Indexed by kind code. Native forms: pointers are 8 bytes; {int32, pointer} pairs and
// {type, pointer} pairs are 16; {type, int32, pointer} is 24.
constexpr KindInfo kKinds[] = {
    {"EndMember", 0, 0, 1, 0},
    {"Inline", 0, 0, 1, 0},
    {"Reference", 4, 8, 8, 0},
    {"ReferenceToArray", 8, 16, 8, 4},
    {"ArrayOfReferences", 8, 16, 8, 4},
    {"VariantReference", 8, 16, 8, 0},
    {"SwitchableType", 8, 16, 8, 4},
    {"ReferenceToVariantArray", 12, 24, 8, 4},
    {"String", 4, 8, 8, 0},
    {"Transform", 68, 68, 4, 4},
    {"Real32", 4, 4, 4, 4},
    {"Int8", 1, 1, 1, 1},
    {"UInt8", 1, 1, 1, 1},
    {"BinormalInt8", 1, 1, 1, 1},
    {"NormalUInt8", 1, 1, 1, 1},
    {"Int16", 2, 2, 2, 2},
    {"UInt16", 2, 2, 2, 2},
    {"BinormalInt16", 2, 2, 2, 2},
    {"NormalUInt16", 2, 2, 2, 2},
    {"Int32", 4, 4, 4, 4},
    {"UInt32", 4, 4, 4, 4},
};

// Codes outside the table fall back to entry 0, so an unknown kind takes no bytes and is named
// EndMember instead of being read from past the array.
const KindInfo& Info(MemberKind kind) {
    auto code = static_cast<int32_t>(kind);
    return kKinds[code >= 0 && code <= kLastMemberKind ? code : 0];
}

// 12 aligned to 8 gives 16, and 16 stays 16. align must not be 0, which is why kinds and types
// without content have an alignment of 1.
uint64_t AlignUp(uint64_t value, uint64_t align) {
    return (value + align - 1) / align * align;
}

// Declared ahead because LayOut, MemberLayout and LayOutInline call each other in a ring.
bool LayOut(TypeDefinition& type, int depth, std::set<const TypeDefinition*>& active,
            std::string& error);

// Lays out the type an Inline member embeds (the empty type when it names none).
bool LayOutInline(const TypeDefinition* referred, int depth,
                  std::set<const TypeDefinition*>& active, std::string& error) {
    // A type embedded in several places is laid out once; later users read the stored figures.
    if (referred == nullptr || referred->laidOut) {
        return true;
    }
    // active holds the types whose sizes are still being worked out. Meeting one again would make
    // it larger than itself. A reference back to it is no problem, since layout does not follow
    // references.
    if (active.count(referred) != 0) {
        error = "a type definition contains itself inline";
        return false;
    }
    // Bounds the recursion for long chains of distinct types, which the cycle check does not stop.
    if (depth >= kMaxInlineDepth) {
        error = "type definitions are nested inline more than " + std::to_string(kMaxInlineDepth) +
                " deep";
        return false;
    }
    // Layout fields are caches of the definition; definitions are built and laid out by
    // their owner before anyone reads them.
    return LayOut(const_cast<TypeDefinition&>(*referred), depth + 1, active, error);
}

// Reports the sizes, alignment, marshalling bits and pointer content of one member but assigns no
// offsets, because those depend on the whole type. The output values count only when it returns
// true.
bool MemberLayout(MemberDefinition& m, int depth, std::set<const TypeDefinition*>& active,
                  std::string& error, uint64_t& fileSize, uint64_t& nativeSize,
                  uint32_t& nativeAlign, uint32_t& marshalling, bool& pointers) {
    // Tested before the element count goes into an unsigned variable, where a negative value would
    // turn into a huge one.
    if (m.arrayWidth < 0) {
        error =
            "member \"" + m.name + "\" has a negative array width " + std::to_string(m.arrayWidth);
        return false;
    }
    const uint64_t count = m.ElementCount();
    if (m.kind == MemberKind::Inline) {
        if (!LayOutInline(m.referenceType, depth, active, error)) {
            return false;
        }
        // Null only when the member names no type. It then takes no space, and its alignment of 1
        // leaves the offsets of its neighbours alone.
        const TypeDefinition* t = m.referenceType;
        // count is 64 bits wide, so the product is as well, and LayOut can still see that it
        // exceeds 4 GB.
        fileSize = t ? t->fileSize * count : 0;
        nativeSize = t ? t->nativeSize * count : 0;
        nativeAlign = t ? t->nativeAlign : 1;
        marshalling = t ? t->marshalling : 0;
        // Pointer content spreads outwards: one String deep inside an embedded type makes every
        // type around it a pointer type, with natural alignment for its members.
        pointers = t && t->hasPointers;
        return true;
    }
    const KindInfo& info = Info(m.kind);
    fileSize = info.fileSize * count;
    nativeSize = info.nativeSize * count;
    nativeAlign = info.nativeAlign;
    marshalling = info.marshalling;
    pointers = IsPointerKind(m.kind);
    return true;
}

// Works in two passes, since one pointer anywhere changes how all members are placed. With {Int8,
// Int32, String} the Int32 goes to native offset 4; without the String it stays at 1, its file
// offset. The first pass therefore collects sizes and pointer content, and the second assigns
// offsets.
bool LayOut(TypeDefinition& type, int depth, std::set<const TypeDefinition*>& active,
            std::string& error) {
    active.insert(&type);
    struct Pending {
        uint64_t fileSize, nativeSize;
        uint32_t nativeAlign;
    };
    std::vector<Pending> sizes;
    bool pointers = false;
    uint32_t marshalling = 0;
    uint32_t maxAlign = 1;
    for (MemberDefinition& m : type.members) {
        Pending p{};
        uint32_t memberMarshalling = 0;
        bool memberPointers = false;
        if (!MemberLayout(m, depth, active, error, p.fileSize, p.nativeSize, p.nativeAlign,
                          memberMarshalling, memberPointers)) {
            // active must be left as it was on the way out of a failure too, as it is shared by
            // the whole recursion.
            active.erase(&type);
            return false;
        }
        sizes.push_back(p);
        pointers = pointers || memberPointers;
        marshalling |= memberMarshalling;
        maxAlign = std::max(maxAlign, p.nativeAlign);
    }
    active.erase(&type);

    // Offsets and sizes are stored in 32 bits, so both running totals are kept in 64 and compared
    // with this before they are narrowed.
    constexpr uint64_t kLimit = 0xFFFFFFFFull;
    uint64_t fileOffset = 0;
    uint64_t nativeOffset = 0;
    bool naturallyAligned = true;
    for (size_t i = 0; i < type.members.size(); ++i) {
        MemberDefinition& m = type.members[i];
        const Pending& p = sizes[i];
        // File records are packed, so a member may start off its natural alignment. The result
        // matters only for pointer-free types, whose file offsets are also their native ones.
        if (fileOffset % p.nativeAlign != 0) {
            naturallyAligned = false;
        }
        // Pointer-free types keep the file layout in memory; the others are laid out with
        // the natural alignment of their members.
        if (pointers) {
            nativeOffset = AlignUp(nativeOffset, p.nativeAlign);
        } else {
            nativeOffset = fileOffset;
        }
        if (fileOffset + p.fileSize > kLimit || nativeOffset + p.nativeSize > kLimit) {
            error = "a type definition describes an object larger than 4 GB";
            return false;
        }
        // Members before a failing one keep the offsets written here, but laidOut stays false, so
        // the figures must not be used.
        m.fileOffset = static_cast<uint32_t>(fileOffset);
        m.fileSize = static_cast<uint32_t>(p.fileSize);
        m.nativeOffset = static_cast<uint32_t>(nativeOffset);
        m.nativeSize = static_cast<uint32_t>(p.nativeSize);
        fileOffset += p.fileSize;
        nativeOffset += p.nativeSize;
    }
    if (pointers) {
        // Padding at the end keeps the next record of an array aligned: art_tool_info grows from
        // 68 to 72 bytes.
        nativeOffset = AlignUp(nativeOffset, maxAlign);
        type.nativeAlign = maxAlign;
    } else {
        // Natural alignment is claimed only if it also holds for the next array element. {Int32,
        // Int8} has aligned members but is 5 bytes long, so a second element would start at 5, and
        // the alignment drops to 1.
        type.nativeAlign = naturallyAligned && fileOffset % maxAlign == 0 ? maxAlign : 1;
    }
    type.fileSize = static_cast<uint32_t>(fileOffset);
    type.nativeSize = static_cast<uint32_t>(nativeOffset);
    type.marshalling = marshalling;
    type.hasPointers = pointers;
    // Set last and only on success, so a type that failed is worked out again, and reports its
    // error again, on the next call.
    type.laidOut = true;
    return true;
}

// Changes A to Z only and does not depend on the locale; other bytes pass through as they are.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Shared by one whole comparison. active is the set of pairs on the current path, and depth is the
// length of that path.
struct MatchState {
    std::set<std::pair<const TypeDefinition*, const TypeDefinition*>> active;
    // Where matched pairs are appended, or null when the caller does not want them.
    std::vector<std::pair<const TypeDefinition*, const TypeDefinition*>>* pairs;
    int depth = 0;
};

bool Match(const TypeDefinition* a, const TypeDefinition* b, MatchState& state);

// Compares what defines a member: kind, element count and name without regard to case. Computed
// offsets are not looked at, so types can be matched before they are laid out.
bool MembersMatch(const MemberDefinition& x, const MemberDefinition& y, MatchState& state) {
    if (x.kind != y.kind || x.ElementCount() != y.ElementCount() ||
        !EqualsIgnoringCase(x.name, y.name)) {
        return false;
    }
    if (x.kind == MemberKind::SwitchableType) {
        if (x.typeList.size() != y.typeList.size()) {
            return false;
        }
        // Candidate types are compared by position, so the same types in another order do not
        // match. A null entry equals only another null, unlike the reference types below.
        for (size_t i = 0; i < x.typeList.size(); ++i) {
            if (!Match(x.typeList[i], y.typeList[i], state)) {
                return false;
            }
        }
        return true;
    }
    switch (x.kind) {
    case MemberKind::Inline:
    case MemberKind::Reference:
    case MemberKind::ReferenceToArray:
    case MemberKind::ArrayOfReferences:
        // A missing reference type counts as the empty type, so it matches both another missing
        // one and a definition without members.
        return Match(x.referenceType ? x.referenceType : EmptyType(),
                     y.referenceType ? y.referenceType : EmptyType(), state);
    // Scalars, strings and transforms are fully described by their kind, and variant members name
    // their type in each object, so there is nothing further to compare.
    default:
        return true;
    }
}

// Two definitions match when their members match one by one in order. The same pointer, or null
// twice, matches at once and adds nothing to pairs.
bool Match(const TypeDefinition* a, const TypeDefinition* b, MatchState& state) {
    if (a == b) {
        return true;
    }
    if (a == nullptr || b == nullptr) {
        return false;
    }
    // The pair is already being compared further up, so it is taken as equal for now. This ends
    // cycles such as material to material_map to material; a real difference is still found by the
    // comparison in progress.
    if (state.active.count({a, b}) != 0) {
        return true;
    }
    // Very long chains of references count as different, which keeps the recursion from exhausting
    // the stack.
    if (a->members.size() != b->members.size() || state.depth > 512) {
        return false;
    }
    state.active.insert({a, b});
    ++state.depth;
    bool same = true;
    for (size_t i = 0; i < a->members.size() && same; ++i) {
        same = MembersMatch(a->members[i], b->members[i], state);
    }
    --state.depth;
    // Only pairs on the current path may be assumed equal. Left in the set, a pair that had failed
    // would pass as a match when reached by another way.
    state.active.erase({a, b});
    if (same && state.pairs) {
        // Inner pairs come before the pair that contains them, and a pair reached by two ways can
        // appear twice. Pairs found before a later mismatch stay in the list, so it describes a
        // full match only if the outermost call returns true.
        state.pairs->emplace_back(a, b);
    }
    return same;
}

// ---- Built-in definitions ----

struct BuiltinMember {
    MemberKind kind;
    std::string name;
    const char* referenceType; // built-in name, or null
    // 0 marks a plain member and a larger value an array: width 3 for Origin stands for its three
    // floats.
    int32_t width;
};

// A table row from which the registry builds one TypeDefinition. The order of members is their
// order in the file.
struct BuiltinRecord {
    const char* name;
    std::vector<BuiltinMember> members;
};

using K = MemberKind;

// Builds the curve records from the members that set them apart and puts the shared header in
// front of each, so the header is written down once.
std::vector<BuiltinRecord> CurveFormatRecords() {
    struct Format {
        const char* name;
        std::vector<BuiltinMember> rest;
    };
    // Each list starts with a 16-bit member, which follows the 2-byte header, so whatever comes
    // next is at file offset 4. For DaK32fC32f the two arrays are at 4 and 12 in the file and the
    // record is 20 bytes long; in memory they are at 8 and 24, and it takes 40.
    const std::vector<Format> formats = {
        {"DaKeyframes32f",
         {{K::Int16, "Dimension", nullptr, 0},
          {K::ReferenceToArray, "Controls", "real32_element", 0}}},
        {"DaK32fC32f",
         {{K::Int16, "Padding", nullptr, 0},
          {K::ReferenceToArray, "Knots", "real32_element", 0},
          {K::ReferenceToArray, "Controls", "real32_element", 0}}},
        {"DaK16uC16u",
         {{K::UInt16, "OneOverKnotScaleTrunc", nullptr, 0},
          {K::ReferenceToArray, "ControlScaleOffsets", "real32_element", 0},
          {K::ReferenceToArray, "KnotsControls", "uint16_element", 0}}},
        {"DaK8uC8u",
         {{K::UInt16, "OneOverKnotScaleTrunc", nullptr, 0},
          {K::ReferenceToArray, "ControlScaleOffsets", "real32_element", 0},
          {K::ReferenceToArray, "KnotsControls", "uint8_element", 0}}},
        {"D3K16uC16u",
         {{K::UInt16, "OneOverKnotScaleTrunc", nullptr, 0},
          {K::Real32, "ControlScales", nullptr, 3},
          {K::Real32, "ControlOffsets", nullptr, 3},
          {K::ReferenceToArray, "KnotsControls", "uint16_element", 0}}},
        {"D3K8uC8u",
         {{K::UInt16, "OneOverKnotScaleTrunc", nullptr, 0},
          {K::Real32, "ControlScales", nullptr, 3},
          {K::Real32, "ControlOffsets", nullptr, 3},
          {K::ReferenceToArray, "KnotsControls", "uint8_element", 0}}},
        {"D4nK16uC15u",
         {{K::UInt16, "ScaleOffsetTableEntries", nullptr, 0},
          {K::Real32, "OneOverKnotScale", nullptr, 0},
          {K::ReferenceToArray, "KnotsControls", "uint16_element", 0}}},
        {"D4nK8uC7u",
         {{K::UInt16, "ScaleOffsetTableEntries", nullptr, 0},
          {K::Real32, "OneOverKnotScale", nullptr, 0},
          {K::ReferenceToArray, "KnotsControls", "uint8_element", 0}}},
        {"DaIdentity", {{K::Int16, "Dimension", nullptr, 0}}},
        {"DaConstant32f",
         {{K::Int16, "Padding", nullptr, 0},
          {K::ReferenceToArray, "Controls", "real32_element", 0}}},
        {"D3Constant32f", {{K::Int16, "Padding", nullptr, 0}, {K::Real32, "Controls", nullptr, 3}}},
        {"D4Constant32f", {{K::Int16, "Padding", nullptr, 0}, {K::Real32, "Controls", nullptr, 4}}},
    };
    std::vector<BuiltinRecord> records;
    for (const Format& f : formats) {
        // The header member gets the format name as a suffix, giving names such as
        // CurveDataHeader_DaIdentity. Since member names take part in matching, two formats with
        // otherwise equal members still differ.
        BuiltinRecord record{
            f.name,
            {{K::Inline, std::string("CurveDataHeader_") + f.name, "curve_data_header", 0}}};
        record.members.insert(record.members.end(), f.rest.begin(), f.rest.end());
        records.push_back(std::move(record));
    }
    return records;
}

// Order, kinds and widths here decide the offsets, so a change has to be made in the native struct
// of the same name too. For bone, the file offsets are Name 0, ParentIndex 4, Transform 8,
// InverseWorldTransform 76 and LightInfo 140, with 156 bytes in all. Records may name others that
// come later in the list.
std::vector<BuiltinRecord> BuiltinRecords() {
    return {
        {"file_info",
         {{K::Reference, "ArtToolInfo", "art_tool_info", 0},
          {K::Reference, "ExporterInfo", "exporter_info", 0},
          {K::String, "FromFileName", nullptr, 0},
          {K::ArrayOfReferences, "Textures", "texture", 0},
          {K::ArrayOfReferences, "Materials", "material", 0},
          {K::ArrayOfReferences, "Skeletons", "skeleton", 0},
          {K::ArrayOfReferences, "VertexDatas", "vertex_data", 0},
          {K::ArrayOfReferences, "TriTopologies", "tri_topology", 0},
          {K::ArrayOfReferences, "Meshes", "mesh", 0},
          {K::ArrayOfReferences, "Models", "model", 0},
          {K::ArrayOfReferences, "TrackGroups", "track_group", 0},
          {K::ArrayOfReferences, "Animations", "animation", 0},
          {K::VariantReference, "ExtendedData", nullptr, 0}}},
        {"art_tool_info",
         {{K::String, "FromArtToolName", nullptr, 0},
          {K::Int32, "ArtToolMajorRevision", nullptr, 0},
          {K::Int32, "ArtToolMinorRevision", nullptr, 0},
          {K::Real32, "UnitsPerMeter", nullptr, 0},
          {K::Real32, "Origin", nullptr, 3},
          {K::Real32, "RightVector", nullptr, 3},
          {K::Real32, "UpVector", nullptr, 3},
          {K::Real32, "BackVector", nullptr, 3}}},
        {"exporter_info",
         {{K::String, "ExporterName", nullptr, 0},
          {K::Int32, "ExporterMajorRevision", nullptr, 0},
          {K::Int32, "ExporterMinorRevision", nullptr, 0},
          {K::Int32, "ExporterCustomization", nullptr, 0},
          {K::Int32, "ExporterBuildNumber", nullptr, 0}}},
        {"texture",
         {{K::String, "FromFileName", nullptr, 0},
          {K::Int32, "TextureType", nullptr, 0},
          {K::Int32, "Width", nullptr, 0},
          {K::Int32, "Height", nullptr, 0},
          {K::Int32, "Encoding", nullptr, 0},
          {K::Int32, "SubFormat", nullptr, 0},
          {K::Inline, "Layout", "pixel_layout", 0},
          {K::ReferenceToArray, "Images", "texture_image", 0},
          {K::VariantReference, "ExtendedData", nullptr, 0}}},
        {"pixel_layout",
         {{K::Int32, "BytesPerPixel", nullptr, 0},
          {K::Int32, "ShiftForComponent", nullptr, 4},
          {K::Int32, "BitsForComponent", nullptr, 4}}},
        {"texture_image", {{K::ReferenceToArray, "MIPLevels", "texture_mip_level", 0}}},
        {"texture_mip_level",
         {{K::Int32, "Stride", nullptr, 0}, {K::ReferenceToArray, "Pixels", "uint8_element", 0}}},
        {"material",
         {{K::String, "Name", nullptr, 0},
          {K::ReferenceToArray, "Maps", "material_map", 0},
          {K::Reference, "Texture", "texture", 0},
          {K::VariantReference, "ExtendedData", nullptr, 0}}},
        {"material_map", {{K::String, "Usage", nullptr, 0}, {K::Reference, "Map", "material", 0}}},
        {"skeleton", {{K::String, "Name", nullptr, 0}, {K::ReferenceToArray, "Bones", "bone", 0}}},
        {"bone",
         {{K::String, "Name", nullptr, 0},
          {K::Int32, "ParentIndex", nullptr, 0},
          {K::Transform, "Transform", nullptr, 0},
          {K::Real32, "InverseWorldTransform", nullptr, 16},
          {K::Reference, "LightInfo", "light_info", 0},
          {K::Reference, "CameraInfo", "camera_info", 0},
          {K::VariantReference, "ExtendedData", nullptr, 0}}},
        {"light_info", {{K::VariantReference, "ExtendedData", nullptr, 0}}},
        {"camera_info", {{K::VariantReference, "ExtendedData", nullptr, 0}}},
        {"vertex_data",
         {{K::ReferenceToVariantArray, "Vertices", nullptr, 0},
          {K::ReferenceToArray, "VertexComponentNames", "strings", 0},
          {K::ReferenceToArray, "VertexAnnotationSets", "vertex_annotation_set", 0}}},
        {"vertex_annotation_set",
         {{K::String, "Name", nullptr, 0},
          {K::ReferenceToVariantArray, "VertexAnnotations", nullptr, 0},
          {K::Int32, "IndicesMapFromVertexToAnnotation", nullptr, 0},
          {K::ReferenceToArray, "VertexAnnotationIndices", "int32_element", 0}}},
        {"tri_topology",
         {{K::ReferenceToArray, "Groups", "tri_material_group", 0},
          {K::ReferenceToArray, "Indices", "int32_element", 0},
          {K::ReferenceToArray, "Indices16", "int16_element", 0},
          {K::ReferenceToArray, "VertexToVertexMap", "int32_element", 0},
          {K::ReferenceToArray, "VertexToTriangleMap", "int32_element", 0},
          {K::ReferenceToArray, "SideToNeighborMap", "int32_element", 0},
          {K::ReferenceToArray, "BonesForTriangle", "int32_element", 0},
          {K::ReferenceToArray, "TriangleToBoneIndices", "int32_element", 0},
          {K::ReferenceToArray, "TriAnnotationSets", "tri_annotation_set", 0}}},
        {"tri_material_group",
         {{K::Int32, "MaterialIndex", nullptr, 0},
          {K::Int32, "TriFirst", nullptr, 0},
          {K::Int32, "TriCount", nullptr, 0}}},
        {"tri_annotation_set",
         {{K::String, "Name", nullptr, 0},
          {K::ReferenceToVariantArray, "TriAnnotations", nullptr, 0},
          {K::Int32, "IndicesMapFromTriToAnnotation", nullptr, 0},
          {K::ReferenceToArray, "TriAnnotationIndices", "int32_element", 0}}},
        {"mesh",
         {{K::String, "Name", nullptr, 0},
          {K::Reference, "PrimaryVertexData", "vertex_data", 0},
          {K::ReferenceToArray, "MorphTargets", "morph_target", 0},
          {K::Reference, "PrimaryTopology", "tri_topology", 0},
          {K::ReferenceToArray, "MaterialBindings", "material_binding", 0},
          {K::ReferenceToArray, "BoneBindings", "bone_binding", 0},
          {K::VariantReference, "ExtendedData", nullptr, 0}}},
        {"morph_target",
         {{K::String, "ScalarName", nullptr, 0}, {K::Reference, "VertexData", "vertex_data", 0}}},
        {"material_binding", {{K::Reference, "Material", "material", 0}}},
        {"bone_binding",
         {{K::String, "BoneName", nullptr, 0},
          {K::Real32, "OBBMin", nullptr, 3},
          {K::Real32, "OBBMax", nullptr, 3},
          {K::ReferenceToArray, "TriangleIndices", "int32_element", 0}}},
        {"model",
         {{K::String, "Name", nullptr, 0},
          {K::Reference, "Skeleton", "skeleton", 0},
          {K::Transform, "InitialPlacement", nullptr, 0},
          {K::ReferenceToArray, "MeshBindings", "model_mesh_binding", 0}}},
        {"model_mesh_binding", {{K::Reference, "Mesh", "mesh", 0}}},
        {"animation",
         {{K::String, "Name", nullptr, 0},
          {K::Real32, "Duration", nullptr, 0},
          {K::Real32, "TimeStep", nullptr, 0},
          {K::Real32, "Oversampling", nullptr, 0},
          {K::ArrayOfReferences, "TrackGroups", "track_group", 0}}},
        {"track_group",
         {{K::String, "Name", nullptr, 0},
          {K::ReferenceToArray, "VectorTracks", "vector_track", 0},
          {K::ReferenceToArray, "TransformTracks", "transform_track", 0},
          {K::ReferenceToArray, "TransformLODErrors", "real32_element", 0},
          {K::ReferenceToArray, "TextTracks", "text_track", 0},
          {K::Transform, "InitialPlacement", nullptr, 0},
          {K::Int32, "AccumulationFlags", nullptr, 0},
          {K::Real32, "LoopTranslation", nullptr, 3},
          {K::Reference, "PeriodicLoop", "periodic_loop", 0},
          {K::Reference, "RootMotion", "transform_track", 0},
          {K::VariantReference, "ExtendedData", nullptr, 0}}},
        {"vector_track",
         {{K::String, "Name", nullptr, 0},
          {K::Int32, "Dimension", nullptr, 0},
          {K::Inline, "ValueCurve", "curve2", 0}}},
        {"transform_track",
         {{K::String, "Name", nullptr, 0},
          {K::Inline, "PositionCurve", "curve2", 0},
          {K::Inline, "OrientationCurve", "curve2", 0},
          {K::Inline, "ScaleShearCurve", "curve2", 0}}},
        {"text_track",
         {{K::String, "Name", nullptr, 0},
          {K::ReferenceToArray, "Entries", "text_track_entry", 0}}},
        {"text_track_entry",
         {{K::Real32, "TimeStamp", nullptr, 0}, {K::String, "Text", nullptr, 0}}},
        {"periodic_loop",
         {{K::Real32, "Radius", nullptr, 0},
          {K::Real32, "dAngle", nullptr, 0},
          {K::Real32, "dZ", nullptr, 0},
          {K::Real32, "BasisX", nullptr, 3},
          {K::Real32, "BasisY", nullptr, 3},
          {K::Real32, "Axis", nullptr, 3}}},
        {"curve2", {{K::VariantReference, "CurveData", nullptr, 0}}},
        {"strings", {{K::String, "String", nullptr, 0}}},
        {"int16_element", {{K::Int16, "Int16", nullptr, 0}}},
        {"int32_element", {{K::Int32, "Int32", nullptr, 0}}},
        {"uint8_element", {{K::UInt8, "UInt8", nullptr, 0}}},
        {"uint16_element", {{K::UInt16, "UInt16", nullptr, 0}}},
        {"real32_element", {{K::Real32, "Real32", nullptr, 0}}},
        {"real32x3_element", {{K::Real32, "Real32", nullptr, 3}}},
        {"curve_data_header", {{K::UInt8, "Format", nullptr, 0}, {K::UInt8, "Degree", nullptr, 0}}},
    };
}

// Owns the built-in definitions. Each is allocated separately, so the pointers in byName, in
// ordered and in other definitions stay valid while owned grows.
struct BuiltinRegistry {
    std::vector<std::unique_ptr<TypeDefinition>> owned;
    // std::less<> lets BuiltinType search with a string_view without building a string.
    std::map<std::string, const TypeDefinition*, std::less<>> byName;
    std::vector<const TypeDefinition*> ordered;
    // Kept out of byName and ordered, so neither a lookup by name nor the list of built-in types
    // yields it.
    TypeDefinition empty;

    BuiltinRegistry() {
        std::vector<BuiltinRecord> records = BuiltinRecords();
        for (BuiltinRecord& s : CurveFormatRecords()) {
            records.push_back(std::move(s));
        }
        // All definitions are created before any member is filled in, because records refer to
        // later ones and to each other, as material and material_map do.
        for (const BuiltinRecord& s : records) {
            owned.push_back(std::make_unique<TypeDefinition>());
            owned.back()->builtinName = s.name;
            byName[s.name] = owned.back().get();
            ordered.push_back(owned.back().get());
        }
        for (size_t i = 0; i < records.size(); ++i) {
            for (const BuiltinMember& bm : records[i].members) {
                MemberDefinition m;
                m.kind = bm.kind;
                m.name = bm.name;
                m.arrayWidth = bm.width;
                if (bm.referenceType != nullptr) {
                    // at throws for a name missing from the tables, so a misspelt reference shows
                    // up at the first use of the registry instead of becoming a null type.
                    m.referenceType = byName.at(bm.referenceType);
                }
                owned[i]->members.push_back(std::move(m));
            }
        }
        std::string error;
        for (auto& t : owned) {
            // The order does not matter: vector_track comes before curve2, so its layout pulls in
            // that of curve2, whose own turn then returns at once.
            ComputeLayout(*t, error);
        }
        empty.builtinName = "empty";
        // With no members it gets sizes of 0 and an alignment of 1.
        ComputeLayout(empty, error);
    }
};

// Built on the first call, once even with several threads, and kept until the program ends, so
// callers may hold on to the pointers. The constructor must not reach this function or EmptyType,
// as that would enter the initialization again; layout does not, but matching does.
const BuiltinRegistry& Registry() {
    static const BuiltinRegistry registry;
    return registry;
}

} // namespace

// An unknown code yields "EndMember", so the result can go into a message without a null check.
const char* MemberKindName(MemberKind kind) {
    return Info(kind).name;
}

// Codes 10 to 20 run from Real32 to UInt32. Transform, code 9, is left out although it holds only
// 4-byte values.
bool IsScalarKind(MemberKind kind) {
    auto code = static_cast<int32_t>(kind);
    return code >= 10 && code <= 20;
}

// Codes 2 to 8 run from Reference to String. Inline is not among them even if the embedded type
// has pointers; hasPointers of the type tells that.
bool IsPointerKind(MemberKind kind) {
    auto code = static_cast<int32_t>(kind);
    return code >= 2 && code <= 8;
}

// Gives the size of one element, without the array width. Inline yields 0, because its size is
// known only from the embedded type.
uint32_t FileElementSize(MemberKind kind) {
    return Info(kind).fileSize;
}
// Inline yields 0 here as well; its bits are in the marshalling field of the embedded type.
uint32_t KindMarshalling(MemberKind kind) {
    return Info(kind).marshalling;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Searches in order and returns the first match, or null. The pointer leads into members, so it is
// lost once that vector changes.
const MemberDefinition* TypeDefinition::FindMember(std::string_view name) const {
    for (const MemberDefinition& m : members) {
        if (EqualsIgnoringCase(m.name, name)) {
            return &m;
        }
    }
    return nullptr;
}

// Returns at once for a type already laid out, so members must be complete before the first
// successful call; later changes would not be noticed. error is written only on failure.
bool ComputeLayout(TypeDefinition& type, std::string& error) {
    if (type.laidOut) {
        return true;
    }
    std::set<const TypeDefinition*> active;
    return LayOut(type, 0, active, error);
}

// pairs may be null. Otherwise matches are added behind what it already holds, with the definition
// from the side of a first.
bool TypesMatch(const TypeDefinition* a, const TypeDefinition* b,
                std::vector<std::pair<const TypeDefinition*, const TypeDefinition*>>* pairs) {
    MatchState state;
    state.pairs = pairs;
    return Match(a, b, state);
}

// Unlike member names, type names are compared with regard to case. Returns null for an unknown
// name.
const TypeDefinition* BuiltinType(std::string_view name) {
    const auto& byName = Registry().byName;
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

// Follows the order of the tables, with the curve formats after the other records.
const std::vector<const TypeDefinition*>& BuiltinTypes() {
    return Registry().ordered;
}

// Never null, so it can stand in where a member names no type.
const TypeDefinition* EmptyType() {
    return &Registry().empty;
}

} // namespace kovalt2
