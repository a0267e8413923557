// Native forms of the built-in container records, as the loader builds them (64-bit
// pointers, natural alignment). Each struct mirrors its built-in type definition member by
// member; a {Count, pointer} member is split into its two fields. Pointers into the file may
// be null; strings are zero-terminated; pointer-free arrays (vertices, indices, pixels) point
// straight at the loaded section data.
#pragma once

#include <cstdint>

namespace kovalt2 {

// The records below hold it by pointer only, so this header needs neither its layout nor its
// include.
struct TypeDefinition;

// All members are 4 bytes wide, so there is no padding: 4 + 12 + 16 + 36 = 68 bytes, the size the
// Transform kind has both in the file and in memory. A change here shifts every field behind an
// embedded transform.
struct transform {
    uint32_t Flags; // 1 position, 2 orientation, 4 scale/shear
    float Position[3];
    float Orientation[4]; // x, y, z, w
    float ScaleShear[3][3];
};

// Object has no static type, so Type must be read before Object is cast.
struct variant_reference {
    const TypeDefinition* Type; // null when absent
    void* Object;
};

// The fields end at byte 68; the leading pointer pads the struct to 72, matching the rounding in
// LayOut.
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

struct pixel_layout {
    int32_t BytesPerPixel;
    int32_t ShiftForComponent[4];
    int32_t BitsForComponent[4];
};

struct texture_mip_level {
    int32_t Stride;
    // Count and pointer are one 16-byte member that starts on an 8-byte boundary. Without alignas
    // the count would sit at 4, right behind Stride, while the computed layout puts it at 8 and
    // the pointer at 16.
    alignas(8) int32_t PixelCount;
    uint8_t* Pixels;
};

struct texture_image {
    alignas(8) int32_t MIPLevelCount;
    texture_mip_level* MIPLevels;
};

struct texture {
    const char* FromFileName;
    int32_t TextureType;
    int32_t Width;
    int32_t Height;
    int32_t Encoding;
    int32_t SubFormat;
    // Embedded by value, from byte 28 to byte 64, so ImageCount follows without a gap.
    pixel_layout Layout;
    alignas(8) int32_t ImageCount;
    texture_image* Images;
    variant_reference ExtendedData;
};

// material and material_map point at each other, so one has to be declared first.
struct material;

struct material_map {
    const char* Usage;
    // Nothing in the types stops a chain of maps from leading back to the material it started
    // from; code that walks it must allow for that as well as for null.
    material* Map;
};

struct material {
    const char* Name;
    alignas(8) int32_t MapCount;
    material_map* Maps;
    texture* Texture;
    variant_reference ExtendedData;
};

struct light_info {
    variant_reference ExtendedData;
};

struct camera_info {
    variant_reference ExtendedData;
};

// The layout computed from the definition gives Name 0, ParentIndex 8, Transform 12,
// InverseWorldTransform 80, LightInfo 144 and a size of 176 bytes; the fields must keep this order
// to match it.
struct bone {
    const char* Name;
    int32_t ParentIndex; // -1 for a root bone
    transform Transform; // relative to the parent
    float InverseWorldTransform[16];
    light_info* LightInfo;
    camera_info* CameraInfo;
    variant_reference ExtendedData;
};

struct skeleton {
    const char* Name;
    alignas(8) int32_t BoneCount;
    // Bones lie back to back in one array, unlike the arrays of pointers in file_info.
    bone* Bones;
};

// Wraps a string in a record, since arrays in the definitions are made of records.
struct strings {
    const char* String;
};

struct vertex_annotation_set {
    const char* Name;
    // Type, count and pointer form a single 24-byte member: the count is at 16, four bytes of
    // padding follow, and the pointer is at 24.
    const TypeDefinition* VertexAnnotationType;
    int32_t VertexAnnotationCount;
    void* VertexAnnotations;
    int32_t IndicesMapFromVertexToAnnotation;
    // alignas moves this count from 36 to 40, where the pair has to begin.
    alignas(8) int32_t VertexAnnotationIndexCount;
    int32_t* VertexAnnotationIndices;
};

struct vertex_data {
    const TypeDefinition* VertexType; // the vertex layout
    int32_t VertexCount;
    // Elements have the layout that VertexType describes, so the step from one vertex to the next
    // is that type's native size.
    void* Vertices;
    alignas(8) int32_t VertexComponentNameCount;
    strings* VertexComponentNames;
    alignas(8) int32_t VertexAnnotationSetCount;
    vertex_annotation_set* VertexAnnotationSets;
};

struct tri_material_group {
    int32_t MaterialIndex;
    int32_t TriFirst;
    int32_t TriCount;
};

// Same shape and 56-byte size as vertex_annotation_set.
struct tri_annotation_set {
    const char* Name;
    const TypeDefinition* TriAnnotationType;
    int32_t TriAnnotationCount;
    void* TriAnnotations;
    int32_t IndicesMapFromTriToAnnotation;
    alignas(8) int32_t TriAnnotationIndexCount;
    int32_t* TriAnnotationIndices;
};

// Nine pairs of 16 bytes, 144 in all. Each array has its own count, so a length must not be taken
// from a neighbour.
struct tri_topology {
    alignas(8) int32_t GroupCount;
    tri_material_group* Groups;
    alignas(8) int32_t IndexCount;
    int32_t* Indices;
    alignas(8) int32_t Index16Count;
    // The elements are signed: a stored 40000 reads as -25536 unless it is converted through
    // uint16_t.
    int16_t* Indices16;
    alignas(8) int32_t VertexToVertexCount;
    int32_t* VertexToVertexMap;
    alignas(8) int32_t VertexToTriangleCount;
    int32_t* VertexToTriangleMap;
    alignas(8) int32_t SideToNeighborCount;
    int32_t* SideToNeighborMap;
    alignas(8) int32_t BonesForTriangleCount;
    int32_t* BonesForTriangle;
    alignas(8) int32_t TriangleToBoneCount;
    int32_t* TriangleToBoneIndices;
    alignas(8) int32_t TriAnnotationSetCount;
    tri_annotation_set* TriAnnotationSets;
};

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
    alignas(8) int32_t TriangleCount;
    int32_t* TriangleIndices;
};

struct mesh {
    const char* Name;
    vertex_data* PrimaryVertexData;
    alignas(8) int32_t MorphTargetCount;
    morph_target* MorphTargets;
    tri_topology* PrimaryTopology;
    alignas(8) int32_t MaterialBindingCount;
    material_binding* MaterialBindings;
    alignas(8) int32_t BoneBindingCount;
    bone_binding* BoneBindings;
    variant_reference ExtendedData;
};

struct model_mesh_binding {
    mesh* Mesh;
};

struct model {
    const char* Name;
    skeleton* Skeleton;
    transform InitialPlacement;
    // InitialPlacement ends at 84, so alignas puts the count at 88.
    alignas(8) int32_t MeshBindingCount;
    model_mesh_binding* MeshBindings;
};

// Holds no curve values itself; the type in CurveData tells which curve format the object has.
struct curve2 {
    variant_reference CurveData;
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

// Eight bytes in the file but 16 here, because Text has to move from offset 4 to 8. An array of
// entries therefore cannot be used straight from the file data.
struct text_track_entry {
    float TimeStamp;
    const char* Text;
};

struct text_track {
    const char* Name;
    alignas(8) int32_t EntryCount;
    text_track_entry* Entries;
};

struct periodic_loop {
    float Radius;
    float dAngle;
    float dZ;
    float BasisX[3];
    float BasisY[3];
    float Axis[3];
};

struct track_group {
    const char* Name;
    alignas(8) int32_t VectorTrackCount;
    vector_track* VectorTracks;
    alignas(8) int32_t TransformTrackCount;
    transform_track* TransformTracks;
    alignas(8) int32_t TransformLODErrorCount;
    float* TransformLODErrors;
    alignas(8) int32_t TextTrackCount;
    text_track* TextTracks;
    // Spans bytes 72 to 140. The two members after it end at 156, and four bytes of padding bring
    // PeriodicLoop to 160.
    transform InitialPlacement;
    int32_t AccumulationFlags;
    float LoopTranslation[3];
    periodic_loop* PeriodicLoop;
    transform_track* RootMotion;
    variant_reference ExtendedData;
};

struct animation {
    const char* Name;
    float Duration;
    float TimeStep;
    float Oversampling;
    // Placed at 24 rather than 20 by alignas, as the definition requires.
    alignas(8) int32_t TrackGroupCount;
    track_group** TrackGroups; // entries may be null
};

// The root record of a file. Arrays of references may hold null entries.
struct file_info {
    // Three pointers fill bytes 0 to 24, nine count and pointer pairs reach 168, and ExtendedData
    // ends the record at 184.
    art_tool_info* ArtToolInfo;
    exporter_info* ExporterInfo;
    const char* FromFileName;
    alignas(8) int32_t TextureCount;
    texture** Textures;
    alignas(8) int32_t MaterialCount;
    material** Materials;
    alignas(8) int32_t SkeletonCount;
    skeleton** Skeletons;
    alignas(8) int32_t VertexDataCount;
    vertex_data** VertexDatas;
    alignas(8) int32_t TriTopologyCount;
    tri_topology** TriTopologies;
    alignas(8) int32_t MeshCount;
    mesh** Meshes;
    alignas(8) int32_t ModelCount;
    model** Models;
    alignas(8) int32_t TrackGroupCount;
    track_group** TrackGroups;
    alignas(8) int32_t AnimationCount;
    animation** Animations;
    variant_reference ExtendedData;
};

} // namespace kovalt2
