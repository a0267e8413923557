/*
 * Holds compile-time tables that describe each record as a list of members ended by End(), plus a
 * registry and three lookups that find such a table by identifier, name or address. Small helper
 * functions build the entries, and an entry that nests or points to another record carries the
 * address of that record's table, so the tables form a graph. The static asserts then walk the
 * tables and compare them with the C++ structs, so a struct and its table that differ in member
 * count, size, alignment, offsets or names stop the build. Changing a record therefore means
 * editing the struct, the table and the field list of its check together.
 */
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

#include "kovalt_max7/rt/kovalt_string.h"

#include <initializer_list>

namespace kovalt {

namespace {

// Starts from a value-initialized entry, so any field not set here stays zero. An ArrayWidth of 0
// is what single values pass; a fixed C array passes its length. ReferenceType stays null for
// kinds that need no second table.
constexpr kovalt_member_definition Member(kovalt_member_type Type, const char* Name,
                                          const kovalt_member_definition* ReferenceType = nullptr,
                                          int32_t ArrayWidth = 0) {
    kovalt_member_definition Definition{};
    Definition.Type = Type;
    Definition.Name = Name;
    Definition.ReferenceType = ReferenceType;
    Definition.ArrayWidth = ArrayWidth;
    return Definition;
}

// Lists are handed around as bare pointers without a length, so this zeroed entry is what marks
// where one stops. A list without it would be read past its end.
constexpr kovalt_member_definition End() {
    return kovalt_member_definition{};
}
constexpr kovalt_member_definition String(const char* Name) {
    return Member(StringMember, Name);
}
// Width 0 describes one int32_t, while a positive width describes an array held in the record
// itself: Int32("ShiftForComponent", 4) matches int32_t ShiftForComponent[4].
constexpr kovalt_member_definition Int32(const char* Name, int32_t Width = 0) {
    return Member(Int32Member, Name, nullptr, Width);
}
// Width works as for Int32: Real32("Origin", 3) matches float Origin[3], and leaving it out
// matches a single float.
constexpr kovalt_member_definition Real32(const char* Name, int32_t Width = 0) {
    return Member(Real32Member, Name, nullptr, Width);
}
constexpr kovalt_member_definition UInt8(const char* Name) {
    return Member(UInt8Member, Name);
}
constexpr kovalt_member_definition Int16(const char* Name) {
    return Member(Int16Member, Name);
}
constexpr kovalt_member_definition UInt16(const char* Name) {
    return Member(UInt16Member, Name);
}
// Matches a kovalt_transform held by value. It needs no second table, since the kind alone fixes
// the layout.
constexpr kovalt_member_definition Transform(const char* Name) {
    return Member(TransformMember, Name);
}
// The nested record lies inside its parent by value, as Layout does in texture, so growing the
// nested table also grows the parent and moves the members after it.
constexpr kovalt_member_definition Inline(const char* Name, const kovalt_member_definition* Type) {
    return Member(InlineMember, Name, Type);
}
// The parent holds a single pointer to one record of the given type, so the size of that record
// has no effect on the parent's layout.
constexpr kovalt_member_definition Reference(const char* Name,
                                             const kovalt_member_definition* Type) {
    return Member(ReferenceMember, Name, Type);
}
// Matches kovalt_array<element>, whose elements are the records themselves. Use References when
// the elements are pointers; mixing the two up would make a reader step by the wrong element size.
constexpr kovalt_member_definition Array(const char* Name, const kovalt_member_definition* Type) {
    return Member(ReferenceToArrayMember, Name, Type);
}
// Matches kovalt_array<T*>, so the same record can be listed here and also be pointed to from
// another place.
constexpr kovalt_member_definition References(const char* Name,
                                              const kovalt_member_definition* Type) {
    return Member(ArrayOfReferencesMember, Name, Type);
}
// No table is given here because the value brings its own type definition along with its data,
// which lets the content differ from record to record.
constexpr kovalt_member_definition Variant(const char* Name) {
    return Member(VariantReferenceMember, Name);
}
// Like Variant, but for a run of elements: the element layout and the count travel with the data,
// as the Vertices of vertex_data do.
constexpr kovalt_member_definition VariantArray(const char* Name) {
    return Member(ReferenceToVariantArrayMember, Name);
}

} // namespace

// The header's earlier extern declarations give these constexpr arrays external linkage, which
// constexpr alone would not. They also let a table take the address of one defined further down.
// Being constant-initialized, the tables are ready before any dynamic initializer runs.
constexpr kovalt_member_definition EmptyType[] = {End()};

// This table has no entry in NamedTypes, so the lookups do not find it. Its nine lists hold
// pointers, which lets a mesh listed here also be the target of a model's mesh binding.
constexpr kovalt_member_definition FileInfoType[] = {
    Reference("ArtToolInfo", ArtToolInfoType),
    Reference("ExporterInfo", ExporterInfoType),
    String("FromFileName"),
    References("Textures", TextureType),
    References("Materials", MaterialType),
    References("Skeletons", SkeletonType),
    References("VertexDatas", VertexDataType),
    References("TriTopologies", TriTopologyType),
    References("Meshes", MeshType),
    References("Models", ModelType),
    References("TrackGroups", TrackGroupType),
    References("Animations", AnimationType),
    Variant("ExtendedData"),
    End(),
};

// The four vectors are three floats each, stored in the record and not behind pointers, so
// together with UnitsPerMeter they form a run of thirteen floats.
constexpr kovalt_member_definition ArtToolInfoType[] = {
    String("FromArtToolName"), Int32("ArtToolMajorRevision"), Int32("ArtToolMinorRevision"),
    Real32("UnitsPerMeter"),   Real32("Origin", 3),           Real32("RightVector", 3),
    Real32("UpVector", 3),     Real32("BackVector", 3),       End(),
};

constexpr kovalt_member_definition ExporterInfoType[] = {
    String("ExporterName"),         Int32("ExporterMajorRevision"), Int32("ExporterMinorRevision"),
    Int32("ExporterCustomization"), Int32("ExporterBuildNumber"),   End(),
};

// Layout is embedded, so its nine 32-bit integers sit between SubFormat and Images. Any change to
// PixelLayoutType shifts Images and ExtendedData in this record.
constexpr kovalt_member_definition TextureType[] = {
    String("FromFileName"),
    Int32("TextureType"),
    Int32("Width"),
    Int32("Height"),
    Int32("Encoding"),
    Int32("SubFormat"),
    Inline("Layout", PixelLayoutType),
    Array("Images", TextureImageType),
    Variant("ExtendedData"),
    End(),
};

// One integer and two groups of four give 4 + 16 + 16 = 36 bytes, with ShiftForComponent at offset
// 4 and BitsForComponent at offset 20.
constexpr kovalt_member_definition PixelLayoutType[] = {
    Int32("BytesPerPixel"),
    Int32("ShiftForComponent", 4),
    Int32("BitsForComponent", 4),
    End(),
};

// Images and their levels are nested arrays of records: a texture holds images, an image holds
// levels, and a level holds its pixel bytes.
constexpr kovalt_member_definition TextureImageType[] = {
    Array("MIPLevels", TextureMipLevelType),
    End(),
};

// Pixels uses the one-byte element type, so its count is a number of bytes and not of pixels.
constexpr kovalt_member_definition TextureMipLevelType[] = {
    Int32("Stride"),
    Array("Pixels", UInt8ElementType),
    End(),
};

// This table leads to MaterialMapType, which leads back here. Code that follows ReferenceType from
// table to table needs to remember what it has visited, or the walk does not end.
constexpr kovalt_member_definition MaterialType[] = {
    String("Name"),
    Array("Maps", MaterialMapType),
    Reference("Texture", TextureType),
    Variant("ExtendedData"),
    End(),
};

constexpr kovalt_member_definition MaterialMapType[] = {
    String("Usage"),
    Reference("Map", MaterialType),
    End(),
};

constexpr kovalt_member_definition SkeletonType[] = {
    String("Name"),
    Array("Bones", BoneType),
    End(),
};

// Bones are stored by value in a skeleton's array, so the size of this table is also the step from
// one bone to the next. The light and camera records are separate and only pointed to.
constexpr kovalt_member_definition BoneType[] = {
    String("Name"),
    Int32("ParentIndex"),
    Transform("Transform"),
    Real32("InverseWorldTransform", 16),
    Reference("LightInfo", LightInfoType),
    Reference("CameraInfo", CameraInfoType),
    Variant("ExtendedData"),
    End(),
};

// A record with a single variant member: whatever describes the light is left to the type
// definition stored in that variant.
constexpr kovalt_member_definition LightInfoType[] = {Variant("ExtendedData"), End()};
constexpr kovalt_member_definition CameraInfoType[] = {Variant("ExtendedData"), End()};

// The vertex layout is not fixed by this table. Vertices carries its own layout, so meshes with
// different vertex components can share this one record type.
constexpr kovalt_member_definition VertexDataType[] = {
    VariantArray("Vertices"),
    Array("VertexComponentNames", StringsType),
    Array("VertexAnnotationSets", VertexAnnotationSetType),
    End(),
};

constexpr kovalt_member_definition VertexAnnotationSetType[] = {
    String("Name"),
    VariantArray("VertexAnnotations"),
    Int32("IndicesMapFromVertexToAnnotation"),
    Array("VertexAnnotationIndices", Int32ElementType),
    End(),
};

// Indices and Indices16 differ only in element width, and the table has room for both. It does not
// say which one is filled, so a reader has to look at the arrays themselves.
constexpr kovalt_member_definition TriTopologyType[] = {
    Array("Groups", TriMaterialGroupType),
    Array("Indices", Int32ElementType),
    Array("Indices16", Int16ElementType),
    Array("VertexToVertexMap", Int32ElementType),
    Array("VertexToTriangleMap", Int32ElementType),
    Array("SideToNeighborMap", Int32ElementType),
    Array("BonesForTriangle", Int32ElementType),
    Array("TriangleToBoneIndices", Int32ElementType),
    Array("TriAnnotationSets", TriAnnotationSetType),
    End(),
};

constexpr kovalt_member_definition TriMaterialGroupType[] = {
    Int32("MaterialIndex"),
    Int32("TriFirst"),
    Int32("TriCount"),
    End(),
};

constexpr kovalt_member_definition TriAnnotationSetType[] = {
    String("Name"),
    VariantArray("TriAnnotations"),
    Int32("IndicesMapFromTriToAnnotation"),
    Array("TriAnnotationIndices", Int32ElementType),
    End(),
};

// Vertex data and topology are pointed to, whereas morph targets and the two kinds of binding are
// small records stored by value in their arrays.
constexpr kovalt_member_definition MeshType[] = {
    String("Name"),
    Reference("PrimaryVertexData", VertexDataType),
    Array("MorphTargets", MorphTargetType),
    Reference("PrimaryTopology", TriTopologyType),
    Array("MaterialBindings", MaterialBindingType),
    Array("BoneBindings", BoneBindingType),
    Variant("ExtendedData"),
    End(),
};

constexpr kovalt_member_definition MorphTargetType[] = {
    String("ScalarName"),
    Reference("VertexData", VertexDataType),
    End(),
};

constexpr kovalt_member_definition MaterialBindingType[] = {
    Reference("Material", MaterialType),
    End(),
};

// The two corner vectors are embedded triples, so a binding holds six floats between its name and
// its index array.
constexpr kovalt_member_definition BoneBindingType[] = {
    String("BoneName"),
    Real32("OBBMin", 3),
    Real32("OBBMax", 3),
    Array("TriangleIndices", Int32ElementType),
    End(),
};

constexpr kovalt_member_definition ModelType[] = {
    String("Name"),
    Reference("Skeleton", SkeletonType),
    Transform("InitialPlacement"),
    Array("MeshBindings", ModelMeshBindingType),
    End(),
};

constexpr kovalt_member_definition ModelMeshBindingType[] = {
    Reference("Mesh", MeshType),
    End(),
};

// TrackGroups holds pointers to the same record type that the file record lists, so one group can
// be reached from both.
constexpr kovalt_member_definition AnimationType[] = {
    String("Name"),
    Real32("Duration"),
    Real32("TimeStep"),
    Real32("Oversampling"),
    References("TrackGroups", TrackGroupType),
    End(),
};

// TransformTrackType is used in two ways here: TransformTracks holds the tracks by value, while
// RootMotion points to a single separate one.
constexpr kovalt_member_definition TrackGroupType[] = {
    String("Name"),
    Array("VectorTracks", VectorTrackType),
    Array("TransformTracks", TransformTrackType),
    Array("TransformLODErrors", Real32ElementType),
    Array("TextTracks", TextTrackType),
    Transform("InitialPlacement"),
    Int32("AccumulationFlags"),
    Real32("LoopTranslation", 3),
    Reference("PeriodicLoop", PeriodicLoopType),
    Reference("RootMotion", TransformTrackType),
    Variant("ExtendedData"),
    End(),
};

constexpr kovalt_member_definition VectorTrackType[] = {
    String("Name"),
    Int32("Dimension"),
    Inline("ValueCurve", Curve2Type),
    End(),
};

// The three curves are embedded one after another, and since a curve2 is just a variant, each can
// use a different curve format.
constexpr kovalt_member_definition TransformTrackType[] = {
    String("Name"),
    Inline("PositionCurve", Curve2Type),
    Inline("OrientationCurve", Curve2Type),
    Inline("ScaleShearCurve", Curve2Type),
    End(),
};

constexpr kovalt_member_definition TextTrackType[] = {
    String("Name"),
    Array("Entries", TextTrackEntryType),
    End(),
};

constexpr kovalt_member_definition TextTrackEntryType[] = {
    Real32("TimeStamp"),
    String("Text"),
    End(),
};

// Three single floats and three triples make twelve floats, 48 bytes, with BasisX at offset 12,
// BasisY at 24 and Axis at 36.
constexpr kovalt_member_definition PeriodicLoopType[] = {
    Real32("Radius"),    Real32("dAngle"),  Real32("dZ"), Real32("BasisX", 3),
    Real32("BasisY", 3), Real32("Axis", 3), End(),
};

// The variant stores a curve format's table with its data, so a track can change format without
// any change to the track tables.
constexpr kovalt_member_definition Curve2Type[] = {Variant("CurveData"), End()};
// Arrays need a table for their elements, so even a plain string gets a record with one member. In
// memory it is the same as one const char pointer.
constexpr kovalt_member_definition StringsType[] = {String("String"), End()};

// These one-member tables let Array describe plain numbers. Their C++ side is a bare int16_t,
// int32_t and so on, not a struct, which is why the record checks below leave them out.
constexpr kovalt_member_definition Int16ElementType[] = {Int16("Int16"), End()};
constexpr kovalt_member_definition Int32ElementType[] = {Int32("Int32"), End()};
constexpr kovalt_member_definition UInt8ElementType[] = {UInt8("UInt8"), End()};
constexpr kovalt_member_definition UInt16ElementType[] = {UInt16("UInt16"), End()};
constexpr kovalt_member_definition Real32ElementType[] = {Real32("Real32"), End()};
constexpr kovalt_member_definition Real32x3ElementType[] = {Real32("Real32", 3), End()};

// Two single bytes, so the header takes 2 bytes and the 16-bit member that follows it in the curve
// formats lands at offset 2 without a gap.
constexpr kovalt_member_definition CurveDataHeaderType[] = {
    UInt8("Format"),
    UInt8("Degree"),
    End(),
};

// The 2-byte header and the 16-bit Dimension fill the first four bytes. Keep a 16-bit member in
// that place in the curve formats, or later members move.
constexpr kovalt_member_definition DaKeyframes32fType[] = {
    Inline("CurveDataHeader_DaKeyframes32f", CurveDataHeaderType),
    Int16("Dimension"),
    Array("Controls", Real32ElementType),
    End(),
};

// Padding is a real member of the list, not a gap left to the compiler: the count check would fail
// if only the table or only the struct had it.
constexpr kovalt_member_definition DaK32fC32fType[] = {
    Inline("CurveDataHeader_DaK32fC32f", CurveDataHeaderType),
    Int16("Padding"),
    Array("Knots", Real32ElementType),
    Array("Controls", Real32ElementType),
    End(),
};

constexpr kovalt_member_definition DaIdentityType[] = {
    Inline("CurveDataHeader_DaIdentity", CurveDataHeaderType),
    Int16("Dimension"),
    End(),
};

constexpr kovalt_member_definition DaConstant32fType[] = {
    Inline("CurveDataHeader_DaConstant32f", CurveDataHeaderType),
    Int16("Padding"),
    Array("Controls", Real32ElementType),
    End(),
};

// The three controls are embedded, so the whole record is 2 + 2 + 12 = 16 bytes and needs no
// array. D4Constant32fType does the same with four floats and takes 20 bytes.
constexpr kovalt_member_definition D3Constant32fType[] = {
    Inline("CurveDataHeader_D3Constant32f", CurveDataHeaderType),
    Int16("Padding"),
    Real32("Controls", 3),
    End(),
};

constexpr kovalt_member_definition D4Constant32fType[] = {
    Inline("CurveDataHeader_D4Constant32f", CurveDataHeaderType),
    Int16("Padding"),
    Real32("Controls", 4),
    End(),
};

// Knots and controls share one array of 16-bit values. DaK8uC8uType has the same members and
// differs only in using 8-bit elements there.
constexpr kovalt_member_definition DaK16uC16uType[] = {
    Inline("CurveDataHeader_DaK16uC16u", CurveDataHeaderType),
    UInt16("OneOverKnotScaleTrunc"),
    Array("ControlScaleOffsets", Real32ElementType),
    Array("KnotsControls", UInt16ElementType),
    End(),
};

constexpr kovalt_member_definition DaK8uC8uType[] = {
    Inline("CurveDataHeader_DaK8uC8u", CurveDataHeaderType),
    UInt16("OneOverKnotScaleTrunc"),
    Array("ControlScaleOffsets", Real32ElementType),
    Array("KnotsControls", UInt8ElementType),
    End(),
};

// The 16-bit place after the header holds the table entries here, so the knot scale comes after it
// as a full float at offset 4.
constexpr kovalt_member_definition D4nK16uC15uType[] = {
    Inline("CurveDataHeader_D4nK16uC15u", CurveDataHeaderType),
    UInt16("ScaleOffsetTableEntries"),
    Real32("OneOverKnotScale"),
    Array("KnotsControls", UInt16ElementType),
    End(),
};

constexpr kovalt_member_definition D4nK8uC7uType[] = {
    Inline("CurveDataHeader_D4nK8uC7u", CurveDataHeaderType),
    UInt16("ScaleOffsetTableEntries"),
    Real32("OneOverKnotScale"),
    Array("KnotsControls", UInt8ElementType),
    End(),
};

// Scales and offsets are two embedded triples, at offsets 4 and 16, where DaK16uC16uType keeps
// them together in one array.
constexpr kovalt_member_definition D3K16uC16uType[] = {
    Inline("CurveDataHeader_D3K16uC16u", CurveDataHeaderType),
    UInt16("OneOverKnotScaleTrunc"),
    Real32("ControlScales", 3),
    Real32("ControlOffsets", 3),
    Array("KnotsControls", UInt16ElementType),
    End(),
};

constexpr kovalt_member_definition D3K8uC8uType[] = {
    Inline("CurveDataHeader_D3K8uC8u", CurveDataHeaderType),
    UInt16("OneOverKnotScaleTrunc"),
    Real32("ControlScales", 3),
    Real32("ControlOffsets", 3),
    Array("KnotsControls", UInt8ElementType),
    End(),
};

// The position in this array is the value a header's Format holds: 0 selects DaKeyframes32fType, 2
// DaIdentityType and 11 D3K8uC8uType. Reordering it would make existing Format values select the
// wrong layout.
constexpr const kovalt_member_definition* const CurveFormatTypes[CurveFormatCount] = {
    DaKeyframes32fType, DaK32fC32fType,    DaIdentityType, DaConstant32fType,
    D3Constant32fType,  D4Constant32fType, DaK16uC16uType, DaK8uC8uType,
    D4nK16uC15uType,    D4nK8uC7uType,     D3K16uC16uType, D3K8uC8uType,
};

// An entry's position must equal its identifier minus FirstNamedTypeIdentifier, because the lookup
// by identifier indexes the array and does not compare the stored value. Append new entries at the
// end and raise NamedTypeCount with them; a count that is too high leaves zeroed entries with a
// null name.
constexpr kovalt_named_type NamedTypes[NamedTypeCount] = {
    {0x10001, "animation", AnimationType},
    {0x10002, "art_tool_info", ArtToolInfoType},
    {0x10003, "curve2", Curve2Type},
    {0x10004, "exporter_info", ExporterInfoType},
    {0x10005, "material_map", MaterialMapType},
    {0x10006, "material", MaterialType},
    {0x10007, "bone_binding", BoneBindingType},
    {0x10008, "material_binding", MaterialBindingType},
    {0x10009, "morph_target", MorphTargetType},
    {0x1000A, "mesh", MeshType},
    {0x1000B, "model_mesh_binding", ModelMeshBindingType},
    {0x1000C, "model", ModelType},
    {0x1000D, "periodic_loop", PeriodicLoopType},
    {0x1000E, "pixel_layout", PixelLayoutType},
    {0x1000F, "light_info", LightInfoType},
    {0x10010, "camera_info", CameraInfoType},
    {0x10011, "bone", BoneType},
    {0x10012, "skeleton", SkeletonType},
    {0x10013, "strings", StringsType},
    {0x10014, "texture_mip_level", TextureMipLevelType},
    {0x10015, "texture_image", TextureImageType},
    {0x10016, "texture", TextureType},
    {0x10017, "vector_track", VectorTrackType},
    {0x10018, "transform_track", TransformTrackType},
    {0x10019, "text_track_entry", TextTrackEntryType},
    {0x1001A, "text_track", TextTrackType},
    {0x1001B, "track_group", TrackGroupType},
    {0x1001C, "tri_material_group", TriMaterialGroupType},
    {0x1001D, "tri_annotation_set", TriAnnotationSetType},
    {0x1001E, "tri_topology", TriTopologyType},
    {0x1001F, "vertex_annotation_set", VertexAnnotationSetType},
    {0x10020, "vertex_data", VertexDataType},
};

// Turns the identifier into an array index in constant time. 0x10011 gives index 16, the bone
// entry; 0x10000 gives -1 and 0x10021 gives 32, and both return null.
const kovalt_named_type* FindNamedTypeByIdentifier(int32_t Identifier) {
    int32_t Index = Identifier - FirstNamedTypeIdentifier;
    return Index >= 0 && Index < NamedTypeCount ? &NamedTypes[Index] : nullptr;
}

// A linear scan that returns the first match, which is enough for 32 entries. Names must stay
// unique, since a later duplicate would never be reached.
const kovalt_named_type* FindNamedTypeByName(const char* Name) {
    for (const kovalt_named_type& Entry : NamedTypes) {
        if (StringsEqual(Entry.Name, Name)) {
            return &Entry;
        }
    }
    return nullptr;
}

// Compares addresses, not contents, so a copied table with the same members is not found. The
// curve formats, the element types, EmptyType and FileInfoType are not registered and give null.
const kovalt_named_type* FindNamedTypeByDefinition(const kovalt_member_definition* Type) {
    for (const kovalt_named_type& Entry : NamedTypes) {
        if (Entry.Type == Type) {
            return &Entry;
        }
    }
    return nullptr;
}

// ---- The records mirror their definitions ----------------------------------------------------

namespace {

// Walks both strings while the field name lasts. "CurveDataHeader_DaIdentity" matches the field
// CurveDataHeader because the rest starts with an underscore, whereas "Names" would not match the
// field Name.
constexpr bool NamesMatch(const char* MemberName, const char* FieldName) {
    // A field may drop a "_suffix" of its member name (the curve headers).
    for (; *FieldName; ++MemberName, ++FieldName) {
        // This also covers a member name that is shorter than the field name: its terminating zero
        // differs from the next field character, so the loop stops before reading beyond it.
        if (*MemberName != *FieldName) {
            return false;
        }
    }
    return *MemberName == 0 || *MemberName == '_';
}

// Compares layout and names but not member kinds, so swapping int32_t for float in a struct still
// passes here and the table has to be changed by hand.
constexpr bool RecordMirrors(const kovalt_member_definition* Type, size_t RecordSize,
                             size_t RecordAlignment, std::initializer_list<size_t> Offsets,
                             std::initializer_list<const char*> Names) {
    // The count comes first, so the loop below cannot index past the end of the table. The size
    // comparison also catches a field added at the end of a struct but left out of the check's
    // field list, unless it fits in tail padding.
    if (static_cast<size_t>(TypeMemberCount(Type)) != Offsets.size() ||
        static_cast<size_t>(NativeTypeObjectSize(Type)) != RecordSize ||
        static_cast<size_t>(NativeTypeAlignment(Type)) != RecordAlignment) {
        return false;
    }
    // Offsets and Names come from the same field list and so have equal length, which lets one
    // loop advance the index and the name pointer together.
    int32_t Index = 0;
    const char* const* Name = Names.begin();
    for (size_t Offset : Offsets) {
        // A wrong order is caught here even if the total size is unchanged: two swapped int32_t
        // fields keep their offsets but no longer match by name.
        if (static_cast<size_t>(NativeMemberOffset(Type, Index)) != Offset ||
            !NamesMatch(Type[Index].Name, *Name)) {
            return false;
        }
        ++Index;
        ++Name;
    }
    return true;
}

} // namespace

// Kept as a separate macro so that the parentheses appear only after KOVALT_FOR_EACH_AGAIN has
// been passed over in the same scan, which puts that call off until the next scan.
#define KOVALT_PARENS ()
// Each level wraps the next one three times, so the argument is scanned at least 27 times. One
// scan handles one field, and the longest list here has 13; a much longer list would need another
// level.
#define KOVALT_EXPAND(...) KOVALT_EXPAND3(KOVALT_EXPAND3(KOVALT_EXPAND3(__VA_ARGS__)))
#define KOVALT_EXPAND3(...) KOVALT_EXPAND2(KOVALT_EXPAND2(KOVALT_EXPAND2(__VA_ARGS__)))
#define KOVALT_EXPAND2(...) KOVALT_EXPAND1(KOVALT_EXPAND1(KOVALT_EXPAND1(__VA_ARGS__)))
#define KOVALT_EXPAND1(...) __VA_ARGS__
// With an empty field list __VA_OPT__ drops the whole body, so nothing is expanded.
#define KOVALT_FOR_EACH(Macro, Record, ...)                                                        \
    __VA_OPT__(KOVALT_EXPAND(KOVALT_FOR_EACH_STEP(Macro, Record, __VA_ARGS__)))
// Applies Macro to the first field and leaves a postponed call for the rest. After the last field
// __VA_OPT__ yields nothing, and that ends the recursion.
#define KOVALT_FOR_EACH_STEP(Macro, Record, Field, ...)                                            \
    Macro(Record, Field) __VA_OPT__(KOVALT_FOR_EACH_AGAIN KOVALT_PARENS(Macro, Record, __VA_ARGS__))
// A macro cannot expand itself directly, so the step is named through this helper and picked up
// again on the next scan.
#define KOVALT_FOR_EACH_AGAIN() KOVALT_FOR_EACH_STEP
// The comma at the end separates the entries, and the one left after the last field is allowed in
// a braced list.
#define KOVALT_FIELD_OFFSET(Record, Field) offsetof(Record, Field),
#define KOVALT_FIELD_NAME(Record, Field) #Field,
// Expands the field list twice, once to offsets and once to names. For pixel_layout the lists are
// {0, 4, 20} and {"BytesPerPixel", "ShiftForComponent", "BitsForComponent"}, compared with size 36
// and alignment 4. Fields must be given in declaration order.
#define KOVALT_CHECK_RECORD(Record, Type, ...)                                                     \
    static_assert(RecordMirrors(Type, sizeof(Record), alignof(Record),                             \
                                {KOVALT_FOR_EACH(KOVALT_FIELD_OFFSET, Record, __VA_ARGS__)},       \
                                {KOVALT_FOR_EACH(KOVALT_FIELD_NAME, Record, __VA_ARGS__)}),        \
                  #Record " does not mirror its type definition")

KOVALT_CHECK_RECORD(file_info, FileInfoType, ArtToolInfo, ExporterInfo, FromFileName, Textures,
                    Materials, Skeletons, VertexDatas, TriTopologies, Meshes, Models, TrackGroups,
                    Animations, ExtendedData);
KOVALT_CHECK_RECORD(art_tool_info, ArtToolInfoType, FromArtToolName, ArtToolMajorRevision,
                    ArtToolMinorRevision, UnitsPerMeter, Origin, RightVector, UpVector, BackVector);
KOVALT_CHECK_RECORD(exporter_info, ExporterInfoType, ExporterName, ExporterMajorRevision,
                    ExporterMinorRevision, ExporterCustomization, ExporterBuildNumber);
// TextureType appears twice with different meanings: first as the table at namespace scope, then
// as the struct's own field, which offsetof looks up inside texture.
KOVALT_CHECK_RECORD(texture, TextureType, FromFileName, TextureType, Width, Height, Encoding,
                    SubFormat, Layout, Images, ExtendedData);
KOVALT_CHECK_RECORD(pixel_layout, PixelLayoutType, BytesPerPixel, ShiftForComponent,
                    BitsForComponent);
KOVALT_CHECK_RECORD(texture_image, TextureImageType, MIPLevels);
KOVALT_CHECK_RECORD(texture_mip_level, TextureMipLevelType, Stride, Pixels);
KOVALT_CHECK_RECORD(material, MaterialType, Name, Maps, Texture, ExtendedData);
KOVALT_CHECK_RECORD(material_map, MaterialMapType, Usage, Map);
KOVALT_CHECK_RECORD(skeleton, SkeletonType, Name, Bones);
KOVALT_CHECK_RECORD(bone, BoneType, Name, ParentIndex, Transform, InverseWorldTransform, LightInfo,
                    CameraInfo, ExtendedData);
KOVALT_CHECK_RECORD(light_info, LightInfoType, ExtendedData);
KOVALT_CHECK_RECORD(camera_info, CameraInfoType, ExtendedData);
KOVALT_CHECK_RECORD(vertex_data, VertexDataType, Vertices, VertexComponentNames,
                    VertexAnnotationSets);
KOVALT_CHECK_RECORD(vertex_annotation_set, VertexAnnotationSetType, Name, VertexAnnotations,
                    IndicesMapFromVertexToAnnotation, VertexAnnotationIndices);
KOVALT_CHECK_RECORD(tri_topology, TriTopologyType, Groups, Indices, Indices16, VertexToVertexMap,
                    VertexToTriangleMap, SideToNeighborMap, BonesForTriangle, TriangleToBoneIndices,
                    TriAnnotationSets);
KOVALT_CHECK_RECORD(tri_material_group, TriMaterialGroupType, MaterialIndex, TriFirst, TriCount);
KOVALT_CHECK_RECORD(tri_annotation_set, TriAnnotationSetType, Name, TriAnnotations,
                    IndicesMapFromTriToAnnotation, TriAnnotationIndices);
KOVALT_CHECK_RECORD(mesh, MeshType, Name, PrimaryVertexData, MorphTargets, PrimaryTopology,
                    MaterialBindings, BoneBindings, ExtendedData);
KOVALT_CHECK_RECORD(morph_target, MorphTargetType, ScalarName, VertexData);
KOVALT_CHECK_RECORD(material_binding, MaterialBindingType, Material);
KOVALT_CHECK_RECORD(bone_binding, BoneBindingType, BoneName, OBBMin, OBBMax, TriangleIndices);
KOVALT_CHECK_RECORD(model, ModelType, Name, Skeleton, InitialPlacement, MeshBindings);
KOVALT_CHECK_RECORD(model_mesh_binding, ModelMeshBindingType, Mesh);
KOVALT_CHECK_RECORD(animation, AnimationType, Name, Duration, TimeStep, Oversampling, TrackGroups);
KOVALT_CHECK_RECORD(track_group, TrackGroupType, Name, VectorTracks, TransformTracks,
                    TransformLODErrors, TextTracks, InitialPlacement, AccumulationFlags,
                    LoopTranslation, PeriodicLoop, RootMotion, ExtendedData);
KOVALT_CHECK_RECORD(vector_track, VectorTrackType, Name, Dimension, ValueCurve);
KOVALT_CHECK_RECORD(transform_track, TransformTrackType, Name, PositionCurve, OrientationCurve,
                    ScaleShearCurve);
KOVALT_CHECK_RECORD(text_track, TextTrackType, Name, Entries);
KOVALT_CHECK_RECORD(text_track_entry, TextTrackEntryType, TimeStamp, Text);
KOVALT_CHECK_RECORD(periodic_loop, PeriodicLoopType, Radius, dAngle, dZ, BasisX, BasisY, Axis);
KOVALT_CHECK_RECORD(curve2, Curve2Type, CurveData);
KOVALT_CHECK_RECORD(strings, StringsType, String);
KOVALT_CHECK_RECORD(curve_data_header, CurveDataHeaderType, Format, Degree);
// For the curve records the first name comparison relies on the suffix rule, since the table's
// member name ends in the format name and the struct's field does not.
KOVALT_CHECK_RECORD(curve_data_da_keyframes32f, DaKeyframes32fType, CurveDataHeader, Dimension,
                    Controls);
KOVALT_CHECK_RECORD(curve_data_da_k32f_c32f, DaK32fC32fType, CurveDataHeader, Padding, Knots,
                    Controls);
KOVALT_CHECK_RECORD(curve_data_da_identity, DaIdentityType, CurveDataHeader, Dimension);
KOVALT_CHECK_RECORD(curve_data_da_constant32f, DaConstant32fType, CurveDataHeader, Padding,
                    Controls);
KOVALT_CHECK_RECORD(curve_data_d3_constant32f, D3Constant32fType, CurveDataHeader, Padding,
                    Controls);
KOVALT_CHECK_RECORD(curve_data_d4_constant32f, D4Constant32fType, CurveDataHeader, Padding,
                    Controls);
KOVALT_CHECK_RECORD(curve_data_da_k16u_c16u, DaK16uC16uType, CurveDataHeader, OneOverKnotScaleTrunc,
                    ControlScaleOffsets, KnotsControls);
KOVALT_CHECK_RECORD(curve_data_da_k8u_c8u, DaK8uC8uType, CurveDataHeader, OneOverKnotScaleTrunc,
                    ControlScaleOffsets, KnotsControls);
KOVALT_CHECK_RECORD(curve_data_d4n_k16u_c15u, D4nK16uC15uType, CurveDataHeader,
                    ScaleOffsetTableEntries, OneOverKnotScale, KnotsControls);
KOVALT_CHECK_RECORD(curve_data_d4n_k8u_c7u, D4nK8uC7uType, CurveDataHeader, ScaleOffsetTableEntries,
                    OneOverKnotScale, KnotsControls);
KOVALT_CHECK_RECORD(curve_data_d3_k16u_c16u, D3K16uC16uType, CurveDataHeader, OneOverKnotScaleTrunc,
                    ControlScales, ControlOffsets, KnotsControls);
KOVALT_CHECK_RECORD(curve_data_d3_k8u_c8u, D3K8uC8uType, CurveDataHeader, OneOverKnotScaleTrunc,
                    ControlScales, ControlOffsets, KnotsControls);

// File sizes the format fixes.
static_assert(TypeObjectSize(BoneType) == 156);
// These sizes are separate from the native sizes checked above. They pin numbers, so adding a
// member to such a table fails here even if the struct was changed to match.
static_assert(TypeObjectSize(FileInfoType) == 92);
static_assert(TypeObjectSize(TriMaterialGroupType) == 12);
static_assert(TypeObjectSize(CurveDataHeaderType) == 2);
static_assert(TypeListSize(SkeletonType) == 96);
// The values merge as bits and do not add up: BoneType has seven members and still gives 4, while
// the header gives 1 and DaKeyframes32fType gives 7, the header's bit and two more.
static_assert(TypeMarshalling(BoneType) == 4);
static_assert(TypeMarshalling(CurveDataHeaderType) == 1);
static_assert(TypeMarshalling(DaKeyframes32fType) == 7);

} // namespace kovalt
