/*
 * Implements the vector, quaternion, matrix and box arithmetic for row vectors, where a product
 * applies its left operand first. Quaternions become matrices through MakeMatrix and return
 * through MatrixToQuat; composing and decomposing node transforms rest on these two. Both matrix
 * products and the inverse build on VectorTransform, which ignores the translation row, and add
 * the translation separately. Mirroring is detected from the determinant's sign and is carried by
 * the scale, since a quaternion cannot hold it.
 */
#include "host/sdk/geometry.h"

#include <algorithm>
#include <cfloat>

// These are constant-initialised through the constexpr constructor, so a static Matrix3 in another
// source can already build its identity from them.
const Point3 Point3::Origin{0.0f, 0.0f, 0.0f};
const Point3 Point3::XAxis{1.0f, 0.0f, 0.0f};
const Point3 Point3::YAxis{0.0f, 1.0f, 0.0f};
const Point3 Point3::ZAxis{0.0f, 0.0f, 1.0f};

Point3 Point3::Normalize() const {
    float len = Length();
    if (len == 0.0f)
        return {0.0f, 0.0f, 0.0f};
    return *this / len;
}

bool Point3::Equals(const Point3& o, float epsilon) const {
    return std::fabs(x - o.x) <= epsilon && std::fabs(y - o.y) <= epsilon &&
           std::fabs(z - o.z) <= epsilon;
}

// Hamilton product a (x) b: rotation by b, then by a.
static Quat Hamilton(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The operands are swapped because Hamilton applies its second argument first, while this operator
// must apply the left one first, as matrix products do.
Quat Quat::operator*(const Quat& r) const {
    return Hamilton(r, *this);
}

Quat Quat::Normalize() const {
    float len = std::sqrt(x * x + y * y + z * z + w * w);
    if (len == 0.0f)
        return {};
    return {x / len, y / len, z / len, w / len};
}

void Quat::MakeMatrix(Matrix3& m) const {
    // The formulas below hold only for unit length. A zero quaternion normalises to the identity,
    // so it yields no rotation.
    Quat q = Normalize();
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    // Rows are the images of the axes: the transpose of the column-vector matrix.
    m.SetRow(0, Point3(1 - 2 * (yy + zz), 2 * (xy + wz), 2 * (xz - wy)));
    m.SetRow(1, Point3(2 * (xy - wz), 1 - 2 * (xx + zz), 2 * (yz + wx)));
    m.SetRow(2, Point3(2 * (xz + wy), 2 * (yz - wx), 1 - 2 * (xx + yy)));
    m.SetRow(3, Point3());
}

Point3 Quat::Rotate(const Point3& p) const {
    Matrix3 m;
    MakeMatrix(m);
    return VectorTransform(m, p);
}

Quat QFromAngAxis(float angle, const Point3& axis) {
    Point3 n = axis.Normalize();
    // Half angles are used because the quaternion acts twice on a point. A quarter turn about z
    // gives (0, 0, 0.707, 0.707), whose matrix sends the x axis to (0, 1, 0).
    float s = std::sin(angle * 0.5f);
    return {n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f)};
}

Quat Slerp(const Quat& a, const Quat& bIn, float t) {
    Quat b = bIn;
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // A quaternion and its negation are the same rotation; flipping one when the dot product is
    // negative selects the shorter arc.
    if (d < 0) {
        d = -d;
        b = {-b.x, -b.y, -b.z, -b.w};
    }
    float wa, wb;
    // Near-equal rotations have a sine close to 0, which would spoil the division below. Linear
    // weights are close enough there, and the final Normalize restores unit length.
    if (d > 0.9995f) {
        wa = 1 - t;
        wb = t;
    } else {
        float theta = std::acos(std::min(d, 1.0f));
        float s = std::sin(theta);
        wa = std::sin((1 - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    return Quat(a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb)
        .Normalize();
}

Quat MatrixToQuat(const Matrix3& m) {
    Point3 r0 = m.GetRow(0).Normalize(), r1 = m.GetRow(1).Normalize(), r2 = m.GetRow(2).Normalize();
    // A mirrored basis is no rotation, so its z row is flipped. DecomposeMatrix negates the z
    // scale for the same case; the two must stay in step for the matrix to recompose.
    if (m.Parity())
        r2 = -r2;
    // R is the column-vector rotation: R[i][j] = row j, component i.
    auto R = [&](int i, int j) {
        const Point3& row = j == 0 ? r0 : (j == 1 ? r1 : r2);
        return row[i];
    };
    float t = R(0, 0) + R(1, 1) + R(2, 2);
    Quat q;
    // Each branch first solves a component that is well away from 0, because the others are
    // divided by it. A half turn about x has diagonal 1, -1, -1 and trace -1, so the second branch
    // runs with s = 2 and yields x = 1, w = 0.
    if (t > 0) {
        float s = std::sqrt(t + 1.0f);
        q.w = s * 0.5f;
        float f = 0.5f / s;
        q.x = (R(2, 1) - R(1, 2)) * f;
        q.y = (R(0, 2) - R(2, 0)) * f;
        q.z = (R(1, 0) - R(0, 1)) * f;
    } else if (R(0, 0) >= R(1, 1) && R(0, 0) >= R(2, 2)) {
        float s = std::sqrt(1.0f + R(0, 0) - R(1, 1) - R(2, 2));
        float f = 0.5f / s;
        q.x = s * 0.5f;
        q.y = (R(0, 1) + R(1, 0)) * f;
        q.z = (R(0, 2) + R(2, 0)) * f;
        q.w = (R(2, 1) - R(1, 2)) * f;
    } else if (R(1, 1) >= R(2, 2)) {
        float s = std::sqrt(1.0f + R(1, 1) - R(0, 0) - R(2, 2));
        float f = 0.5f / s;
        q.x = (R(0, 1) + R(1, 0)) * f;
        q.y = s * 0.5f;
        q.z = (R(1, 2) + R(2, 1)) * f;
        q.w = (R(0, 2) - R(2, 0)) * f;
    } else {
        float s = std::sqrt(1.0f + R(2, 2) - R(0, 0) - R(1, 1));
        float f = 0.5f / s;
        q.x = (R(0, 2) + R(2, 0)) * f;
        q.y = (R(1, 2) + R(2, 1)) * f;
        q.z = s * 0.5f;
        q.w = (R(1, 0) - R(0, 1)) * f;
    }
    return q.Normalize();
}

Matrix3::Matrix3() {
    IdentityMatrix();
}

Matrix3::Matrix3(const Point3& row0, const Point3& row1, const Point3& row2, const Point3& row3)
    : m_{row0, row1, row2, row3} {}

void Matrix3::SetColumn3(int i, const Point3& p) {
    m_[0][i] = p.x;
    m_[1][i] = p.y;
    m_[2][i] = p.z;
}

void Matrix3::IdentityMatrix() {
    m_[0] = Point3::XAxis;
    m_[1] = Point3::YAxis;
    m_[2] = Point3::ZAxis;
    m_[3] = Point3::Origin;
}

void Matrix3::Zero() {
    for (Point3& r : m_)
        r = Point3();
}

bool Matrix3::IsIdentity(float epsilon) const {
    return Equals(Matrix3(), epsilon);
}

bool Matrix3::Equals(const Matrix3& o, float epsilon) const {
    for (int i = 0; i < 4; ++i)
        if (!m_[i].Equals(o.m_[i], epsilon))
            return false;
    return true;
}

bool Matrix3::operator==(const Matrix3& o) const {
    for (int i = 0; i < 4; ++i)
        if (!(m_[i] == o.m_[i]))
            return false;
    return true;
}

float Matrix3::Determinant3() const {
    return DotProd(m_[0], m_[1] ^ m_[2]);
}

bool Matrix3::Parity() const {
    return Determinant3() < 0.0f;
}

void Matrix3::Translate(const Point3& p) {
    m_[3] += p;
}

void Matrix3::Scale(const Point3& s, bool applyToTranslation) {
    int rows = applyToTranslation ? 4 : 3;
    // Scaling each row component-wise equals multiplying by a scale matrix on the right; with
    // three rows the translation keeps its value.
    for (int i = 0; i < rows; ++i)
        m_[i] = m_[i] * s;
}

void Matrix3::RotateX(float angle) {
    *this = *this * RotateXMatrix(angle);
}
void Matrix3::RotateY(float angle) {
    *this = *this * RotateYMatrix(angle);
}
void Matrix3::RotateZ(float angle) {
    *this = *this * RotateZMatrix(angle);
}

void Matrix3::PreTranslate(const Point3& p) {
    // The offset passes through the upper 3x3 part first, so it moves along this matrix's own
    // axes; Translate moves along the outer ones.
    m_[3] += VectorTransform(*this, p);
}

Matrix3 Matrix3::operator*(const Matrix3& b) const {
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        r.m_[i] = VectorTransform(b, m_[i]);
    // The last row is a point, so unlike the axis rows it also picks up b's translation.
    r.m_[3] = m_[3] * b;
    return r;
}

Point3 operator*(const Point3& p, const Matrix3& m) {
    return m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
}

Point3 VectorTransform(const Matrix3& m, const Point3& v) {
    return m[0] * v.x + m[1] * v.y + m[2] * v.z;
}

Point3 VectorTransform(const Point3& v, const Matrix3& m) {
    return VectorTransform(m, v);
}

Matrix3 Inverse(const Matrix3& m) {
    const Point3 &a = m[0], &b = m[1], &c = m[2];
    float det = m.Determinant3();
    if (std::fabs(det) < FLT_MIN) {
        // Singular: keep going with the best the numbers allow rather than dividing by 0.
        det = det < 0 ? -FLT_MIN : FLT_MIN;
    }
    float inv = 1.0f / det;
    // Rows of the inverse are the cross products of the columns, over the determinant.
    Matrix3 r(Point3(b.y * c.z - b.z * c.y, a.z * c.y - a.y * c.z, a.y * b.z - a.z * b.y) * inv,
              Point3(b.z * c.x - b.x * c.z, a.x * c.z - a.z * c.x, a.z * b.x - a.x * b.z) * inv,
              Point3(b.x * c.y - b.y * c.x, a.y * c.x - a.x * c.y, a.x * b.y - a.y * b.x) * inv,
              Point3());
    // The translation must be undone in the inverse's own frame: for scale 2 and translation (4,
    // 0, 0), the inverse has scale 0.5 and translation (-2, 0, 0).
    r.SetTrans(-VectorTransform(r, m.GetTrans()));
    return r;
}

Matrix3 Transpose3(const Matrix3& m) {
    return Matrix3(m.GetColumn3(0), m.GetColumn3(1), m.GetColumn3(2), Point3());
}

Matrix3 TransMatrix(const Point3& p) {
    Matrix3 m;
    m.SetTrans(p);
    return m;
}

Matrix3 ScaleMatrix(const Point3& s) {
    return Matrix3(Point3(s.x, 0.0f, 0.0f), Point3(0.0f, s.y, 0.0f), Point3(0.0f, 0.0f, s.z),
                   Point3());
}

Matrix3 RotateXMatrix(float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    return Matrix3(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, c, s), Point3(0.0f, -s, c), Point3());
}

Matrix3 RotateYMatrix(float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    // The sine signs are the reverse of the x and z versions because a positive turn about y
    // carries z towards x.
    return Matrix3(Point3(c, 0.0f, -s), Point3(0.0f, 1.0f, 0.0f), Point3(s, 0.0f, c), Point3());
}

Matrix3 RotateZMatrix(float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    return Matrix3(Point3(c, s, 0.0f), Point3(-s, c, 0.0f), Point3(0.0f, 0.0f, 1.0f), Point3());
}

Matrix3 ComposeMatrix(const Point3& position, const Quat& rotation, const Point3& scale) {
    Matrix3 r;
    rotation.MakeMatrix(r);
    Matrix3 m = ScaleMatrix(scale) * r;
    // The position is set after the product so that neither scale nor rotation alters it.
    m.SetTrans(position);
    return m;
}

void DecomposeMatrix(const Matrix3& m, Point3& position, Quat& rotation, Point3& scale) {
    position = m.GetTrans();
    // Each row is a unit axis times its scale, so its length recovers the size but not the sign.
    // Row lengths 2, 3, 4 with a negative determinant give the scale (2, 3, -4), whichever axis
    // was mirrored.
    scale = Point3(m[0].Length(), m[1].Length(), m[2].Length());
    if (m.Parity())
        scale.z = -scale.z;
    rotation = MatrixToQuat(m);
}

Box3::Box3() {
    Init();
}

void Box3::Init() {
    // The inverted limits mark the box empty and let the first added point become both corners
    // without a special case.
    pmin = Point3(FLT_MAX, FLT_MAX, FLT_MAX);
    pmax = Point3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}

bool Box3::IsEmpty() const {
    return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z;
}

Box3& Box3::operator+=(const Point3& p) {
    pmin = Point3(std::min(pmin.x, p.x), std::min(pmin.y, p.y), std::min(pmin.z, p.z));
    pmax = Point3(std::max(pmax.x, p.x), std::max(pmax.y, p.y), std::max(pmax.z, p.z));
    return *this;
}

Box3& Box3::operator+=(const Box3& b) {
    // An empty box must be skipped: adding its inverted corners as points would stretch this box
    // over the whole float range.
    if (!b.IsEmpty()) {
        *this += b.pmin;
        *this += b.pmax;
    }
    return *this;
}

bool Box3::Contains(const Point3& p) const {
    // Points on the faces count as inside.
    return !IsEmpty() && p.x >= pmin.x && p.x <= pmax.x && p.y >= pmin.y && p.y <= pmax.y &&
           p.z >= pmin.z && p.z <= pmax.z;
}
