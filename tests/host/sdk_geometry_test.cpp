/*
 * Pins down the row-vector maths behind node transforms: a point stands left of its matrix, and in
 * a product the left factor acts first. The tests go from plain matrices through quaternions and
 * decomposition to a parent and child node that follow the same order. A last test covers path
 * splitting and string helpers.
 */
#include "host/scene/scene.h"
#include "host/sdk/max.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {
constexpr float kPi = std::numbers::pi_v<float>;

void ExpectNear(const Point3& a, const Point3& b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}
} // namespace

TEST(HostGeometry, RowVectorConventionAppliesLeftMatrixFirst) {
    // Rotate 90 degrees about z, then move by (10, 0, 0).
    Matrix3 m = RotateZMatrix(kPi / 2) * TransMatrix(Point3(10, 0, 0));
    // (1, 0, 0) turns into (0, 1, 0) and then moves to (10, 1, 0). In the other order it would end
    // at (0, 11, 0).
    ExpectNear(Point3(1, 0, 0) * m, Point3(10, 1, 0));
    // Rows are the images of the axes, the fourth row the translation.
    ExpectNear(m.GetRow(0), Point3(0, 1, 0));
    ExpectNear(m.GetTrans(), Point3(10, 0, 0));
    // A column takes one component from the first three rows, so the translation's 10 does not
    // appear.
    ExpectNear(m.GetColumn3(0), Point3(0, -1, 0));
    Matrix3 inv = Inverse(m);
    EXPECT_TRUE((m * inv).IsIdentity(1e-5f));
    ExpectNear(Point3(10, 1, 0) * inv, Point3(1, 0, 0));
}

TEST(HostGeometry, ParityMarksMirroringTransforms) {
    EXPECT_FALSE(Matrix3().Parity());
    EXPECT_FALSE(ScaleMatrix(Point3(2, 3, 4)).Parity());
    EXPECT_TRUE(ScaleMatrix(Point3(-1, 1, 1)).Parity());
    // Two mirrored axes cancel: the determinant is (-1) * (-1) * 1 = 1.
    EXPECT_FALSE(ScaleMatrix(Point3(-1, -1, 1)).Parity());
    EXPECT_TRUE((RotateXMatrix(0.7f) * ScaleMatrix(Point3(1, 1, -2))).Parity());
}

TEST(HostGeometry, QuaternionsMatchMatricesAndCompose) {
    Quat qz = QFromAngAxis(kPi / 2, Point3(0, 0, 1));
    Matrix3 m;
    qz.MakeMatrix(m);
    EXPECT_TRUE(m.Equals(RotateZMatrix(kPi / 2), 1e-6f));
    Quat qx = QFromAngAxis(0.3f, Point3(1, 0, 0));
    Matrix3 mx;
    qx.MakeMatrix(mx);
    Matrix3 both;
    (qz * qx).MakeMatrix(both);
    EXPECT_TRUE(both.Equals(m * mx, 1e-6f));
    Quat back = MatrixToQuat(m * mx);
    Quat expect = qz * qx;
    // q and -q describe the same rotation, so the matrix may give back either; the sign is aligned
    // before comparing.
    float sign = back.w * expect.w < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(back.x * sign, expect.x, 1e-5f);
    EXPECT_NEAR(back.w * sign, expect.w, 1e-5f);
}

TEST(HostGeometry, ComposeAndDecomposeRoundTripWithMirror) {
    Quat q = QFromAngAxis(1.1f, Point3(1, 2, 3));
    Matrix3 m = ComposeMatrix(Point3(1, 2, 3), q, Point3(2, 3, -4));
    EXPECT_TRUE(m.Parity());
    Point3 p, s;
    Quat r;
    DecomposeMatrix(m, p, r, s);
    // The parts are not compared with the inputs, because a mirrored transform splits in more than
    // one way: the negative sign can move to another axis with a different rotation.
    EXPECT_TRUE(ComposeMatrix(p, r, s).Equals(m, 1e-4f));
}

TEST(HostGeometry, NodeTransformsChainLocalTimesParent) {
    Scene scene;
    INode* parent = scene.CreateNode("parent");
    INode* child = scene.CreateNode("child", parent);
    parent->GetTMController()->rotation.SetConstant(QFromAngAxis(kPi / 2, Point3(0, 0, 1)));
    parent->GetTMController()->position.SetConstant(Point3(5, 0, 0));
    child->GetTMController()->position.SetConstant(Point3(1, 0, 0));
    child->SetObjOffsetPos(Point3(0, 0, 2));
    // The parent turns the child's (1, 0, 0) into (0, 1, 0) and then moves it by 5 along x.
    ExpectNear(child->GetNodeTM(0).GetTrans(), Point3(5, 1, 0));
    EXPECT_TRUE(child->GetParentTM(0).Equals(parent->GetNodeTM(0)));
    // The object offset shows up here but not in the node transform.
    ExpectNear(child->GetObjectTM(0).GetTrans(), Point3(5, 1, 2));
    EXPECT_TRUE(child->GetObjTMAfterWSM(0).Equals(child->GetObjTMBeforeWSM(0)));
    EXPECT_TRUE(scene.GetRootNode()->GetNodeTM(0).IsIdentity());
    // Setting a world transform keeps the parent and changes the local one.
    Matrix3 want = TransMatrix(Point3(7, 7, 7));
    child->SetNodeTM(0, want);
    EXPECT_TRUE(child->GetNodeTM(0).Equals(want, 1e-5f));
}

TEST(HostGeometry, SplitFilenameAndText) {
    CStr path, file, ext;
    SplitFilename("C:\\art\\hero.skin.mdb", &path, &file, &ext);
    EXPECT_EQ(path, "C:\\art");
    EXPECT_EQ(file, "hero.skin");
    EXPECT_EQ(ext, ".mdb");
    SplitFilename("plain", &path, &file, &ext);
    EXPECT_EQ(path, "");
    EXPECT_EQ(file, "plain");
    EXPECT_EQ(ext, "");
    // The dot in dir.v2 belongs to a folder, so it starts no extension. A null output pointer
    // skips that part.
    SplitFilename("dir.v2/noext", nullptr, &file, &ext);
    EXPECT_EQ(file, "noext");
    EXPECT_EQ(ext, "");
    CStr s;
    s.printf("%s_%03d", "Bone", 7);
    // toLower changes the string it is called on, so it runs on a copy and s keeps its capitals.
    EXPECT_EQ(CStr(s).toLower(), "bone_007");
    EXPECT_EQ(s + CStr("!"), "Bone_007!");
}
