// The file's axes and units onto glTF's (right-handed, Y up, metres): points become
// C p = s A (p - o), with A the file's right, up and back vectors as rows, s one over its units
// per metre and o its origin, and every node transform L becomes C L C^-1, so that hierarchies,
// skins and animations stay what they were while every number is in glTF's terms.
#pragma once

#include "kovalt2/lib/kovalt2_records.h"

#include <array>
#include <vector>

namespace kv2 {

struct node_transform {
    std::array<double, 3> Translation = {0, 0, 0};
    std::array<double, 4> Rotation = {0, 0, 0, 1}; // x, y, z, w
    std::array<double, 3> Scale = {1, 1, 1};
};

class file_axes {
public:
    explicit file_axes(const kovalt2::file_info& Info);

    void Point(float* P) const;
    // A direction (normal, tangent): A d, without the scale.
    void Direction(float* D) const;
    // A displacement (of a morph target): s A d.
    void Displacement(float* D) const;
    // True when the file's axes are left-handed: glTF then needs the tangents' w flipped.
    bool Mirrored() const { return Mirrored_; }

    // C L C^-1 of a transform given by a position, a quaternion and a row-major 3 x 3
    // scale/shear; shear that the axes do not carry away is dropped.
    node_transform Conjugate(const double Position[3], const double Rotation[4],
                             const double ScaleShear[9]) const;
    node_transform Conjugate(const kovalt2::transform& Transform) const;
    // C M C^-1 of an affine column-major 4 x 4 matrix (the fourth row comes out exactly
    // (0, 0, 0, 1)).
    void ConjugateMatrix(float M[16]) const;

    // C as a column-major 4 x 4 matrix.
    std::vector<double> Matrix() const;

private:
    double A_[3][3];
    double Scale_ = 1;
    double Origin_[3] = {0, 0, 0};
    bool Mirrored_ = false;
};

} // namespace kv2
