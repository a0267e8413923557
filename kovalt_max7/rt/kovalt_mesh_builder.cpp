/*
 * Turns tool vertices, and triangles with per-corner normals and channels, into one vertex array
 * and an indexed topology grouped by material. The caller fills in one vertex or triangle at a
 * time and commits it, which stores it and clears the input state. Corners that share a tool
 * vertex but differ in attributes get vertices of their own, linked in a ring through that tool
 * vertex. Vertices must be committed before triangles, because a split copies the tool vertex's
 * bytes. An optional tangent step follows, and finishing writes the result into the caller's
 * memory.
 */
#include "kovalt_max7/rt/kovalt_mesh_builder.h"

#include <cstring>
#include <new>

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/kovalt_tangent_frames.h"
#include "kovalt_max7/rt/kovalt_vertex_data.h"

namespace kovalt {

namespace {

constexpr float DefaultTolerance = 0.001f;
constexpr int32_t CornerFrameFloats = 12; // Normal, Tangent, Binormal, TangentBinormalCross
constexpr const char* CornerFrameNames[] = {"Normal", "Tangent", "Binormal",
                                            "TangentBinormalCross"};

} // namespace

// All state of one build. Layout and ComponentNames are borrowed and must outlive their last use
// by the builder; the arrays are owned and released by FreeMeshBuilder.
struct mesh_builder {
    float FrameTolerance[4]; // normal, tangent, binormal, cross vector
    float ChannelTolerance[MaximumBuilderChannels];
    float TangentMergeCosine;

    const kovalt_member_definition* Layout;
    int32_t VertexSize;
    int32_t ChannelCount;
    int32_t BonesPerVertex;
    const kovalt_member_definition* BoneWeights; // the layout's member, or null
    int32_t BoneWeightsOffset;

    // Vertices below this count are the caller's; WeldCorner and the tangent step append behind
    // them, so a higher index marks a split.
    int32_t ToolVertexCount;
    int32_t MaterialCount;
    int32_t BoneCount;
    int32_t CommittedVertices;

    // Built vertices, their rings and creators; grown together.
    int32_t VertexCount;
    int32_t VertexCapacity;
    uint8_t* Vertices;
    // Next vertex made from the same tool vertex, the last one leading back to it; -1 while no
    // corner has used the tool vertex.
    int32_t* Ring;
    // Index of the triangle whose corner filled the vertex, -1 while none has.
    int32_t* Creator;

    // The vertex being built and its strongest influences.
    float Position[3];
    float* Accumulator;                          // BoneCount reals
    kovalt_member_definition InfluenceLayout[3]; // BoneWeights and BoneIndices of width K
    uint8_t* Influences;                         // K reals, then K indices

    // The triangle being built: three corners in the corner layout.
    kovalt_member_definition* CornerLayout;
    int32_t CornerFloats;
    float* Corners; // 3 corners, then one scratch corner
    uint8_t* ScratchVertex;
    int32_t CornerVertex[3];
    int32_t Material;

    // Committed triangles with their per-material lists.
    int32_t TriangleCount;
    int32_t TriangleCapacity;
    int32_t* TriangleCorners; // 3 per triangle
    int32_t* TriangleLink;    // previous triangle of the same material
    // Last committed triangle of each material, -1 for none; TriangleLink leads from there to the
    // earlier ones.
    int32_t* MaterialHead;
    int32_t NonEmptyMaterials;

    const char* const* ComponentNames;
    int32_t ComponentCount;

    vertex_conversion CornerToVertex;
    vertex_conversion VertexToCorner;
    vertex_conversion PositionToVertex;
    vertex_conversion InfluenceToVertex;
    vertex_conversion TangentToVertex;
};

namespace {

// A count of zero still allocates one element, so a null result means failure and not an empty
// array.
template <typename T> bool AllocateArray(T*& Array, int64_t Count) {
    Array = static_cast<T*>(KOVALT_ALLOCATE((Count > 0 ? Count : 1) * int64_t(sizeof(T))));
    return Array != nullptr;
}

// Nulls the pointer after freeing, so a second Release of the same array does nothing.
template <typename T> void Release(T*& Array) {
    if (Array) {
        KOVALT_DEALLOCATE(Array);
        Array = nullptr;
    }
}

// A copy of Array with room for NewCount elements; the old one is freed. False (Array kept)
// when out of memory.
template <typename T> bool GrowArray(T*& Array, int64_t OldCount, int64_t NewCount) {
    T* Grown = nullptr;
    if (!AllocateArray(Grown, NewCount)) {
        return false;
    }
    if (Array && OldCount > 0) {
        std::memcpy(Grown, Array, size_t(OldCount) * sizeof(T));
    }
    Release(Array);
    Array = Grown;
    return true;
}

uint8_t* VertexAt(const mesh_builder* Builder, int32_t Vertex) {
    return Builder->Vertices + int64_t(Vertex) * Builder->VertexSize;
}

// Makes room for Needed vertices in the three parallel arrays, growing by half plus 16: a capacity
// of 100 becomes 166. VertexCapacity is raised only after all three have grown; if one fails,
// those already moved are merely larger than recorded and stay valid.
bool GrowVertices(mesh_builder* Builder, int32_t Needed) {
    if (Needed <= Builder->VertexCapacity) {
        return true;
    }
    int64_t Capacity = int64_t(Builder->VertexCapacity) + Builder->VertexCapacity / 2 + 16;
    if (Capacity < Needed) {
        Capacity = Needed;
    }
    if (Capacity > INT32_MAX) {
        Capacity = INT32_MAX;
    }
    int64_t Old = Builder->VertexCapacity;
    int64_t Size = Builder->VertexSize > 0 ? Builder->VertexSize : 1;
    if (!GrowArray(Builder->Vertices, Old * Size, Capacity * Size) ||
        !GrowArray(Builder->Ring, Old, Capacity) || !GrowArray(Builder->Creator, Old, Capacity)) {
        return false;
    }
    Builder->VertexCapacity = int32_t(Capacity);
    return true;
}

bool GrowTriangles(mesh_builder* Builder) {
    int64_t Old = Builder->TriangleCapacity;
    int64_t Capacity = Old + Old / 2 + 16;
    // Keeps side codes, 4 * Triangle + Side, within int32_t: the largest triangle index,
    // 536870910, gives at most 2147483642.
    if (Capacity > INT32_MAX / 4) {
        return false;
    }
    if (!GrowArray(Builder->TriangleCorners, 3 * Old, 3 * Capacity) ||
        !GrowArray(Builder->TriangleLink, Old, Capacity)) {
        return false;
    }
    Builder->TriangleCapacity = int32_t(Capacity);
    return true;
}

// Describes a corner as floats only: the four frame vectors first, then four floats for each
// member that is not a standard component, in layout order. The corner setters and CornersMatch
// index by this order.
bool BuildCornerLayout(mesh_builder* Builder) {
    int32_t Members = 4 + Builder->ChannelCount;
    if (!AllocateArray(Builder->CornerLayout, Members + 1)) {
        return false;
    }
    kovalt_member_definition* Corner = Builder->CornerLayout;
    for (const char* Name : CornerFrameNames) {
        *Corner++ = MakeVertexMember(Real32Member, Name, 3);
    }
    for (const kovalt_member_definition* Member = Builder->Layout; Member->Type != EndMember;
         ++Member) {
        if (!IsStandardVertexComponent(Member->Name)) {
            *Corner++ = MakeVertexMember(Real32Member, Member->Name, 4);
        }
    }
    *Corner = kovalt_member_definition{};
    Builder->CornerFloats = CornerFrameFloats + 4 * Builder->ChannelCount;
    return true;
}

// The offset is the sum of the member sizes before the match, so the loop header must add a
// member's size before it steps on. Without a match BoneWeights stays null and CommitBuilderVertex
// skips the exact norm.
void FindBoneWeights(mesh_builder* Builder) {
    int32_t Offset = 0;
    for (const kovalt_member_definition* Member = Builder->Layout; Member->Type != EndMember;
         Offset += MemberSize(*Member), ++Member) {
        if (StringsEqual(Member->Name, "BoneWeights")) {
            Builder->BoneWeights = Member;
            Builder->BoneWeightsOffset = Offset;
            return;
        }
    }
}

bool PrepareConversions(mesh_builder* Builder) {
    const kovalt_member_definition* Layout = Builder->Layout;
    return PrepareVertexConversion(Builder->CornerLayout, Layout, Builder->CornerToVertex) &&
           PrepareVertexConversion(Layout, Builder->CornerLayout, Builder->VertexToCorner) &&
           PrepareVertexConversion(PositionVertexLayout, Layout, Builder->PositionToVertex) &&
           PrepareVertexConversion(Builder->InfluenceLayout, Layout, Builder->InfluenceToVertex) &&
           PrepareVertexConversion(TangentVertexLayout, Layout, Builder->TangentToVertex);
}

// The chain stops at the first failure and leaves the rest to FreeMeshBuilder. Its order matters:
// BuildCornerLayout sets CornerFloats, which sizes Corners, and PrepareConversions needs the
// finished corner layout.
bool AllocateBuilder(mesh_builder* Builder, int32_t TriangleCount) {
    int32_t V = Builder->ToolVertexCount;
    int32_t K = Builder->BonesPerVertex;
    // Room for the tool vertices and a share of splits; welding and tangent splits grow it.
    int64_t Capacity = int64_t(V) + TriangleCount / 2 + 16;
    // 100 tool vertices and 200 triangles start with room for 216 vertices and 400 triangles.
    Builder->VertexCapacity = int32_t(Capacity > INT32_MAX ? INT32_MAX : Capacity);
    Builder->TriangleCapacity = TriangleCount > INT32_MAX / 8 ? INT32_MAX / 4 : 2 * TriangleCount;
    int64_t Size = Builder->VertexSize > 0 ? Builder->VertexSize : 1;
    return AllocateArray(Builder->Vertices, Builder->VertexCapacity * Size) &&
           AllocateArray(Builder->Ring, Builder->VertexCapacity) &&
           AllocateArray(Builder->Creator, Builder->VertexCapacity) &&
           AllocateArray(Builder->Accumulator, Builder->BoneCount) &&
           AllocateArray(Builder->Influences, 8 * int64_t(K)) && BuildCornerLayout(Builder) &&
           AllocateArray(Builder->Corners, 4 * int64_t(Builder->CornerFloats)) &&
           AllocateArray(Builder->ScratchVertex, Size) &&
           AllocateArray(Builder->TriangleCorners, 3 * int64_t(Builder->TriangleCapacity)) &&
           AllocateArray(Builder->TriangleLink, Builder->TriangleCapacity) &&
           AllocateArray(Builder->MaterialHead, Builder->MaterialCount) &&
           PrepareConversions(Builder);
}

// Clears the three input corners; the scratch corner is filled before each comparison and needs no
// reset. Whatever the caller leaves unset for the next triangle is therefore zero, tool vertex 0
// or material 0.
void ResetCorners(mesh_builder* Builder) {
    std::memset(Builder->Corners, 0, sizeof(float) * 3 * size_t(Builder->CornerFloats));
    Builder->CornerVertex[0] = Builder->CornerVertex[1] = Builder->CornerVertex[2] = 0;
    Builder->Material = 0;
}

float* CornerAt(mesh_builder* Builder, int32_t Corner) {
    return Builder->Corners + int64_t(Corner) * Builder->CornerFloats;
}

// Compares the length of the whole difference, squared on both sides to avoid a root. With a
// tolerance of 0.001, three differences of 0.0006 sum to 0.00000108 and fail against 0.000001,
// though each alone would pass. A NaN fails too and so leads to a split.
bool WithinTolerance(const float* A, const float* B, int32_t Count, float Tolerance) {
    float Distance = 0.0f;
    for (int32_t Index = 0; Index < Count; ++Index) {
        float Difference = A[Index] - B[Index];
        Distance += Difference * Difference;
    }
    return Distance <= Tolerance * Tolerance;
}

bool CornersMatch(const mesh_builder* Builder, const float* A, const float* B) {
    for (int32_t Frame = 0; Frame < 4; ++Frame) {
        if (!WithinTolerance(A + 3 * Frame, B + 3 * Frame, 3, Builder->FrameTolerance[Frame])) {
            return false;
        }
    }
    for (int32_t Channel = 0; Channel < Builder->ChannelCount; ++Channel) {
        // The channels follow the 12 frame floats, so channel 1 starts at float 16.
        int32_t First = CornerFrameFloats + 4 * Channel;
        if (!WithinTolerance(A + First, B + First, 4, Builder->ChannelTolerance[Channel])) {
            return false;
        }
    }
    return true;
}

// The built vertex for one corner of triangle Triangle; -1 when no vertex can be made.
int32_t WeldCorner(mesh_builder* Builder, int32_t Corner, int32_t Triangle) {
    float* Values = CornerAt(Builder, Corner);
    // What the layout will store, so that the comparison sees exactly that.
    RunVertexConversion(Builder->CornerToVertex, Values, Builder->ScratchVertex, false);
    RunVertexConversion(Builder->VertexToCorner, Builder->ScratchVertex, Values, false);
    int32_t Tool = Builder->CornerVertex[Corner];
    int32_t Vertex = Tool;
    // A tool vertex whose link is still -1 is taken over by its first corner. Otherwise the
    // vertices in its ring are tried in turn, and a new one is made only when none matches.
    if (Builder->Ring[Tool] >= 0) {
        float* Existing = CornerAt(Builder, 3);
        int32_t Last = Tool;
        int32_t Member = Tool;
        do {
            RunVertexConversion(Builder->VertexToCorner, VertexAt(Builder, Member), Existing,
                                false);
            if (CornersMatch(Builder, Values, Existing)) {
                return Member;
            }
            // Ends up as the ring member that leads back to Tool, which is where a new vertex is
            // linked in.
            Last = Member;
            Member = Builder->Ring[Member];
        } while (Member != Tool && Member >= 0);
        // May move the vertex arrays, so addresses are taken afresh below.
        if (!GrowVertices(Builder, Builder->VertexCount + 1)) {
            return -1;
        }
        Vertex = Builder->VertexCount++;
        // Brings over the position and influences, which a corner does not carry; the corner's own
        // values are written over the copy afterwards.
        std::memcpy(VertexAt(Builder, Vertex), VertexAt(Builder, Tool),
                    size_t(Builder->VertexSize));
        // Closes the ring again: tool vertex 2, alone until now, and new vertex 10 become 2 to 10
        // and 10 to 2. A further vertex 11 goes between 10 and 2.
        Builder->Ring[Last] = Vertex;
        Builder->Ring[Vertex] = Tool;
    } else {
        Builder->Ring[Tool] = Tool;
    }
    RunVertexConversion(Builder->CornerToVertex, Values, VertexAt(Builder, Vertex), true);
    Builder->Creator[Vertex] = Triangle;
    return Vertex;
}

// Writes the strongest influences of the vertex being built, normalised, into Influences.
void SelectInfluences(mesh_builder* Builder) {
    int32_t K = Builder->BonesPerVertex;
    // One buffer in the shape of InfluenceLayout: K floats from byte 0, then K indices from byte 4
    // * K.
    float* Weights = reinterpret_cast<float*>(Builder->Influences);
    uint32_t* Bones = reinterpret_cast<uint32_t*>(Builder->Influences + 4 * K);
    for (int32_t Slot = 0; Slot < K; ++Slot) {
        Weights[Slot] = 0.0f;
        Bones[Slot] = 0;
    }
    // Inserts each bone into a list kept in descending order. With K = 2 and weights 0.2, 0.5 and
    // 0.3, the slots go from 0.2, 0 to 0.5, 0.2 and end as 0.5, 0.3 for bones 1 and 2.
    for (int32_t Bone = 0; Bone < Builder->BoneCount; ++Bone) {
        float Weight = Builder->Accumulator[Bone];
        for (int32_t Slot = 0; Slot < K; ++Slot) {
            // Strictly less, so of two equal weights the lower bone index stays ahead, and zero or
            // negative weights never enter a slot.
            if (Weights[Slot] < Weight) {
                for (int32_t Move = K - 1; Move > Slot; --Move) {
                    Weights[Move] = Weights[Move - 1];
                    Bones[Move] = Bones[Move - 1];
                }
                Weights[Slot] = Weight;
                Bones[Slot] = uint32_t(Bone);
                break;
            }
        }
    }
    float Sum = 0.0f;
    for (int32_t Slot = 0; Slot < K; ++Slot) {
        Sum += Weights[Slot];
    }
    // Makes up for the influences that were dropped: 0.5 and 0.3 sum to 0.8 and become 0.625 and
    // 0.375.
    if (Sum > 0.0f) {
        float Scale = 1.0f / Sum;
        for (int32_t Slot = 0; Slot < K; ++Slot) {
            Weights[Slot] *= Scale;
        }
    } else if (K > 0) {
        // A vertex without positive weights follows bone 0 alone, so its weights still sum to one.
        Weights[0] = 1.0f;
        Bones[0] = 0;
    }
}

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
int64_t Align8(int64_t Size) {
    return (Size + 7) & ~int64_t(7);
}

// Must agree with what CopyName writes: a null name takes one byte, the terminator of an empty
// string.
int64_t NameBytes(const char* Name) {
    return Name ? StringLength(Name) + 1 : 1;
}

struct vertex_data_pieces {
    int64_t Layout, LayoutNames, Vertices, Names, NameText, Total;
};

// Serves both the size query and the writing, so the two use the same offsets. The result depends
// on the current vertices and component names; memory sized before either changes may be too
// small.
vertex_data_pieces VertexDataPieces(const mesh_builder* Builder) {
    vertex_data_pieces Pieces{};
    int64_t Offset = Align8(sizeof(vertex_data));
    Pieces.Layout = Offset;
    Offset += Align8(int64_t(TypeMemberCount(Builder->Layout) + 1) *
                     int64_t(sizeof(kovalt_member_definition)));
    Pieces.LayoutNames = Offset;
    for (const kovalt_member_definition* Member = Builder->Layout; Member->Type != EndMember;
         ++Member) {
        Offset += NameBytes(Member->Name);
    }
    Offset = Align8(Offset);
    Pieces.Vertices = Offset;
    Offset += Align8(int64_t(Builder->VertexCount) * Builder->VertexSize);
    Pieces.Names = Offset;
    Offset += Align8(int64_t(Builder->ComponentCount) * int64_t(sizeof(strings)));
    Pieces.NameText = Offset;
    for (int32_t Index = 0; Index < Builder->ComponentCount; ++Index) {
        Offset += NameBytes(Builder->ComponentNames ? Builder->ComponentNames[Index] : nullptr);
    }
    Pieces.Total = Align8(Offset);
    return Pieces;
}

struct topology_pieces {
    int64_t Groups, Indices, VertexToVertex, VertexToTriangle, Sides, Total;
};

// The 12 bytes per triangle are three int32_t, once for corners and once for sides. Padding keeps
// the next piece aligned: three triangles take 36 bytes and occupy 40.
topology_pieces TopologyPieces(const mesh_builder* Builder) {
    topology_pieces Pieces{};
    int64_t Offset = Align8(sizeof(tri_topology));
    Pieces.Groups = Offset;
    Offset += Align8(int64_t(Builder->NonEmptyMaterials) * int64_t(sizeof(tri_material_group)));
    Pieces.Indices = Offset;
    Offset += Align8(12 * int64_t(Builder->TriangleCount));
    Pieces.VertexToVertex = Offset;
    Offset += Align8(4 * int64_t(Builder->VertexCount));
    Pieces.VertexToTriangle = Offset;
    Offset += Align8(4 * int64_t(Builder->VertexCount));
    Pieces.Sides = Offset;
    Offset += Align8(12 * int64_t(Builder->TriangleCount));
    Pieces.Total = Offset;
    return Pieces;
}

// Leaves Cursor behind the terminator, so names lie back to back: after a two-letter name the next
// starts 3 bytes on. NameBytes has counted the room.
char* CopyName(char*& Cursor, const char* Name) {
    char* Copy = Cursor;
    int64_t Length = Name ? StringLength(Name) : 0;
    if (Length > 0) {
        std::memcpy(Cursor, Name, size_t(Length));
    }
    Cursor[Length] = 0;
    Cursor += Length + 1;
    return Copy;
}

// Memory must hold GetBuilderVertexDataSize bytes and be aligned for vertex_data. The pointers set
// here lead into that same block, so it can be released as a whole but not copied to another
// address as plain bytes.
vertex_data* WriteVertexData(const mesh_builder* Builder, void* Memory) {
    vertex_data_pieces Pieces = VertexDataPieces(Builder);
    uint8_t* Block = static_cast<uint8_t*>(Memory);
    vertex_data* Data = new (Block) vertex_data{};
    auto* Layout = reinterpret_cast<kovalt_member_definition*>(Block + Pieces.Layout);
    char* Text = reinterpret_cast<char*>(Block + Pieces.LayoutNames);
    int32_t Members = TypeMemberCount(Builder->Layout);
    for (int32_t Index = 0; Index <= Members; ++Index) {
        Layout[Index] = Builder->Layout[Index];
        Layout[Index].Mark = nullptr;
        if (Index < Members) {
            Layout[Index].Name = CopyName(Text, Builder->Layout[Index].Name);
        }
    }
    std::memcpy(Block + Pieces.Vertices, Builder->Vertices,
                size_t(Builder->VertexCount) * size_t(Builder->VertexSize));
    Data->Vertices.Type = Layout;
    Data->Vertices.Count = Builder->VertexCount;
    Data->Vertices.Objects = Block + Pieces.Vertices;
    auto* Names = reinterpret_cast<strings*>(Block + Pieces.Names);
    char* NameText = reinterpret_cast<char*>(Block + Pieces.NameText);
    for (int32_t Index = 0; Index < Builder->ComponentCount; ++Index) {
        Names[Index].String =
            CopyName(NameText, Builder->ComponentNames ? Builder->ComponentNames[Index] : nullptr);
    }
    Data->VertexComponentNames.Count = Builder->ComponentCount;
    Data->VertexComponentNames.Items = Builder->ComponentCount > 0 ? Names : nullptr;
    return Data;
}

// One triangle side, filed under its edge with the smaller tool vertex first. Code is 4 * triangle
// + side, and Next is the slot of the following side on the same edge, or -1. A Low of -1 marks a
// free slot, as vertex indices start at 0.
struct edge_entry {
    int32_t Low;
    int32_t High;
    int32_t Code;
    int32_t Next;
};

struct edge_table {
    edge_entry* Entries;
    int64_t Size;
};

// Widened to 64 bits so the sum cannot wrap. Two triangles give a table of 36 slots, where edge 3,
// 7 starts at (3 + 17 * 7) % 36 = 14.
int64_t EdgeHome(const edge_table& Table, int32_t Low, int32_t High) {
    return int64_t((uint64_t(uint32_t(Low)) + 17 * uint64_t(uint32_t(High))) %
                   uint64_t(Table.Size));
}

// Probes from the edge's home to the first free slot, noting the first entry of the same edge on
// the way. That entry heads the chain, and the new side is appended at its tail. Nothing is ever
// removed, so a free slot reliably ends a search.
void InsertSide(edge_table& Table, int32_t Low, int32_t High, int32_t Code) {
    int64_t Home = EdgeHome(Table, Low, High);
    int64_t Head = -1;
    for (int64_t Probe = 0; Probe < Table.Size; ++Probe) {
        int64_t Slot = (Home + Probe) % Table.Size;
        edge_entry& Entry = Table.Entries[Slot];
        if (Entry.Low == -1) {
            Entry = {Low, High, Code, -1};
            if (Head >= 0) {
                int64_t Last = Head;
                while (Table.Entries[Last].Next >= 0) {
                    Last = Table.Entries[Last].Next;
                }
                Table.Entries[Last].Next = int32_t(Slot);
            }
            return;
        }
        if (Head < 0 && Entry.Low == Low && Entry.High == High) {
            Head = Slot;
        }
    }
}

// Gives the side after Code in its edge's chain, the last leading back to the first. Sides 0, 5
// and 9 on one edge give 5, 9 and 0; two sides give each other, and a side alone on its edge gives
// itself.
int32_t FindNeighbour(const edge_table& Table, int32_t Low, int32_t High, int32_t Code) {
    int64_t Home = EdgeHome(Table, Low, High);
    for (int64_t Probe = 0; Probe < Table.Size; ++Probe) {
        int64_t Head = (Home + Probe) % Table.Size;
        const edge_entry& Entry = Table.Entries[Head];
        if (Entry.Low == -1) {
            return -1;
        }
        if (Entry.Low != Low || Entry.High != High) {
            continue;
        }
        for (int64_t Own = Head; Own >= 0; Own = Table.Entries[Own].Next) {
            if (Table.Entries[Own].Code == Code) {
                int32_t Next = Table.Entries[Own].Next;
                return Table.Entries[Next >= 0 ? Next : Head].Code;
            }
        }
        return -1;
    }
    return -1;
}

// The tool vertex of every built vertex, from the rings.
void MapSourceVertices(const mesh_builder* Builder, int32_t* Source) {
    for (int32_t Vertex = 0; Vertex < Builder->VertexCount; ++Vertex) {
        Source[Vertex] = Vertex < Builder->ToolVertexCount ? Vertex : -1;
    }
    for (int32_t Tool = 0; Tool < Builder->ToolVertexCount; ++Tool) {
        for (int32_t Member = Builder->Ring[Tool]; Member >= 0 && Member != Tool;
             Member = Builder->Ring[Member]) {
            Source[Member] = Tool;
        }
    }
}

// Compares edges by tool vertex, so triangles stay neighbours across a split in normals or
// channels. Indices holds the corners in written, material-grouped order, and the codes in Sides
// count triangles in that order too.
void WriteAdjacency(const mesh_builder* Builder, const int32_t* Indices, int32_t* Sides) {
    int32_t Triangles = Builder->TriangleCount;
    int32_t* Source = nullptr;
    // 18 slots per triangle for 3 sides: at most a sixth of the table fills, which keeps probes
    // short.
    edge_table Table{nullptr, 18 * int64_t(Triangles > 0 ? Triangles : 1)};
    if (!AllocateArray(Source, Builder->VertexCount) || !AllocateArray(Table.Entries, Table.Size)) {
        // Without work memory every side stands alone.
        for (int32_t Side = 0; Side < 3 * Triangles; ++Side) {
            // The side's own code, as for an edge without neighbour: side 5 overall is side 2 of
            // triangle 1, code 6.
            Sides[Side] = 4 * (Side / 3) + Side % 3;
        }
        Release(Source);
        Release(Table.Entries);
        return;
    }
    MapSourceVertices(Builder, Source);
    // Bytes of 0xFF make each int32_t -1, so every slot starts free and without a next side.
    std::memset(Table.Entries, 0xFF, size_t(Table.Size) * sizeof(edge_entry));
    auto Key = [&](int32_t Triangle, int32_t Side, int32_t& Low, int32_t& High) {
        int32_t A = Source[Indices[3 * Triangle + Side]];
        int32_t B = Source[Indices[3 * Triangle + (Side + 1) % 3]];
        Low = A < B ? A : B;
        High = A < B ? B : A;
    };
    // All sides go in before the first lookup; otherwise a side would miss those of later
    // triangles.
    for (int32_t Triangle = 0; Triangle < Triangles; ++Triangle) {
        for (int32_t Side = 0; Side < 3; ++Side) {
            int32_t Low, High;
            Key(Triangle, Side, Low, High);
            InsertSide(Table, Low, High, 4 * Triangle + Side);
        }
    }
    for (int32_t Triangle = 0; Triangle < Triangles; ++Triangle) {
        for (int32_t Side = 0; Side < 3; ++Side) {
            int32_t Low, High;
            Key(Triangle, Side, Low, High);
            Sides[3 * Triangle + Side] = FindNeighbour(Table, Low, High, 4 * Triangle + Side);
        }
    }
    Release(Source);
    Release(Table.Entries);
}

// Writes the triangles material by material in ascending order and leaves out empty materials.
// Each list starts at its latest triangle, so triangles 0, 2 and 5 of one material come out as 5,
// 2, 0.
tri_topology* WriteTopology(const mesh_builder* Builder, void* Memory) {
    topology_pieces Pieces = TopologyPieces(Builder);
    uint8_t* Block = static_cast<uint8_t*>(Memory);
    tri_topology* Topology = new (Block) tri_topology{};
    auto* Groups = reinterpret_cast<tri_material_group*>(Block + Pieces.Groups);
    auto* Indices = reinterpret_cast<int32_t*>(Block + Pieces.Indices);
    int32_t Written = 0;
    int32_t GroupCount = 0;
    for (int32_t Material = 0; Material < Builder->MaterialCount; ++Material) {
        int32_t Head = Builder->MaterialHead[Material];
        if (Head < 0) {
            continue;
        }
        tri_material_group& Group = Groups[GroupCount++];
        Group.MaterialIndex = Material;
        Group.TriFirst = Written;
        // Each triangle is in exactly one material's list, so Written ends at TriangleCount, for
        // which the index and side arrays were sized.
        for (int32_t Triangle = Head; Triangle >= 0; Triangle = Builder->TriangleLink[Triangle]) {
            std::memcpy(Indices + 3 * int64_t(Written), Builder->TriangleCorners + 3 * Triangle,
                        3 * sizeof(int32_t));
            ++Written;
        }
        Group.TriCount = Written - Group.TriFirst;
    }
    Topology->Groups = {GroupCount, GroupCount > 0 ? Groups : nullptr};
    Topology->Indices = {3 * Written, Written > 0 ? Indices : nullptr};
    auto* VertexToVertex = reinterpret_cast<int32_t*>(Block + Pieces.VertexToVertex);
    auto* VertexToTriangle = reinterpret_cast<int32_t*>(Block + Pieces.VertexToTriangle);
    int32_t Vertices = Builder->VertexCount;
    std::memcpy(VertexToVertex, Builder->Ring, size_t(Vertices) * sizeof(int32_t));
    std::memcpy(VertexToTriangle, Builder->Creator, size_t(Vertices) * sizeof(int32_t));
    Topology->VertexToVertexMap = {Vertices, Vertices > 0 ? VertexToVertex : nullptr};
    Topology->VertexToTriangleMap = {Vertices, Vertices > 0 ? VertexToTriangle : nullptr};
    auto* Sides = reinterpret_cast<int32_t*>(Block + Pieces.Sides);
    WriteAdjacency(Builder, Indices, Sides);
    Topology->SideToNeighborMap = {3 * Written, Written > 0 ? Sides : nullptr};
    return Topology;
}

// Makes room for one more vertex on behalf of BuildTangentFrames. The store holds copies of the
// builder's array pointers, so both must be updated together.
bool GrowForTangents(void* Owner, tangent_vertex_store& Store) {
    auto* Builder = static_cast<mesh_builder*>(Owner);
    Builder->VertexCount = Store.Count;
    tangent_frame* Frames = Store.Frames;
    // Frames are copied by the store's own capacity, which can lag behind the builder's after an
    // earlier partial failure.
    bool Grown = GrowVertices(Builder, Store.Count + 1) &&
                 GrowArray(Frames, Store.Capacity, Builder->VertexCapacity);
    // The vertex arrays may have moved even when the frames could not follow.
    Store.Vertices = Builder->Vertices;
    Store.Ring = Builder->Ring;
    Store.Creator = Builder->Creator;
    Store.Frames = Frames;
    if (Grown) {
        Store.Capacity = Builder->VertexCapacity;
    }
    return Grown;
}

} // namespace

// Layout is kept by pointer and must outlive the builder. Counts of zero are accepted; negative
// ones give null.
mesh_builder* CreateMeshBuilder(int32_t VertexCount, int32_t TriangleCount, int32_t MaterialCount,
                                int32_t BoneCount, const kovalt_member_definition* Layout) {
    if (VertexCount < 0 || TriangleCount < 0 || MaterialCount < 0 || BoneCount < 0 || !Layout) {
        return nullptr;
    }
    mesh_builder* Builder = KOVALT_ALLOCATE_TYPE(mesh_builder);
    if (!Builder) {
        return nullptr;
    }
    // Needed because FreeMeshBuilder may run on a builder whose allocations stopped halfway, and
    // Release skips null pointers.
    std::memset(static_cast<void*>(Builder), 0, sizeof(mesh_builder));
    for (float& Tolerance : Builder->FrameTolerance) {
        Tolerance = DefaultTolerance;
    }
    for (float& Tolerance : Builder->ChannelTolerance) {
        Tolerance = DefaultTolerance;
    }
    Builder->TangentMergeCosine = 0.25f;
    Builder->Layout = Layout;
    Builder->VertexSize = TypeObjectSize(Layout);
    Builder->ChannelCount = CountVertexChannels(Layout);
    if (Builder->ChannelCount > MaximumBuilderChannels) {
        Builder->ChannelCount = MaximumBuilderChannels;
    }
    Builder->BonesPerVertex = CountVertexBones(Layout);
    if (Builder->BonesPerVertex > MaximumVertexBones) {
        Builder->BonesPerVertex = MaximumVertexBones;
    }
    FindBoneWeights(Builder);
    Builder->ToolVertexCount = VertexCount;
    Builder->VertexCount = VertexCount;
    // Faces of a mesh without material still form one group.
    Builder->MaterialCount = MaterialCount > 0 ? MaterialCount : 1;
    Builder->BoneCount = BoneCount;
    Builder->ComponentCount = GetVertexComponentCount(Layout); // names null until set
    // Must be in place before AllocateBuilder, which prepares the influence conversion from it.
    Builder->InfluenceLayout[0] =
        MakeVertexMember(Real32Member, "BoneWeights", Builder->BonesPerVertex);
    Builder->InfluenceLayout[1] =
        MakeVertexMember(UInt32Member, "BoneIndices", Builder->BonesPerVertex);
    Builder->InfluenceLayout[2] = kovalt_member_definition{};
    if (!AllocateBuilder(Builder, TriangleCount)) {
        FreeMeshBuilder(Builder);
        return nullptr;
    }
    std::memset(Builder->Vertices, 0, size_t(VertexCount) * size_t(Builder->VertexSize));
    for (int32_t Vertex = 0; Vertex < VertexCount; ++Vertex) {
        ResetObject(Layout, VertexAt(Builder, Vertex));
        Builder->Ring[Vertex] = -1;
        Builder->Creator[Vertex] = -1;
    }
    for (int32_t Bone = 0; Bone < BoneCount; ++Bone) {
        Builder->Accumulator[Bone] = 0.0f;
    }
    for (int32_t Material = 0; Material < Builder->MaterialCount; ++Material) {
        Builder->MaterialHead[Material] = -1;
    }
    ResetCorners(Builder);
    return Builder;
}

// Also cleans up after a failed CreateMeshBuilder. Blocks written by FinishMeshBuilder do not
// point into the builder's arrays and stay valid.
void FreeMeshBuilder(mesh_builder* Builder) {
    if (!Builder) {
        return;
    }
    Release(Builder->Vertices);
    Release(Builder->Ring);
    Release(Builder->Creator);
    Release(Builder->Accumulator);
    Release(Builder->Influences);
    Release(Builder->CornerLayout);
    Release(Builder->Corners);
    Release(Builder->ScratchVertex);
    Release(Builder->TriangleCorners);
    Release(Builder->TriangleLink);
    Release(Builder->MaterialHead);
    FreeVertexConversion(Builder->CornerToVertex);
    FreeVertexConversion(Builder->VertexToCorner);
    FreeVertexConversion(Builder->PositionToVertex);
    FreeVertexConversion(Builder->InfluenceToVertex);
    FreeVertexConversion(Builder->TangentToVertex);
    KOVALT_DEALLOCATE(Builder);
}

void SetBuilderPosition(mesh_builder* Builder, float X, float Y, float Z) {
    Builder->Position[0] = X;
    Builder->Position[1] = Y;
    Builder->Position[2] = Z;
}

// Repeated weights for a bone add up: 0.2 and 0.3 count as 0.5 when the strongest are chosen. A
// bone out of range is ignored.
void AddBuilderBoneWeight(mesh_builder* Builder, int32_t Bone, float Weight) {
    if (Bone >= 0 && Bone < Builder->BoneCount) {
        Builder->Accumulator[Bone] += Weight;
    }
}

// Commits beyond ToolVertexCount store nothing but still clear the position and weights.
void CommitBuilderVertex(mesh_builder* Builder) {
    int32_t Vertex = Builder->CommittedVertices;
    if (Vertex < Builder->ToolVertexCount) {
        uint8_t* Bytes = VertexAt(Builder, Vertex);
        ResetObject(Builder->Layout, Bytes);
        RunVertexConversion(Builder->PositionToVertex, Builder->Position, Bytes, true);
        if (Builder->BonesPerVertex > 0) {
            SelectInfluences(Builder);
            RunVertexConversion(Builder->InfluenceToVertex, Builder->Influences, Bytes, true);
        }
        if (Builder->BoneWeights) {
            // Works on the weights as stored, so it has to follow the influence conversion.
            EnsureExactOneNorm(*Builder->BoneWeights, Bytes + Builder->BoneWeightsOffset);
        }
        Builder->CommittedVertices = Vertex + 1;
    }
    Builder->Position[0] = Builder->Position[1] = Builder->Position[2] = 0.0f;
    for (int32_t Bone = 0; Bone < Builder->BoneCount; ++Bone) {
        Builder->Accumulator[Bone] = 0.0f;
    }
}

// Keeps the pointer, so the array and its strings must live until FinishMeshBuilder has copied
// them. A wrong Count is logged and leaves the earlier names in place.
void SetBuilderComponentNames(mesh_builder* Builder, int32_t Count, const char* const* Names) {
    if (Count != GetVertexComponentCount(Builder->Layout)) {
        KOVALT_LOG_ERROR(
            LogCategoryMesh,
            "ChannelCount == GetVertexComponentCount(Builder.VertexType) was not true");
        return;
    }
    Builder->ComponentCount = Count;
    Builder->ComponentNames = Names;
}

// ToolVertex is stored as given; CommitBuilderTriangle checks its range.
void SetBuilderCornerVertex(mesh_builder* Builder, int32_t Corner, int32_t ToolVertex) {
    if (Corner >= 0 && Corner < 3) {
        Builder->CornerVertex[Corner] = ToolVertex;
    }
}

void SetBuilderCornerNormal(mesh_builder* Builder, int32_t Corner, float X, float Y, float Z) {
    if (Corner >= 0 && Corner < 3) {
        float* Values = CornerAt(Builder, Corner);
        Values[0] = X;
        Values[1] = Y;
        Values[2] = Z;
    }
}

// Channels count the layout's non-standard members from 0; channel 1 fills floats 16 to 19 of the
// corner.
void SetBuilderCornerChannel(mesh_builder* Builder, int32_t Corner, int32_t Channel,
                             const float Values[4]) {
    if (Corner >= 0 && Corner < 3 && Channel >= 0 && Channel < Builder->ChannelCount) {
        std::memcpy(CornerAt(Builder, Corner) + CornerFrameFloats + 4 * Channel, Values,
                    4 * sizeof(float));
    }
}

// Holds for the current triangle only, since the commit sets it back to 0; an index out of range
// also counts as 0 there.
void SetBuilderTriangleMaterial(mesh_builder* Builder, int32_t Material) {
    Builder->Material = Material;
}

// Welds the three corners, then stores the triangle and puts it at the head of its material's
// list. It is dropped when there are no tool vertices or memory runs out, and the corner input is
// reset in either case.
void CommitBuilderTriangle(mesh_builder* Builder) {
    int32_t Triangle = Builder->TriangleCount;
    bool Valid = Builder->ToolVertexCount > 0 &&
                 (Triangle < Builder->TriangleCapacity || GrowTriangles(Builder));
    for (int32_t Corner = 0; Valid && Corner < 3; ++Corner) {
        int32_t& Tool = Builder->CornerVertex[Corner];
        if (Tool < 0 || Tool >= Builder->ToolVertexCount) {
            Tool = 0; // a corner outside the mesh falls back to its first vertex
        }
    }
    int32_t Built[3] = {-1, -1, -1};
    for (int32_t Corner = 0; Valid && Corner < 3; ++Corner) {
        Built[Corner] = WeldCorner(Builder, Corner, Triangle);
        Valid = Built[Corner] >= 0;
    }
    if (Valid) {
        std::memcpy(Builder->TriangleCorners + 3 * int64_t(Triangle), Built, sizeof Built);
        int32_t Material = Builder->Material;
        if (Material < 0 || Material >= Builder->MaterialCount) {
            Material = 0;
        }
        // The first triangle of a material adds a group, for which TopologyPieces must make room.
        if (Builder->MaterialHead[Material] < 0) {
            ++Builder->NonEmptyMaterials;
        }
        Builder->TriangleLink[Triangle] = Builder->MaterialHead[Material];
        Builder->MaterialHead[Material] = Triangle;
        Builder->TriangleCount = Triangle + 1;
    }
    ResetCorners(Builder);
}

void SetBuilderTangentMergeCosine(mesh_builder* Builder, float Cosine) {
    Builder->TangentMergeCosine = Cosine;
}

// Belongs after the last triangle: corners come in with zero tangents, so later ones would no
// longer match vertices that already carry frames.
bool BuildBuilderTangentFrames(mesh_builder* Builder) {
    const tangent_vertex Zero{};
    for (int32_t Vertex = 0; Vertex < Builder->VertexCount; ++Vertex) {
        RunVertexConversion(Builder->TangentToVertex, &Zero, VertexAt(Builder, Vertex), true);
    }
    tangent_frame* TriangleFrames = nullptr;
    tangent_vertex_store Store{};
    // A failure here returns false with the tangent members already zeroed.
    if (!AllocateArray(TriangleFrames, Builder->TriangleCount) ||
        !AllocateArray(Store.Frames, Builder->VertexCapacity)) {
        Release(TriangleFrames);
        Release(Store.Frames);
        return false;
    }
    Store.Layout = Builder->Layout;
    Store.Count = Builder->VertexCount;
    Store.Capacity = Builder->VertexCapacity;
    Store.Vertices = Builder->Vertices;
    Store.Ring = Builder->Ring;
    Store.Creator = Builder->Creator;
    Store.Grow = GrowForTangents;
    Store.Owner = Builder;
    // Only the count comes back here; arrays that moved were already taken over in
    // GrowForTangents.
    Builder->VertexCount = BuildTangentFrames(Builder->TriangleCount, Builder->TriangleCorners,
                                              TriangleFrames, Store, Builder->TangentMergeCosine);
    for (int32_t Vertex = 0; Vertex < Builder->VertexCount; ++Vertex) {
        const tangent_frame& Frame = Store.Frames[Vertex];
        tangent_vertex Values;
        std::memcpy(Values.Tangent, Frame.First, sizeof Values.Tangent);
        std::memcpy(Values.Binormal, Frame.Second, sizeof Values.Binormal);
        std::memcpy(Values.TangentBinormalCross, Frame.Third, sizeof Values.TangentBinormalCross);
        RunVertexConversion(Builder->TangentToVertex, &Values, VertexAt(Builder, Vertex), true);
    }
    Release(TriangleFrames);
    // May no longer be the array allocated above, as growing replaces it.
    Release(Store.Frames);
    return true;
}

int32_t GetBuilderVertexCount(const mesh_builder* Builder) {
    return Builder ? Builder->VertexCount : 0;
}

int32_t GetBuilderTriangleCount(const mesh_builder* Builder) {
    return Builder ? Builder->TriangleCount : 0;
}

// Follows the ring until the index falls below ToolVertexCount. With 10 tool vertices and the ring
// 2, 10, 11, vertex 10 leads to 11 and then to 2. An index past the built vertices gives -1.
int32_t GetBuilderSourceVertex(const mesh_builder* Builder, int32_t Vertex) {
    // Bounded walk: a ring always reaches its tool vertex within VertexCount steps.
    for (int32_t Step = 0; Vertex >= Builder->ToolVertexCount && Step <= Builder->VertexCount;
         ++Step) {
        if (Vertex < 0 || Vertex >= Builder->VertexCount) {
            return -1;
        }
        Vertex = Builder->Ring[Vertex];
    }
    return Vertex;
}

// The address holds until the vertices next grow, in a triangle commit or the tangent step; the
// same goes for the ring and creator arrays.
const void* GetBuilderVertices(const mesh_builder* Builder) {
    return Builder->Vertices;
}

const int32_t* GetBuilderVertexRing(const mesh_builder* Builder) {
    return Builder->Ring;
}

const int32_t* GetBuilderVertexCreators(const mesh_builder* Builder) {
    return Builder->Creator;
}

// Ask once vertices and component names are final, as both count towards the size.
int64_t GetBuilderVertexDataSize(const mesh_builder* Builder) {
    return Builder ? VertexDataPieces(Builder).Total : 0;
}

int64_t GetBuilderTopologySize(const mesh_builder* Builder) {
    return Builder ? TopologyPieces(Builder).Total : 0;
}

// Writes into memory that stays the caller's, and does not free the builder. Each block needs the
// size its query gives for the builder's present state. Without vertex memory nothing is written,
// not even the topology; null topology memory gives vertex data alone.
void FinishMeshBuilder(mesh_builder* Builder, void* VertexDataMemory, void* TopologyMemory,
                       vertex_data** VertexData, tri_topology** Topology) {
    *VertexData = nullptr;
    *Topology = nullptr;
    if (!Builder || !VertexDataMemory) {
        return;
    }
    *VertexData = WriteVertexData(Builder, VertexDataMemory);
    if (TopologyMemory) {
        *Topology = WriteTopology(Builder, TopologyMemory);
    }
}

} // namespace kovalt
