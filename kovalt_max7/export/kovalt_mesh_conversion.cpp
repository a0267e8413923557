/*
 * Converts one tool mesh into a mesh record with material and bone bindings, a vertex buffer, an
 * index list and optional per-frame snapshots or morph curves. ConvertMeshNode fills a mesh_job
 * that the helpers share; for a triangle mesh, vertices and then triangles go into a mesh builder,
 * frames are captured against the builder's vertices, and the finished buffers are bound to bones
 * and trimmed. The tool's current time is shared state, so code that needs the reset pose resets
 * it first. Results live in the scene arena, work memory on the heap. StoreAnnotations separately
 * packs annotation values, with or without an index map.
 */
#include "kovalt_max7/export/kovalt_mesh_conversion.h"

#include <cmath>
#include <cstring>

#include "kovalt_max7/export/kovalt_sample_budget.h"
#include "kovalt_max7/export/kovalt_vertex_morph_curves.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_mesh_builder.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/kovalt_transform_math.h"
#include "kovalt_max7/rt/kovalt_vertex_data.h"

namespace kovalt {

namespace {

// Mesh settings.
constexpr int32_t SettingBindToNearestParent = 174;
// Takes effect up to 65536 vertices; a larger mesh keeps its 32-bit indices.
constexpr int32_t SettingTruncateIndices = 76;
constexpr int32_t SettingClockwise = 143;
constexpr int32_t SettingDoubleTwoSided = 186;
constexpr int32_t SettingAllowWeighting = 7;
constexpr int32_t SettingBonesPerVertex = 8;
constexpr int32_t SettingAllowCoordinates = 81;
constexpr int32_t SettingCoordsPerVertex = 82;
// Like SettingDummyColors, lets a requested channel count above what the mesh has stand; when off,
// the count drops to what the mesh has.
constexpr int32_t SettingDummyCoords = 88;
constexpr int32_t SettingElementsPerCoord = 83;
constexpr int32_t SettingAllowColors = 84;
constexpr int32_t SettingColorsPerVertex = 85;
constexpr int32_t SettingDummyColors = 89;
constexpr int32_t SettingElementsPerColor = 86;
constexpr int32_t SettingSwapRedBlue = 96;
constexpr int32_t SettingTangents = 99;
constexpr int32_t SettingBinormals = 100;
constexpr int32_t SettingCrossVectors = 101;
// In degrees; the builder receives the cosine of this angle.
constexpr int32_t SettingTangentMergeTolerance = 211;
constexpr int32_t SettingPerBoneTriangles = 98;
// Governs two things: the triangle-to-bone tables filled by BindTriangles, and whether
// FinalTouches keeps the adjacency maps.
constexpr int32_t SettingTopology = 77;
constexpr int32_t SettingFrameByFrame = 164;
// When on, SettingFrameCount replaces the tool's own frame count; neither is read unless
// SettingFrameByFrame is on.
constexpr int32_t SettingSetFrameCount = 165;
constexpr int32_t SettingFrameCount = 166;
// Ignored for a mesh without a skin, and dropped when its work memory or vertex conversion cannot
// be prepared.
constexpr int32_t SettingRelativeToBones = 210;
// When on, frames feed curve sets on the primary vertex data, and the morph target entries hold
// null instead of a snapshot.
constexpr int32_t SettingMorphCurves = 188;

// The largest finite float. A box that starts with this minimum and its negative as maximum is
// inverted, so the first point put in sets both bounds, and a box that never grew can be
// recognised by minimum > maximum.
constexpr float EmptyBoxMin = 3.4028235e38f;

struct bind_matrix {
    float M[16]; // row vectors: p' = p M
};

// What one conversion carries from step to step.
struct mesh_job {
    file_assembly* Assembly;
    scene_parse_context* Scene;
    tool_context* Context;
    tool_mesh* Mesh;
    const kovalt_settings_node* Settings;
    mesh* Record;
    const char* Name;
    // Null for a rigid mesh. ConvertMeshNode opens and closes it, so it stays valid through the
    // snapshot pass.
    tool_skin* Skin;
    int32_t SkinBones;
    // Heap memory, unlike the arena-held bindings it runs parallel to; ConvertMeshNode frees it
    // once the bone boxes are done.
    bind_matrix* Binds; // one per bone binding
    // Ends with a zeroed member. The builder, the snapshots and the bone readers all interpret
    // vertex bytes through this one layout, so it must not change once the builder exists.
    kovalt_member_definition* Layout;
    int32_t ColourChannels;
    int32_t CoordinateChannels;
    // True when weighting is allowed, at least one bone per vertex is asked for and the skin has
    // more than one bone; otherwise the layout gets no bone members.
    bool Deformable;
    int32_t VertexSection;
    int32_t IndexSection;
    // The mesh as opened at the reset time. It stays open while the snapshot pass opens further
    // data for single frames.
    tool_mesh_data* Data;
    // Counts at the reset time. They size the commit arrays and bound what is read from later
    // frames, whose own counts may differ.
    int32_t ToolVertices;
    int32_t ToolTriangles;
    int32_t* FirstCommit;  // per tool triangle, its first emission's commit number
    int32_t* SecondCommit; // its second emission's, or -1
    mesh_builder* Builder;
    // Set by CaptureSnapshots, consumed by FinishMesh and freed in ConvertTriangleMesh.
    vertex_morph_capture* MorphCapture; // frames kept for vertex morph curves, or null
};

// Zeroed arena memory, so entries that are not filled later read as null or 0. Null means either a
// count of zero or less or a failed allocation; callers that accept an empty array must check the
// count as well.
template <typename T> T* ArenaArray(scene_parse_context* Scene, int64_t Count) {
    if (Count <= 0) {
        return nullptr;
    }
    T* Items = KOVALT_ARENA_PUSH_ARRAY(Scene->Arena, Count, T);
    if (Items) {
        std::memset(static_cast<void*>(Items), 0, size_t(Count) * sizeof(T));
    }
    return Items;
}

void IdentityMatrix4(float M[16]) {
    for (int Index = 0; Index < 16; ++Index) {
        // Elements 0, 5, 10 and 15 form the diagonal of a 4 x 4 matrix stored row by row.
        M[Index] = Index % 5 == 0 ? 1.0f : 0.0f;
    }
}

void MultiplyMatrix4(const float A[16], const float B[16], float Result[16]) {
    // The product is gathered in a local array and copied at the end, so Result may be the same
    // array as A or B.
    float Product[16];
    for (int Row = 0; Row < 4; ++Row) {
        for (int Column = 0; Column < 4; ++Column) {
            float Sum = 0.0f;
            for (int K = 0; K < 4; ++K) {
                Sum += A[Row * 4 + K] * B[K * 4 + Column];
            }
            Product[Row * 4 + Column] = Sum;
        }
    }
    std::memcpy(Result, Product, sizeof Product);
}

// The point counts as having a fourth component of 1, so the translation in elements 12 to 14 is
// added; the matrix's fourth column is not read.
void TransformPoint(const float M[16], const float P[3], float Result[3]) {
    for (int Column = 0; Column < 3; ++Column) {
        Result[Column] =
            P[0] * M[Column] + P[1] * M[4 + Column] + P[2] * M[8 + Column] + M[12 + Column];
    }
}

// Reads the matrix at the tool's current time. Callers set that time beforehand: the reset time
// for bind matrices, the frame's time for skinning matrices.
void WorldMatrix(tool_context* Context, tool_node* Node, float M[16]) {
    float World[4][4];
    tool_get_node_world_matrix(Context, Node, World);
    std::memcpy(M, World, sizeof World);
}

// The inverse of the node's world matrix at the reset time; the identity without a node.
void BindMatrix(tool_context* Context, tool_node* Node, bind_matrix& Bind) {
    IdentityMatrix4(Bind.M);
    if (Node) {
        float World[16];
        WorldMatrix(Context, Node, World);
        InvertMatrix4(World, Bind.M);
    }
}

// A null layout has no members. The search stops at the end marker, so the layout must carry one.
bool HasMember(const kovalt_member_definition* Layout, const char* Name) {
    for (; Layout && Layout->Type != EndMember; ++Layout) {
        if (StringsEqual(Layout->Name, Name)) {
            return true;
        }
    }
    return false;
}

bool Setting(const mesh_job& Job, int32_t Id) {
    return GetSettingBool(Job.Settings, Id);
}

// ---- Steps 2 to 4: morph targets, material and bone bindings --------------------------------

int32_t MorphTargetCount(mesh_job& Job) {
    // Zero targets means that no morph target array is allocated and CaptureSnapshots returns
    // without doing anything.
    if (!Setting(Job, SettingFrameByFrame)) {
        return 0;
    }
    // The frame count setting is a real number and is rounded to the nearest whole one, so 24.6
    // gives 25 frames.
    int32_t Count = Setting(Job, SettingSetFrameCount)
                        ? int32_t(std::lround(GetSettingReal(Job.Settings, SettingFrameCount)))
                        : tool_get_frame_count(Job.Context);
    int32_t Limit = Job.Assembly->MorphTargetLimit;
    if (Count > Limit) {
        KOVALT_LOG_WARNING(LogCategoryConversion,
                           "Morph target count of %i exceeds limit of %i - count has been clamped.",
                           Count, Limit);
        Count = Limit;
    }
    // A negative frame count is treated as none.
    return Count > 0 ? Count : 0;
}

void BindMaterials(mesh_job& Job) {
    // Slots follow the mesh's own material numbering, since that is the number EmitTriangle hands
    // to the builder. The records come from each material's Converter link, so materials must have
    // been converted before the meshes that use them; a slot without a material stays null.
    void* HostMaterial = tool_get_mesh_material(Job.Context, Job.Mesh);
    int32_t Count = HostMaterial ? tool_get_mesh_material_count(Job.Context, Job.Mesh) : 0;
    material_binding* Bindings = ArenaArray<material_binding>(Job.Scene, Count);
    if (!Bindings) {
        return;
    }
    for (int32_t Slot = 0; Slot < Count; ++Slot) {
        tool_material* Material = tool_get_material_for_index(Job.Context, HostMaterial, Slot);
        Bindings[Slot].Material = Material ? static_cast<material*>(Material->Converter) : nullptr;
    }
    Job.Record->MaterialBindings = {Count, Bindings};
}

// Creates the arena bindings and the heap bind matrices together, with empty boxes. False for a
// count of zero as well as for failed memory; in both cases the record's bindings stay empty, and
// BindTriangles later stops on that.
bool AllocateBindings(mesh_job& Job, int32_t Count) {
    bone_binding* Bindings = ArenaArray<bone_binding>(Job.Scene, Count);
    Job.Binds = Count > 0 ? KOVALT_ALLOCATE_ARRAY(Count, bind_matrix) : nullptr;
    if (!Bindings || !Job.Binds) {
        return false;
    }
    for (int32_t Index = 0; Index < Count; ++Index) {
        for (int Axis = 0; Axis < 3; ++Axis) {
            Bindings[Index].OBBMin[Axis] = EmptyBoxMin;
            Bindings[Index].OBBMax[Axis] = -EmptyBoxMin;
        }
    }
    Job.Record->BoneBindings = {Count, Bindings};
    return true;
}

// Climbs from the owner towards the root until a node's settings include its reference in the
// export. When none does, the owner itself is used, so the mesh still gets a binding.
tool_node* NearestIncludedNode(mesh_job& Job, tool_node* Owner) {
    for (tool_node* Node = Owner; Node; Node = tool_get_parent_node(Job.Context, Node)) {
        if (IsReferenced(Node->Settings)) {
            return Node;
        }
    }
    return Owner;
}

void BindBones(mesh_job& Job) {
    // Bind matrices are inverses of world matrices at the reset time, so the time must be set
    // before a node is read.
    tool_reset_time(Job.Context);
    if (Job.Skin) {
        // Binding numbers equal skin bone numbers. The weights, the skinning matrices and the bone
        // boxes index by that number without a lookup table.
        if (!AllocateBindings(Job, Job.SkinBones)) {
            return;
        }
        for (int32_t Bone = 0; Bone < Job.SkinBones; ++Bone) {
            tool_node* Node = tool_get_skin_bone_node(Job.Context, Job.Skin, Bone);
            // A skin bone without a node keeps its place with a null name and an identity bind
            // matrix; leaving it out would shift the numbers of the bones after it.
            Job.Record->BoneBindings.Items[Bone].BoneName =
                Node ? tool_get_node_name(Job.Context, Node, Job.Scene->Strings) : nullptr;
            BindMatrix(Job.Context, Node, Job.Binds[Bone]);
        }
        return;
    }
    // Without a skin the mesh hangs from a single node, which becomes binding 0. BindTriangles
    // relies on this when it grows the box of a rigid mesh.
    tool_node* Candidate = tool_get_mesh_node(Job.Context, Job.Mesh);
    if (Candidate && Setting(Job, SettingBindToNearestParent)) {
        Candidate = NearestIncludedNode(Job, Candidate);
    }
    if (Candidate && AllocateBindings(Job, 1)) {
        Job.Record->BoneBindings.Items[0].BoneName =
            tool_get_node_name(Job.Context, Candidate, Job.Scene->Strings);
        BindMatrix(Job.Context, Candidate, Job.Binds[0]);
    }
}

// ---- Step 6: the vertex layout -------------------------------------------------------------

const char* ChannelName(mesh_job& Job, vertex_channel_kind Kind, int32_t Number) {
    // The name is formed in a local buffer that ends with this call, so the layout must hold the
    // pointer MapString returns rather than the buffer.
    char Buffer[VertexChannelNameSize];
    FormatVertexChannelName(Buffer, Kind, Number);
    return MapString(Job.Scene->Strings, Buffer);
}

bool BuildLayout(mesh_job& Job, int32_t BonesPerVertex) {
    // Position, two bone members, the normal and three tangent-frame members make at most seven
    // entries and the end marker an eighth, so nine leaves one spare. A new fixed member must be
    // counted here, as the writes below do not check the capacity.
    int32_t Capacity = 9 + Job.ColourChannels + Job.CoordinateChannels;
    Job.Layout = ArenaArray<kovalt_member_definition>(Job.Scene, Capacity);
    if (!Job.Layout) {
        return false;
    }
    kovalt_member_definition* Member = Job.Layout;
    *Member++ = MakeVertexMember(Real32Member, "Position", 3);
    // One bone per vertex is stored as an index alone, two or more as weights and indices. Readers
    // tell the two forms apart by whether a BoneWeights member exists, and supply a weight of 1
    // themselves when it does not.
    if (Job.Deformable && BonesPerVertex == 1) {
        *Member++ = MakeVertexMember(UInt32Member, "BoneIndices", 1);
    } else if (Job.Deformable && BonesPerVertex >= 2) {
        *Member++ = MakeVertexMember(NormalUInt8Member, "BoneWeights", BonesPerVertex);
        *Member++ = MakeVertexMember(UInt8Member, "BoneIndices", BonesPerVertex);
    }
    *Member++ = MakeVertexMember(Real32Member, "Normal", 3);
    if (Setting(Job, SettingTangents)) {
        *Member++ = MakeVertexMember(Real32Member, "Tangent", 3);
    }
    if (Setting(Job, SettingBinormals)) {
        *Member++ = MakeVertexMember(Real32Member, "Binormal", 3);
    }
    if (Setting(Job, SettingCrossVectors)) {
        *Member++ = MakeVertexMember(Real32Member, "TangentBinormalCross", 3);
    }
    // Element widths are held within 1 to 4, because corner colours and coordinates travel in
    // arrays of four floats; a setting of 0 gives 1 and a setting of 6 gives 4.
    int32_t ColourWidth = GetSettingInteger(Job.Settings, SettingElementsPerColor);
    int32_t CoordinateWidth = GetSettingInteger(Job.Settings, SettingElementsPerCoord);
    for (int32_t Channel = 0; Channel < Job.ColourChannels; ++Channel) {
        *Member++ = MakeVertexMember(Real32Member, ChannelName(Job, DiffuseColorChannel, Channel),
                                     ColourWidth < 1 ? 1 : (ColourWidth > 4 ? 4 : ColourWidth));
    }
    for (int32_t Channel = 0; Channel < Job.CoordinateChannels; ++Channel) {
        *Member++ =
            MakeVertexMember(Real32Member, ChannelName(Job, TextureCoordinatesChannel, Channel),
                             CoordinateWidth < 1 ? 1 : (CoordinateWidth > 4 ? 4 : CoordinateWidth));
    }
    *Member = kovalt_member_definition{};
    return true;
}

void ChooseSections(mesh_job& Job) {
    kovalt_requester* File = Job.Assembly->File->Requester;
    // The test is the bone count alone, not Job.Deformable: a skin of two bones with weighting
    // turned off still uses the deformable sections, although its vertices have no bone members.
    bool Deformable = Job.SkinBones > 1;
    Job.VertexSection = Deformable ? SectionChoice(File, SettingDeformableVerticesSection, 3)
                                   : SectionChoice(File, SettingRigidVerticesSection, 1);
    Job.IndexSection = Deformable ? SectionChoice(File, SettingDeformableIndicesSection, 4)
                                  : SectionChoice(File, SettingRigidIndicesSection, 2);
}

// ---- Steps 7 and 8: vertices and triangles -------------------------------------------------

void AddVertices(mesh_job& Job) {
    // Vertices are committed in the tool's order and without skipping, because triangle corners
    // later name them by the tool's vertex number. Bone weights set between the position and the
    // commit belong to the vertex being committed.
    for (int32_t Vertex = 0; Vertex < Job.ToolVertices; ++Vertex) {
        float Position[3];
        tool_get_vertex_position(Job.Context, Job.Data, Vertex, Position);
        SetBuilderPosition(Job.Builder, Position[0], Position[1], Position[2]);
        if (Job.Skin) {
            int32_t Count = tool_get_skin_weight_count(Job.Context, Job.Skin, Vertex);
            for (int32_t Influence = 0; Influence < Count; ++Influence) {
                int32_t Bone = 0;
                float Weight = 0.0f;
                tool_get_skin_weight(Job.Context, Job.Skin, Vertex, Influence, &Bone, &Weight);
                AddBuilderBoneWeight(Job.Builder, Bone, Weight);
            }
        }
        CommitBuilderVertex(Job.Builder);
    }
}

// Shared by the builder pass and the snapshots, so that a swapped red and blue comes out the same
// in both.
void ReadColour(mesh_job& Job, tool_mesh_data* Data, int32_t Face, int32_t Corner, int32_t Channel,
                float Colour[4]) {
    tool_get_corner_colour(Job.Context, Data, Face, Corner, Channel, Colour);
    if (Setting(Job, SettingSwapRedBlue)) {
        float Red = Colour[0];
        Colour[0] = Colour[2];
        Colour[2] = Red;
    }
}

void EmitTriangle(mesh_job& Job, int32_t Face, bool Back) {
    for (int32_t Corner = 0; Corner < 3; ++Corner) {
        // A back face takes the corners in the order 2, 1, 0, which reverses the winding, and its
        // normals are negated to match. For tool corners a, b, c the back triangle is c, b, a.
        int32_t Tool = Back ? 2 - Corner : Corner;
        SetBuilderCornerVertex(Job.Builder, Corner,
                               tool_get_corner_vertex(Job.Context, Job.Data, Face, Tool));
        float Normal[3];
        tool_get_corner_normal(Job.Context, Job.Data, Face, Tool, Normal);
        float Sign = Back ? -1.0f : 1.0f;
        SetBuilderCornerNormal(Job.Builder, Corner, Sign * Normal[0], Sign * Normal[1],
                               Sign * Normal[2]);
        for (int32_t Channel = 0; Channel < Job.ColourChannels; ++Channel) {
            float Colour[4];
            ReadColour(Job, Job.Data, Face, Tool, Channel, Colour);
            SetBuilderCornerChannel(Job.Builder, Corner, Channel, Colour);
        }
        for (int32_t Channel = 0; Channel < Job.CoordinateChannels; ++Channel) {
            float Coordinate[4];
            tool_get_corner_texture_coordinate(Job.Context, Job.Data, Face, Tool, Channel,
                                               Coordinate);
            // Builder channels are numbered with colours first and coordinates after them, as in
            // the layout: with two colour channels, texture channel 0 is builder channel 2.
            SetBuilderCornerChannel(Job.Builder, Corner, Job.ColourChannels + Channel, Coordinate);
        }
    }
    SetBuilderTriangleMaterial(Job.Builder,
                               tool_get_face_material_index(Job.Context, Job.Data, Face));
    CommitBuilderTriangle(Job.Builder);
}

// Emits the tool's faces and records which commit each came from, which lets the snapshots find
// the built vertices again. If face 0 is two-sided and face 1 is not, the commits are 0 (front)
// and 1 (back) for face 0 and 2 for face 1, so FirstCommit is {0, 2} and SecondCommit is {1, -1}.
void AddTriangles(mesh_job& Job) {
    bool Double = Setting(Job, SettingDoubleTwoSided);
    tool_face_iterator Faces = tool_open_face_iterator(Job.Context, Job.Data);
    for (; tool_face_iterator_valid(Job.Context, &Faces); tool_next_face(Job.Context, &Faces)) {
        int32_t Face = Faces.Face;
        // The commit arrays are sized by the triangle count, so a face number beyond it ends the
        // loop before anything is written.
        if (Face >= Job.ToolTriangles) {
            break;
        }
        // Must be read before the triangle is emitted: the current triangle count is the number
        // the next commit receives.
        Job.FirstCommit[Face] = GetBuilderTriangleCount(Job.Builder);
        EmitTriangle(Job, Face, false);
        Job.SecondCommit[Face] = -1;
        if (Double && tool_is_face_two_sided(Job.Context, Job.Data, Face)) {
            Job.SecondCommit[Face] = GetBuilderTriangleCount(Job.Builder);
            EmitTriangle(Job, Face, true);
        }
    }
    tool_close_face_iterator(Job.Context, &Faces);
}

// ---- Step 11: frame-by-frame snapshots -----------------------------------------------------

// Width weights, then Width indices, as the snapshot pass reads them.
struct bone_slots {
    // The second half holds integer indices in float storage. They are copied out by their bits
    // with memcpy; reading them as floats would give meaningless numbers.
    float Values[2 * MaximumVertexBones];
};

struct snapshot_pass {
    // Equals the length of the record's morph target array, so a frame number can index that
    // array.
    int32_t Frames;
    bool Relative;
    // Refilled for each frame while Relative is on.
    float* Skinning;                   // 16 per skin bone, for "Relative to bone animation"
    kovalt_member_definition Bones[3]; // BoneWeights, BoneIndices of the layout's width
    vertex_conversion ReadBones;
    bool IndexOnly; // one bone per vertex: the index carries the whole weight
    // Three tool vertex numbers per triangle, recorded in frame 0 and compared in later frames to
    // detect a changed triangulation.
    int32_t* FrameZeroCorners;
    // Vertex, face and sub-material counts of frame 0.
    int32_t FrameZeroCounts[3];
    // Set on the first difference and not cleared again, so the error is logged once after the
    // loop rather than for every frame.
    bool Mismatch;
};

// Each matrix is the bone's bind matrix times its world matrix at the current time, that is, the
// bone's movement since the reset time. A bone that has not moved gives the identity, as does a
// bone without a node.
void SkinningMatrices(mesh_job& Job, snapshot_pass& Pass) {
    for (int32_t Bone = 0; Bone < Job.SkinBones; ++Bone) {
        float* Matrix = Pass.Skinning + 16 * Bone;
        IdentityMatrix4(Matrix);
        tool_node* Node = tool_get_skin_bone_node(Job.Context, Job.Skin, Bone);
        if (Node && Bone < Job.Record->BoneBindings.Count) {
            float World[16];
            WorldMatrix(Job.Context, Node, World);
            MultiplyMatrix4(Job.Binds[Bone].M, World, Matrix);
        }
    }
}

// The weight-sum of the skinning matrices of the vertex's bone slots.
void BlendedMatrix(mesh_job& Job, snapshot_pass& Pass, const uint8_t* Vertex, float Result[16]) {
    bone_slots Slots;
    RunVertexConversion(Pass.ReadBones, Vertex, &Slots, false);
    int32_t Width = CountVertexBones(Job.Layout);
    float* Weights = Slots.Values;
    // The layout has no weight member to read here, so the single slot is given the whole weight.
    if (Pass.IndexOnly) {
        Weights[0] = 1.0f;
    }
    std::memset(Result, 0, 16 * sizeof(float));
    for (int32_t Slot = 0; Slot < Width; ++Slot) {
        uint32_t Bone;
        std::memcpy(&Bone, Slots.Values + Width + Slot, sizeof Bone);
        // Unused slots carry weight 0; a bone number past the skin would read outside the skinning
        // matrices.
        if (Weights[Slot] == 0.0f || Bone >= uint32_t(Job.SkinBones)) {
            continue;
        }
        for (int Element = 0; Element < 16; ++Element) {
            Result[Element] += Weights[Slot] * Pass.Skinning[16 * Bone + Element];
        }
    }
}

void WriteCorner(mesh_job& Job, snapshot_pass& Pass, tool_mesh_data* Data, int32_t Face,
                 int32_t Corner, int32_t Vertex, uint8_t* Bytes, bool Back) {
    // Rewrites the position, normal, colours and coordinates of one snapshot vertex from this
    // frame's mesh. The other members, such as bones and tangents, keep the values copied from the
    // builder.
    float Position[3], Normal[3];
    tool_get_vertex_position(Job.Context, Data, Vertex, Position);
    tool_get_corner_normal(Job.Context, Data, Face, Corner, Normal);
    if (Back) {
        Normal[0] = -Normal[0];
        Normal[1] = -Normal[1];
        Normal[2] = -Normal[2];
    }
    if (Pass.Relative) {
        float Blend[16], Inverse[16];
        BlendedMatrix(Job, Pass, Bytes, Blend);
        if (InvertMatrix4(Blend, Inverse)) {
            TransformPoint(Inverse, Position, Position);
        }
        float Turned[3];
        for (int Column = 0; Column < 3; ++Column) {
            Turned[Column] = Normal[0] * Blend[Column] + Normal[1] * Blend[4 + Column] +
                             Normal[2] * Blend[8 + Column];
        }
        float Length =
            std::sqrt(Turned[0] * Turned[0] + Turned[1] * Turned[1] + Turned[2] * Turned[2]);
        for (int Axis = 0; Axis < 3; ++Axis) {
            // A normal too short to be scaled to unit length becomes zero instead of being divided
            // by nearly nothing.
            Normal[Axis] = Length > 0.00001f ? Turned[Axis] / Length : 0.0f;
        }
    }
    SetVertexPosition(Job.Layout, Bytes, Position[0], Position[1], Position[2]);
    SetVertexNormal(Job.Layout, Bytes, Normal[0], Normal[1], Normal[2]);
    for (int32_t Channel = 0; Channel < Job.ColourChannels; ++Channel) {
        float Colour[4];
        ReadColour(Job, Data, Face, Corner, Channel, Colour);
        SetVertexChannel(Job.Layout, Bytes, DiffuseColorChannel, Channel, Colour);
    }
    for (int32_t Channel = 0; Channel < Job.CoordinateChannels; ++Channel) {
        float Coordinate[4];
        tool_get_corner_texture_coordinate(Job.Context, Data, Face, Corner, Channel, Coordinate);
        SetVertexChannel(Job.Layout, Bytes, TextureCoordinatesChannel, Channel, Coordinate);
    }
}

// The built vertex of the ring of Tool that the given commit created, or -1.
int32_t VertexCreatedBy(mesh_job& Job, int32_t Tool, int32_t Commit) {
    // A tool vertex whose corners differ, for instance in their normals, is split into several
    // built vertices, and the ring links these starting from the vertex with the tool's own
    // number. The result is -1 for a commit of -1, for a vertex without a ring, and for a triangle
    // that reused a vertex made by an earlier one; in the last case the earlier triangle's corner
    // writes that vertex.
    const int32_t* Ring = GetBuilderVertexRing(Job.Builder);
    const int32_t* Creators = GetBuilderVertexCreators(Job.Builder);
    if (Commit < 0 || Ring[Tool] < 0) {
        return -1;
    }
    int32_t Vertex = Tool;
    // The ring leads back to its start, so the walk ends on reaching Tool again; a negative link
    // ends it too.
    do {
        if (Creators[Vertex] == Commit) {
            return Vertex;
        }
        Vertex = Ring[Vertex];
    } while (Vertex >= 0 && Vertex != Tool);
    return -1;
}

// Overwrites the snapshot from one frame's mesh; false when the mesh has no triangles.
bool CaptureFrame(mesh_job& Job, snapshot_pass& Pass, int32_t Frame, tool_mesh_data* Data,
                  uint8_t* Vertices) {
    int32_t Triangles = tool_get_face_count(Job.Context, Data);
    if (Job.ToolTriangles == 0 || Triangles == 0) {
        return false;
    }
    int32_t VertexSize = TypeObjectSize(Job.Layout);
    // Frames that differ from frame 0 are read only inside frame 0's ranges.
    int32_t Readable = Triangles < Job.ToolTriangles ? Triangles : Job.ToolTriangles;
    // Extra triangles lie outside frame 0's ranges: they are not read, but they still mark the
    // animation as mismatched.
    if (Frame > 0 && Triangles > Job.ToolTriangles) {
        Pass.Mismatch = true;
    }
    for (int32_t Face = 0; Face < Readable; ++Face) {
        for (int32_t Corner = 0; Corner < 3; ++Corner) {
            int32_t Tool = tool_get_corner_vertex(Job.Context, Data, Face, Corner);
            int32_t& Recorded = Pass.FrameZeroCorners[3 * Face + Corner];
            // Frame 0 fills the record that later frames are compared with, so frames must be
            // captured in ascending order.
            if (Frame == 0) {
                Recorded = Tool;
            } else if (Recorded != Tool) {
                Pass.Mismatch = true;
            }
            // Such a vertex number lies outside the builder's ring, so the corner is left with the
            // values copied from the builder.
            if (Tool < 0 || Tool >= Job.ToolVertices) {
                continue;
            }
            // Front emissions take the builder's corner i from tool corner i, back emissions
            // from tool corner 2 - i; both read the same tool corner here.
            int32_t Front = VertexCreatedBy(Job, Tool, Job.FirstCommit[Face]);
            if (Front >= 0) {
                WriteCorner(Job, Pass, Data, Face, Corner, Tool,
                            Vertices + int64_t(Front) * VertexSize, false);
            }
            int32_t Back = VertexCreatedBy(Job, Tool, Job.SecondCommit[Face]);
            if (Back >= 0) {
                WriteCorner(Job, Pass, Data, Face, Corner, Tool,
                            Vertices + int64_t(Back) * VertexSize, true);
            }
        }
    }
    return true;
}

vertex_data* NewSnapshot(mesh_job& Job) {
    // Starts as a copy of the builder's current vertices, so a vertex or member that the frame
    // does not overwrite keeps its reset-time value. It shares the job's layout instead of copying
    // it. Null when memory runs out; a mesh without vertices gives a snapshot with a null array.
    int32_t Count = GetBuilderVertexCount(Job.Builder);
    int64_t Bytes = int64_t(Count) * TypeObjectSize(Job.Layout);
    vertex_data* Snapshot = ArenaArray<vertex_data>(Job.Scene, 1);
    void* Vertices =
        Bytes > 0 ? ArenaCopy(Job.Scene->Arena, Bytes, GetBuilderVertices(Job.Builder)) : nullptr;
    if (!Snapshot || (Bytes > 0 && !Vertices)) {
        return nullptr;
    }
    Snapshot->Vertices = {Job.Layout, Count, Vertices};
    return Snapshot;
}

// Prepares the work memory. Losing the skinning matrices merely switches the relative mode off,
// while losing the corner record makes the result false and no frame is captured.
bool BeginSnapshots(mesh_job& Job, snapshot_pass& Pass) {
    Pass.Relative = Job.Skin && Setting(Job, SettingRelativeToBones);
    int32_t Width = CountVertexBones(Job.Layout);
    Pass.IndexOnly = Width == 1 && !HasMember(Job.Layout, "BoneWeights");
    // Asks for weights as floats and indices as 32-bit integers, whatever types the layout stores
    // them in, so that BlendedMatrix needs one reading path.
    Pass.Bones[0] = MakeVertexMember(Real32Member, "BoneWeights", Width);
    Pass.Bones[1] = MakeVertexMember(UInt32Member, "BoneIndices", Width);
    Pass.Bones[2] = kovalt_member_definition{};
    if (Pass.Relative) {
        Pass.Skinning = KOVALT_ALLOCATE_ARRAY(16 * int64_t(Job.SkinBones), float);
        if (!Pass.Skinning || Job.Record->BoneBindings.Count < Job.SkinBones ||
            !PrepareVertexConversion(Job.Layout, Pass.Bones, Pass.ReadBones)) {
            Pass.Relative = false; // without its work memory the option is off
        }
    }
    // The extra entry keeps the request above zero for a mesh without triangles, where a null
    // result would look like failed memory.
    Pass.FrameZeroCorners = KOVALT_ALLOCATE_ARRAY(3 * int64_t(Job.ToolTriangles) + 1, int32_t);
    return Pass.FrameZeroCorners != nullptr;
}

// Used on early exits too, so it must cope with a partly prepared pass; CaptureSnapshots zeroes
// the pass first for that reason.
void EndSnapshots(snapshot_pass& Pass) {
    if (Pass.Skinning) {
        KOVALT_DEALLOCATE(Pass.Skinning);
    }
    if (Pass.FrameZeroCorners) {
        KOVALT_DEALLOCATE(Pass.FrameZeroCorners);
    }
    FreeVertexConversion(Pass.ReadBones);
}

void CaptureSnapshots(mesh_job& Job) {
    snapshot_pass Pass{};
    Pass.Frames = Job.Record->MorphTargets.Count;
    if (Pass.Frames <= 0 || !BeginSnapshots(Job, Pass)) {
        EndSnapshots(Pass);
        return;
    }
    bool Curves = Setting(Job, SettingMorphCurves);
    // Every frame keeps a copy of the vertices (and the curves a float copy besides).
    const int64_t FrameBytes =
        int64_t(GetBuilderVertexCount(Job.Builder)) * TypeObjectSize(Job.Layout) * (Curves ? 2 : 1);
    // Checked before the first frame is captured. Going over the budget fails the whole assembly,
    // and the morph target entries stay null.
    if (!FitsSampleBudget("Mesh", Job.Name, Pass.Frames, FrameBytes)) {
        Job.Assembly->Failed = true;
        EndSnapshots(Pass);
        return;
    }
    if (Curves) {
        Job.MorphCapture =
            BeginVertexMorphCapture(Job.Layout, GetBuilderVertexCount(Job.Builder), Pass.Frames);
    }
    for (int32_t Frame = 0; Frame < Pass.Frames; ++Frame) {
        // The time must be set before the skinning matrices and the mesh are read, so that both
        // describe the same frame.
        tool_set_time_fraction(Job.Context, Frame, Pass.Frames);
        if (Pass.Relative) {
            SkinningMatrices(Job, Pass);
        }
        tool_mesh_data* Data = tool_open_mesh_data(Job.Context, Job.Mesh);
        if (!Data) {
            // This frame's morph target entry stays null, and the following frames are still
            // tried.
            continue;
        }
        int32_t Counts[3] = {tool_get_vertex_count(Job.Context, Data),
                             tool_get_face_count(Job.Context, Data),
                             tool_get_sub_material_count(Job.Context, Data)};
        if (Frame == 0) {
            std::memcpy(Pass.FrameZeroCounts, Counts, sizeof Counts);
        } else if (std::memcmp(Pass.FrameZeroCounts, Counts, sizeof Counts) != 0) {
            Pass.Mismatch = true;
        }
        vertex_data* Snapshot = NewSnapshot(Job);
        // With curves the snapshot is just a carrier for the frame's values, so it is not
        // registered among the exported vertex data.
        if (Snapshot && !Curves) {
            RegisterRecord(Job.Assembly->Root->VertexDatas, Snapshot);
        }
        if (Snapshot && Snapshot->Vertices.Objects) {
            PlaceObjectInSection(Job.Assembly->Writer, Snapshot->Vertices.Objects,
                                 Job.VertexSection);
        }
        bool Captured = Snapshot && CaptureFrame(Job, Pass, Frame, Data,
                                                 static_cast<uint8_t*>(Snapshot->Vertices.Objects));
        tool_close_mesh_data(Job.Context, Data);
        if (Captured) {
            CaptureVertexMorphFrame(Job.MorphCapture, Frame, Snapshot->Vertices.Objects);
        }
        if (Snapshot && !Captured) {
            break; // a mesh without triangles: the remaining entries stay null
        }
        Job.Record->MorphTargets.Items[Frame] = {nullptr, Curves ? nullptr : Snapshot};
    }
    // Puts the tool's time back for the code that runs after the animation has been stepped
    // through.
    tool_reset_time(Job.Context);
    EndSnapshots(Pass);
    if (Pass.Mismatch) {
        KOVALT_LOG_ERROR(
            LogCategoryConversion,
            "ERROR: Different frames of a morph-target animation have differently triangulated "
            "meshes. \nTo use morph-targets, you need to triangulate the mesh manually before "
            "\ndeforming the mesh. The export may have succeeded, but some keyframes may be "
            "incorrect.");
    }
}

// ---- Step 14: bone boxes and triangle lists ------------------------------------------------

struct box_reader {
    // Entries 0 to 3: the three members and the end marker. For a rigid layout the marker moves up
    // to entry 1.
    kovalt_member_definition Layout[4]; // Position, BoneWeights, BoneIndices
    vertex_conversion Conversion;
    int32_t Width;
    bool Rigid;
    bool IndexOnly;
};

// One vertex read through the box reader's layout: the position, then Width weights and
// Width indices packed behind it.
struct box_vertex {
    float Values[3 + 2 * MaximumVertexBones];
    const float* Position() const { return Values; }
    float* Weights() { return Values + 3; }
    uint32_t Index(int32_t Width, int32_t Slot) const {
        uint32_t Bone;
        // With a width of 4, the weights are values 3 to 6 and the indices values 7 to 10, so slot
        // 2 is read from value 9.
        std::memcpy(&Bone, Values + 3 + Width + Slot, sizeof Bone);
        return Bone;
    }
};

// The vertex is moved into the bone's own space by the inverse of its reset-time world matrix, so
// the box is aligned to the bone's axes and not to the world's.
void GrowBox(bone_binding& Binding, const bind_matrix& Bind, const float Position[3]) {
    float Local[3];
    TransformPoint(Bind.M, Position, Local);
    for (int Axis = 0; Axis < 3; ++Axis) {
        Binding.OBBMin[Axis] =
            Local[Axis] < Binding.OBBMin[Axis] ? Local[Axis] : Binding.OBBMin[Axis];
        Binding.OBBMax[Axis] =
            Local[Axis] > Binding.OBBMax[Axis] ? Local[Axis] : Binding.OBBMax[Axis];
    }
}

// Visits the distinct bones of every triangle: grows their boxes and calls Visit(t, b) the
// first time bone b is met within triangle t.
template <typename Visit>
void VisitTriangleBones(mesh_job& Job, box_reader& Reader, const vertex_data& Data,
                        const tri_topology& Topology, bool GrowBoxes, Visit&& OnBone) {
    // BindTriangles runs this twice with identical skip rules, first to count and then to fill.
    // The visiting order is the triangle order, then corner, then slot, and both passes must meet
    // the same bones or the lists sized by the first would not fit the second.
    bone_binding* Bindings = Job.Record->BoneBindings.Items;
    int32_t BindingCount = Job.Record->BoneBindings.Count;
    int32_t VertexSize = TypeObjectSize(Data.Vertices.Type);
    const uint8_t* Vertices = static_cast<const uint8_t*>(Data.Vertices.Objects);
    int32_t Triangles = Topology.Indices.Count / 3;
    box_vertex Vertex;
    for (int32_t Triangle = 0; Triangle < Triangles; ++Triangle) {
        int32_t Met[3 * 16];
        int32_t MetCount = 0;
        for (int32_t Corner = 0; Corner < 3; ++Corner) {
            int32_t Index = Topology.Indices.Items[3 * Triangle + Corner];
            RunVertexConversion(Reader.Conversion, Vertices + int64_t(Index) * VertexSize, &Vertex,
                                false);
            if (Reader.Rigid) {
                if (GrowBoxes) {
                    GrowBox(Bindings[0], Job.Binds[0], Vertex.Position());
                }
                continue;
            }
            if (Reader.IndexOnly) {
                Vertex.Weights()[0] = 1.0f;
            }
            for (int32_t Slot = 0; Slot < Reader.Width; ++Slot) {
                int32_t Bone = int32_t(Vertex.Index(Reader.Width, Slot));
                // Written as "not greater than zero" so that a weight that is not a number is
                // skipped along with zero and negative ones.
                if (!(Vertex.Weights()[Slot] > 0.0f) || Bone < 0 || Bone >= BindingCount) {
                    continue;
                }
                // The box grows for each influence of each corner, before the repeat check,
                // because a bone already met in this triangle must still enclose the other
                // corners.
                if (GrowBoxes) {
                    GrowBox(Bindings[Bone], Job.Binds[Bone], Vertex.Position());
                }
                bool Seen = false;
                for (int32_t Earlier = 0; Earlier < MetCount && !Seen; ++Earlier) {
                    Seen = Met[Earlier] == Bone;
                }
                if (!Seen) {
                    if (MetCount < int32_t(sizeof Met / sizeof Met[0])) {
                        Met[MetCount++] = Bone;
                    }
                    OnBone(Triangle, Bone);
                }
            }
        }
    }
}

// A width of 0 marks a rigid layout, for which the position alone is read; an index-only layout
// leaves its weight to be filled in by the visitor.
bool BeginBoxReader(box_reader& Reader, const kovalt_member_definition* Layout) {
    Reader.Width = CountVertexBones(Layout);
    Reader.Rigid = Reader.Width == 0;
    Reader.IndexOnly = Reader.Width > 0 && !HasMember(Layout, "BoneWeights");
    Reader.Layout[0] = MakeVertexMember(Real32Member, "Position", 3);
    Reader.Layout[1] = MakeVertexMember(Real32Member, "BoneWeights", Reader.Width);
    Reader.Layout[2] = MakeVertexMember(UInt32Member, "BoneIndices", Reader.Width);
    Reader.Layout[3] = kovalt_member_definition{};
    if (Reader.Rigid) {
        // An end marker in this place cuts the member list after the position, so no bone members
        // of width 0 are asked for.
        Reader.Layout[1] = kovalt_member_definition{};
    }
    return PrepareVertexConversion(Layout, Reader.Layout, Reader.Conversion);
}

// Grows the bone boxes and builds two optional tables: per bone, the triangles it touches, and per
// triangle, the bones it uses. It needs the 32-bit index list, so it must run before FinalTouches,
// which may replace that list with a 16-bit one.
void BindTriangles(mesh_job& Job, const vertex_data& Data, tri_topology& Topology) {
    int32_t Count = Job.Record->BoneBindings.Count;
    if (Count == 0 || !Job.Binds) {
        KOVALT_LOG_ERROR(LogCategoryConversion, "WARNING: Mesh has no bones");
        return;
    }
    box_reader Reader{};
    if (!BeginBoxReader(Reader, Data.Vertices.Type)) {
        return;
    }
    bool Lists = Setting(Job, SettingPerBoneTriangles);
    bool TopologyInfo = Setting(Job, SettingTopology);
    int32_t Triangles = Topology.Indices.Count / 3;
    // First pass: boxes and counts; second pass: the lists themselves.
    int32_t* PerBone = KOVALT_ALLOCATE_ARRAY(Count, int32_t);
    if (!PerBone) {
        FreeVertexConversion(Reader.Conversion);
        return;
    }
    std::memset(PerBone, 0, size_t(Count) * sizeof(int32_t));
    int64_t Total = 0;
    // A bone counts once per triangle, however many corners it influences, so PerBone holds exact
    // list lengths and Total their sum.
    VisitTriangleBones(Job, Reader, Data, Topology, true, [&](int32_t, int32_t Bone) {
        ++PerBone[Bone];
        ++Total;
    });
    // A rigid layout grows binding 0's box only: no bone is met, so the lists stay empty.
    bone_binding* Bindings = Job.Record->BoneBindings.Items;
    if (Lists) {
        for (int32_t Bone = 0; Bone < Count; ++Bone) {
            // The list starts with a count of 0 and memory for its final length; the second pass
            // raises the count as it adds triangles. A bone without triangles gets a null list.
            Bindings[Bone].TriangleIndices = {0, ArenaArray<int32_t>(Job.Scene, PerBone[Bone])};
        }
    }
    int32_t* Offsets = nullptr;
    int32_t* Bones = nullptr;
    if (TopologyInfo) {
        // One entry more than there are triangles, so that the bones of triangle t run from
        // Offsets[t] up to, but not including, Offsets[t + 1].
        Offsets = ArenaArray<int32_t>(Job.Scene, int64_t(Triangles) + 1);
        Bones = ArenaArray<int32_t>(Job.Scene, Total);
        Topology.BonesForTriangle = {Offsets ? Triangles + 1 : 0, Offsets};
        Topology.TriangleToBoneIndices = {0, Bones};
    }
    if (Total > 0 && (Lists || Offsets)) {
        int32_t Next = 0;
        VisitTriangleBones(Job, Reader, Data, Topology, false, [&](int32_t Triangle, int32_t Bone) {
            // Triangles arrive in ascending order, which leaves each bone's list sorted.
            kovalt_array<int32_t>& List = Bindings[Bone].TriangleIndices;
            if (Lists && List.Items) {
                List.Items[List.Count++] = Triangle;
            }
            if (Bones) {
                Bones[Next] = Bone;
            }
            ++Next;
            if (Offsets) {
                // Rewritten for each bone of the triangle, so it ends as the position after its
                // last one. If triangle 0 uses bones 2 and 5, triangle 1 none and triangle 2 bone
                // 2, the bones are {2, 5, 2} and the offsets, once the gap is filled below, {0, 2,
                // 2, 3}.
                Offsets[Triangle + 1] = Next;
            }
        });
        if (Offsets) {
            // Triangles that met no bone carry the running count forward.
            for (int32_t Triangle = 1; Triangle <= Triangles; ++Triangle) {
                if (Offsets[Triangle] < Offsets[Triangle - 1]) {
                    Offsets[Triangle] = Offsets[Triangle - 1];
                }
            }
        }
        if (Bones) {
            Topology.TriangleToBoneIndices.Count = Next;
        }
    }
    KOVALT_DEALLOCATE(PerBone);
    FreeVertexConversion(Reader.Conversion);
}

// ---- Steps 13, 15 and 16 -------------------------------------------------------------------

void TruncateIndices(mesh_job& Job, const vertex_data& Data, tri_topology& Topology) {
    // With 65536 vertices the highest index is 65535, the largest 16-bit value; one more vertex
    // would not fit.
    if (Data.Vertices.Count > 65536) {
        KOVALT_LOG_WARNING(LogCategoryConversion,
                           "Mesh %s keeps 32-bit vertex indices: its %d vertices do not fit in "
                           "16 bits",
                           Job.Name ? Job.Name : "", Data.Vertices.Count);
        return;
    }
    int32_t Count = Topology.Indices.Count;
    int16_t* Narrow = ArenaArray<int16_t>(Job.Scene, Count);
    // Without memory for the narrow list the mesh keeps its 32-bit indices, which remain valid.
    if (Count > 0 && !Narrow) {
        return;
    }
    ConvertIndexWidth(Count, 4, Topology.Indices.Items, 2, Narrow);
    Topology.Indices16 = {Count, Narrow};
    // Cleared so that the topology holds one index list and not two; FinalTouches uses the null
    // pointer to decide which array to place.
    Topology.Indices = {0, nullptr};
}

void FinalTouches(mesh_job& Job, vertex_data& Data, tri_topology& Topology) {
    // The winding is reversed while the indices are still in the 32-bit list, before truncation
    // can empty it.
    if (Setting(Job, SettingClockwise)) {
        ReverseTriangleWinding(Topology);
    }
    if (Setting(Job, SettingTruncateIndices)) {
        TruncateIndices(Job, Data, Topology);
    }
    if (!Setting(Job, SettingTopology)) {
        Topology.VertexToVertexMap = {0, nullptr};
        Topology.VertexToTriangleMap = {0, nullptr};
        Topology.SideToNeighborMap = {0, nullptr};
    }
    kovalt_file_data_tree* Writer = Job.Assembly->Writer;
    // Sections are assigned last, once it is settled which index array the topology keeps.
    if (Data.Vertices.Objects) {
        PlaceObjectInSection(Writer, Data.Vertices.Objects, Job.VertexSection);
    }
    if (Topology.Indices.Items) {
        PlaceObjectInSection(Writer, Topology.Indices.Items, Job.IndexSection);
    }
    if (Topology.Indices16.Items) {
        PlaceObjectInSection(Writer, Topology.Indices16.Items, Job.IndexSection);
    }
}

void FinishMesh(mesh_job& Job) {
    scene_parse_context* Scene = Job.Scene;
    // The sizes come from the builder before it is finished, and the finished data is written into
    // this arena memory, so it outlives the builder that ConvertTriangleMesh frees.
    int64_t DataSize = GetBuilderVertexDataSize(Job.Builder);
    int64_t TopologySize = GetBuilderTopologySize(Job.Builder);
    void* DataMemory = ArenaAllocate(Scene->Arena, DataSize);
    void* TopologyMemory = ArenaAllocate(Scene->Arena, TopologySize);
    vertex_data* Data = nullptr;
    tri_topology* Topology = nullptr;
    FinishMeshBuilder(Job.Builder, DataMemory, TopologyMemory, &Data, &Topology);
    // When finishing fails, the record keeps its name and bindings but has no primary vertex data
    // or topology.
    if (!Data || !Topology) {
        return;
    }
    AddVertexMorphCurveSets(Job.MorphCapture, Job.Settings, tool_get_duration(Job.Context),
                            Scene->Arena, *Data);
    Job.Record->PrimaryVertexData = Data;
    RegisterRecord(Job.Assembly->Root->VertexDatas, Data);
    Job.Record->PrimaryTopology = Topology;
    RegisterRecord(Job.Assembly->Root->TriTopologies, Topology);
    BindTriangles(Job, *Data, *Topology);
    FinalTouches(Job, *Data, *Topology);
}

void CleanEmptyBoxes(mesh& Record) {
    for (int32_t Index = 0; Index < Record.BoneBindings.Count; ++Index) {
        bone_binding& Binding = Record.BoneBindings.Items[Index];
        for (int Axis = 0; Axis < 3; ++Axis) {
            // A box that took in no vertex is still inverted at the largest float values; it
            // becomes a zero-sized box at the origin. This also covers meshes whose triangles were
            // not converted at all.
            if (Binding.OBBMin[Axis] > Binding.OBBMax[Axis]) {
                Binding.OBBMin[Axis] = Binding.OBBMax[Axis] = 0.0f;
            }
        }
    }
}

// ---- Steps 5 to 15 for a triangle mesh -----------------------------------------------------

void ConvertTriangleMesh(mesh_job& Job) {
    int32_t BonesPerVertex = Job.Skin && Setting(Job, SettingAllowWeighting)
                                 ? GetSettingInteger(Job.Settings, SettingBonesPerVertex)
                                 : 0;
    if (BonesPerVertex > MaximumVertexBones) {
        BonesPerVertex = MaximumVertexBones;
    }
    Job.Deformable = BonesPerVertex > 0 && Job.SkinBones > 1;
    // The builder's vertices are those of the reset pose, the same pose the bind matrices were
    // taken in; the bone boxes combine the two.
    tool_reset_time(Job.Context);
    Job.Data = tool_open_mesh_data(Job.Context, Job.Mesh);
    if (!Job.Data) {
        KOVALT_LOG_WARNING(LogCategoryConversion, "Unable to parse mesh %s", Job.Name);
        return;
    }
    Job.ToolVertices = tool_get_vertex_count(Job.Context, Job.Data);
    Job.ToolTriangles = tool_get_face_count(Job.Context, Job.Data);
    int32_t Materials = tool_get_sub_material_count(Job.Context, Job.Data);
    ChooseSections(Job);
    Job.ColourChannels = KeptChannelCount(
        Setting(Job, SettingAllowColors), GetSettingInteger(Job.Settings, SettingColorsPerVertex),
        Setting(Job, SettingDummyColors), tool_get_colour_channel_count(Job.Context, Job.Data));
    Job.CoordinateChannels = KeptChannelCount(
        Setting(Job, SettingAllowCoordinates),
        GetSettingInteger(Job.Settings, SettingCoordsPerVertex), Setting(Job, SettingDummyCoords),
        tool_get_texture_channel_count(Job.Context, Job.Data));
    if (Job.ColourChannels + Job.CoordinateChannels > MaximumBuilderChannels) {
        Job.CoordinateChannels = MaximumBuilderChannels - Job.ColourChannels;
    }
    const char** Names = nullptr;
    if (BuildLayout(Job, BonesPerVertex)) {
        int32_t NameCount = GetVertexComponentCount(Job.Layout);
        // The tool names no component, so every entry stays null.
        Names = ArenaArray<const char*>(Job.Scene, NameCount);
        // One entry more than there are triangles, so a mesh without triangles still gets a
        // non-null array and passes the check below.
        Job.FirstCommit = ArenaArray<int32_t>(Job.Scene, int64_t(Job.ToolTriangles) + 1);
        Job.SecondCommit = ArenaArray<int32_t>(Job.Scene, int64_t(Job.ToolTriangles) + 1);
        if ((Names || NameCount == 0) && Job.FirstCommit && Job.SecondCommit) {
            Job.Builder = CreateMeshBuilder(Job.ToolVertices, Job.ToolTriangles, Materials,
                                            Job.SkinBones, Job.Layout);
        }
    }
    if (!Job.Builder) {
        KOVALT_LOG_WARNING(LogCategoryConversion, "Unable to convert mesh %s", Job.Name);
        // The single exit after the data was opened that does not reach the end of the function,
        // so it closes the data itself. No builder or capture exists at this point.
        tool_close_mesh_data(Job.Context, Job.Data);
        return;
    }
    AddVertices(Job);
    SetBuilderComponentNames(Job.Builder, GetVertexComponentCount(Job.Layout), Names);
    AddTriangles(Job);
    if (Setting(Job, SettingTangents) || Setting(Job, SettingBinormals) ||
        Setting(Job, SettingCrossVectors)) {
        float Degrees = GetSettingReal(Job.Settings, SettingTangentMergeTolerance);
        // The tolerance turns from degrees into radians and then into a cosine: 60 degrees gives
        // 0.5, and a larger angle gives a smaller cosine.
        SetBuilderTangentMergeCosine(Job.Builder, std::cos(Degrees * 0.017453292f));
        BuildBuilderTangentFrames(Job.Builder);
    }
    // Must come after the tangent frames and before FinishMesh: the snapshots copy the builder's
    // vertices, tangents included, and the captured frames are turned into curves while the mesh
    // is being finished.
    CaptureSnapshots(Job);
    FinishMesh(Job);
    FreeVertexMorphCapture(Job.MorphCapture);
    Job.MorphCapture = nullptr;
    FreeMeshBuilder(Job.Builder);
    Job.Builder = nullptr;
    tool_close_mesh_data(Job.Context, Job.Data);
    Job.Data = nullptr;
}

// ---- Annotation sets ------------------------------------------------------------------------

uint64_t HashBytes(const uint8_t* Bytes, int32_t Size) {
    // The 64-bit FNV-1a hash: each byte is mixed in by exclusive or before the multiplication, and
    // unsigned overflow wraps as intended. It picks a starting slot; equality is still decided by
    // comparing bytes.
    uint64_t Hash = 14695981039346656037ull;
    for (int32_t Index = 0; Index < Size; ++Index) {
        Hash = (Hash ^ Bytes[Index]) * 1099511628211ull;
    }
    return Hash;
}

// Distinct values by their bytes: an open-addressed table of value numbers.
struct value_table {
    int32_t* Slots;
    uint64_t Mask;
};

bool BeginValueTable(value_table& Table, int32_t Count) {
    // The size is a power of two, so the mask can replace a remainder, and at least twice the
    // element count: 100 elements give 256 slots. At most half the slots are thus used, and a
    // probe is certain to reach an empty one.
    uint64_t Size = 16;
    while (Size < 2 * uint64_t(Count > 0 ? Count : 1)) {
        Size *= 2;
    }
    Table.Mask = Size - 1;
    Table.Slots = KOVALT_ALLOCATE_ARRAY(int64_t(Size), int32_t);
    if (Table.Slots) {
        // Filling with 0xFF bytes makes every slot -1, which InternValue reads as empty.
        std::memset(Table.Slots, 0xFF, size_t(Size) * sizeof(int32_t));
    }
    return Table.Slots != nullptr;
}

// The number of a stored value equal to Value, or the next number after storing it.
int32_t InternValue(value_table& Table, uint8_t* Values, int32_t& Stored, int32_t Size,
                    const uint8_t* Value) {
    // Probes forward from the hashed slot, wrapping at the end of the table. Values are equal when
    // their bytes are, so equal-looking values with different bits, such as 0.0 and -0.0, stay
    // separate.
    for (uint64_t Slot = HashBytes(Value, Size) & Table.Mask;; Slot = (Slot + 1) & Table.Mask) {
        int32_t Number = Table.Slots[Slot];
        if (Number < 0) {
            std::memcpy(Values + int64_t(Stored) * Size, Value, size_t(Size));
            Table.Slots[Slot] = Stored;
            return Stored++;
        }
        if (std::memcmp(Values + int64_t(Number) * Size, Value, size_t(Size)) == 0) {
            return Number;
        }
    }
}

} // namespace

bool StoreAnnotations(kovalt_memory_arena* Arena, const annotation_source& Source, int32_t Count,
                      int32_t Capacity, bool Indexed, bool Sparse, bool TriangleSet,
                      annotation_storage& Storage) {
    // Packs one value per element in one of three forms. Not indexed: a value for each element.
    // Indexed and dense: distinct values plus an index per element, so A, B, A, none gives values
    // {A, B} and indices {0, 1, 0, -1}. Indexed and sparse: a value and its element number for
    // each element that has one, repeats kept, so none, A, A gives {A, A} and {1, 2}.
    Storage = {};
    Storage.Values.Type = Source.Layout;
    Storage.MapFlag = Indexed ? (Sparse ? 0 : 1) : (TriangleSet && !Sparse ? 1 : 0);
    int32_t Size = NativeTypeObjectSize(Source.Layout);
    // A capacity below the element count is raised to it, since each element may add a value. The
    // extra 8 bytes keep the request above zero when there is nothing to store.
    Capacity = Capacity > Count ? Capacity : Count;
    uint8_t* Values = static_cast<uint8_t*>(ArenaAllocate(Arena, int64_t(Capacity) * Size + 8));
    int32_t* Indices =
        Indexed ? KOVALT_ARENA_PUSH_ARRAY(Arena, Count > 0 ? Count : 1, int32_t) : nullptr;
    uint8_t* Value = static_cast<uint8_t*>(KOVALT_ALLOCATE(Size > 0 ? Size : 1));
    value_table Table{};
    // The hash table comes last in the chain, so it is allocated just for the dense indexed form
    // and after the other memory was obtained.
    bool Ready = Values && (!Indexed || Indices) && Value &&
                 (!Indexed || Sparse || BeginValueTable(Table, Count));
    int32_t Stored = 0;
    int32_t IndexCount = 0;
    for (int32_t Element = 0; Ready && Element < Count; ++Element) {
        // Resetting clears what the previous element left in the scratch value. Leftover bytes
        // would otherwise enter the hash and the comparison and keep equal values apart.
        ResetObject(Source.Layout, Value);
        bool Has = Source.Read(Source.User, Element, Value);
        if (!Indexed) {
            std::memcpy(Values + int64_t(Stored++) * Size, Value, size_t(Size));
        } else if (!Sparse) {
            Indices[IndexCount++] = Has ? InternValue(Table, Values, Stored, Size, Value) : -1;
        } else if (Has) {
            std::memcpy(Values + int64_t(Stored++) * Size, Value, size_t(Size));
            Indices[IndexCount++] = Element;
        }
    }
    if (Table.Slots) {
        KOVALT_DEALLOCATE(Table.Slots);
    }
    if (Value) {
        KOVALT_DEALLOCATE(Value);
    }
    // On failure the storage is emptied, layout included, so a caller does not see a half-filled
    // result.
    if (!Ready) {
        Storage = {};
        return false;
    }
    Storage.Values.Count = Stored;
    Storage.Values.Objects = Stored > 0 ? Values : nullptr;
    Storage.Indices = {IndexCount, IndexCount > 0 ? Indices : nullptr};
    return true;
}

int32_t MorphTargetLimitFor(int64_t MeshCount) {
    // Keeps (limit + 1) x meshes within 262144. Three meshes get the full 65536, since 3 x 65537
    // is below the bound; four exceed it and get 65535; ten get 26213. The limit does not fall
    // below 1, however many meshes there are.
    int64_t Limit = 65536;
    if (MeshCount > 0 && MeshCount * 65537 > 262144) {
        Limit = 262144 / MeshCount - 1;
    }
    return Limit < 1 ? 1 : int32_t(Limit);
}

int32_t KeptChannelCount(bool Allowed, int32_t Requested, bool Insert, int32_t Available) {
    if (!Allowed) {
        return 0;
    }
    // With 5 channels available, a request for 2 gives 2. With 1 available, a request for 4 gives
    // 4 when dummy channels may be inserted and 1 otherwise.
    if (Requested < Available || (Requested > Available && Insert)) {
        return Requested;
    }
    return Available;
}

void ConvertMeshNode(file_assembly& Assembly, tool_mesh* Mesh) {
    scene_parse_context* Scene = Assembly.Scene;
    mesh* Record = ArenaArray<mesh>(Scene, 1);
    if (!Record) {
        return;
    }
    // Registered before the data check, so a mesh whose data is not exported still appears in the
    // file.
    RegisterRecord(Assembly.Root->Meshes, Record);
    mesh_job Job{};
    Job.Assembly = &Assembly;
    Job.Scene = Scene;
    Job.Context = Scene->ToolContext;
    Job.Mesh = Mesh;
    Job.Settings = Mesh->Settings;
    Job.Record = Record;
    Job.Name = tool_get_mesh_name(Job.Context, Mesh, Scene->Strings);
    Record->Name = Job.Name;
    // Links the tool's mesh to its record, as materials are linked to theirs.
    Mesh->Converter = Record;
    if (!IsDataExported(Job.Settings)) {
        return; // kept by name only
    }
    int32_t Targets = MorphTargetCount(Job);
    if (Targets > 0) {
        morph_target* Items = ArenaArray<morph_target>(Scene, Targets);
        // Allocated before the conversion because CaptureSnapshots takes its frame count from this
        // array. If memory runs out the count is 0 and the mesh is exported without morph targets.
        Record->MorphTargets = {Items ? Targets : 0, Items};
    }
    BindMaterials(Job);
    tool_reset_time(Job.Context);
    Job.Skin = tool_open_skin(Job.Context, Mesh);
    Job.SkinBones = Job.Skin ? tool_get_skin_bone_count(Job.Context, Job.Skin) : 0;
    BindBones(Job);
    int32_t Kind = tool_get_mesh_type(Job.Context, Mesh);
    // A patch mesh keeps its name, material and bone bindings but gets no vertex data, and no
    // warning; other kinds are treated the same but are logged.
    if (Kind == TriangleMeshType) {
        ConvertTriangleMesh(Job);
    } else if (Kind != PatchMeshType) {
        KOVALT_LOG_WARNING(LogCategoryConversion, "Unrecognized mesh type encountered");
    }
    CleanEmptyBoxes(*Record);
    if (IncludesArtToolData(Job.Settings)) {
        tool_get_mesh_extended_data(Job.Context, Mesh, Scene->Arena, Scene->Strings,
                                    &Record->ExtendedData);
    }
    if (Job.Skin) {
        tool_close_skin(Job.Context, Job.Skin);
    }
    if (Job.Binds) {
        KOVALT_DEALLOCATE(Job.Binds);
    }
}

} // namespace kovalt
