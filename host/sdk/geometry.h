// The host geometry library: points, colours, quaternions, 4x3 matrices and boxes.
//
// Matrices follow the row-vector convention: a point p is transformed as p * M, the
// first three rows are the images of the x, y and z axes and the fourth row is the
// translation. A * B applies A first, then B, so a node's world transform is
// local * parent.
#pragma once

#include <cmath>
#include <type_traits>

class Point2 {
public:
    float x = 0, y = 0;
    constexpr Point2() = default;
    constexpr Point2(float x_, float y_) : x(x_), y(y_) {}
    float& operator[](int i) { return i == 0 ? x : y; }
    float operator[](int i) const { return i == 0 ? x : y; }
    bool operator==(const Point2&) const = default;
};

class Point3 {
public:
    float x = 0, y = 0, z = 0;
    constexpr Point3() = default;
    template <typename A, typename B, typename C>
    requires std::is_arithmetic_v<A> && std::is_arithmetic_v<B> && std::is_arithmetic_v<C>
    constexpr Point3(A x_, B y_, C z_) : x(float(x_)), y(float(y_)), z(float(z_)) {}
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    Point3 operator+(const Point3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Point3 operator-(const Point3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Point3 operator-() const { return {-x, -y, -z}; }
    Point3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Point3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Point3& operator+=(const Point3& o) { return *this = *this + o; }
    Point3& operator-=(const Point3& o) { return *this = *this - o; }
    Point3& operator*=(float s) { return *this = *this * s; }
    // Component-wise product.
    Point3 operator*(const Point3& o) const { return {x * o.x, y * o.y, z * o.z}; }
    // Cross product.
    Point3 operator^(const Point3& o) const {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    bool operator==(const Point3&) const = default;
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    float LengthSquared() const { return x * x + y * y + z * z; }
    // The unit vector; the zero vector stays zero.
    Point3 Normalize() const;
    bool Equals(const Point3& o, float epsilon = 1e-6f) const;

    static const Point3 Origin;
    static const Point3 XAxis;
    static const Point3 YAxis;
    static const Point3 ZAxis;
};

inline Point3 operator*(float s, const Point3& p) {
    return p * s;
}
inline float DotProd(const Point3& a, const Point3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Point3 CrossProd(const Point3& a, const Point3& b) {
    return a ^ b;
}
inline float Length(const Point3& p) {
    return p.Length();
}
inline Point3 Normalize(const Point3& p) {
    return p.Normalize();
}
inline Point3 FNormalize(const Point3& p) {
    return p.Normalize();
}

using UVVert = Point3;
using VertColor = Point3;

class Point4 {
public:
    float x = 0, y = 0, z = 0, w = 0;
    constexpr Point4() = default;
    constexpr Point4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr Point4(const Point3& p, float w_) : x(p.x), y(p.y), z(p.z), w(w_) {}
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    bool operator==(const Point4&) const = default;
};

class Color {
public:
    float r = 0, g = 0, b = 0;
    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}
    constexpr explicit Color(const Point3& p) : r(p.x), g(p.y), b(p.z) {}
    operator Point3() const { return {r, g, b}; }
    float& operator[](int i) { return i == 0 ? r : (i == 1 ? g : b); }
    float operator[](int i) const { return i == 0 ? r : (i == 1 ? g : b); }
    bool operator==(const Color&) const = default;
};

class AColor {
public:
    float r = 0, g = 0, b = 0, a = 1;
    constexpr AColor() = default;
    constexpr AColor(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
    constexpr AColor(const Color& c, float a_ = 1.0f) : r(c.r), g(c.g), b(c.b), a(a_) {}
    constexpr explicit AColor(const Point4& p) : r(p.x), g(p.y), b(p.z), a(p.w) {}
    operator Point4() const { return {r, g, b, a}; }
    float& operator[](int i) { return i == 0 ? r : (i == 1 ? g : (i == 2 ? b : a)); }
    float operator[](int i) const { return i == 0 ? r : (i == 1 ? g : (i == 2 ? b : a)); }
    bool operator==(const AColor&) const = default;
};

class Matrix3;

// A rotation quaternion (x, y, z, w), w the scalar part. Rotations are active and
// right-handed: the quaternion of angle a about unit axis n rotates a point by a about n.
class Quat {
public:
    float x = 0, y = 0, z = 0, w = 1;
    constexpr Quat() = default;
    constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    bool operator==(const Quat&) const = default;
    // q * r rotates by q first, then by r (the order of matrix products).
    Quat operator*(const Quat& r) const;
    Quat Conjugate() const { return {-x, -y, -z, w}; }
    Quat Normalize() const;
    // The matrix of this rotation, no translation.
    void MakeMatrix(Matrix3& m) const;
    Point3 Rotate(const Point3& p) const;
};

Quat QFromAngAxis(float angle, const Point3& axis);
// Spherical interpolation along the shorter arc.
Quat Slerp(const Quat& a, const Quat& b, float t);
// Rotation part of a matrix (scale removed by orthonormalising the rows).
Quat MatrixToQuat(const Matrix3& m);

class Matrix3 {
public:
    // Identity.
    Matrix3();
    Matrix3(const Point3& row0, const Point3& row1, const Point3& row2, const Point3& row3);

    Point3 GetRow(int i) const { return m_[i]; }
    void SetRow(int i, const Point3& p) { m_[i] = p; }
    Point3& operator[](int i) { return m_[i]; }
    const Point3& operator[](int i) const { return m_[i]; }
    // Column i of the upper 3x3 part.
    Point3 GetColumn3(int i) const { return {m_[0][i], m_[1][i], m_[2][i]}; }
    // Column i of all four rows.
    Point4 GetColumn(int i) const { return {m_[0][i], m_[1][i], m_[2][i], m_[3][i]}; }
    void SetColumn3(int i, const Point3& p);
    Point3 GetTrans() const { return m_[3]; }
    void SetTrans(const Point3& p) { m_[3] = p; }
    void NoTrans() { m_[3] = Point3(); }
    void IdentityMatrix();
    void Zero();
    bool IsIdentity(float epsilon = 1e-6f) const;
    bool Equals(const Matrix3& o, float epsilon = 1e-6f) const;
    bool operator==(const Matrix3& o) const;

    // True when the upper 3x3 part has a negative determinant (a mirroring transform).
    bool Parity() const;
    float Determinant3() const;

    // Post-multiplications: this = this * T.
    void Translate(const Point3& p);
    void Scale(const Point3& s, bool applyToTranslation = true);
    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);
    // Pre-multiplications: this = T * this.
    void PreTranslate(const Point3& p);

    Matrix3 operator*(const Matrix3& b) const;
    Matrix3& operator*=(const Matrix3& b) { return *this = *this * b; }

private:
    Point3 m_[4];
};

// p * M: a point transformed with translation.
Point3 operator*(const Point3& p, const Matrix3& m);
// A direction transformed without translation.
Point3 VectorTransform(const Matrix3& m, const Point3& v);
Point3 VectorTransform(const Point3& v, const Matrix3& m);
Matrix3 Inverse(const Matrix3& m);
// The transpose of the upper 3x3 part, no translation.
Matrix3 Transpose3(const Matrix3& m);
Matrix3 TransMatrix(const Point3& p);
Matrix3 ScaleMatrix(const Point3& s);
Matrix3 RotateXMatrix(float angle);
Matrix3 RotateYMatrix(float angle);
Matrix3 RotateZMatrix(float angle);
// Scale, then rotation, then translation: the local transform of a node.
Matrix3 ComposeMatrix(const Point3& position, const Quat& rotation, const Point3& scale);
// Splits a transform without shear into position, rotation and scale; a mirroring
// transform gets a negative z scale.
void DecomposeMatrix(const Matrix3& m, Point3& position, Quat& rotation, Point3& scale);

class Box3 {
public:
    Point3 pmin, pmax;
    // Empty.
    Box3();
    Box3(const Point3& a, const Point3& b) : pmin(a), pmax(b) {}
    void Init();
    bool IsEmpty() const;
    Box3& operator+=(const Point3& p);
    Box3& operator+=(const Box3& b);
    Point3 Min() const { return pmin; }
    Point3 Max() const { return pmax; }
    Point3 Center() const { return (pmin + pmax) * 0.5f; }
    Point3 Width() const { return pmax - pmin; }
    bool Contains(const Point3& p) const;
};
