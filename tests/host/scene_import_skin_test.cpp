/*
 * Checks how a skinned mesh's bind frame is chosen from its bones, how far apart two frames count
 * as being, and how normals are transformed. The frame cases build bones from a known frame, so
 * the expected answer is the matrix that went in. The other tests compare against a known shift or
 * against geometry recomputed after the transform.
 */
#include "host/scene/scene_import_skin.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
const Box3 kUnitBox(Point3(0, 0, 0), Point3(1, 1, 1));

// A bone standing at `rest` whose offset binds the vertices in `frame`.
SourceBone BoneBinding(const Matrix3& frame, const Matrix3& rest, float weight) {
    // Points multiply from the left, so offset * rest cancels the inverse and gives `frame` back,
    // whatever the rest pose.
    return {frame * Inverse(rest), rest, weight};
}
} // namespace

TEST(SkinBindFrame, TheBonesCarryingMostWeightChooseTheFrame) {
    const Matrix3 meshFrame = RotateXMatrix(1.5707964f) * TransMatrix(Point3(0, 5, -1));
    const Matrix3 posedAway = RotateZMatrix(0.4f) * meshFrame;
    const Matrix3 fallback = TransMatrix(Point3(7, 7, 7));
    const Matrix3 hip = TransMatrix(Point3(0, 0, 9)), knee = RotateYMatrix(0.3f) * hip;
    struct Case {
        const char* what;
        std::vector<SourceBone> bones;
        Matrix3 expected;
    };
    // Weight decides, not bone count: posedAway loses 1 to 4 in the second case and wins 10 to 2
    // in the third. A zero-weight bone still beats the fallback, which is expected only for an
    // empty list.
    const Case cases[] = {
        {"every bone in its bind pose",
         {BoneBinding(meshFrame, hip, 1), BoneBinding(meshFrame, knee, 1)},
         meshFrame},
        {"a light bone posed away is outvoted",
         {BoneBinding(posedAway, hip, 1), BoneBinding(meshFrame, knee, 2),
          BoneBinding(meshFrame, hip, 2)},
         meshFrame},
        {"a heavy bone posed away outweighs light ones",
         {BoneBinding(posedAway, hip, 10), BoneBinding(meshFrame, knee, 1),
          BoneBinding(meshFrame, hip, 1)},
         posedAway},
        {"bones without weights still agree", {BoneBinding(meshFrame, knee, 0)}, meshFrame},
        {"no bones", {}, fallback},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(SkinBindFrame(c.bones, kUnitBox, fallback).Equals(c.expected, 1e-4f)) << c.what;
}

TEST(SkinBindFrame, FramesAgreeToAShareOfTheMeshSize) {
    // A thousandth of the diagonal apart, for a mesh of 1 and of 1000 units.
    for (float size : {1.0f, 1000.0f}) {
        Box3 box(Point3(0, 0, 0), Point3(size, size, size));
        float diagonal = Length(box.pmax - box.pmin);
        Matrix3 moved = TransMatrix(Point3(diagonal * 1e-3f, 0, 0));
        EXPECT_NEAR(RelativeDisplacement(Matrix3(), moved, box), 1e-3f, 1e-5f) << size;
    }
    // An empty box has no diagonal to divide by, so the result must be exactly 0 even though the
    // frames lie one unit apart.
    EXPECT_EQ(RelativeDisplacement(Matrix3(), TransMatrix(Point3(1, 0, 0)), Box3()), 0.0f);
}

TEST(SkinBindFrame, NormalsStayPerpendicularToTheirFacesUnderScaleAndShear) {
    // The second axis leans along the first, so transforming a normal like an edge would tilt it
    // off its face. The determinant is 3, positive, so the recomputed cross product keeps its
    // side.
    Matrix3 m(Point3(2, 0, 0), Point3(1, 0.5f, 0), Point3(0, 0, 3), Point3(4, 5, 6));
    const Point3 a(0, 0, 0), b(1, 0.3f, 0), c(0.2f, 1, 0.7f);
    Point3 normal = ((b - a) ^ (c - a)).Normalize();
    Point3 moved = VectorTransform(normal, NormalMatrix(m)).Normalize();
    Point3 expected = ((b * m - a * m) ^ (c * m - a * m)).Normalize();
    EXPECT_TRUE(moved.Equals(expected, 1e-5f));
}
