/*
 * Draws the scene into a pixel array on the CPU in two threaded stages. First the triangles are
 * moved to eye space, shaded, clipped and projected in chunks; then bands of rows are filled from
 * the joined list. The bands share one set of per-pixel buffers but write only their own rows, so
 * they need no locks. Within a band the order is background, triangles, tint for the hidden
 * selection, markers, then grid, each relying on what the earlier passes left in the buffers.
 */
#include "host/gui/viewport_renderer.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

struct Vec {
    float x = 0, y = 0, z = 0;
};

Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec Lerp(Vec a, Vec b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}
Vec Cross(Vec a, Vec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

struct Rgb {
    float r, g, b;
};

// Gives 0xAARRGGBB with full alpha, the layout of Qt's RGB32 images. Values outside 0 to 1 are
// clamped before rounding: 0.36 becomes 92 and 1.2 becomes 255.
std::uint32_t Pack(Rgb c) {
    auto channel = [](float v) {
        return std::uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return 0xFF000000u | (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

const Rgb kSelectedTint{1.0f, 0.55f, 0.12f};
const Rgb kSelectedEdge{1.0f, 0.93f, 0.75f};
// Edges of the selection shorter than this (pixels) are not drawn: small triangles stay tinted.
constexpr float kEdgeMinimum = 14.0f;
const Rgb kMarker{0.85f, 0.85f, 0.55f};
const Rgb kGrid{0.36f, 0.38f, 0.42f};
const Rgb kAxisX{0.6f, 0.28f, 0.28f};
const Rgb kAxisY{0.28f, 0.55f, 0.3f};

// The camera frame: eye-space coordinates are (right, up, forward).
struct Frame {
    Point3 eye, right, up, forward;
    // The focal length is in pixels at one unit of depth, and the half sizes are also the pixel
    // position of the view's centre.
    float focal, halfWidth, halfHeight, nearPlane;

    Vec ToEye(const Point3& p) const {
        // The axes are unit length and at right angles, so three dot products give the
        // coordinates. The z result is the depth, negative behind the eye.
        Point3 d = p - eye;
        return {d.x * right.x + d.y * right.y + d.z * right.z, d.x * up.x + d.y * up.y + d.z * up.z,
                d.x * forward.x + d.y * forward.y + d.z * forward.z};
    }
};

// A triangle ready to fill: screen corners with 1/depth, and its shaded colour.
struct ScreenTriangle {
    // Inverse depth is kept because it varies linearly across the screen, while depth itself does
    // not.
    float x[3], y[3], invDepth[3];
    std::uint32_t colour;
    bool selected;
};

// Blends the selection's tint over a pixel of something in front of the selection.
std::uint32_t ShowThrough(std::uint32_t pixel) {
    auto mix = [](std::uint32_t channel, float tint) {
        // Keeps 55% of the pixel and adds 45% of the tint: a red of 100 becomes 55 + 114.75,
        // rounded to 170.
        return std::uint32_t(std::lround(float(channel) * 0.55f + tint * 255.0f * 0.45f));
    };
    return 0xFF000000u | mix(pixel >> 16 & 0xFF, kSelectedTint.r) << 16 |
           mix(pixel >> 8 & 0xFF, kSelectedTint.g) << 8 | mix(pixel & 0xFF, kSelectedTint.b);
}

// Clips an eye-space triangle against the near plane and projects the pieces.
void ProjectTriangle(const Frame& frame, const Vec (&eye)[3], std::uint32_t colour, bool selected,
                     std::vector<ScreenTriangle>& out) {
    // Cutting a triangle with one plane leaves at most four corners.
    Vec polygon[4];
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        const Vec& a = eye[i];
        const Vec& b = eye[(i + 1) % 3];
        bool aIn = a.z >= frame.nearPlane, bIn = b.z >= frame.nearPlane;
        if (aIn)
            polygon[count++] = a;
        // An edge that crosses the plane adds the crossing point. With the plane at 0.1 and ends
        // at 0.05 and 0.25, t is 0.25. The ends lie on different sides, so the divisor is not
        // zero.
        if (aIn != bIn)
            polygon[count++] = Lerp(a, b, (frame.nearPlane - a.z) / (b.z - a.z));
    }
    // The count is 0, 3 or 4: no corner in front, one or three, or two.
    if (count < 3)
        return;
    auto screen = [&](const Vec& v, float& x, float& y, float& w) {
        // Dividing by depth has to wait until after clipping, when no corner is left behind the
        // near plane.
        w = 1.0f / v.z;
        x = frame.halfWidth + v.x * frame.focal * w;
        y = frame.halfHeight - v.y * frame.focal * w;
    };
    // A four-cornered piece becomes the triangles 0, 1, 2 and 0, 2, 3.
    for (int fan = 1; fan + 1 < count; ++fan) {
        ScreenTriangle t{};
        const Vec* corners[3] = {&polygon[0], &polygon[fan], &polygon[fan + 1]};
        for (int c = 0; c < 3; ++c)
            screen(*corners[c], t.x[c], t.y[c], t.invDepth[c]);
        t.colour = colour;
        t.selected = selected;
        out.push_back(t);
    }
}

// Gives one flat colour for the whole triangle. It works on the unclipped corners, so the pieces
// cut from a triangle match. The light is fixed in eye space and therefore turns with the camera.
std::uint32_t Shade(const Vec (&eye)[3], const Color& base, bool selected) {
    Vec normal = Cross(eye[1] - eye[0], eye[2] - eye[0]);
    float length = std::sqrt(Dot(normal, normal));
    // A head light a little above and left of the eye; both faces are lit.
    static const Vec kLight = [] {
        Vec l{-0.3f, 0.5f, -1.0f};
        float n = std::sqrt(Dot(l, l));
        return Vec{l.x / n, l.y / n, l.z / n};
    }();
    // The absolute value lights both faces alike. A triangle without area has no normal and gets a
    // middle value instead of a division by zero.
    float lambert = length > 0 ? std::fabs(Dot(normal, kLight)) / length : 0.5f;
    // Light runs from 0.22 to 1, so a face seen edge-on to the light is not black; a lambert of
    // 0.5 gives 0.61.
    float light = 0.22f + 0.78f * lambert;
    Rgb c{base.r, base.g, base.b};
    if (selected) {
        c = {c.r * 0.35f + kSelectedTint.r * 0.65f, c.g * 0.35f + kSelectedTint.g * 0.65f,
             c.b * 0.35f + kSelectedTint.b * 0.65f};
    }
    return Pack({c.r * light, c.g * light, c.b * light});
}

struct Buffers {
    ViewportImage& image;
    // Larger means nearer, so starting at 0 lets any projected triangle win over an empty pixel.
    std::vector<float> invDepth;     // 0 = nothing drawn
    // One char a pixel gives each its own memory location, so bands can write neighbouring pixels
    // at once; the packed bits of vector<bool> would not allow that.
    std::vector<char> showsSelected; // the pixel shows a selected node
    std::vector<char> hidesSelected; // a selected node lies behind what the pixel shows
};

// Twice the signed area of the triangle a, b, p: the sign tells the side of the line p is on, and
// dividing by the edge's length gives the distance. For a (0, 0), b (4, 0) and p (1, 3) it is 12,
// so p is 3 away.
float Edge(float ax, float ay, float bx, float by, float px, float py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Fills the rows [rowBegin, rowEnd) of one triangle. With `coverOnly` it only marks the pixels
// it covers as hiding a selected node.
void FillTriangle(const ScreenTriangle& t, Buffers& buffers, int rowBegin, int rowEnd,
                  bool coverOnly = false) {
    ViewportImage& image = buffers.image;
    float area = Edge(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2]);
    if (std::fabs(area) < 1e-12f)
        return;
    float minX = std::min({t.x[0], t.x[1], t.x[2]}), maxX = std::max({t.x[0], t.x[1], t.x[2]});
    float minY = std::min({t.y[0], t.y[1], t.y[2]}), maxY = std::max({t.y[0], t.y[1], t.y[2]});
    int x0 = std::max(0, int(std::floor(minX))),
        x1 = std::min(image.width - 1, int(std::ceil(maxX)));
    // The box is cut to the band's rows, which keeps threads out of each other's pixels. Every
    // band goes through all the triangles and leaves here for those outside it.
    int y0 = std::max(rowBegin, int(std::floor(minY)));
    int y1 = std::min(rowEnd - 1, int(std::ceil(maxY)));
    if (x0 > x1 || y0 > y1)
        return;
    float edgeLength[3];
    for (int e = 0; e < 3; ++e) {
        int a = (e + 1) % 3, b = (e + 2) % 3;
        // Edge e lies opposite corner e, so w[e] below serves both as that corner's weight and as
        // the distance measure to this edge.
        edgeLength[e] = std::hypot(t.x[b] - t.x[a], t.y[b] - t.y[a]);
    }
    // Makes the inside positive for either winding, so back faces are filled too.
    float sign = area > 0 ? 1.0f : -1.0f;
    std::uint32_t edgeColour = Pack(kSelectedEdge);
    for (int y = y0; y <= y1; ++y) {
        // Pixels are tested at their centres.
        float py = float(y) + 0.5f;
        for (int x = x0; x <= x1; ++x) {
            float px = float(x) + 0.5f;
            float w[3];
            bool inside = true;
            for (int e = 0; e < 3 && inside; ++e) {
                int a = (e + 1) % 3, b = (e + 2) % 3;
                w[e] = Edge(t.x[a], t.y[a], t.x[b], t.y[b], px, py) * sign;
                // Zero counts as inside, so a centre on a shared edge belongs to both triangles
                // and leaves no gap; the depth test settles which is seen.
                inside = w[e] >= 0;
            }
            if (!inside)
                continue;
            std::size_t at = std::size_t(y) * std::size_t(image.width) + std::size_t(x);
            if (coverOnly) {
                // There is no depth test here: pixels where the selection itself is in front are
                // marked too, and the tint pass leaves them out through showsSelected.
                buffers.hidesSelected[at] = 1;
                continue;
            }
            float total = std::fabs(area);
            // The three weights add up to the whole area, so dividing by it gives the interpolated
            // inverse depth.
            float depth =
                (w[0] * t.invDepth[0] + w[1] * t.invDepth[1] + w[2] * t.invDepth[2]) / total;
            // At equal depth the triangle drawn first stays, so the picture depends on the order
            // of the list.
            if (depth <= buffers.invDepth[at])
                continue;
            buffers.invDepth[at] = depth;
            // Written on each win, so a nearer unselected triangle clears the mark of a selected
            // one behind it.
            buffers.showsSelected[at] = t.selected;
            std::uint32_t colour = t.colour;
            if (t.selected) {
                for (int e = 0; e < 3; ++e) {
                    // Dividing by the length turns the weight into pixels: centres within 0.6 of a
                    // long enough edge take the edge colour.
                    if (edgeLength[e] > kEdgeMinimum && w[e] / edgeLength[e] < 0.6f)
                        colour = edgeColour;
                }
            }
            image.pixels[at] = colour;
        }
    }
}

void DrawMarker(const Frame& frame, const Point3& position, bool selected, Buffers& buffers,
                int rowBegin, int rowEnd) {
    // A marker is a point, so it is dropped whole in front of the near plane instead of being
    // clipped.
    Vec eye = frame.ToEye(position);
    if (eye.z < frame.nearPlane)
        return;
    float w = 1.0f / eye.z;
    int cx = int(std::floor(frame.halfWidth + eye.x * frame.focal * w));
    int cy = int(std::floor(frame.halfHeight - eye.y * frame.focal * w));
    std::uint32_t colour = Pack(selected ? kSelectedTint : kMarker);
    ViewportImage& image = buffers.image;
    // Covers a square of five by five pixels, cut to the band and the picture, so a marker on a
    // band's border is drawn partly by each band.
    for (int y = std::max(cy - 2, rowBegin); y <= std::min(cy + 2, rowEnd - 1); ++y) {
        for (int x = std::max(cx - 2, 0); x <= std::min(cx + 2, image.width - 1); ++x) {
            std::size_t at = std::size_t(y) * std::size_t(image.width) + std::size_t(x);
            // The small factor lets a marker lying on a surface win over it: at depth 100 it still
            // shows over a surface at 99.95.
            if (w * 1.001f >= buffers.invDepth[at]) {
                image.pixels[at] = colour;
                // Also keeps the grid, drawn later, from painting over the marker.
                buffers.invDepth[at] = w;
            }
        }
    }
}

// Grid spacing: a power of ten near a fifth of the scene's size.
float GridSpacing(const Box3& bounds) {
    // A size of 300 gives 60, whose logarithm 1.78 rounds to 2, so lines are 100 apart. An empty
    // scene counts as 100 and gives 10. The lower bound keeps the logarithm finite.
    float size = bounds.IsEmpty() ? 100.0f : std::max(bounds.Width().Length(), 1e-3f);
    return std::pow(10.0f, std::round(std::log10(size / 5.0f)));
}

// The ground plane (z = 0) where nothing else was drawn.
void DrawGrid(const Frame& frame, float spacing, float extent, Buffers& buffers, int rowBegin,
              int rowEnd) {
    ViewportImage& image = buffers.image;
    std::uint32_t grid = Pack(kGrid), axisX = Pack(kAxisX), axisY = Pack(kAxisY);
    for (int y = rowBegin; y < rowEnd; ++y) {
        for (int x = 0; x < image.width; ++x) {
            std::size_t at = std::size_t(y) * std::size_t(image.width) + std::size_t(x);
            if (buffers.invDepth[at] > 0)
                continue;
            // Undoes the projection for the pixel's centre at a depth of 1. The direction is not
            // unit length, so t below is a depth, not a distance.
            float sx = (float(x) + 0.5f - frame.halfWidth) / frame.focal;
            float sy = (frame.halfHeight - float(y) - 0.5f) / frame.focal;
            Point3 dir = frame.forward + frame.right * sx + frame.up * sy;
            // A ray along the plane never meets it, and the division below would blow up.
            if (std::fabs(dir.z) < 1e-6f)
                continue;
            float t = -frame.eye.z / dir.z;
            // The plane lies behind the eye for this pixel, as it does above the horizon.
            if (t <= 0)
                continue;
            Point3 hit = frame.eye + dir * t;
            if (std::fabs(hit.x) > extent || std::fabs(hit.y) > extent)
                continue;
            // Half a pixel's footprint on the plane, in plane units.
            float footprint = 0.5f * t * std::sqrt(dir.LengthSquared()) / frame.focal /
                              std::max(std::fabs(dir.z) / std::sqrt(dir.LengthSquared()), 0.05f);
            // The footprint grows with depth and at flat angles, which keeps lines about a pixel
            // wide on screen; its 0.05 floor limits the widening to 20 times. With a spacing of
            // 10, 29.8 is 0.2 from the line at 30.
            auto nearLine = [&](float v) {
                float offset = std::fabs(v - spacing * std::round(v / spacing));
                return offset < footprint;
            };
            // The line where y is 0 is the x axis. The axes are tested before the grid, since they
            // are also multiples of the spacing.
            if (std::fabs(hit.y) < footprint)
                image.pixels[at] = axisX;
            else if (std::fabs(hit.x) < footprint)
                image.pixels[at] = axisY;
            else if (nearLine(hit.x) || nearLine(hit.y))
                image.pixels[at] = grid;
        }
    }
}

int ThreadCount(const ViewportStyle& style, int rows) {
    int threads = style.threads > 0 ? style.threads : int(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0, which becomes 1. Bands get at least 16 rows when there
    // are several: 100 rows allow up to 6 threads.
    return std::clamp(threads, 1, std::max(1, rows / 16));
}

// Runs work(0) .. work(threads - 1), each on a thread of its own (the first on this one).
template <typename Work> void RunOnThreads(int threads, const Work& work) {
    std::vector<std::thread> workers;
    // The index is captured by value because i changes while the threads start. The work is held
    // by reference, which holds because all threads are joined before returning.
    for (int i = 1; i < threads; ++i)
        workers.emplace_back([&work, i] { work(i); });
    work(0);
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace

void ViewportImage::Resize(int w, int h) {
    // Negative sizes become 0. The old picture is not kept: every pixel is reset to 0.
    width = std::max(w, 0);
    height = std::max(h, 0);
    pixels.assign(std::size_t(width) * std::size_t(height), 0);
}

std::uint32_t ViewportBackground(int y, int height) {
    // The first row gets the top colour and the last the bottom one. A single row has no span to
    // divide by and takes the top colour.
    float t = height > 1 ? float(y) / float(height - 1) : 0.0f;
    Rgb top{0.30f, 0.32f, 0.36f}, bottom{0.15f, 0.16f, 0.18f};
    return Pack({top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                 top.b + (bottom.b - top.b) * t});
}

bool ViewportIsBackdrop(std::uint32_t pixel, int y, int height) {
    // Compares exact packed colours, so it must use the same functions and constants as the
    // drawing.
    return pixel == ViewportBackground(y, height) || pixel == Pack(kGrid) ||
           pixel == Pack(kAxisX) || pixel == Pack(kAxisY);
}

void RenderViewport(const ViewportScene& view, const ViewportCamera& camera,
                    const std::vector<bool>& selected, ViewportImage& image,
                    const ViewportStyle& style) {
    if (image.width <= 0 || image.height <= 0)
        return;
    Frame frame;
    frame.eye = camera.Eye();
    camera.Axes(frame.right, frame.up, frame.forward);
    // Uses the picture's height, so a pick agrees with the picture only when it is given the same
    // size.
    frame.focal = camera.Focal(image.height);
    frame.halfWidth = 0.5f * float(image.width);
    frame.halfHeight = 0.5f * float(image.height);
    frame.nearPlane = camera.nearPlane;
    auto isSelected = [&](int node) {
        // A negative index turns into a huge unsigned one, so it counts as unselected, like any
        // index past the end of the flags.
        return std::size_t(node) < selected.size() && selected[std::size_t(node)];
    };

    int threads = ThreadCount(style, image.height);
    // Triangles are projected in chunks on every core and joined in their order.
    std::vector<std::vector<ScreenTriangle>> chunks(static_cast<std::size_t>(threads));
    auto project = [&](int chunk) {
        std::size_t count = view.triangles.size();
        // Neighbouring chunks share their limits, so no triangle is lost or repeated: 10 triangles
        // on 4 threads split at 0, 2, 5, 7 and 10.
        std::size_t begin = count * std::size_t(chunk) / std::size_t(threads);
        std::size_t end = count * std::size_t(chunk + 1) / std::size_t(threads);
        std::vector<ScreenTriangle>& out = chunks[std::size_t(chunk)];
        // Only a first guess: clipping may add a piece or drop a triangle, and the vector grows as
        // needed.
        out.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            const ViewportTriangle& triangle = view.triangles[i];
            Vec eye[3];
            for (int c = 0; c < 3; ++c)
                eye[c] = frame.ToEye(triangle.corner[c]);
            bool on = isSelected(triangle.node);
            ProjectTriangle(frame, eye, Shade(eye, triangle.colour, on), on, out);
        }
    };
    RunOnThreads(threads, project);
    // Joining in chunk order restores the scene's order, so ties in depth come out the same for
    // any number of threads.
    std::vector<ScreenTriangle> screen;
    for (std::vector<ScreenTriangle>& chunk : chunks)
        screen.insert(screen.end(), chunk.begin(), chunk.end());

    Buffers buffers{image, std::vector<float>(image.pixels.size(), 0.0f),
                    std::vector<char>(image.pixels.size(), 0),
                    std::vector<char>(image.pixels.size(), 0)};
    float spacing = GridSpacing(view.bounds);
    float extent = spacing * 10.0f;
    // The tint needs every triangle of the band drawn first. Markers come after it so that they
    // keep their own colour, and the grid comes last because it fills only pixels whose inverse
    // depth is still 0.
    auto drawRows = [&](int rowBegin, int rowEnd) {
        for (int y = rowBegin; y < rowEnd; ++y) {
            std::uint32_t background = ViewportBackground(y, image.height);
            std::fill_n(image.pixels.begin() + std::ptrdiff_t(y) * image.width, image.width,
                        background);
        }
        for (const ScreenTriangle& triangle : screen)
            FillTriangle(triangle, buffers, rowBegin, rowEnd);
        // A selection hidden behind other nodes shows through them, tinted.
        for (const ScreenTriangle& triangle : screen)
            if (triangle.selected)
                FillTriangle(triangle, buffers, rowBegin, rowEnd, true);
        for (int y = rowBegin; y < rowEnd; ++y) {
            for (int x = 0; x < image.width; ++x) {
                std::size_t at = std::size_t(y) * std::size_t(image.width) + std::size_t(x);
                if (buffers.hidesSelected[at] && !buffers.showsSelected[at])
                    image.pixels[at] = ShowThrough(image.pixels[at]);
            }
        }
        for (std::size_t m = 0; m < view.markers.size(); ++m)
            DrawMarker(frame, view.markerPositions[m], isSelected(view.markers[m]), buffers,
                       rowBegin, rowEnd);
        if (style.grid)
            DrawGrid(frame, spacing, extent, buffers, rowBegin, rowEnd);
    };

    // Each band owns its rows, so the picture does not depend on how rows are split.
    RunOnThreads(threads, [&](int band) {
        // Limits are computed as for the chunks: 100 rows on 6 threads split at 0, 16, 33, 50, 66,
        // 83 and 100.
        drawRows(image.height * band / threads, image.height * (band + 1) / threads);
    });
}

ViewportRect ProjectedBounds(const Box3& box, const ViewportCamera& camera, int width, int height) {
    ViewportRect rect;
    if (box.IsEmpty())
        return rect;
    for (int corner = 0; corner < 8; ++corner) {
        // The three bits of the number choose the low or high side on each axis: corner 5 takes
        // the high x, the low y and the high z.
        Point3 p((corner & 1) ? box.pmax.x : box.pmin.x, (corner & 2) ? box.pmax.y : box.pmin.y,
                 (corner & 4) ? box.pmax.z : box.pmin.z);
        ViewportPoint s = camera.Project(p, width, height);
        // One corner at or before the near plane makes the whole result empty, since its clamped
        // projection would give a false position.
        if (s.depth <= camera.nearPlane)
            return ViewportRect{};
        // The first corner sets all four sides, so the defaults of an empty rectangle don't enter
        // the minimum and maximum.
        if (rect.empty) {
            rect = {s.x, s.y, s.x, s.y, false};
        } else {
            rect.left = std::min(rect.left, s.x);
            rect.right = std::max(rect.right, s.x);
            rect.top = std::min(rect.top, s.y);
            rect.bottom = std::max(rect.bottom, s.y);
        }
    }
    return rect;
}
