/*
 * Builds the change of basis from a file's axes, unit and origin to glTF's, and applies it to
 * points, directions, node transforms and matrices. The constructor fixes the axes, scale, origin
 * and handedness once; the other methods just read them. Vectors are mapped directly, whereas
 * transforms are conjugated, so that parent and child still compose after each is converted by
 * itself. The inverse is taken as the transpose of the axes, which relies on the file's three
 * vectors being perpendicular. Quaternions pass through 3 x 3 matrices, because mirrored axes
 * cannot be written as a quaternion.
 */
#include "kovalt2/gltf/gltf_axes.h"

#include <cmath>

namespace kv2 {

namespace {

using mat3 = std::array<std::array<double, 3>, 3>;

mat3 Multiply(const mat3& a, const mat3& b) {
    // Starts at zero because the inner loop accumulates into it.
    mat3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                r[i][j] += a[i][k] * b[k][j];
            }
        }
    }
    return r;
}

// The matrix acts on column vectors: (0, 0, 0.707, 0.707) gives a first column of (0, 1, 0), a
// quarter turn from X to Y. The input need not have unit length; a zero or NaN length gives
// identity.
mat3 RotationOf(const double q[4]) {
    double x = q[0], y = q[1], z = q[2], w = q[3];
    double n = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(n > 0)) {
        return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    }
    x /= n, y /= n, z /= n, w /= n;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
             {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
             {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

// Expects a proper rotation and divides by a component known to be large. The trace formula would
// divide by zero for a half turn: diag(1, -1, -1) has trace -1, so the second branch runs with s =
// 4 and gives (1, 0, 0, 0).
std::array<double, 4> QuaternionOf(const mat3& r) {
    double trace = r[0][0] + r[1][1] + r[2][2];
    std::array<double, 4> q;
    if (trace > 0) {
        double s = std::sqrt(trace + 1.0) * 2;
        q = {(r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s, s / 4};
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2;
        q = {s / 4, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s, (r[2][1] - r[1][2]) / s};
    } else if (r[1][1] > r[2][2]) {
        double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2;
        q = {(r[0][1] + r[1][0]) / s, s / 4, (r[1][2] + r[2][1]) / s, (r[0][2] - r[2][0]) / s};
    } else {
        double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2;
        q = {(r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, s / 4, (r[1][0] - r[0][1]) / s};
    }
    // Takes out rounding, and the small length error left when the axes are not quite
    // perpendicular.
    double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q) {
        v /= n;
    }
    return q;
}

mat3 Transposed(const mat3& m) {
    mat3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t[i][j] = m[j][i];
        }
    }
    return t;
}

} // namespace

file_axes::file_axes(const kovalt2::file_info& info) {
    // A_ has no initialiser of its own, so identity goes in first. It remains in full when there
    // is no art tool info, and row by row where a vector has no length.
    double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            A_[i][j] = identity[i][j];
        }
    }
    const kovalt2::art_tool_info* art = info.ArtToolInfo;
    if (!art) {
        return;
    }
    // glTF's right, up and back are +X, +Y and +Z: the file's vectors become the rows.
    const float* vectors[3] = {art->RightVector, art->UpVector, art->BackVector};
    for (int row = 0; row < 3; ++row) {
        double length = std::sqrt(double(vectors[row][0]) * vectors[row][0] +
                                  double(vectors[row][1]) * vectors[row][1] +
                                  double(vectors[row][2]) * vectors[row][2]);
        for (int col = 0; col < 3 && length > 0; ++col) {
            A_[row][col] = vectors[row][col] / length;
        }
        // A NaN or infinite origin would spoil each point and translation it touches, so such a
        // component counts as 0.
        Origin_[row] = std::isfinite(art->Origin[row]) ? art->Origin[row] : 0.0;
    }
    // 100 units per metre give a scale of 0.01. Zero, negative and non-finite values leave it at
    // 1, so Scale_ stays positive and ConjugateMatrix can divide by it.
    if (art->UnitsPerMeter > 0 && std::isfinite(art->UnitsPerMeter)) {
        Scale_ = 1.0 / art->UnitsPerMeter;
    }
    // A negative determinant means left-handed axes: right (1, 0, 0), up (0, 1, 0) and back (0, 0,
    // -1) give -1.
    double det = A_[0][0] * (A_[1][1] * A_[2][2] - A_[1][2] * A_[2][1]) -
                 A_[0][1] * (A_[1][0] * A_[2][2] - A_[1][2] * A_[2][0]) +
                 A_[0][2] * (A_[1][0] * A_[2][1] - A_[1][1] * A_[2][0]);
    Mirrored_ = det < 0;
}

void file_axes::Point(float* p) const {
    // Copied first because p is overwritten row by row. In a Z-up file with 100 units per metre
    // and its origin at zero, (0, 0, 200) becomes (0, 2, 0).
    double v[3] = {p[0] - Origin_[0], p[1] - Origin_[1], p[2] - Origin_[2]};
    for (int r = 0; r < 3; ++r) {
        p[r] = float(Scale_ * (A_[r][0] * v[0] + A_[r][1] * v[1] + A_[r][2] * v[2]));
    }
}

void file_axes::Direction(float* d) const {
    double v[3] = {d[0], d[1], d[2]};
    for (int r = 0; r < 3; ++r) {
        d[r] = float(A_[r][0] * v[0] + A_[r][1] * v[1] + A_[r][2] * v[2]);
    }
}

// The origin plays no part, since it cancels out in the difference between two points.
void file_axes::Displacement(float* d) const {
    Direction(d);
    for (int r = 0; r < 3; ++r) {
        d[r] = float(Scale_ * d[r]);
    }
}

node_transform file_axes::Conjugate(const double position[3], const double rotation[4],
                                    const double scaleShear[9]) const {
    mat3 a, s;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            a[size_t(i)][size_t(j)] = A_[i][j];
            s[size_t(i)][size_t(j)] = scaleShear[i * 3 + j];
        }
    }
    mat3 r = RotationOf(rotation);
    mat3 at = Transposed(a);
    // C L C^-1 (p) = A R S A^T p + s A (R S o + t - o).
    mat3 linear = Multiply(r, s);
    node_transform out;
    for (int i = 0; i < 3; ++i) {
        // Moves the origin through the transform and takes it off again, so that a bone turns
        // about the same point as in the file. With the origin at zero this is just the position,
        // turned and scaled into metres.
        double moved = 0;
        for (int k = 0; k < 3; ++k) {
            moved += linear[size_t(i)][size_t(k)] * Origin_[k];
        }
        double v = moved + position[i] - Origin_[i];
        for (int row = 0; row < 3; ++row) {
            out.Translation[size_t(row)] += Scale_ * A_[row][i] * v;
        }
    }
    // A appears twice, so even mirrored axes give a determinant of +1 and QuaternionOf gets a
    // proper rotation.
    out.Rotation = QuaternionOf(Multiply(Multiply(a, r), at));
    // The scale moves with its axis: in a Z-up file, a scale of (1, 1, 2) becomes (1, 2, 1). The
    // off-diagonal terms have no place in a glTF node.
    mat3 scale = Multiply(Multiply(a, s), at);
    out.Scale = {scale[0][0], scale[1][1], scale[2][2]};
    return out;
}

// Bits 1, 2 and 4 of Flags mark position, orientation and scale/shear. A clear bit ends its loop
// at once and leaves the identity values.
node_transform file_axes::Conjugate(const kovalt2::transform& t) const {
    double position[3] = {0, 0, 0}, rotation[4] = {0, 0, 0, 1},
           scale[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 3 && (t.Flags & 1); ++i) {
        position[i] = t.Position[i];
    }
    for (int i = 0; i < 4 && (t.Flags & 2); ++i) {
        rotation[i] = t.Orientation[i];
    }
    for (int i = 0; i < 9 && (t.Flags & 4); ++i) {
        scale[i] = t.ScaleShear[i / 3][i % 3];
    }
    return Conjugate(position, rotation, scale);
}

std::vector<double> file_axes::Matrix() const {
    std::vector<double> m(16, 0.0);
    for (int row = 0; row < 3; ++row) {
        double moved = 0;
        for (int col = 0; col < 3; ++col) {
            m[size_t(col * 4 + row)] = Scale_ * A_[row][col];
            moved += A_[row][col] * Origin_[col];
        }
        // Expanding s A (p - o) leaves -s A o as the constant part, which is the fourth column.
        m[size_t(12 + row)] = -Scale_ * moved;
    }
    m[15] = 1;
    return m;
}

void file_axes::ConjugateMatrix(float m[16]) const {
    // C^-1 g = A^T g / s + o, as a column-major matrix.
    std::vector<double> c = Matrix();
    double inverse[16] = {};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            inverse[col * 4 + row] = A_[col][row] / Scale_;
        }
        inverse[12 + row] = Origin_[row];
    }
    inverse[15] = 1;
    // Column-major product, a after b. The result is cleared while the inputs are still being
    // read, so r must not be the same array as either.
    auto multiply = [](const double* a, const double* b, double* r) {
        for (int col = 0; col < 4; ++col) {
            for (int row = 0; row < 4; ++row) {
                r[col * 4 + row] = 0;
                for (int k = 0; k < 4; ++k) {
                    r[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
                }
            }
        }
    };
    double given[16], left[16], result[16];
    for (int i = 0; i < 16; ++i) {
        // Indices 3, 7, 11 and 15 are the bottom row of a column-major matrix. Whatever the caller
        // has there is ignored, and the same values are written back at the end, so no rounding
        // shows in them.
        given[i] = i == 3 || i == 7 || i == 11 ? 0.0 : i == 15 ? 1.0 : double(m[i]);
    }
    multiply(c.data(), given, left);
    multiply(left, inverse, result);
    for (int i = 0; i < 16; ++i) {
        m[i] = i == 3 || i == 7 || i == 11 ? 0.0f : i == 15 ? 1.0f : float(result[i]);
    }
}

} // namespace kv2
