#pragma once
// Small 3D math on the shared transform: rotation matrices and quaternions, 3 x 3 products and
// inverses, and the 4 x 4 matrix form of a transform.
//
// Matrices are row-major float[3][3]; rotations act on column vectors (p' = R p). The 4 x 4 form
// of a transform is meant for row vectors: its row i is column i of R S, its fourth row the
// position, so p' = p M = R S p + position.

#include "kovalt_max7/rt/kovalt_data_type.h"

namespace kovalt {

using kovalt_matrix3 = float[3][3];

void IdentityMatrix3(kovalt_matrix3 Result);
void MultiplyMatrix3(const kovalt_matrix3 A, const kovalt_matrix3 B, kovalt_matrix3 Result);
void TransformVector3(const kovalt_matrix3 M, const float V[3], float Result[3]);
double DeterminantMatrix3(const kovalt_matrix3 M);
// False (Result untouched) when the determinant is exactly 0.
bool InvertMatrix3(const kovalt_matrix3 M, kovalt_matrix3 Result);

// The rotation of a quaternion (x, y, z, w), normalised first; the identity for a zero one.
void QuaternionToMatrix3(const float Q[4], kovalt_matrix3 Result);
// The unit quaternion of a rotation matrix, with w >= 0.
void Matrix3ToQuaternion(const kovalt_matrix3 R, float Result[4]);

// The 4 x 4 row-vector matrix of a transform (scale/shear only when its flag is set).
void TransformToMatrix4(const kovalt_transform& Transform, float Result[16]);
// False (Result untouched) for a singular matrix.
bool InvertMatrix4(const float M[16], float Result[16]);

} // namespace kovalt
