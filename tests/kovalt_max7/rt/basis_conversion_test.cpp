// Basis conversion of skeletons, models and bone boxes between the coordinate systems offered.
#include <gtest/gtest.h>

#include <cmath>

#include "kovalt_max7/rt/kovalt_basis_conversion.h"
#include "kovalt_max7/rt/kovalt_data_type.h"

using namespace kovalt;

namespace {

// The tool reports Z up: right (1, 0, 0), up (0, 0, 1), back (0, -1, 0).
art_tool_info ToolInfo(float UnitsPerMeter) {
    art_tool_info Info{};
    Info.UnitsPerMeter = UnitsPerMeter;
    Info.RightVector[0] = 1;
    Info.UpVector[2] = 1;
    Info.BackVector[1] = -1;
    return Info;
}

kovalt_basis Target(const float Right[3], const float Up[3], const float Back[3], float Units) {
    kovalt_basis Basis{};
    Basis.UnitsPerMeter = Units;
    for (int Axis = 0; Axis < 3; ++Axis) {
        Basis.Right[Axis] = Right[Axis];
        Basis.Up[Axis] = Up[Axis];
        Basis.Back[Axis] = Back[Axis];
    }
    return Basis;
}

TEST(BasisConversionTest, TargetsGiveTheirLinearMaps) {
    art_tool_info Info = ToolInfo(1);
    file_info File{};
    File.ArtToolInfo = &Info;
    const float X[3] = {1, 0, 0}, Y[3] = {0, 1, 0}, Z[3] = {0, 0, 1};
    const float MinusY[3] = {0, -1, 0}, MinusZ[3] = {0, 0, -1};
    struct {
        kovalt_basis Basis;
        double Determinant;
        float Up[3]; // where the tool's up (0, 0, 1) lands
    } const Cases[] = {
        {Target(X, Y, Z, 1), 1, {0, 1, 0}},       // right-handed, Y up
        {Target(X, Z, MinusY, 1), 1, {0, 0, 1}},  // right-handed, Z up: the identity
        {Target(X, Y, MinusZ, 1), -1, {0, 1, 0}}, // left-handed, Y up mirrors
        {Target(X, Z, Y, 1), -1, {0, 0, 1}},      // left-handed, Z up mirrors
    };
    for (const auto& Case : Cases) {
        kovalt_basis_change Change;
        ASSERT_TRUE(ComputeBasisChange(File, Case.Basis, Change));
        EXPECT_NEAR(DeterminantMatrix3(Change.Linear), Case.Determinant, 1e-6);
        float Up[3] = {0, 0, 1};
        TransformVector3(Change.Linear, Up, Up);
        for (int Axis = 0; Axis < 3; ++Axis) {
            EXPECT_NEAR(Up[Axis], Case.Up[Axis], 1e-6);
        }
    }
}

TEST(BasisConversionTest, RescaleAndTransformsKeepBonesConsistent) {
    art_tool_info Info = ToolInfo(100);
    const float X[3] = {1, 0, 0}, Y[3] = {0, 1, 0}, Z[3] = {0, 0, 1};
    bone Bone{};
    float Position[3] = {100, 200, 300};
    float Turn[4] = {0, 0, std::sin(0.4f), std::cos(0.4f)};
    float Scale[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Bone.Transform = MakeTransform(Position, Turn, Scale);
    // The inverse world of a bone at (100, 200, 300) without rotation.
    for (int Element = 0; Element < 16; ++Element) {
        Bone.InverseWorldTransform[Element] = Element % 5 == 0 ? 1.0f : 0.0f;
    }
    Bone.InverseWorldTransform[12] = -100;
    Bone.InverseWorldTransform[13] = -200;
    Bone.InverseWorldTransform[14] = -300;
    skeleton Skeleton{nullptr, {1, &Bone}};
    skeleton* Skeletons[] = {&Skeleton};
    bone_binding Binding{};
    Binding.OBBMin[0] = -100;
    Binding.OBBMax[0] = 100;
    Binding.OBBMax[2] = 50;
    mesh Mesh{};
    Mesh.BoneBindings = {1, &Binding};
    mesh* Meshes[] = {&Mesh};
    file_info File{};
    File.ArtToolInfo = &Info;
    File.Skeletons = {1, Skeletons};
    File.Meshes = {1, Meshes};

    kovalt_basis_change Change;
    ASSERT_TRUE(ComputeBasisChange(File, Target(X, Y, Z, 1), Change)); // Y up, meters
    ApplyBasisChange(File, Change, 0, 0, BasisRenormaliseDirections | BasisReverseMirroredWinding);

    // Z up becomes Y up, and 100 units per meter become 1: (100, 200, 300) -> (1, 3, -2).
    EXPECT_NEAR(Bone.Transform.Position[0], 1, 1e-5);
    EXPECT_NEAR(Bone.Transform.Position[1], 3, 1e-5);
    EXPECT_NEAR(Bone.Transform.Position[2], -2, 1e-5);
    // A turn about the tool's up axis becomes a turn about Y, by the same angle.
    EXPECT_NEAR(Bone.Transform.Orientation[1], std::sin(0.4f), 1e-5);
    EXPECT_NEAR(Bone.Transform.Orientation[3], std::cos(0.4f), 1e-5);
    EXPECT_NEAR(Bone.InverseWorldTransform[12], -1, 1e-5);
    EXPECT_NEAR(Bone.InverseWorldTransform[13], -3, 1e-5);
    EXPECT_NEAR(Bone.InverseWorldTransform[14], 2, 1e-5);
    EXPECT_NEAR(Bone.InverseWorldTransform[0], 1, 1e-5);
    // The box (-100..100, 0, 0..50) becomes (-1..1, 0..0.5, 0).
    EXPECT_NEAR(Binding.OBBMin[0], -1, 1e-5);
    EXPECT_NEAR(Binding.OBBMax[0], 1, 1e-5);
    EXPECT_NEAR(Binding.OBBMax[1], 0.5f, 1e-5);
    EXPECT_NEAR(Binding.OBBMin[2], 0, 1e-5);
}

TEST(BasisConversionTest, MissingArtToolInfoLeavesTheFileAlone) {
    file_info File{};
    kovalt_basis_change Change;
    const float X[3] = {1, 0, 0}, Y[3] = {0, 1, 0}, Z[3] = {0, 0, 1};
    EXPECT_FALSE(ComputeBasisChange(File, Target(X, Y, Z, 1), Change));
}

} // namespace
