#pragma once
// Purpose-built scenes with known answers for the caster: spheres, height fields and quads
// with analytic normals and texture layouts, built in the host's scene model, and the maps
// the caster writes read back.

#include "host/scene/scene.h"
#include "host/sdk/max.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace casting_test {

// A triangle mesh with a normal and a texture coordinate per vertex. Texture coordinates are
// given as the caster reads them: u to the right, v down the image.
struct scene_mesh {
    std::vector<Point3> Positions;
    std::vector<Point3> Normals;
    std::vector<std::array<float, 2>> UVs;
    std::vector<std::array<int, 3>> Faces;
};

// A latitude-longitude sphere about the origin (u around, v from the north pole down).
scene_mesh MakeSphere(float Radius, int Segments, int Rings);
// A grid over [0, 1] x [0, 1] at height Height(x, y) with normals from its gradient; u = x
// and v = 1 - y, so the image's top row is at y = 1.
scene_mesh MakeHeightField(int Cells, const std::function<float(float, float)>& Height,
                           const std::function<Point3(float, float)>& Normal);
// The unit square at height Z facing +z with the given corner texture coordinates (corners
// (0,0), (1,0), (1,1), (0,1)).
scene_mesh MakeQuad(float Z, const std::array<std::array<float, 2>, 4>& UVs);

// A node holding the mesh with the material.
INode* AddMeshNode(Scene& S, const char* Name, const scene_mesh& Mesh, Mtl* Material);
// A standard material whose slots hold bitmaps of the given files (slot id, file name).
StdMat* MakeMaterial(Scene& S, const char* Name,
                     const std::vector<std::pair<int, std::string>>& Maps);

// An image file read back: RGBA8888, top row first (empty when unreadable).
struct read_image {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;
    const uint8_t* At(int X, int Y) const { return &Pixels[(size_t(Y) * Width + X) * 4]; }
    // The pixel's normal, decoded from 0 .. 255 to -1 .. 1.
    Point3 Normal(int X, int Y) const;
};
read_image ReadImage(const std::string& File);

// Writes an RGBA8888 image (top row first) as a TGA with alpha.
void WriteTexture(const std::string& File, int Width, int Height,
                  const std::vector<uint8_t>& Pixels);

// Degrees between two directions.
float AngleDegrees(Point3 A, Point3 B);

} // namespace casting_test
