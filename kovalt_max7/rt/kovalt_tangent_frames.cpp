/*
 * Builds a tangent frame per vertex from the positions, normals and first texture coordinates of a
 * triangle mesh. Each triangle gets a frame, which is added to its corners; a corner whose vertex
 * already gathers frames of opposite handedness is moved to a copy of that vertex. Copies are
 * linked in a ring through Store.Ring, so that Merge can later sum matching frames across the
 * split. Last, each frame is made perpendicular to its vertex's own normal. The steps share the
 * store, and its Reader must be set before vertices are read.
 */
#include "kovalt_max7/rt/kovalt_tangent_frames.h"

#include <cmath>
#include <cstring>

#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_vertex_data.h"

namespace kovalt {

namespace {

// Serves two tests: vectors no longer than this become zero, and positions closer than this count
// as the same.
constexpr float TinyLength = 0.00001f;

struct tangent_input_vertex {
    float Position[3];
    float Normal[3];
    float TextureCoordinates0[2];
};

constexpr kovalt_member_definition TangentInputLayout[] = {
    MakeVertexMember(Real32Member, "Position", 3),
    MakeVertexMember(Real32Member, "Normal", 3),
    MakeVertexMember(Real32Member, "TextureCoordinates0", 2),
    {},
};
// Vertices are converted straight into the struct, so its layout and this table must agree; the
// check covers the total size, not the order of the members.
static_assert(TypeObjectSize(TangentInputLayout) == sizeof(tangent_input_vertex));

float Dot(const float A[3], const float B[3]) {
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
}

void Cross(const float A[3], const float B[3], float Result[3]) {
    // All three components are computed before any is written, so Result may be A or B.
    float X = A[1] * B[2] - A[2] * B[1];
    float Y = A[2] * B[0] - A[0] * B[2];
    float Z = A[0] * B[1] - A[1] * B[0];
    Result[0] = X;
    Result[1] = Y;
    Result[2] = Z;
}

void Normalise(float V[3]) {
    float Length = std::sqrt(Dot(V, V));
    for (int Axis = 0; Axis < 3; ++Axis) {
        // A vector without usable length becomes zero instead of being divided by almost nothing.
        // Handedness then gives 0 for the frame, which fits either side.
        V[Axis] = Length > TinyLength ? V[Axis] / Length : 0.0f;
    }
}

void NormaliseFrame(tangent_frame& Frame) {
    Normalise(Frame.First);
    Normalise(Frame.Second);
    Normalise(Frame.Third);
}

void AddFrame(tangent_frame& To, const tangent_frame& From) {
    for (int Axis = 0; Axis < 3; ++Axis) {
        To.First[Axis] += From.First[Axis];
        To.Second[Axis] += From.Second[Axis];
        To.Third[Axis] += From.Third[Axis];
    }
}

// Gives the sign of (First x Second) . Third. A frame with a zero vector, such as that of a new
// vertex or of a triangle without texture area, gives 0.
int Handedness(const tangent_frame& Frame) {
    float Side[3];
    Cross(Frame.First, Frame.Second, Side);
    float Volume = Dot(Side, Frame.Third);
    return Volume > 0.0f ? 1 : (Volume < 0.0f ? -1 : 0);
}

bool Compatible(const tangent_frame& Vertex, int TriangleHandedness) {
    // The vertex's sum so far is tested, so the order of the triangles affects where splits occur.
    int VertexHandedness = Handedness(Vertex);
    return VertexHandedness == 0 || TriangleHandedness == 0 ||
           VertexHandedness == TriangleHandedness;
}

tangent_input_vertex ReadVertex(const tangent_vertex_store& Store, int32_t Vertex) {
    tangent_input_vertex Input;
    // Converts from the caller's layout with Store.Reader, which is set only while
    // BuildTangentFrames runs. The offset is computed in 64 bits, as a large vertex array can
    // exceed 32.
    RunVertexConversion(*Store.Reader,
                        Store.Vertices + int64_t(Vertex) * TypeObjectSize(Store.Layout), &Input,
                        false);
    return Input;
}

void TriangleFrame(const tangent_vertex_store& Store, const int32_t Corner[3],
                   tangent_frame& Frame) {
    tangent_input_vertex P0 = ReadVertex(Store, Corner[0]);
    tangent_input_vertex P1 = ReadVertex(Store, Corner[1]);
    tangent_input_vertex P2 = ReadVertex(Store, Corner[2]);
    float E1[3], E2[3];
    for (int Axis = 0; Axis < 3; ++Axis) {
        E1[Axis] = P1.Position[Axis] - P0.Position[Axis];
        E2[Axis] = P2.Position[Axis] - P0.Position[Axis];
    }
    float Du1 = P1.TextureCoordinates0[0] - P0.TextureCoordinates0[0];
    float Dv1 = P1.TextureCoordinates0[1] - P0.TextureCoordinates0[1];
    float Du2 = P2.TextureCoordinates0[0] - P0.TextureCoordinates0[0];
    float Dv2 = P2.TextureCoordinates0[1] - P0.TextureCoordinates0[1];
    // D is twice the signed area of the triangle in texture space, negative when the mapping is
    // mirrored. Testing 1 / D as well rejects values so small that the division would overflow.
    float D = Du1 * Dv2 - Du2 * Dv1;
    // A mapping without area gives no texture directions: the triangle then adds nothing to
    // the first two vectors of its vertices, whatever their accumulated frames.
    bool Mapped = D != 0.0f && std::isfinite(1.0f / D);
    for (int Axis = 0; Axis < 3; ++Axis) {
        // Solves the two edges for the texture directions; First points towards falling U, Second
        // towards rising V. Edges (1,0,0) and (0,1,0) with coordinate steps (1,0) and (0,1) give D
        // = 1, First (-1,0,0), Second (0,1,0) and Third (0,0,1), which is handedness -1.
        Frame.First[Axis] = Mapped ? (Dv1 * E2[Axis] - Dv2 * E1[Axis]) / D : 0.0f;
        Frame.Second[Axis] = Mapped ? (Du1 * E2[Axis] - Du2 * E1[Axis]) / D : 0.0f;
    }
    Cross(E1, E2, Frame.Third);
    // Unit length gives every triangle the same weight in a vertex's sum, whatever its size.
    NormaliseFrame(Frame);
}

int32_t FirstTriangleUsing(int32_t TriangleCount, const int32_t* Corners, int32_t Vertex) {
    for (int32_t Index = 0; Index < 3 * TriangleCount; ++Index) {
        if (Corners[Index] == Vertex) {
            // Corners holds three entries per triangle, so entry 7 belongs to triangle 2.
            return Index / 3;
        }
    }
    return -1;
}

// Tells real copies from other members of the ring; a corner may move to another vertex only if no
// vertex data changes by it.
bool SameBytes(const tangent_vertex_store& Store, int32_t A, int32_t B) {
    int32_t Size = TypeObjectSize(Store.Layout);
    return std::memcmp(Store.Vertices + int64_t(A) * Size, Store.Vertices + int64_t(B) * Size,
                       size_t(Size)) == 0;
}

// A copy of Vertex linked into its ring right after it; -1 when no room can be made.
int32_t SplitVertex(tangent_vertex_store& Store, int32_t Vertex) {
    if (Store.Count >= Store.Capacity && (!Store.Grow || !Store.Grow(Store.Owner, Store))) {
        return -1;
    }
    // Room is tested again, so a Grow that reports success without raising Capacity cannot cause a
    // write past the arrays.
    if (Store.Count >= Store.Capacity) {
        return -1;
    }
    int32_t Size = TypeObjectSize(Store.Layout);
    int32_t Added = Store.Count++;
    std::memcpy(Store.Vertices + int64_t(Added) * Size, Store.Vertices + int64_t(Vertex) * Size,
                size_t(Size));
    // A negative link marks a vertex that is alone. Splitting vertex 3 into 8 gives 3 > 8 > 3;
    // splitting it again into 9 gives 3 > 9 > 8 > 3.
    Store.Ring[Added] = Store.Ring[Vertex] < 0 ? Vertex : Store.Ring[Vertex];
    Store.Ring[Vertex] = Added;
    // An empty frame has handedness 0, so the copy accepts the triangle it was made for.
    std::memset(&Store.Frames[Added], 0, sizeof(tangent_frame));
    return Added;
}

void Accumulate(int32_t TriangleCount, int32_t* Corners, const tangent_frame* TriangleFrames,
                tangent_vertex_store& Store) {
    for (int32_t Triangle = 0; Triangle < TriangleCount; ++Triangle) {
        const tangent_frame& Frame = TriangleFrames[Triangle];
        int TriangleHandedness = Handedness(Frame);
        for (int32_t Corner = 0; Corner < 3; ++Corner) {
            // A reference into Corners, so assigning to Vertex below moves this corner of the
            // triangle to another vertex.
            int32_t& Vertex = Corners[3 * Triangle + Corner];
            if (Compatible(Store.Frames[Vertex], TriangleHandedness)) {
                AddFrame(Store.Frames[Vertex], Frame);
                continue;
            }
            int32_t Target = -1;
            // An earlier copy with the right handedness is reused, so a vertex is not split again
            // for each mirrored triangle around it. The walk ends on returning to Vertex, or at
            // once when it has no ring.
            for (int32_t Other = Store.Ring[Vertex]; Other >= 0 && Other != Vertex;
                 Other = Store.Ring[Other]) {
                if (SameBytes(Store, Other, Vertex) &&
                    Compatible(Store.Frames[Other], TriangleHandedness)) {
                    Target = Other;
                    break;
                }
            }
            if (Target < 0) {
                Target = SplitVertex(Store, Vertex);
            }
            if (Target < 0) {
                AddFrame(Store.Frames[Vertex], Frame); // out of memory: keep the corner
                continue;
            }
            int32_t Previous = Vertex;
            Vertex = Target;
            Store.Creator[Target] = Triangle;
            // If this triangle was recorded as the old vertex's creator, the first triangle still
            // using that vertex takes over, or -1 if there is none. The search must follow the
            // change to Corners, or it could find the corner that just left.
            if (Store.Creator[Previous] == Triangle) {
                Store.Creator[Previous] = FirstTriangleUsing(TriangleCount, Corners, Previous);
            }
            AddFrame(Store.Frames[Target], Frame);
        }
    }
}

// The summed triangle normals were needed to tell handedness while accumulating; from here on the
// vertex's own normal takes their place.
void TakeNormals(tangent_vertex_store& Store) {
    for (int32_t Vertex = 0; Vertex < Store.Count; ++Vertex) {
        tangent_input_vertex Input = ReadVertex(Store, Vertex);
        std::memcpy(Store.Frames[Vertex].Third, Input.Normal, sizeof Input.Normal);
    }
}

bool SamePosition(const float A[3], const float B[3]) {
    // Adds the three axis distances, which is cheaper than a true length and never less than it.
    return std::fabs(A[0] - B[0]) + std::fabs(A[1] - B[1]) + std::fabs(A[2] - B[2]) < TinyLength;
}

// Each vertex takes the sum of the frames of its ring that sit at its position and point its
// way; every sum is made from the frames as they were before merging.
bool Merge(tangent_vertex_store& Store, float MergeCosine) {
    // At least one element is requested, so an empty store does not ask for a block of zero bytes.
    tangent_frame* Merged = KOVALT_ALLOCATE_ARRAY(Store.Count > 0 ? Store.Count : 1, tangent_frame);
    if (!Merged) {
        return false;
    }
    for (int32_t Vertex = 0; Vertex < Store.Count; ++Vertex) {
        const tangent_frame& Own = Store.Frames[Vertex];
        Merged[Vertex] = tangent_frame{};
        float Position[3];
        std::memcpy(Position, ReadVertex(Store, Vertex).Position, sizeof Position);
        // The ring starts at the vertex itself; an unused vertex is a ring of one.
        int32_t Other = Vertex;
        do {
            // First and Second are unit vectors by now, so the products are cosines: a MergeCosine
            // of 0.5 asks for less than 60 degrees between the lines they lie on. A zero vector
            // gives 0, which for a MergeCosine of 0 or more keeps out even the vertex's own frame.
            const tangent_frame& Candidate = Store.Frames[Other];
            if (SamePosition(ReadVertex(Store, Other).Position, Position) &&
                std::fabs(Dot(Candidate.First, Own.First)) > MergeCosine &&
                std::fabs(Dot(Candidate.Second, Own.Second)) > MergeCosine) {
                AddFrame(Merged[Vertex], Candidate);
            }
            Other = Store.Ring[Other];
        } while (Other >= 0 && Other != Vertex);
    }
    std::memcpy(Store.Frames, Merged, size_t(Store.Count) * sizeof(tangent_frame));
    KOVALT_DEALLOCATE(Merged);
    return true;
}

void Orthonormalise(tangent_frame& Frame) {
    float* F = Frame.First;
    float* S = Frame.Second;
    const float* N = Frame.Third;
    float Side[3];
    Cross(F, S, Side);
    // The old Second just picks the branch; it is rebuilt from First and the normal, and First is
    // then rebuilt from the new Second, so their order matters. This removes First's part along
    // the normal: First (1,0,1), Second (0,1,0) and normal (0,0,1) become First (1,0,0) and Second
    // (0,-1,0). Zero vectors stay zero.
    if (Dot(Side, N) < 0.0f) {
        Cross(N, F, S);
        Cross(S, N, F);
    } else {
        Cross(F, N, S);
        Cross(N, S, F);
    }
    NormaliseFrame(Frame);
}

} // namespace

int32_t BuildTangentFrames(int32_t TriangleCount, int32_t* Corners, tangent_frame* TriangleFrames,
                           tangent_vertex_store& Store, float MergeCosine) {
    vertex_conversion Reader;
    // If the layout cannot be converted, the store, Corners and TriangleFrames are left as they
    // were.
    if (!PrepareVertexConversion(Store.Layout, TangentInputLayout, Reader)) {
        return Store.Count;
    }
    Store.Reader = &Reader;
    // All triangle frames are computed before any corner moves. They remain valid afterwards,
    // since corners move only to vertices with identical bytes.
    for (int32_t Triangle = 0; Triangle < TriangleCount; ++Triangle) {
        TriangleFrame(Store, Corners + 3 * Triangle, TriangleFrames[Triangle]);
    }
    // Clears the vertices present so far; those added later are cleared by SplitVertex.
    std::memset(Store.Frames, 0, size_t(Store.Count) * sizeof(tangent_frame));
    Accumulate(TriangleCount, Corners, TriangleFrames, Store);
    TakeNormals(Store);
    // Merge compares directions by dot product, so the sums must have unit length first.
    for (int32_t Vertex = 0; Vertex < Store.Count; ++Vertex) {
        NormaliseFrame(Store.Frames[Vertex]);
    }
    // When Merge gets no memory the frames stay unmerged, and the loop below still finishes them.
    Merge(Store, MergeCosine);
    for (int32_t Vertex = 0; Vertex < Store.Count; ++Vertex) {
        NormaliseFrame(Store.Frames[Vertex]);
        // Merge summed Third along with the others, so each vertex's own normal is read again
        // before the frame is squared to it.
        std::memcpy(Store.Frames[Vertex].Third, ReadVertex(Store, Vertex).Normal,
                    sizeof(float) * 3);
        Orthonormalise(Store.Frames[Vertex]);
    }
    FreeVertexConversion(Reader);
    // Reader is a local object, so the store must not keep its address after the return.
    Store.Reader = nullptr;
    // Splits may have raised the count, so the caller must use this value and the updated Corners.
    return Store.Count;
}

} // namespace kovalt
