/*
 * Re-expresses the contents of a file in another coordinate basis: other axes, another unit length
 * and another origin. ComputeBasisChange derives a linear map L, its inverse and a translation t
 * from the art tool's basis and the target, and ApplyBasisChange then carries them through
 * skeletons, meshes, models and animations. Points become L p + t, while rotations and scale/shear
 * matrices become L M L^-1. Everything is changed in place, so applying the same change twice
 * moves the data twice.
 */
#include "kovalt_max7/rt/kovalt_basis_conversion.h"

#include <algorithm>
#include <cmath>

#include "kovalt_max7/rt/kovalt_curve.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/kovalt_track_group_transform.h"
#include "kovalt_max7/rt/kovalt_vertex_data.h"

namespace kovalt {

kovalt_basis ArtToolBasis(const art_tool_info& Info) {
    kovalt_basis Basis{};
    Basis.UnitsPerMeter = Info.UnitsPerMeter;
    for (int Axis = 0; Axis < 3; ++Axis) {
        Basis.Origin[Axis] = Info.Origin[Axis];
        Basis.Right[Axis] = Info.RightVector[Axis];
        Basis.Up[Axis] = Info.UpVector[Axis];
        Basis.Back[Axis] = Info.BackVector[Axis];
    }
    return Basis;
}

// Returns false, with Change untouched, when the file has no art tool info. Example: a tool with
// right (1,0,0), up (0,0,1), back (0,-1,0) and 100 units per meter, and a target with right, up
// and back on x, y and z and 1 unit per meter. The tool point (0,0,200) has up coordinate 200, and
// the scale 0.01 makes it (0,2,0).
bool ComputeBasisChange(const file_info& File, const kovalt_basis& Target,
                        kovalt_basis_change& Change) {
    if (!File.ArtToolInfo) {
        KOVALT_LOG_ERROR(LogCategoryBasis, "FileInfo.ArtToolInfo is not allowed to be 0");
        return false;
    }
    kovalt_basis Tool = ArtToolBasis(*File.ArtToolInfo);
    // D has the target axes as columns, S the tool's axes as rows: S takes a tool point to
    // right/up/back coordinates, D places those along the target axes.
    float D[3][3], S[3][3];
    for (int Row = 0; Row < 3; ++Row) {
        D[Row][0] = Target.Right[Row];
        D[Row][1] = Target.Up[Row];
        D[Row][2] = Target.Back[Row];
        S[0][Row] = Tool.Right[Row];
        S[1][Row] = Tool.Up[Row];
        S[2][Row] = Tool.Back[Row];
    }
    MultiplyMatrix3(D, S, Change.Linear);
    // A tool that gives no unit length (0) is taken to use the target's units, which also avoids a
    // division by zero.
    float Scale = Tool.UnitsPerMeter != 0.0f ? Target.UnitsPerMeter / Tool.UnitsPerMeter : 1.0f;
    for (auto& Row : Change.Linear) {
        for (float& Element : Row) {
            Element *= Scale;
        }
    }
    // Inverting after the scaling puts the reciprocal of Scale into the inverse, as Conjugate
    // needs. The identity gives Inverse a defined value before the inversion runs.
    IdentityMatrix3(Change.Inverse);
    InvertMatrix3(Change.Linear, Change.Inverse);
    for (int Axis = 0; Axis < 3; ++Axis) {
        Change.Translation[Axis] = Target.Origin[Axis] - Tool.Origin[Axis];
    }
    return true;
}

// Result = L M L^-1: go back to the old basis, apply M there, and return to the new one. The unit
// scale cancels, for example 0.01 against 100, so M keeps its magnitude. Result is both input and
// output of the second product, and a caller may pass the same matrix as M and Result, so
// MultiplyMatrix3 has to allow its output to overlap an input.
static void Conjugate(const kovalt_basis_change& Change, const kovalt_matrix3 M,
                      kovalt_matrix3 Result) {
    MultiplyMatrix3(Change.Linear, M, Result);
    MultiplyMatrix3(Result, Change.Inverse, Result);
}

// Only the position takes the translation and the unit scale; orientation and scale/shear are
// conjugated separately, so they stay separate parts of the result.
kovalt_transform TransformTransform(const kovalt_transform& Transform,
                                    const kovalt_basis_change& Change) {
    float Position[3];
    TransformVector3(Change.Linear, Transform.Position, Position);
    for (int Axis = 0; Axis < 3; ++Axis) {
        Position[Axis] += Change.Translation[Axis];
    }

    const float* Q = Transform.Orientation;
    // The length is measured before the trip through a matrix and multiplied back onto the new
    // quaternion afterwards.
    float Length = std::sqrt(Q[0] * Q[0] + Q[1] * Q[1] + Q[2] * Q[2] + Q[3] * Q[3]);
    float Rotation[3][3];
    QuaternionToMatrix3(Q, Rotation);
    // Conjugation keeps the determinant, so with perpendicular axes a rotation stays a rotation
    // even when the basis change mirrors.
    Conjugate(Change, Rotation, Rotation);
    float Orientation[4];
    Matrix3ToQuaternion(Rotation, Orientation);
    for (float& Component : Orientation) {
        Component *= Length;
    }

    float ScaleShear[3][3];
    Conjugate(Change, Transform.ScaleShear, ScaleShear);
    return MakeTransform(Position, Orientation, &ScaleShear[0][0]);
}

// An inverse world matrix read as a transform: position in the fourth row, the transposed
// upper 3 x 3 as scale/shear, no rotation; written back the same way.
static void TransformInverseWorld(float Matrix[16], const kovalt_basis_change& Change) {
    float Position[3] = {Matrix[12], Matrix[13], Matrix[14]};
    float Identity[4] = {0, 0, 0, 1};
    float ScaleShear[9];
    for (int Row = 0; Row < 3; ++Row) {
        for (int Column = 0; Column < 3; ++Column) {
            // Transposes while copying: Matrix[1], row 0 and column 1, lands in ScaleShear[3], row
            // 1 and column 0. The write-back below uses the same indices, so the two must change
            // together.
            ScaleShear[Row * 3 + Column] = Matrix[Column * 4 + Row];
        }
    }
    kovalt_transform Converted =
        TransformTransform(MakeTransform(Position, Identity, ScaleShear), Change);
    float Linear[3][3];
    // The orientation is multiplied back into the 3 x 3 part, because the matrix has no separate
    // place for it. Elements 3, 7, 11 and 15 are not written and keep their values.
    QuaternionToMatrix3(Converted.Orientation, Linear);
    MultiplyMatrix3(Linear, Converted.ScaleShear, Linear);
    for (int Row = 0; Row < 3; ++Row) {
        for (int Column = 0; Column < 3; ++Column) {
            Matrix[Column * 4 + Row] = Linear[Row][Column];
        }
        Matrix[12 + Row] = Converted.Position[Row];
    }
}

static void TransformSkeleton(skeleton& Skeleton, const kovalt_basis_change& Change) {
    for (int32_t Index = 0; Index < Skeleton.Bones.Count; ++Index) {
        bone& Bone = Skeleton.Bones.Items[Index];
        Bone.Transform = TransformTransform(Bone.Transform, Change);
        TransformInverseWorld(Bone.InverseWorldTransform, Change);
    }
}

// A box becomes the axis-aligned box of its eight transformed corners.
static void TransformBox(float Min[3], float Max[3], const kovalt_basis_change& Change) {
    // The bounds start inside out, so the first corner replaces both of them on each axis.
    float NewMin[3] = {INFINITY, INFINITY, INFINITY};
    float NewMax[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (int Corner = 0; Corner < 8; ++Corner) {
        // Bits 0, 1 and 2 of Corner choose Max on x, y and z, so corner 5 is (Max x, Min y, Max
        // z). All eight are needed because L can turn or flip axes: mirroring x turns the range 1
        // to 3 into -3 to -1.
        float Point[3] = {(Corner & 1) ? Max[0] : Min[0], (Corner & 2) ? Max[1] : Min[1],
                          (Corner & 4) ? Max[2] : Min[2]};
        TransformVector3(Change.Linear, Point, Point);
        for (int Axis = 0; Axis < 3; ++Axis) {
            Point[Axis] += Change.Translation[Axis];
            NewMin[Axis] = std::min(NewMin[Axis], Point[Axis]);
            NewMax[Axis] = std::max(NewMax[Axis], Point[Axis]);
        }
    }
    // Written back only after the loop, since each corner is read from the old Min and Max.
    for (int Axis = 0; Axis < 3; ++Axis) {
        Min[Axis] = NewMin[Axis];
        Max[Axis] = NewMax[Axis];
    }
}

enum curve_set_kind { NotACurveSet, PositionCurveSet, NormalCurveSet, TangentCurveSet };

// Decides by record layout first and by name second. TransformCurveSets casts the values to curve2
// on the strength of this answer, so a set with a matching name but another layout must give
// NotACurveSet.
static curve_set_kind CurveSetKind(const vertex_annotation_set& Set) {
    const kovalt_member_definition* Type = Set.VertexAnnotations.Type;
    if (!Type || Type->Type != VariantReferenceMember || TypeMemberCount(Type) != 1) {
        return NotACurveSet; // the values are not curve2 records
    }
    if (StringsEqual(Set.Name, "VertexMorphCurvePosition")) {
        return PositionCurveSet;
    }
    if (StringsEqual(Set.Name, "VertexMorphCurveNormal") ||
        StringsEqual(Set.Name, "VertexMorphCurveTangentBinormalCross")) {
        return NormalCurveSet;
    }
    if (StringsEqual(Set.Name, "VertexMorphCurveTangent") ||
        StringsEqual(Set.Name, "VertexMorphCurveBinormal")) {
        return TangentCurveSet;
    }
    return NotACurveSet;
}

// Vertex morph curves follow their vertices: positions with t and L, normals and cross
// vectors with the transposed inverse, tangents and binormals with L. Constant curves stay.
static void TransformCurveSets(vertex_data& Data, const kovalt_basis_change& Change,
                               float PositionTolerance, float ScaleTolerance) {
    float InverseTranspose[3][3], Transpose[3][3];
    for (int Row = 0; Row < 3; ++Row) {
        for (int Column = 0; Column < 3; ++Column) {
            // The inverse transpose keeps normals perpendicular to tangents, as the dot product of
            // L^-T n and L v equals that of n and v. Transpose is its inverse, so the two are
            // passed as a matched pair below.
            InverseTranspose[Row][Column] = Change.Inverse[Column][Row];
            Transpose[Row][Column] = Change.Linear[Column][Row];
        }
    }
    for (int32_t Index = 0; Index < Data.VertexAnnotationSets.Count; ++Index) {
        vertex_annotation_set& Set = Data.VertexAnnotationSets.Items[Index];
        curve_set_kind Kind = CurveSetKind(Set);
        curve2* Curves = static_cast<curve2*>(Set.VertexAnnotations.Objects);
        for (int32_t Value = 0;
             Kind != NotACurveSet && Curves && Value < Set.VertexAnnotations.Count; ++Value) {
            curve2& Curve = Curves[Value];
            // The type is tested first, so a curve without data is skipped before the other two
            // tests look at it.
            if (!Curve.CurveData.Type || CurveIsIdentityValue(Curve) || CurveHoldsConstant(Curve)) {
                continue;
            }
            if (Kind == PositionCurveSet) {
                TransformPositionCurve(Change.Translation, Change.Linear, Change.Inverse,
                                       PositionTolerance, ScaleTolerance, Curve);
            } else if (Kind == NormalCurveSet) {
                // Directions have no position, hence the null translation here and for tangents.
                // Both also use fixed tolerances of 1 in place of the caller's.
                TransformPositionCurve(nullptr, InverseTranspose, Transpose, 1.0f, 1.0f, Curve);
            } else {
                TransformPositionCurve(nullptr, Change.Linear, Change.Inverse, 1.0f, 1.0f, Curve);
            }
        }
    }
}

// Null is accepted, since a mesh or a morph target may have no vertex data. The curve sets are
// handled even when there are no vertices to transform.
static void TransformVertexData(vertex_data* Data, const kovalt_basis_change& Change,
                                float PositionTolerance, float ScaleTolerance, uint32_t Flags) {
    if (!Data) {
        return;
    }
    if (Data->Vertices.Type && Data->Vertices.Objects) {
        TransformVertices(Data->Vertices.Count, Data->Vertices.Type, Data->Vertices.Objects,
                          Change.Translation, Change.Linear, Change.Inverse,
                          (Flags & BasisRenormaliseDirections) != 0);
    }
    TransformCurveSets(*Data, Change, PositionTolerance, ScaleTolerance);
}

static void TransformMesh(mesh& Mesh, const kovalt_basis_change& Change, float PositionTolerance,
                          float ScaleTolerance, uint32_t Flags, bool Mirrors) {
    TransformVertexData(Mesh.PrimaryVertexData, Change, PositionTolerance, ScaleTolerance, Flags);
    for (int32_t Index = 0; Index < Mesh.MorphTargets.Count; ++Index) {
        vertex_data* Target = Mesh.MorphTargets.Items[Index].VertexData;
        // A morph target can point at the primary vertex data, which has already been converted
        // above; without this test it would be transformed twice.
        if (Target != Mesh.PrimaryVertexData) {
            TransformVertexData(Target, Change, PositionTolerance, ScaleTolerance, Flags);
        }
    }
    // A mirror turns a counter-clockwise triangle clockwise: (0,0), (1,0), (0,1) becomes (0,0),
    // (-1,0), (0,1). Reversing the index order restores the facing, and is done only when the
    // caller's flag asks for it.
    if ((Flags & BasisReverseMirroredWinding) && Mirrors && Mesh.PrimaryTopology) {
        ReverseTriangleWinding(*Mesh.PrimaryTopology);
    }
    for (int32_t Index = 0; Index < Mesh.BoneBindings.Count; ++Index) {
        bone_binding& Binding = Mesh.BoneBindings.Items[Index];
        TransformBox(Binding.OBBMin, Binding.OBBMax, Change);
    }
}

static void TransformAnimation(animation& Animation, const kovalt_basis_change& Change,
                               float PositionTolerance, float ScaleTolerance) {
    for (int32_t Index = 0; Index < Animation.TrackGroups.Count; ++Index) {
        // Empty slots in the list are allowed and skipped, as they are for the lists in
        // ApplyBasisChange.
        if (track_group* Group = Animation.TrackGroups.Items[Index]) {
            TransformTrackGroup(*Group, Change.Translation, Change.Linear, Change.Inverse,
                                PositionTolerance, ScaleTolerance);
        }
    }
}

// Change must come from a successful ComputeBasisChange. The two tolerances reach only the vertex
// morph curves and the track groups, and Flags affects only meshes.
void ApplyBasisChange(file_info& File, const kovalt_basis_change& Change, float PositionTolerance,
                      float ScaleTolerance, uint32_t Flags) {
    for (int32_t Index = 0; Index < File.Skeletons.Count; ++Index) {
        if (File.Skeletons.Items[Index]) {
            TransformSkeleton(*File.Skeletons.Items[Index], Change);
        }
    }
    // A negative determinant means the change swaps handedness; flipping one axis, as in diag(-1,
    // 1, 1), gives -1. It is the same for the whole file, so it is computed once.
    bool Mirrors = DeterminantMatrix3(Change.Linear) < 0.0;
    for (int32_t Index = 0; Index < File.Meshes.Count; ++Index) {
        if (File.Meshes.Items[Index]) {
            TransformMesh(*File.Meshes.Items[Index], Change, PositionTolerance, ScaleTolerance,
                          Flags, Mirrors);
        }
    }
    for (int32_t Index = 0; Index < File.Models.Count; ++Index) {
        if (model* Model = File.Models.Items[Index]) {
            // Only the placement is converted here; skeletons and meshes were converted above from
            // the file's own lists.
            Model->InitialPlacement = TransformTransform(Model->InitialPlacement, Change);
        }
    }
    for (int32_t Index = 0; Index < File.Animations.Count; ++Index) {
        if (animation* Animation = File.Animations.Items[Index]) {
            TransformAnimation(*Animation, Change, PositionTolerance, ScaleTolerance);
        }
    }
}

} // namespace kovalt
