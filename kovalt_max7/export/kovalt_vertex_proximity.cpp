/*
 * Finds, for each vertex of one mesh, the nearest vertices of another through a uniform grid, and
 * turns their distances into weights. FindClosestVertices copies the positions of two tool meshes
 * into flat arrays and hands them to FindClosestVertexPositions, which sorts the "from" vertices
 * into linked lists, one per grid cell. Each "to" vertex then floods outward from its own cell,
 * gathering candidates in a small sorted slot array that WriteSlots converts to indices and
 * weights. The searches share the cells, lists and stack; a stamp per search spares clearing the
 * cells in between.
 */
#include "kovalt_max7/export/kovalt_vertex_proximity.h"

#include "kovalt_max7/rt/kovalt_memory.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace kovalt {

namespace {

// Widens the box on both sides, so meshes lying flat in z = 0 still get cells of about 0.002 / 20
// = 0.0001 on that axis and CellCoordinate does not divide by zero.
constexpr float ProximityBoxMargin = 0.001f;

// A cell counts as searched when its stamp equals that of the running search; a stamp left by an
// earlier search means not yet searched.
struct proximity_cell {
    uint32_t Stamp;
    int32_t Head; // first "from" vertex of the cell, -1 when empty
};

struct proximity_vertex {
    float Position[3];
    int32_t Next; // next vertex of the same cell, -1 ends the list
};

// An empty slot holds FLT_MAX and vertex -1, so vertices that are found sort ahead of it.
struct proximity_slot {
    float SquaredDistance;
    int32_t Vertex;
};

struct proximity_work {
    int32_t CellCount;
    proximity_cell* Cells;
    int32_t VertexCount;
    proximity_vertex* Vertices;
    int32_t StackCapacity;
    int32_t* Stack; // cells waiting to be searched
    float Minimum[3];
    float CellSize[3];
};

void GrowBox(const float* P, float Low[3], float High[3]) {
    for (int Axis = 0; Axis < 3; ++Axis) {
        Low[Axis] = std::fmin(Low[Axis], P[Axis]);
        High[Axis] = std::fmax(High[Axis], P[Axis]);
    }
}

// The clamp absorbs rounding at the box faces and keeps the result within 0 to 19, which matters
// because it goes straight into an index of Cells.
int32_t CellCoordinate(const proximity_work& Work, int Axis, float Value) {
    int32_t C = int32_t(std::floor((Value - Work.Minimum[Axis]) / Work.CellSize[Axis]));
    return C < 0 ? 0 : (C >= ProximityGridCells ? ProximityGridCells - 1 : C);
}

// Squared distance from P to the closest point of the cell; an axis on which P lies between the
// two faces adds 0. It is a lower bound for the vertices inside, which lets a search skip a cell
// without reading its list.
float SquaredBoxDistance(const proximity_work& Work, const int32_t Cell[3], const float* P) {
    float Sum = 0;
    for (int Axis = 0; Axis < 3; ++Axis) {
        float Low = Work.Minimum[Axis] + float(Cell[Axis]) * Work.CellSize[Axis];
        float High = Low + Work.CellSize[Axis];
        float D = P[Axis] < Low ? Low - P[Axis] : (P[Axis] > High ? P[Axis] - High : 0);
        Sum += D * D;
    }
    return Sum;
}

float SquaredDistance(const float* A, const float* B) {
    float X = A[0] - B[0], Y = A[1] - B[1], Z = A[2] - B[2];
    return X * X + Y * Y + Z * Z;
}

// Equal distances are ordered by vertex index, so the result does not depend on the order in
// which cells are searched.
bool Nearer(float Squared, int32_t Vertex, const proximity_slot& Slot) {
    return Squared < Slot.SquaredDistance ||
           (Squared == Slot.SquaredDistance && Slot.Vertex >= 0 && Vertex < Slot.Vertex);
}

// Walks up from the last slot past the entries the new vertex beats, then shifts those down and
// drops the last. With squared distances 1, 4, 9 in three slots, 2 goes in second and leaves 1, 2,
// 4, while 10 changes nothing.
void InsertIntoSlots(proximity_slot* Slots, int32_t Count, float Squared, int32_t Vertex) {
    int32_t At = Count;
    while (At > 0 && Nearer(Squared, Vertex, Slots[At - 1])) {
        --At;
    }
    if (At == Count) {
        return;
    }
    for (int32_t I = Count - 1; I > At; --I) {
        Slots[I] = Slots[I - 1];
    }
    Slots[At] = {Squared, Vertex};
}

// Floods the cells from the vertex's own, searching each one that may still hold a better
// vertex, and fills the slots.
void SearchNearVertex(proximity_work& Work, uint32_t Stamp, const float* P, float MinimumSquared,
                      float MaximumSquared, proximity_slot* Slots, int32_t Count) {
    int32_t Start[3];
    for (int Axis = 0; Axis < 3; ++Axis) {
        Start[Axis] = CellCoordinate(Work, Axis, P[Axis]);
    }
    int32_t StackSize = 0;
    // Cells are numbered x first, then y, then z: cell (3, 2, 1) is 3 + 20 * (2 + 20 * 1) = 443.
    // The remainders and divisions in the loop undo this.
    Work.Stack[StackSize++] =
        Start[0] + ProximityGridCells * (Start[1] + ProximityGridCells * Start[2]);
    while (StackSize > 0) {
        int32_t Index = Work.Stack[--StackSize];
        proximity_cell& Cell = Work.Cells[Index];
        int32_t C[3] = {Index % ProximityGridCells,
                        (Index / ProximityGridCells) % ProximityGridCells,
                        Index / (ProximityGridCells * ProximityGridCells)};
        // Once the nearest vertex lies within the minimum tolerance, WriteSlots drops everything
        // farther, so the search shrinks to that radius. With tolerances 0.1 and 1, finding a
        // vertex at 0.05 cuts the squared limit from 1 to 0.01, even if later slots are still
        // empty.
        float Reach = Slots[0].SquaredDistance < MinimumSquared ? MinimumSquared : MaximumSquared;
        float Limit = std::fmin(Slots[Count - 1].SquaredDistance, Reach);
        // Tested when a cell is taken off the stack, not when it is pushed, because the slots may
        // have improved meanwhile and the same cell may have been pushed by several neighbours.
        if (Cell.Stamp == Stamp || !(SquaredBoxDistance(Work, C, P) < Limit)) {
            continue;
        }
        Cell.Stamp = Stamp;
        for (int32_t V = Cell.Head; V >= 0; V = Work.Vertices[V].Next) {
            float Squared = SquaredDistance(Work.Vertices[V].Position, P);
            if (Squared < MaximumSquared) {
                InsertIntoSlots(Slots, Count, Squared, V);
            }
        }
        for (int Axis = 0; Axis < 3; ++Axis) {
            for (int Step = -1; Step <= 1; Step += 2) {
                int32_t N[3] = {C[0], C[1], C[2]};
                N[Axis] += Step;
                if (N[Axis] < 0 || N[Axis] >= ProximityGridCells) {
                    continue;
                }
                int32_t Neighbour = N[0] + ProximityGridCells * (N[1] + ProximityGridCells * N[2]);
                // A cell is stamped at most once per search and then pushes at most six
                // neighbours, so with the start cell 6 * 8000 + 1 entries are enough, which is the
                // capacity allocated.
                if (Work.Cells[Neighbour].Stamp != Stamp && StackSize < Work.StackCapacity) {
                    Work.Stack[StackSize++] = Neighbour;
                }
            }
        }
    }
}

void WriteSlots(const proximity_slot* Slots, int32_t Count, float MinimumSquared, int32_t* Indices,
                float* Weights) {
    // A vertex within the minimum tolerance excludes everything farther.
    bool Coincident = Slots[0].Vertex >= 0 && Slots[0].SquaredDistance < MinimumSquared;
    // Sized for the largest ClosestCount that the callers let through, so Count must not exceed
    // it.
    float Distances[MaximumClosestVertices];
    float Sum = 0;
    int32_t FilledCount = 0;
    for (int32_t I = 0; I < Count; ++I) {
        bool Filled =
            Slots[I].Vertex >= 0 && (!Coincident || Slots[I].SquaredDistance < MinimumSquared);
        Indices[I] = Filled ? Slots[I].Vertex : -1;
        // The only square root taken; the search compares squares throughout. Empty slots add 0 to
        // the sum.
        Distances[I] = Filled ? std::sqrt(Slots[I].SquaredDistance) : 0;
        Sum += Distances[I];
        FilledCount += Filled;
    }
    // Weights share out the distances; a vertex found alone weighs 1 (not 1 - d / d = 0).
    for (int32_t I = 0; I < Count; ++I) {
        if (Indices[I] < 0) {
            Weights[I] = 0;
        } else {
            // Distances 1 and 3 give 1 - 1/4 = 0.75 and 1 - 3/4 = 0.25. The test of Sum covers
            // several vertices at distance 0, which would otherwise divide 0 by 0.
            Weights[I] = FilledCount > 1 && Sum != 0 ? 1 - Distances[I] / Sum : 1;
        }
    }
}

} // namespace

bool FindClosestVertexPositions(int32_t FromCount, const float* FromPositions, int32_t ToCount,
                                const float* ToPositions, float MinimumTolerance,
                                float MaximumTolerance, int32_t ClosestCount, int32_t* Indices,
                                float* Weights) {
    if (ClosestCount < 0 || ClosestCount > MaximumClosestVertices || FromCount < 0 || ToCount < 0) {
        return false;
    }
    // The outputs have no entries here. Leaving now also guarantees the search at least one slot,
    // since it reads Slots[Count - 1]. An empty "from" mesh goes on and gets index -1 and weight 0
    // throughout.
    if (ClosestCount == 0 || ToCount == 0) {
        return true;
    }
    const int32_t CellCount = ProximityGridCells * ProximityGridCells * ProximityGridCells;
    // The struct and its three arrays are added as pieces of one group, so the single release of
    // Work at the end covers them all.
    proximity_work* Work = nullptr;
    int64_t WorkOffset = GroupAddPiece(&Work, sizeof(proximity_work));
    KOVALT_GROUP_ADD_MEMBER_ARRAY(WorkOffset, proximity_work, CellCount, Cells, CellCount,
                                  sizeof(proximity_cell));
    KOVALT_GROUP_ADD_MEMBER_ARRAY(WorkOffset, proximity_work, VertexCount, Vertices, FromCount,
                                  sizeof(proximity_vertex));
    KOVALT_GROUP_ADD_MEMBER_ARRAY(WorkOffset, proximity_work, StackCapacity, Stack,
                                  6 * CellCount + 1, sizeof(int32_t));
    if (!KOVALT_GROUP_ALLOCATE()) {
        return false;
    }
    float Low[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, High[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int32_t V = 0; V < FromCount; ++V) {
        GrowBox(FromPositions + 3 * int64_t(V), Low, High);
    }
    // The "to" vertices belong in the box as well, so that their searches start inside the grid;
    // they also give it an extent when there are no "from" vertices.
    for (int32_t V = 0; V < ToCount; ++V) {
        GrowBox(ToPositions + 3 * int64_t(V), Low, High);
    }
    for (int Axis = 0; Axis < 3; ++Axis) {
        Work->Minimum[Axis] = Low[Axis] - ProximityBoxMargin;
        Work->CellSize[Axis] =
            (High[Axis] + ProximityBoxMargin - Work->Minimum[Axis]) / float(ProximityGridCells);
    }
    for (int32_t I = 0; I < CellCount; ++I) {
        // Stamp 0 is free to mean "not searched" because the searches use V + 1.
        Work->Cells[I] = {0, -1};
    }
    for (int32_t V = 0; V < FromCount; ++V) {
        proximity_vertex& Vertex = Work->Vertices[V];
        std::memcpy(Vertex.Position, FromPositions + 3 * int64_t(V), sizeof(Vertex.Position));
        int32_t Cell = CellCoordinate(*Work, 0, Vertex.Position[0]) +
                       ProximityGridCells *
                           (CellCoordinate(*Work, 1, Vertex.Position[1]) +
                            ProximityGridCells * CellCoordinate(*Work, 2, Vertex.Position[2]));
        // Puts the vertex at the head of its cell's list, so a list runs from high to low indices;
        // Nearer settles ties between its entries.
        Vertex.Next = Work->Cells[Cell].Head;
        Work->Cells[Cell].Head = V;
    }
    const float MinimumSquared = MinimumTolerance * MinimumTolerance;
    const float MaximumSquared = MaximumTolerance * MaximumTolerance;
    for (int32_t V = 0; V < ToCount; ++V) {
        proximity_slot Slots[MaximumClosestVertices];
        for (int32_t I = 0; I < ClosestCount; ++I) {
            Slots[I] = {FLT_MAX, -1};
        }
        SearchNearVertex(*Work, uint32_t(V) + 1, ToPositions + 3 * int64_t(V), MinimumSquared,
                         MaximumSquared, Slots, ClosestCount);
        // The offset is widened to 64 bits because V * ClosestCount can pass the 32-bit range on
        // large meshes.
        WriteSlots(Slots, ClosestCount, MinimumSquared, Indices + int64_t(V) * ClosestCount,
                   Weights + int64_t(V) * ClosestCount);
    }
    KOVALT_DEALLOCATE(Work);
    return true;
}

bool FindClosestVertices(tool_context* Context, tool_mesh_data* From, tool_mesh_data* To,
                         float MinimumTolerance, float MaximumTolerance, int32_t ClosestCount,
                         int32_t* Indices, float* Weights) {
    if (ClosestCount < 0 || ClosestCount > MaximumClosestVertices) {
        return false;
    }
    const int32_t FromCount = tool_get_vertex_count(Context, From);
    const int32_t ToCount = tool_get_vertex_count(Context, To);
    // Room for at least one vertex, so an empty mesh does not ask for zero bytes and a null result
    // can be read as failure.
    float* FromPositions = KOVALT_ALLOCATE_ARRAY(3 * int64_t(FromCount > 0 ? FromCount : 1), float);
    float* ToPositions = KOVALT_ALLOCATE_ARRAY(3 * int64_t(ToCount > 0 ? ToCount : 1), float);
    bool Ok = FromPositions && ToPositions;
    for (int32_t V = 0; Ok && V < FromCount; ++V) {
        tool_get_vertex_position(Context, From, V, FromPositions + 3 * int64_t(V));
    }
    for (int32_t V = 0; Ok && V < ToCount; ++V) {
        tool_get_vertex_position(Context, To, V, ToPositions + 3 * int64_t(V));
    }
    // Negative counts get this far without reading a vertex and are turned down by the call.
    Ok = Ok && FindClosestVertexPositions(FromCount, FromPositions, ToCount, ToPositions,
                                          MinimumTolerance, MaximumTolerance, ClosestCount, Indices,
                                          Weights);
    KOVALT_DEALLOCATE(FromPositions);
    KOVALT_DEALLOCATE(ToPositions);
    return Ok;
}

} // namespace kovalt
