/*
 * Converts between quaternions, 3 x 3 matrices and 4 x 4 matrices, and multiplies and inverts
 * them. Arithmetic runs in double and is rounded to float when stored, which keeps cancellation in
 * determinants and cofactors small. Products and inverses are built in local storage and copied
 * out at the end, so a result may overwrite its own input; building the 4 x 4 form of a transform
 * relies on this. The functions share no state.
 */
#include "kovalt_max7/rt/kovalt_transform_math.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace kovalt {

void IdentityMatrix3(kovalt_matrix3 Result) {
    for (int Row = 0; Row < 3; ++Row) {
        for (int Column = 0; Column < 3; ++Column) {
            Result[Row][Column] = Row == Column ? 1.0f : 0.0f;
        }
    }
}

// Applies B first and A second when the result acts on a column vector. The local Product keeps A
// and B intact until the last element is computed, even if Result is one of them.
void MultiplyMatrix3(const kovalt_matrix3 A, const kovalt_matrix3 B, kovalt_matrix3 Result) {
    float Product[3][3];
    for (int Row = 0; Row < 3; ++Row) {
        for (int Column = 0; Column < 3; ++Column) {
            double Sum = 0;
            for (int K = 0; K < 3; ++K) {
                Sum += double(A[Row][K]) * double(B[K][Column]);
            }
            Product[Row][Column] = float(Sum);
        }
    }
    std::memcpy(Result, Product, sizeof Product);
}

void TransformVector3(const kovalt_matrix3 M, const float V[3], float Result[3]) {
    float Out[3];
    for (int Row = 0; Row < 3; ++Row) {
        Out[Row] =
            float(double(M[Row][0]) * V[0] + double(M[Row][1]) * V[1] + double(M[Row][2]) * V[2]);
    }
    std::memcpy(Result, Out, sizeof Out);
}

double DeterminantMatrix3(const kovalt_matrix3 M) {
    return double(M[0][0]) * (double(M[1][1]) * M[2][2] - double(M[1][2]) * M[2][1]) -
           double(M[0][1]) * (double(M[1][0]) * M[2][2] - double(M[1][2]) * M[2][0]) +
           double(M[0][2]) * (double(M[1][0]) * M[2][1] - double(M[1][1]) * M[2][0]);
}

// Divides the adjugate by the determinant. The test is for exactly 0, so a nearly singular matrix
// still passes and yields very large entries; callers that need a tolerance must test the
// determinant themselves.
bool InvertMatrix3(const kovalt_matrix3 M, kovalt_matrix3 Result) {
    double Determinant = DeterminantMatrix3(M);
    if (Determinant == 0.0) {
        return false;
    }
    double Scale = 1.0 / Determinant;
    float Inverse[3][3];
    for (int Row = 0; Row < 3; ++Row) {
        for (int Column = 0; Column < 3; ++Column) {
            // Cofactor of (Column, Row): the adjugate is the transposed cofactor matrix.
            int R0 = (Column + 1) % 3, R1 = (Column + 2) % 3;
            // Taking the next two indices cyclically builds the cofactor's sign in, so no separate
            // (-1)^(i+j) is needed. For Row 0, Column 1 this gives M[2][1] * M[0][2] - M[2][2] *
            // M[0][1], the already negated minor.
            int C0 = (Row + 1) % 3, C1 = (Row + 2) % 3;
            double Cofactor = double(M[R0][C0]) * M[R1][C1] - double(M[R0][C1]) * M[R1][C0];
            Inverse[Row][Column] = float(Cofactor * Scale);
        }
    }
    std::memcpy(Result, Inverse, sizeof Inverse);
    return true;
}

void QuaternionToMatrix3(const float Q[4], kovalt_matrix3 Result) {
    double X = Q[0], Y = Q[1], Z = Q[2], W = Q[3];
    double Length = std::sqrt(X * X + Y * Y + Z * Z + W * W);
    // A zero quaternion has no direction to normalise; returning here avoids a division by 0.
    if (Length == 0.0) {
        IdentityMatrix3(Result);
        return;
    }
    X /= Length;
    Y /= Length;
    Z /= Length;
    W /= Length;
    Result[0][0] = float(1 - 2 * (Y * Y + Z * Z));
    Result[0][1] = float(2 * (X * Y - Z * W));
    Result[0][2] = float(2 * (X * Z + Y * W));
    Result[1][0] = float(2 * (X * Y + Z * W));
    Result[1][1] = float(1 - 2 * (X * X + Z * Z));
    Result[1][2] = float(2 * (Y * Z - X * W));
    Result[2][0] = float(2 * (X * Z - Y * W));
    Result[2][1] = float(2 * (Y * Z + X * W));
    Result[2][2] = float(1 - 2 * (X * X + Y * Y));
}

// Recovers one component from the diagonal and the other three from sums or differences of
// off-diagonal pairs divided by S, which is four times the first. The branches pick a component
// that is well away from 0, so the division stays accurate. R must be a pure rotation: scale or
// shear in it would distort the result.
void Matrix3ToQuaternion(const kovalt_matrix3 R, float Result[4]) {
    double Trace = double(R[0][0]) + R[1][1] + R[2][2];
    double X, Y, Z, W;
    if (Trace > 0) {
        // For the identity the trace is 3, so S is 4, W is 1 and the rest are 0.
        double S = std::sqrt(Trace + 1.0) * 2;
        W = 0.25 * S;
        X = (double(R[2][1]) - R[1][2]) / S;
        Y = (double(R[0][2]) - R[2][0]) / S;
        Z = (double(R[1][0]) - R[0][1]) / S;
    } else if (R[0][0] > R[1][1] && R[0][0] > R[2][2]) {
        double S = std::sqrt(1.0 + R[0][0] - R[1][1] - R[2][2]) * 2;
        W = (double(R[2][1]) - R[1][2]) / S;
        X = 0.25 * S;
        Y = (double(R[0][1]) + R[1][0]) / S;
        Z = (double(R[0][2]) + R[2][0]) / S;
    } else if (R[1][1] > R[2][2]) {
        double S = std::sqrt(1.0 + R[1][1] - R[0][0] - R[2][2]) * 2;
        W = (double(R[0][2]) - R[2][0]) / S;
        X = (double(R[0][1]) + R[1][0]) / S;
        Y = 0.25 * S;
        Z = (double(R[1][2]) + R[2][1]) / S;
    } else {
        // A half turn about z has the diagonal (-1, -1, 1) and trace -1, and ends here: S is 4, Z
        // is 1 and W is 0.
        double S = std::sqrt(1.0 + R[2][2] - R[0][0] - R[1][1]) * 2;
        W = (double(R[1][0]) - R[0][1]) / S;
        X = (double(R[0][2]) + R[2][0]) / S;
        Y = (double(R[1][2]) + R[2][1]) / S;
        Z = 0.25 * S;
    }
    // q and -q are the same rotation; flipping the sign when W is negative settles on one of them.
    double Sign = W < 0 ? -1.0 : 1.0;
    double Length = std::sqrt(X * X + Y * Y + Z * Z + W * W);
    Result[0] = float(Sign * X / Length);
    Result[1] = float(Sign * Y / Length);
    Result[2] = float(Sign * Z / Length);
    Result[3] = float(Sign * W / Length);
}

void TransformToMatrix4(const kovalt_transform& Transform, float Result[16]) {
    float Linear[3][3];
    QuaternionToMatrix3(Transform.Orientation, Linear);
    // Scale/shear goes on the right, so it acts before the rotation. Linear is both input and
    // output here.
    if (Transform.Flags & HasScaleShear) {
        MultiplyMatrix3(Linear, Transform.ScaleShear, Linear);
    }
    for (int Row = 0; Row < 3; ++Row) {
        for (int Column = 0; Column < 3; ++Column) {
            // Row and column trade places because the 4 x 4 form multiplies row vectors.
            Result[Row * 4 + Column] = Linear[Column][Row];
        }
        Result[Row * 4 + 3] = 0.0f;
        Result[12 + Row] = Transform.Position[Row];
    }
    Result[15] = 1.0f;
}

bool InvertMatrix4(const float M[16], float Result[16]) {
    // Gauss-Jordan elimination with partial pivoting, in double precision.
    double A[4][8];
    for (int Row = 0; Row < 4; ++Row) {
        for (int Column = 0; Column < 4; ++Column) {
            A[Row][Column] = M[Row * 4 + Column];
            A[Row][Column + 4] = Row == Column ? 1.0 : 0.0;
        }
    }
    for (int Column = 0; Column < 4; ++Column) {
        int Pivot = Column;
        for (int Row = Column + 1; Row < 4; ++Row) {
            if (std::fabs(A[Row][Column]) > std::fabs(A[Pivot][Column])) {
                Pivot = Row;
            }
        }
        // The largest candidate is 0, so no remaining row can supply a pivot and the matrix is
        // singular.
        if (A[Pivot][Column] == 0.0) {
            return false;
        }
        for (int K = 0; K < 8; ++K) {
            std::swap(A[Column][K], A[Pivot][K]);
        }
        double Scale = 1.0 / A[Column][Column];
        for (int K = 0; K < 8; ++K) {
            A[Column][K] *= Scale;
        }
        // Clears the column above the pivot as well as below it, so no back substitution is needed
        // afterwards.
        for (int Row = 0; Row < 4; ++Row) {
            if (Row == Column || A[Row][Column] == 0.0) {
                continue;
            }
            double Factor = A[Row][Column];
            for (int K = 0; K < 8; ++K) {
                A[Row][K] -= Factor * A[Column][K];
            }
        }
    }
    for (int Row = 0; Row < 4; ++Row) {
        for (int Column = 0; Column < 4; ++Column) {
            Result[Row * 4 + Column] = float(A[Row][Column + 4]);
        }
    }
    return true;
}

} // namespace kovalt
