// A software rasteriser for the viewport: shaded triangles with a depth buffer, the selection
// highlighted with a tint and its edges, node markers and a ground grid, drawn into a plain
// 32-bit buffer that any window (or a test) can show. Rows are drawn in bands on every core;
// the picture is the same for any number of threads.
#pragma once

#include "host/gui/viewport_camera.h"
#include "host/gui/viewport_scene.h"

#include <cstdint>
#include <vector>

// Pixels are 0xAARRGGBB words, rows top to bottom.
struct ViewportImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    void Resize(int w, int h);
    std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + x]; }
};

struct ViewportRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool empty = true;
};

struct ViewportStyle {
    bool grid = true;
    int threads = 0; // 0: one per core
};

// The colour of the background at row y (a vertical gradient), for tests that look for the model.
std::uint32_t ViewportBackground(int y, int height);
// True for the pixels of the background and the ground grid, false for the scene's own.
bool ViewportIsBackdrop(std::uint32_t pixel, int y, int height);

// `selected` holds one flag per node of the view.
void RenderViewport(const ViewportScene& view, const ViewportCamera& camera,
                    const std::vector<bool>& selected, ViewportImage& image,
                    const ViewportStyle& style = {});

// The pixel rectangle that the box's projected corners span (empty when it is behind the eye).
ViewportRect ProjectedBounds(const Box3& box, const ViewportCamera& camera, int width, int height);
