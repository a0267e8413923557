/*
 * Declares the tables that describe the records, the registry that finds them, and the plain
 * structs that hold the records in memory. Code fills the structs, links them by pointers and
 * arrays, and passes a struct together with its table, so that generic code can walk the data
 * without knowing the C++ type. Struct and table have to list the same members in the same order.
 * Variants go one step further and carry the table along with the data, which is how a curve
 * chooses its format at run time.
 */
#pragma once
// The built-in type definitions of every record the exporter writes, the C++ records that
// mirror them (native layout, tied to the definitions by static asserts in the .cpp), the
// element types, the curve formats and the named type registry.

#include "kovalt_max7/rt/kovalt_data_type.h"

namespace kovalt {

// ---- Type definitions ---------------------------------------------------------------------
extern const kovalt_member_definition EmptyType[]; // EndMember only

// The arrays are declared without a length, so sizeof does not work on them outside the .cpp;
// count the members up to the end entry instead.
extern const kovalt_member_definition FileInfoType[];
extern const kovalt_member_definition ArtToolInfoType[];
extern const kovalt_member_definition ExporterInfoType[];
extern const kovalt_member_definition TextureType[];
extern const kovalt_member_definition PixelLayoutType[];
extern const kovalt_member_definition TextureImageType[];
extern const kovalt_member_definition TextureMipLevelType[];
extern const kovalt_member_definition MaterialType[];
extern const kovalt_member_definition MaterialMapType[];
extern const kovalt_member_definition SkeletonType[];
extern const kovalt_member_definition BoneType[];
extern const kovalt_member_definition LightInfoType[];
extern const kovalt_member_definition CameraInfoType[];
extern const kovalt_member_definition VertexDataType[];
extern const kovalt_member_definition VertexAnnotationSetType[];
extern const kovalt_member_definition TriTopologyType[];
extern const kovalt_member_definition TriMaterialGroupType[];
extern const kovalt_member_definition TriAnnotationSetType[];
extern const kovalt_member_definition MeshType[];
extern const kovalt_member_definition MorphTargetType[];
extern const kovalt_member_definition MaterialBindingType[];
extern const kovalt_member_definition BoneBindingType[];
extern const kovalt_member_definition ModelType[];
extern const kovalt_member_definition ModelMeshBindingType[];
extern const kovalt_member_definition AnimationType[];
extern const kovalt_member_definition TrackGroupType[];
extern const kovalt_member_definition VectorTrackType[];
extern const kovalt_member_definition TransformTrackType[];
extern const kovalt_member_definition TextTrackType[];
extern const kovalt_member_definition TextTrackEntryType[];
extern const kovalt_member_definition PeriodicLoopType[];
extern const kovalt_member_definition Curve2Type[];
extern const kovalt_member_definition StringsType[];

// Element types: one member named after its kind.
extern const kovalt_member_definition Int16ElementType[];
// Used for arrays of plain integers such as Indices, where the C++ side is kovalt_array<int32_t>.
extern const kovalt_member_definition Int32ElementType[];
extern const kovalt_member_definition UInt8ElementType[];
extern const kovalt_member_definition UInt16ElementType[];
extern const kovalt_member_definition Real32ElementType[];
extern const kovalt_member_definition Real32x3ElementType[]; // Real32 x 3, named "Real32"

// Curve data: the header and the twelve formats.
extern const kovalt_member_definition CurveDataHeaderType[];
extern const kovalt_member_definition DaKeyframes32fType[];
extern const kovalt_member_definition DaK32fC32fType[];
extern const kovalt_member_definition DaIdentityType[];
extern const kovalt_member_definition DaConstant32fType[];
extern const kovalt_member_definition D3Constant32fType[];
extern const kovalt_member_definition D4Constant32fType[];
extern const kovalt_member_definition DaK16uC16uType[];
extern const kovalt_member_definition DaK8uC8uType[];
extern const kovalt_member_definition D4nK16uC15uType[];
extern const kovalt_member_definition D4nK8uC7uType[];
extern const kovalt_member_definition D3K16uC16uType[];
extern const kovalt_member_definition D3K8uC8uType[];

// Sizes the table below, so a header's Format has to be under 12 before it is used as an index.
constexpr int CurveFormatCount = 12;
// The curve format type definitions in format-index order (the index a header's Format holds).
extern const kovalt_member_definition* const CurveFormatTypes[CurveFormatCount];

// ---- Named type registry ------------------------------------------------------------------
struct kovalt_named_type {
    int32_t Identifier; // setting identifier, 0x10001 to 0x10020
    // Compared as a whole string, so "bone" does not find "bone_binding".
    const char* Name;
    // Points to one of the tables above. The lookup by definition compares this address and not
    // the members behind it.
    const kovalt_member_definition* Type;
};

// Both the array size and the upper bound of the lookup by identifier: the last valid identifier
// is 0x10001 + 32 - 1 = 0x10020.
constexpr int NamedTypeCount = 32;
constexpr int32_t FirstNamedTypeIdentifier = 0x10001;
extern const kovalt_named_type NamedTypes[NamedTypeCount];

// The registry entry of an identifier, a name (exact) or a definition, or null.
const kovalt_named_type* FindNamedTypeByIdentifier(int32_t Identifier);
// The returned pointer leads into the constant registry array, so it stays valid while the program
// runs and must not be freed.
const kovalt_named_type* FindNamedTypeByName(const char* Name);
const kovalt_named_type* FindNamedTypeByDefinition(const kovalt_member_definition* Type);

// ---- Records (native layout) --------------------------------------------------------------
// Array members are kovalt_array<element>; an ArrayOfReferences member is kovalt_array<T*>.

struct material;
struct texture;
struct skeleton;
struct vertex_data;
struct tri_topology;
struct mesh;
struct model;
struct track_group;
struct animation;

// The structs from here on are checked with offsetof, so keep them standard layout: no virtual
// functions, no base class with data and no mix of access levels.
struct art_tool_info {
    const char* FromArtToolName;
    int32_t ArtToolMajorRevision;
    int32_t ArtToolMinorRevision;
    float UnitsPerMeter;
    float Origin[3];
    float RightVector[3];
    float UpVector[3];
    float BackVector[3];
};

struct exporter_info {
    const char* ExporterName;
    int32_t ExporterMajorRevision;
    int32_t ExporterMinorRevision;
    int32_t ExporterCustomization;
    int32_t ExporterBuildNumber;
};

// The forward declarations above are enough for these lists, because they hold pointers. Records
// that are embedded or stored by value in arrays are defined before the struct that uses them.
struct file_info {
    art_tool_info* ArtToolInfo;
    exporter_info* ExporterInfo;
    const char* FromFileName;
    kovalt_array<texture*> Textures;
    kovalt_array<material*> Materials;
    kovalt_array<skeleton*> Skeletons;
    kovalt_array<vertex_data*> VertexDatas;
    kovalt_array<tri_topology*> TriTopologies;
    kovalt_array<mesh*> Meshes;
    kovalt_array<model*> Models;
    kovalt_array<track_group*> TrackGroups;
    kovalt_array<animation*> Animations;
    kovalt_variant ExtendedData;
};

// Embedded in texture by value, so it has to be complete before that struct, and its size is part
// of the texture's layout.
struct pixel_layout {
    int32_t BytesPerPixel;
    int32_t ShiftForComponent[4];
    int32_t BitsForComponent[4];
};

// Stride stands next to the bytes because the Pixels array gives only a total count and cannot
// tell where a row ends.
struct texture_mip_level {
    int32_t Stride;
    kovalt_array<uint8_t> Pixels;
};

struct texture_image {
    kovalt_array<texture_mip_level> MIPLevels;
};

struct texture {
    const char* FromFileName;
    // Shares its name with the TextureType table. Inside this struct the name means the field, so
    // code there would need kovalt::TextureType to reach the table.
    int32_t TextureType;
    int32_t Width;
    int32_t Height;
    int32_t Encoding;
    int32_t SubFormat;
    pixel_layout Layout;
    kovalt_array<texture_image> Images;
    kovalt_variant ExtendedData;
};

// Points back to material, so materials can refer to one another and form a chain or a loop.
struct material_map {
    const char* Usage;
    material* Map;
};

struct material {
    const char* Name;
    kovalt_array<material_map> Maps;
    texture* Texture;
    kovalt_variant ExtendedData;
};

struct light_info {
    kovalt_variant ExtendedData;
};

struct camera_info {
    kovalt_variant ExtendedData;
};

// Field order decides the offsets the table is checked against, so moving ParentIndex or the
// transform means moving the table entry as well.
struct bone {
    const char* Name;
    int32_t ParentIndex;        // -1 for a root bone
    kovalt_transform Transform; // relative to the parent
    // Sixteen floats held in the bone itself, matching the width of 16 in BoneType.
    float InverseWorldTransform[16];
    light_info* LightInfo;
    camera_info* CameraInfo;
    kovalt_variant ExtendedData;
};

struct skeleton {
    const char* Name;
    kovalt_array<bone> Bones;
};

// Wraps a single pointer so that a list of names can be an array of records with their own table,
// as VertexComponentNames is.
struct strings {
    const char* String;
};

struct vertex_annotation_set {
    const char* Name;
    kovalt_variant_array VertexAnnotations;
    int32_t IndicesMapFromVertexToAnnotation;
    kovalt_array<int32_t> VertexAnnotationIndices;
};

// The vertex struct is not named here. Read the layout stored in Vertices before casting its data.
struct vertex_data {
    kovalt_variant_array Vertices; // the vertex layout, the vertex count and the vertices
    kovalt_array<strings> VertexComponentNames;
    kovalt_array<vertex_annotation_set> VertexAnnotationSets;
};

struct tri_material_group {
    int32_t MaterialIndex;
    int32_t TriFirst;
    int32_t TriCount;
};

struct tri_annotation_set {
    const char* Name;
    kovalt_variant_array TriAnnotations;
    int32_t IndicesMapFromTriToAnnotation;
    kovalt_array<int32_t> TriAnnotationIndices;
};

// The maps are separate arrays, each with its own count, so check the count of the one you read;
// the struct does not tie their lengths together.
struct tri_topology {
    kovalt_array<tri_material_group> Groups;
    kovalt_array<int32_t> Indices;
    kovalt_array<int16_t> Indices16;
    kovalt_array<int32_t> VertexToVertexMap;
    kovalt_array<int32_t> VertexToTriangleMap;
    kovalt_array<int32_t> SideToNeighborMap;
    kovalt_array<int32_t> BonesForTriangle;
    kovalt_array<int32_t> TriangleToBoneIndices;
    kovalt_array<tri_annotation_set> TriAnnotationSets;
};

// Refers to a full vertex_data record of its own, the same type the mesh uses for
// PrimaryVertexData.
struct morph_target {
    const char* ScalarName;
    vertex_data* VertexData;
};

struct material_binding {
    material* Material;
};

struct bone_binding {
    const char* BoneName;
    float OBBMin[3];
    float OBBMax[3];
    kovalt_array<int32_t> TriangleIndices;
};

// Holds pointers to its vertex data and topology, which the file record can list as well. The
// struct declares no destructor, so it does not free them.
struct mesh {
    const char* Name;
    vertex_data* PrimaryVertexData;
    kovalt_array<morph_target> MorphTargets;
    tri_topology* PrimaryTopology;
    kovalt_array<material_binding> MaterialBindings;
    kovalt_array<bone_binding> BoneBindings;
    kovalt_variant ExtendedData;
};

struct model_mesh_binding {
    mesh* Mesh;
};

struct model {
    const char* Name;
    skeleton* Skeleton;
    kovalt_transform InitialPlacement;
    kovalt_array<model_mesh_binding> MeshBindings;
};

// Takes part by value in the track structs. To read it, use the type in the variant to find the
// format, then treat the data as the matching curve_data struct below.
struct curve2 {
    kovalt_variant CurveData; // the curve format's type definition and its data
};

struct vector_track {
    const char* Name;
    int32_t Dimension;
    curve2 ValueCurve;
};

struct transform_track {
    const char* Name;
    curve2 PositionCurve;
    curve2 OrientationCurve;
    curve2 ScaleShearCurve;
};

struct text_track_entry {
    float TimeStamp;
    const char* Text;
};

struct text_track {
    const char* Name;
    kovalt_array<text_track_entry> Entries;
};

struct periodic_loop {
    float Radius;
    float dAngle;
    float dZ;
    float BasisX[3];
    float BasisY[3];
    float Axis[3];
};

// TransformTracks stores its tracks in the array, while RootMotion is a pointer to one track and
// PeriodicLoop a pointer to one loop record.
struct track_group {
    const char* Name;
    kovalt_array<vector_track> VectorTracks;
    kovalt_array<transform_track> TransformTracks;
    kovalt_array<float> TransformLODErrors;
    kovalt_array<text_track> TextTracks;
    kovalt_transform InitialPlacement;
    int32_t AccumulationFlags;
    float LoopTranslation[3];
    periodic_loop* PeriodicLoop;
    transform_track* RootMotion;
    kovalt_variant ExtendedData;
};

struct animation {
    const char* Name;
    float Duration;
    float TimeStep;
    float Oversampling;
    // An array of pointers, so elements need two steps to reach, unlike the tracks inside a group.
    kovalt_array<track_group*> TrackGroups;
};

// ---- Curve data records -------------------------------------------------------------------
// The first member of every format is the inline header, named "CurveDataHeader_<format>" in
// the definitions.

struct curve_data_header {
    // Being the first byte of all the curve structs below, it can be read before the format is
    // known.
    uint8_t Format; // the curve format's index
    uint8_t Degree; // the B-spline degree
};

struct curve_data_da_keyframes32f {
    curve_data_header CurveDataHeader;
    // Signed 16-bit, and together with the two header bytes it brings the next member to offset 4.
    int16_t Dimension;
    kovalt_array<float> Controls;
};

struct curve_data_da_k32f_c32f {
    curve_data_header CurveDataHeader;
    // Has to stay, although it holds no curve values: the table lists it as a member, and the
    // check compares the number of members.
    int16_t Padding;
    kovalt_array<float> Knots;
    kovalt_array<float> Controls;
};

struct curve_data_da_identity {
    curve_data_header CurveDataHeader;
    int16_t Dimension;
};

struct curve_data_da_constant32f {
    curve_data_header CurveDataHeader;
    int16_t Padding;
    kovalt_array<float> Controls;
};

struct curve_data_d3_constant32f {
    curve_data_header CurveDataHeader;
    int16_t Padding;
    float Controls[3];
};

struct curve_data_d4_constant32f {
    curve_data_header CurveDataHeader;
    int16_t Padding;
    float Controls[4];
};

struct curve_data_da_k16u_c16u {
    curve_data_header CurveDataHeader;
    uint16_t OneOverKnotScaleTrunc;
    kovalt_array<float> ControlScaleOffsets;
    // Holds both knots and controls in a single array, unlike curve_data_da_k32f_c32f, which has
    // one array for each.
    kovalt_array<uint16_t> KnotsControls;
};

struct curve_data_da_k8u_c8u {
    curve_data_header CurveDataHeader;
    uint16_t OneOverKnotScaleTrunc;
    kovalt_array<float> ControlScaleOffsets;
    kovalt_array<uint8_t> KnotsControls;
};

struct curve_data_d4n_k16u_c15u {
    curve_data_header CurveDataHeader;
    uint16_t ScaleOffsetTableEntries;
    // A full float, where the formats with OneOverKnotScaleTrunc have only a 16-bit value.
    float OneOverKnotScale;
    kovalt_array<uint16_t> KnotsControls;
};

struct curve_data_d4n_k8u_c7u {
    curve_data_header CurveDataHeader;
    uint16_t ScaleOffsetTableEntries;
    float OneOverKnotScale;
    kovalt_array<uint8_t> KnotsControls;
};

struct curve_data_d3_k16u_c16u {
    curve_data_header CurveDataHeader;
    uint16_t OneOverKnotScaleTrunc;
    // Three scales followed by three offsets, 24 bytes in the record itself, so this format needs
    // just one array.
    float ControlScales[3];
    float ControlOffsets[3];
    kovalt_array<uint16_t> KnotsControls;
};

struct curve_data_d3_k8u_c8u {
    curve_data_header CurveDataHeader;
    uint16_t OneOverKnotScaleTrunc;
    float ControlScales[3];
    float ControlOffsets[3];
    kovalt_array<uint8_t> KnotsControls;
};

} // namespace kovalt
