// The viewport without a window: the camera, the software rasteriser and picking, on a small
// scene of boxes.
#include "host/gui/viewport_camera.h"
#include "host/gui/viewport_picking.h"
#include "host/gui/viewport_renderer.h"
#include "host/gui/viewport_scene.h"

#include "host/scene/scene.h"
#include "host/sdk/max.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A closed box of 12 triangles between the corners.
INode* AddBox(Scene& scene, const char* name, const Point3& low, const Point3& high) {
    auto* object = scene.Create<TriObject>();
    Mesh& mesh = object->GetMesh();
    mesh.setNumVerts(8);
    for (int i = 0; i < 8; ++i)
        mesh.setVert(
            i, Point3(i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    mesh.setNumFaces(12);
    for (int q = 0; q < 6; ++q) {
        mesh.faces[std::size_t(2 * q)].setVerts(quads[q][0], quads[q][1], quads[q][2]);
        mesh.faces[std::size_t(2 * q + 1)].setVerts(quads[q][0], quads[q][2], quads[q][3]);
    }
    INode* node = scene.CreateNode(name);
    node->SetObjectRef(object);
    return node;
}

struct Channels {
    int r, g, b;
};
Channels Split(std::uint32_t pixel) {
    return {int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
}

class ViewportTest : public ::testing::Test {
protected:
    void SetUp() override {
        left = AddBox(scene, "left", Point3(-30, -10, 0), Point3(-10, 10, 20));
        right = AddBox(scene, "right", Point3(10, -10, 0), Point3(30, 10, 20));
        pivot = scene.CreateNode("pivot");
        pivot->SetNodeTM(0, TransMatrix(Point3(0, 0, 60)));
        view = CollectViewportScene(scene, 0);
        camera.yaw = -1.5707963f; // looking along +y: "left" is on the left
        camera.pitch = 0.2f;
        camera.Frame(view.bounds);
        image.Resize(kWidth, kHeight);
    }

    std::vector<bool> Selected(std::initializer_list<INode*> nodes) const {
        std::vector<bool> flags(view.nodes.size(), false);
        for (INode* node : nodes)
            flags[std::size_t(view.IndexOf(node))] = true;
        return flags;
    }

    // The pixel at the centre of a node's projected bounds.
    std::pair<float, float> CentreOf(INode* node) const {
        ViewportRect r = ProjectedBounds(view.BoundsOf({node}), camera, kWidth, kHeight);
        return {(r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f};
    }

    static constexpr int kWidth = 160, kHeight = 120;
    Scene scene;
    INode *left = nullptr, *right = nullptr, *pivot = nullptr;
    ViewportScene view;
    ViewportCamera camera;
    ViewportImage image;
};

TEST_F(ViewportTest, CollectsWorldTrianglesAndMarkers) {
    EXPECT_EQ(view.nodes.size(), 3u);
    EXPECT_EQ(view.triangles.size(), 24u);
    ASSERT_EQ(view.markers.size(), 1u);
    EXPECT_EQ(view.nodes[std::size_t(view.markers[0])], pivot);
    EXPECT_FLOAT_EQ(view.markerPositions[0].z, 60.0f);
    EXPECT_FLOAT_EQ(view.bounds.pmin.x, -30.0f);
    EXPECT_FLOAT_EQ(view.bounds.pmax.x, 30.0f);
    Box3 rightBox = view.BoundsOf({right});
    EXPECT_FLOAT_EQ(rightBox.pmin.x, 10.0f);
}

TEST_F(ViewportTest, DrawsShadedBoxesWithTheSelectionHighlighted) {
    RenderViewport(view, camera, Selected({right}), image);
    auto [lx, ly] = CentreOf(left);
    auto [rx, ry] = CentreOf(right);
    ASSERT_LT(lx, rx); // the camera looks along +y
    Channels plain = Split(image.At(int(lx), int(ly)));
    Channels picked = Split(image.At(int(rx), int(ry)));
    EXPECT_NE(image.At(int(lx), int(ly)), ViewportBackground(int(ly), kHeight));
    // Unselected boxes are grey-blue; the selected one is tinted orange.
    EXPECT_GE(plain.b, plain.r);
    EXPECT_GT(picked.r, picked.b + 60);
    // The gap between the boxes, above the grid's horizon, shows the background.
    int gapX = int((lx + rx) * 0.5f);
    EXPECT_EQ(image.At(gapX, 2), ViewportBackground(2, kHeight));
}

TEST_F(ViewportTest, SelectionInsideAnotherNodeShowsThroughIt) {
    // A hull around the right box, as a collision mesh encloses its model.
    INode* hull = AddBox(scene, "hull", Point3(8, -12, -2), Point3(32, 12, 22));
    view = CollectViewportScene(scene, 0);
    auto [rx, ry] = CentreOf(right);
    RenderViewport(view, camera, Selected({}), image);
    std::uint32_t plain = image.At(int(rx), int(ry));
    RenderViewport(view, camera, Selected({right}), image);
    Channels through = Split(image.At(int(rx), int(ry)));
    EXPECT_GT(through.r, int(Split(plain).r) + 40);
    EXPECT_GT(through.r, through.b + 40);
    // Selecting the hull itself tints it as usual; nothing else changes.
    RenderViewport(view, camera, Selected({hull}), image);
    EXPECT_NE(image.At(int(rx), int(ry)), plain);
}

TEST_F(ViewportTest, AnyNumberOfThreadsDrawsTheSamePicture) {
    RenderViewport(view, camera, Selected({left}), image, ViewportStyle{true, 1});
    for (int threads : {2, 3, 7}) {
        ViewportImage other;
        other.Resize(kWidth, kHeight);
        RenderViewport(view, camera, Selected({left}), other, ViewportStyle{true, threads});
        EXPECT_EQ(other.pixels, image.pixels) << threads << " threads";
    }
}

TEST_F(ViewportTest, PicksTheNodeUnderThePixel) {
    auto [lx, ly] = CentreOf(left);
    auto [rx, ry] = CentreOf(right);
    EXPECT_EQ(PickNode(view, camera, kWidth, kHeight, lx, ly), left);
    EXPECT_EQ(PickNode(view, camera, kWidth, kHeight, rx, ry), right);
    EXPECT_EQ(PickNode(view, camera, kWidth, kHeight, (lx + rx) * 0.5f, 1.0f), nullptr);
    ViewportPoint marker = camera.Project(Point3(0, 0, 60), kWidth, kHeight);
    EXPECT_EQ(PickNode(view, camera, kWidth, kHeight, marker.x + 1, marker.y), pivot);
}

TEST_F(ViewportTest, CameraOrbitsPansZoomsAndFrames) {
    // Framed: the whole scene lies inside the picture.
    ViewportRect all = ProjectedBounds(view.bounds, camera, kWidth, kHeight);
    ASSERT_FALSE(all.empty);
    EXPECT_GE(all.left, 0);
    EXPECT_LE(all.right, kWidth);
    EXPECT_GE(all.top, 0);
    EXPECT_LE(all.bottom, kHeight);

    Point3 eye = camera.Eye();
    float distance = camera.distance;
    camera.Orbit(50, 0); // the eye circles the target at the same distance
    EXPECT_NEAR((camera.Eye() - camera.target).Length(), distance, 1e-3f);
    EXPECT_GT((camera.Eye() - eye).Length(), 1.0f);
    camera.Orbit(0, 10000); // never over the top
    EXPECT_LT(camera.pitch, 1.5708f);

    camera.Zoom(2);
    EXPECT_NEAR(camera.distance, distance * 0.85f * 0.85f, 1e-3f);

    // A pan keeps the point under the cursor under it: the target moves with the drag.
    Point3 target = camera.target;
    ViewportPoint before = camera.Project(target, kWidth, kHeight);
    camera.Pan(20, 0, kHeight);
    ViewportPoint after = camera.Project(target, kWidth, kHeight);
    EXPECT_NEAR(after.x - before.x, 20.0f, 0.05f);
    EXPECT_NEAR(after.y, before.y, 0.05f);

    // Frame selected: the right box fills the middle of the picture.
    camera.Frame(view.BoundsOf({right}));
    ViewportRect r = ProjectedBounds(view.BoundsOf({right}), camera, kWidth, kHeight);
    EXPECT_NEAR((r.left + r.right) * 0.5f, kWidth * 0.5f, 8.0f);
    EXPECT_GT(r.bottom - r.top, kHeight * 0.3f);
}

TEST_F(ViewportTest, NearPlaneClipsInsteadOfDroppingTriangles) {
    // The eye inside the left box: the faces around it still cover the whole picture.
    camera.target = Point3(-20, 0, 10);
    camera.distance = 0.5f;
    camera.nearPlane = 0.1f;
    RenderViewport(view, camera, Selected({}), image, ViewportStyle{false, 1});
    int background = 0;
    for (int y = 0; y < kHeight; y += 8)
        for (int x = 0; x < kWidth; x += 8)
            background += image.At(x, y) == ViewportBackground(y, kHeight);
    EXPECT_EQ(background, 0);
}

} // namespace
