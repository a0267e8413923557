/*
 * Divides a box into equal cells, lists in each cell the triangles that touch it, and answers ray
 * queries by testing only the cells along the ray. A grid is created first, then meshes are
 * registered, then their triangles are entered one by one by clipping them to rows of cells; after
 * that rays can be cast. A cast starts in the origin's cell and walks outward with two cursors,
 * one along the direction and one against it, which share a single best hit. The grid keeps
 * pointers to the caller's indices and vertices, so these must stay in place and unchanged as long
 * as triangles are added or rays cast.
 */
#include "kovalt_max7/rt/kovalt_voxel_grid.h"

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kovalt {

namespace {

// Added on both sides of the box, so that a flat one still has thickness: an axis from 0 to 0
// becomes 0.002 wide, and its cell size can be inverted.
constexpr float BoxMargin = 0.001f;
// Triangles are clipped to slightly widened cells, so one that only touches a cell's face is
// listed in both cells whatever the rounding.
constexpr float ScanMargin = 1e-4f;

void Subtract(const float A[3], const float B[3], float Out[3]) {
    Out[0] = A[0] - B[0];
    Out[1] = A[1] - B[1];
    Out[2] = A[2] - B[2];
}
void Cross(const float A[3], const float B[3], float Out[3]) {
    Out[0] = A[1] * B[2] - A[2] * B[1];
    Out[1] = A[2] * B[0] - A[0] * B[2];
    Out[2] = A[0] * B[1] - A[1] * B[0];
}
float Dot(const float A[3], const float B[3]) {
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
}

// ---- Triangle entry --------------------------------------------------------------------------

struct scan_polygon {
    // A triangle is cut by at most four planes here, two in y and two in z. Each cut adds at most
    // one corner to a convex polygon, so 3 + 4 = 7 corners fit easily.
    int Count = 0;
    float Points[12][3];
};

// The part of the polygon whose coordinate on Axis lies in [Low, High].
scan_polygon ClipToSlab(const scan_polygon& In, int Axis, float Low, float High) {
    // Two passes over the edges: the first keeps what is at or above Low, the second cuts that
    // result at High. An empty polygon passes through both as empty.
    scan_polygon Lower;
    for (int Side = 0; Side < 2; ++Side) {
        const scan_polygon& From = Side == 0 ? In : Lower;
        scan_polygon To;
        for (int I = 0; I < From.Count; ++I) {
            const float* P = From.Points[I];
            const float* Q = From.Points[(I + 1) % From.Count];
            float DP = Side == 0 ? P[Axis] - Low : High - P[Axis];
            float DQ = Side == 0 ? Q[Axis] - Low : High - Q[Axis];
            if (DP >= 0) {
                std::memcpy(To.Points[To.Count++], P, sizeof(float) * 3);
            }
            if ((DP >= 0) != (DQ >= 0)) {
                // The signs differ, so the divisor is not 0. With DP = 1 and DQ = -3 the cut lies
                // at F = 0.25 of the way from P to Q.
                float F = DP / (DP - DQ);
                float* R = To.Points[To.Count++];
                for (int C = 0; C < 3; ++C) {
                    R[C] = P[C] + (Q[C] - P[C]) * F;
                }
            }
        }
        if (Side == 0) {
            Lower = To;
        } else {
            return To;
        }
    }
    return Lower;
}

// The cell range [First, Last] that the polygon covers on Axis, clamped to the grid; false
// when it covers none.
bool CellRange(const scan_polygon& Polygon, int Axis, int32_t Count, int32_t* First,
               int32_t* Last) {
    if (Polygon.Count == 0) {
        return false;
    }
    float Low = Polygon.Points[0][Axis], High = Low;
    for (int I = 1; I < Polygon.Count; ++I) {
        Low = std::fmin(Low, Polygon.Points[I][Axis]);
        High = std::fmax(High, Polygon.Points[I][Axis]);
    }
    // The margin widens the range as well as the slabs: 2.3 to 4.99995 gives the cells 2 to 5,
    // since 5.00005 already reaches into cell 5.
    Low = std::floor(Low - ScanMargin);
    High = std::floor(High + ScanMargin);
    // Written as negated comparisons so that NaN is rejected too. The clamping below compares as
    // float before converting, because a float outside the int32_t range has no defined
    // conversion; for 8 cells, -3.2 to 9.7 becomes 0 to 7.
    if (!(High >= 0) || !(Low < float(Count))) {
        return false;
    }
    *First = Low < 0 ? 0 : int32_t(Low);
    *Last = High >= float(Count) ? Count - 1 : int32_t(High);
    return true;
}

// Puts the triangle at the front of the cell's list. Only the head is checked for a duplicate,
// which is enough when the same triangle is added twice in a row; if another triangle entered the
// cell in between, a second entry is made. The list links entries by address, so units of the pool
// must not move as it grows. False means the pool could not supply an entry.
bool AddEntry(voxel_grid* Grid, int32_t CellIndex, int32_t Mesh, int32_t Triangle) {
    voxel_grid_cell& Cell = Grid->Cells[CellIndex];
    if (Cell.Head && Cell.Head->Mesh == Mesh && Cell.Head->Triangle == Triangle) {
        return true;
    }
    int32_t Index;
    if (!StackNewUnit(&Grid->EntryPool, &Index)) {
        return false;
    }
    voxel_grid_entry* Entry = static_cast<voxel_grid_entry*>(StackUnit(&Grid->EntryPool, Index));
    Entry->Next = Cell.Head;
    Entry->Triangle = Triangle;
    Entry->Mesh = Mesh;
    Cell.Head = Entry;
    return true;
}

// ---- Ray walk --------------------------------------------------------------------------------

struct ray_cursor {
    // One walker through the grid. Its distances are positive along its own heading and measured
    // in lengths of Direction, so for the backward cursor a distance d stands for t = -d.
    int32_t Cell[3];
    int32_t Step[3];
    float NextWall[3]; // ray distance to the next wall on each axis
    float WallStep[3]; // ray distance between walls on each axis
    bool Active;
};

// Sign -1 reverses the direction for the backward cursor. Example for one axis: position 2.25 in
// cell 2, cell size 4 and D = 0.5 give a wall step of 4 / 0.5 = 8 and a first wall at 0.75 * 8 =
// 6; with D = -0.5 the first wall is at 0.25 * 8 = 2.
void StartCursor(const voxel_grid* Grid, const int32_t Cell[3], const float Position[3],
                 const float Direction[3], float Sign, ray_cursor* Cursor) {
    Cursor->Active = true;
    for (int Axis = 0; Axis < 3; ++Axis) {
        float D = Sign * Direction[Axis];
        float Fraction = Position[Axis] - float(Cell[Axis]);
        Cursor->Cell[Axis] = Cell[Axis];
        if (D > 0) {
            Cursor->Step[Axis] = 1;
            Cursor->WallStep[Axis] = Grid->CellSize[Axis] / D;
            Cursor->NextWall[Axis] = (1 - Fraction) * Cursor->WallStep[Axis];
        } else if (D < 0) {
            Cursor->Step[Axis] = -1;
            Cursor->WallStep[Axis] = Grid->CellSize[Axis] / -D;
            Cursor->NextWall[Axis] = Fraction * Cursor->WallStep[Axis];
        } else {
            // An axis without movement gets walls at infinity, so it is never the nearest one
            // unless the whole direction is zero.
            Cursor->Step[Axis] = 0;
            Cursor->WallStep[Axis] = INFINITY;
            Cursor->NextWall[Axis] = INFINITY;
        }
    }
}

// Moves to the neighbouring cell across the nearest wall (z before y before x on ties) and
// gives that wall's distance; false when the cursor leaves the grid.
bool AdvanceCursor(const voxel_grid* Grid, ray_cursor* Cursor, float* Wall) {
    const float* N = Cursor->NextWall;
    int Axis = (N[2] <= N[1] && N[2] <= N[0]) ? 2 : (N[1] <= N[0] ? 1 : 0);
    *Wall = N[Axis];
    // Reached with infinity for a zero direction: the cursor then stops instead of looping in its
    // cell.
    if (!std::isfinite(*Wall)) {
        return false;
    }
    Cursor->Cell[Axis] += Cursor->Step[Axis];
    Cursor->NextWall[Axis] += Cursor->WallStep[Axis];
    // Checking one axis is enough, as the other two have not changed since they were last in
    // range.
    return Cursor->Cell[Axis] >= 0 && Cursor->Cell[Axis] < Grid->CellCounts[Axis];
}

// X runs fastest, then y, then z. In a grid of 4 x 3 x 2 cells, cell (1, 2, 1) has index 1 + 4 * 2
// + 12 * 1 = 21.
int32_t CellIndexOf(const voxel_grid* Grid, const int32_t Cell[3]) {
    return Cell[0] + Grid->Strides[1] * Cell[1] + Grid->Strides[2] * Cell[2];
}

struct ray_search {
    const voxel_grid* Grid;
    const voxel_grid_query* Query;
    const float* Origin;
    const float* Direction;
    float Sign; // 1 keeps the smallest value, -1 the largest
    // The value being compared, which is |t| under UseAbsoluteValue; BestHit.T keeps the signed
    // distance.
    float Best;
    const voxel_grid_entry* BestEntry;
    voxel_grid_hit BestHit;
};

// Tests each triangle listed in the cell and keeps the best acceptable hit. The hit point may lie
// outside this cell, because a triangle can span many; it is accepted all the same, and
// CursorCanImprove accounts for that before ending a walk.
void SearchCell(ray_search* Search, int32_t CellIndex) {
    const voxel_grid_query& Query = *Search->Query;
    for (const voxel_grid_entry* Entry = Search->Grid->Cells[CellIndex].Head; Entry;
         Entry = Entry->Next) {
        const float* Corners[3];
        GetVoxelGridTriangle(Search->Grid, Entry->Mesh, Entry->Triangle, Corners);
        voxel_grid_hit Hit;
        bool Behind;
        if (!IntersectRayTriangle(Search->Origin, Search->Direction, Corners[0], Corners[1],
                                  Corners[2], &Hit, &Behind)) {
            continue;
        }
        // Behind is set when the ray runs along the normal (B - A) x (C - A), so without
        // AllowFrontFacing only triangles struck from their back count.
        if (!Query.AllowFrontFacing && !Behind) {
            continue;
        }
        float H = Query.UseAbsoluteValue ? std::fabs(Hit.T) : Hit.T;
        // Sign turns the search for the largest value into the same test: with Best = 2 and H = 5
        // it checks -5 < -2 and accepts. The comparison is strict, so the first of equal hits
        // stays and meeting a triangle again in another cell changes nothing.
        if (!(Search->Sign * H < Search->Sign * Search->Best)) {
            continue;
        }
        // Best is written only after this check, so a hit outside the permitted range cannot
        // displace one inside it.
        if (!(Query.FloorDistance <= Hit.T && Hit.T <= Query.CeilingDistance)) {
            continue;
        }
        Search->Best = H;
        Search->BestEntry = Entry;
        Search->BestHit = Hit;
    }
}

// Whether a cursor that has just crossed the wall at distance Wall can still find a better hit.
// Beyond it the forward cursor only meets t > Wall and the backward one t < -Wall.
bool CursorCanImprove(const ray_search& Search, bool Forward, float Wall) {
    const voxel_grid_query& Query = *Search.Query;
    if (Forward) {
        if (Query.CeilingDistance < Wall) {
            return false;
        }
    } else if (Query.FloorDistance > -Wall) {
        return false;
    }
    // Closest hits: values past the wall are at least Wall, except signed values behind.
    bool ValuesGrow = Forward || Query.UseAbsoluteValue;
    // Best must lie before the wall, not merely exist: with Best = 7 and a wall at 5 the next cell
    // may still hold a hit at 6, while Best = 4 ends the walk. When the farthest hit is wanted,
    // only the distance limits and the grid's border end it.
    return !(Query.PickClosest && ValuesGrow && Search.BestEntry && Search.Best < Wall);
}

// Moves first and searches afterwards, because the starting cell has already been searched by
// CastVoxelGridRay. A cursor that is switched off here is not switched on again during the cast.
void StepCursor(ray_search* Search, ray_cursor* Cursor, const ray_cursor& Other, bool Forward) {
    if (!Cursor->Active) {
        return;
    }
    float Wall;
    if (!AdvanceCursor(Search->Grid, Cursor, &Wall) || !CursorCanImprove(*Search, Forward, Wall)) {
        Cursor->Active = false;
        return;
    }
    int32_t Index = CellIndexOf(Search->Grid, Cursor->Cell);
    if (Forward && Other.Active && Index == CellIndexOf(Search->Grid, Other.Cell)) {
        return;
    }
    SearchCell(Search, Index);
}

} // namespace

// ---- Interface -------------------------------------------------------------------------------

voxel_grid* CreateVoxelGrid(int32_t MeshCapacity, int32_t NX, int32_t NY, int32_t NZ,
                            const float BoxMinimum[3], const float BoxMaximum[3]) {
    if (MeshCapacity < 0 || NX <= 0 || NY <= 0 || NZ <= 0 ||
        int64_t(NX) * NY * NZ > int64_t(INT32_MAX)) {
        return nullptr;
    }
    const int32_t CellCount = NX * NY * NZ;
    voxel_grid* Grid = nullptr;
    // The grid record, its cells and its mesh table are gathered into one allocation, so a single
    // deallocation releases all three.
    int64_t GridOffset = GroupAddPiece(&Grid, sizeof(voxel_grid));
    KOVALT_GROUP_ADD_MEMBER_ARRAY(GridOffset, voxel_grid, CellCount, Cells, CellCount,
                                  sizeof(voxel_grid_cell));
    KOVALT_GROUP_ADD_MEMBER_ARRAY(GridOffset, voxel_grid, MeshCapacity, Meshes, MeshCapacity,
                                  sizeof(voxel_grid_mesh));
    if (!KOVALT_GROUP_ALLOCATE()) {
        return nullptr;
    }
    // A null head marks an empty cell, so the lists must be cleared before any triangle is added.
    std::memset(static_cast<void*>(Grid->Cells), 0, size_t(CellCount) * sizeof(voxel_grid_cell));
    const int32_t Counts[3] = {NX, NY, NZ};
    float Extent[3];
    for (int Axis = 0; Axis < 3; ++Axis) {
        Grid->CellCounts[Axis] = Counts[Axis];
        Grid->Minimum[Axis] = BoxMinimum[Axis] - BoxMargin;
        Grid->Maximum[Axis] = BoxMaximum[Axis] + BoxMargin;
        Extent[Axis] = Grid->Maximum[Axis] - Grid->Minimum[Axis];
        // Uses the widened box: 0 to 10 with 5 cells gives 10.002 / 5 = 2.0004 per cell.
        Grid->CellSize[Axis] = Extent[Axis] / float(Counts[Axis]);
        Grid->InverseCellSize[Axis] = 1.0f / Grid->CellSize[Axis];
    }
    Grid->Strides[0] = 1;
    Grid->Strides[1] = NX;
    Grid->Strides[2] = NX * NY;
    Grid->Diagonal = std::sqrt(Dot(Extent, Extent));
    InitStack(&Grid->EntryPool, sizeof(voxel_grid_entry), VoxelGridEntriesPerBlock);
    Grid->MeshCount = 0;
    Grid->Stamp = 1;
    return Grid;
}

// Accepts null. The entries go first because the record of their pool lies inside the grid; index
// and vertex data stay with the caller.
void FreeVoxelGrid(voxel_grid* Grid) {
    if (Grid) {
        StackFreeAll(&Grid->EntryPool);
        KOVALT_DEALLOCATE(Grid);
    }
}

// Registers the mesh without entering any triangle; the returned index is what
// AddVoxelGridTriangle expects. The capacity is fixed at creation, and a full table gives -1.
int32_t AddVoxelGridMesh(voxel_grid* Grid, const uint32_t* TriangleIndices, int32_t VertexStride,
                         const void* VertexBase, void* CallerWord) {
    if (Grid->MeshCount >= Grid->MeshCapacity) {
        KOVALT_LOG(LogLevelError, LogCategoryVoxelGrid, "Grid.MeshCount %d is out of range [0, %d)",
                   Grid->MeshCount, Grid->MeshCapacity);
        return -1;
    }
    voxel_grid_mesh& Mesh = Grid->Meshes[Grid->MeshCount];
    Mesh.TriangleIndices = TriangleIndices;
    Mesh.VertexStride = VertexStride;
    Mesh.VertexBase = static_cast<const uint8_t*>(VertexBase);
    Mesh.CallerWord = CallerWord;
    return Grid->MeshCount++;
}

// Finds the corners in the caller's memory without checking either index. Each vertex must begin
// with its position as three floats. Triangle 2 reads the indices 6 to 8, and with a stride of 32
// vertex 10 starts at byte 320.
void GetVoxelGridTriangle(const voxel_grid* Grid, int32_t Mesh, int32_t Triangle,
                          const float* Corners[3]) {
    const voxel_grid_mesh& Record = Grid->Meshes[Mesh];
    const uint32_t* Indices = Record.TriangleIndices + int64_t(Triangle) * 3;
    for (int Corner = 0; Corner < 3; ++Corner) {
        Corners[Corner] = reinterpret_cast<const float*>(
            Record.VertexBase + int64_t(Indices[Corner]) * Record.VertexStride);
    }
}

// Converts the corners to cell units, then narrows the triangle by y, by z and finally by x, so a
// slanted triangle enters far fewer cells than its bounding box holds. A triangle outside the grid
// is no failure and returns true. False means an entry could not be made; those already added stay
// listed.
bool AddVoxelGridTriangle(voxel_grid* Grid, int32_t Mesh, int32_t Triangle) {
    const float* Corners[3];
    GetVoxelGridTriangle(Grid, Mesh, Triangle, Corners);
    scan_polygon Whole;
    Whole.Count = 3;
    for (int Corner = 0; Corner < 3; ++Corner) {
        for (int Axis = 0; Axis < 3; ++Axis) {
            Whole.Points[Corner][Axis] =
                (Corners[Corner][Axis] - Grid->Minimum[Axis]) * Grid->InverseCellSize[Axis];
        }
    }
    int32_t FirstY, LastY;
    if (!CellRange(Whole, 1, Grid->CellCounts[1], &FirstY, &LastY)) {
        return true;
    }
    for (int32_t Y = FirstY; Y <= LastY; ++Y) {
        scan_polygon Slab = ClipToSlab(Whole, 1, float(Y) - ScanMargin, float(Y + 1) + ScanMargin);
        int32_t FirstZ, LastZ;
        if (!CellRange(Slab, 2, Grid->CellCounts[2], &FirstZ, &LastZ)) {
            continue;
        }
        for (int32_t Z = FirstZ; Z <= LastZ; ++Z) {
            scan_polygon Row =
                ClipToSlab(Slab, 2, float(Z) - ScanMargin, float(Z + 1) + ScanMargin);
            int32_t FirstX, LastX;
            if (!CellRange(Row, 0, Grid->CellCounts[0], &FirstX, &LastX)) {
                continue;
            }
            int32_t RowStart = Grid->Strides[1] * Y + Grid->Strides[2] * Z;
            for (int32_t X = FirstX; X <= LastX; ++X) {
                if (!AddEntry(Grid, RowStart + X, Mesh, Triangle)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Solves Origin + T * Direction = A + U * (B - A) + V * (C - A). T may be negative, as the ray
// counts as a full line, and is in lengths of Direction. For A = (0, 0, 0), B = (1, 0, 0), C = (0,
// 1, 0), origin (0.25, 0.25, 1) and direction (0, 0, -1): Det = 1, U = V = 0.25, T = 1 and Behind
// is false. Hit and Behind are left untouched when it returns false.
bool IntersectRayTriangle(const float Origin[3], const float Direction[3], const float A[3],
                          const float B[3], const float C[3], voxel_grid_hit* Hit, bool* Behind) {
    float E1[3], E2[3], P[3], S[3], Q[3];
    Subtract(B, A, E1);
    Subtract(C, A, E2);
    Cross(Direction, E2, P);
    float Det = Dot(E1, P);
    // Zero for a ray parallel to the triangle's plane and for a triangle without area.
    if (Det == 0) {
        return false;
    }
    Subtract(Origin, A, S);
    // Edges count as inside: a ray through the edge two triangles share must hit one of them.
    float U = Dot(S, P) / Det;
    if (!(U >= 0 && U <= 1)) {
        return false;
    }
    Cross(S, E1, Q);
    float V = Dot(Direction, Q) / Det;
    if (!(V >= 0 && U + V <= 1)) {
        return false;
    }
    Hit->T = Dot(E2, Q) / Det;
    Hit->U = U;
    Hit->V = V;
    *Behind = Det < 0;
    return true;
}

// Returns the entry of the best hit, or null when nothing qualifies; Hit may be null and is
// written only on success. An origin outside the grid finds nothing, even if the ray would enter
// it later. The entry belongs to the grid and is gone once that is freed.
const voxel_grid_entry* CastVoxelGridRay(const voxel_grid* Grid, const voxel_grid_query& Query,
                                         const float Origin[3], const float Direction[3],
                                         voxel_grid_hit* Hit) {
    if (Grid->MeshCount == 0) {
        return nullptr;
    }
    float Position[3];
    int32_t Cell[3];
    for (int Axis = 0; Axis < 3; ++Axis) {
        Position[Axis] = (Origin[Axis] - Grid->Minimum[Axis]) * Grid->InverseCellSize[Axis];
        float Floor = std::floor(Position[Axis]);
        if (!(Floor >= 0 && Floor < float(Grid->CellCounts[Axis]))) {
            return nullptr; // outside the grid (or not a number)
        }
        Cell[Axis] = int32_t(Floor);
    }
    ray_search Search = {Grid, &Query,  Origin, Direction, Query.PickClosest ? 1.0f : -1.0f,
                         0,    nullptr, {}};
    // Starts at the worst possible value, so the first hit within the limits replaces it.
    Search.Best = Search.Sign * FLT_MAX;
    SearchCell(&Search, CellIndexOf(Grid, Cell));
    ray_cursor Forward, Backward;
    StartCursor(Grid, Cell, Position, Direction, 1, &Forward);
    StartCursor(Grid, Cell, Position, Direction, -1, &Backward);
    // The cursors take turns, so a hit found by one can end the other's walk early.
    while (Forward.Active || Backward.Active) {
        StepCursor(&Search, &Forward, Backward, true);
        StepCursor(&Search, &Backward, Forward, false);
    }
    if (Search.BestEntry && Hit) {
        *Hit = Search.BestHit;
    }
    return Search.BestEntry;
}

} // namespace kovalt
