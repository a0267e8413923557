#include "host/scene/scene_import_smoothing.h"
#include "host/sdk/max.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <vector>

namespace {
using Tri = std::array<int, 3>;

// A mesh of the given vertices and faces; with `normals`, one specified normal per vertex.
Mesh MakeMesh(const std::vector<Point3>& verts, const std::vector<Tri>& faces,
              const std::vector<Point3>* normals = nullptr) {
    Mesh mesh;
    mesh.setNumVerts(int(verts.size()));
    mesh.setNumFaces(int(faces.size()));
    for (std::size_t v = 0; v < verts.size(); ++v)
        mesh.verts[v] = verts[v];
    for (std::size_t f = 0; f < faces.size(); ++f)
        mesh.faces[f].setVerts(DWORD(faces[f][0]), DWORD(faces[f][1]), DWORD(faces[f][2]));
    if (normals) {
        MeshNormalSpec* specified = mesh.SpecifyNormals();
        specified->SetNumNormals(int(normals->size()));
        specified->SetNumFaces(int(faces.size()));
        for (std::size_t v = 0; v < normals->size(); ++v)
            specified->Normal(int(v)) = (*normals)[v];
        for (std::size_t f = 0; f < faces.size(); ++f)
            for (int c = 0; c < 3; ++c) {
                specified->Face(int(f)).SetNormalID(c, faces[f][std::size_t(c)]);
                specified->Face(int(f)).SetSpecified(c, true);
            }
    }
    return mesh;
}

// A unit cube: 8 shared corners without normals, or 24 (4 per side) with the side's normal.
Mesh Cube(bool withNormals) {
    const Point3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<Point3> verts, normals;
    std::vector<Tri> faces;
    auto corner = [&](const Point3& p, const Point3& n) {
        if (withNormals) {
            verts.push_back(p);
            normals.push_back(n);
            return int(verts.size()) - 1;
        }
        for (std::size_t i = 0; i < verts.size(); ++i)
            if (verts[i] == p)
                return int(i);
        verts.push_back(p);
        return int(verts.size()) - 1;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {-1.0f, 1.0f}) {
            Point3 n = axes[axis] * side, u = axes[(axis + 1) % 3], v = axes[(axis + 2) % 3];
            if (side < 0)
                std::swap(u, v);
            int a = corner(n - u - v, n), b = corner(n + u - v, n), c = corner(n + u + v, n),
                d = corner(n - u + v, n);
            faces.push_back({a, b, c});
            faces.push_back({a, c, d});
        }
    return MakeMesh(verts, faces, withNormals ? &normals : nullptr);
}

bool ShareEdge(const Mesh& m, int f, int g) {
    int shared = 0;
    for (DWORD a : m.faces[std::size_t(f)].v)
        for (DWORD b : m.faces[std::size_t(g)].v)
            shared += m.verts[a] == m.verts[b];
    return shared >= 2;
}

// Every face has exactly one group; the two halves of a side share it, touching sides don't.
void ExpectCubeGroups(const Mesh& m) {
    for (int f = 0; f < m.getNumFaces(); ++f) {
        DWORD g = m.faces[std::size_t(f)].smGroup;
        EXPECT_EQ(std::popcount(std::uint32_t(g)), 1) << "face " << f;
        for (int h = f + 1; h < m.getNumFaces(); ++h) {
            bool sameSide = f / 2 == h / 2;
            if (sameSide) {
                EXPECT_EQ(g, m.faces[std::size_t(h)].smGroup) << f << " " << h;
            } else if (ShareEdge(m, f, h)) {
                EXPECT_EQ(g & m.faces[std::size_t(h)].smGroup, 0u) << f << " " << h;
            }
        }
    }
}
} // namespace

TEST(ImportSmoothing, CubeSidesPartAtTheirEdgesWithNormalsOrByAngle) {
    for (bool withNormals : {true, false}) {
        SCOPED_TRACE(withNormals ? "normals" : "angle");
        Mesh cube = Cube(withNormals);
        SmoothingSummary s = AssignSmoothingGroups(cube, 30.0f);
        EXPECT_EQ(s.fromNormals, withNormals);
        EXPECT_EQ(s.regions, 6);
        EXPECT_EQ(s.sharedBoundaries, 0);
        EXPECT_LE(s.groupsUsed, 6);
        ExpectCubeGroups(cube);
    }
}

TEST(ImportSmoothing, SeamVerticesWithTheSameNormalStaySmooth) {
    // Two triangles of one plane whose shared edge is split into separate vertices (a
    // texture seam): same place, same normal, so the same group.
    std::vector<Point3> verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<Point3> normals(6, Point3(0, 0, 1));
    Mesh seam = MakeMesh(verts, {{0, 1, 2}, {3, 4, 5}}, &normals);
    AssignSmoothingGroups(seam, 30.0f);
    EXPECT_NE(seam.faces[0].smGroup, 0u);
    EXPECT_EQ(seam.faces[0].smGroup, seam.faces[1].smGroup);
    // The same seam with the normals of a crease: the faces part.
    std::vector<Point3> crease = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    Mesh hard = MakeMesh(verts, {{0, 1, 2}, {3, 4, 5}}, &crease);
    AssignSmoothingGroups(hard, 30.0f);
    EXPECT_EQ(hard.faces[0].smGroup & hard.faces[1].smGroup, 0u);
}

TEST(ImportSmoothing, AngleThresholdDecidesAFold) {
    // Two triangles folded along the x axis by 20 degrees.
    float a = 20.0f * 3.14159265f / 180.0f;
    std::vector<Point3> verts = {
        {0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -std::cos(a), std::sin(a)}};
    struct Case {
        float threshold;
        bool smooth;
    };
    for (Case c : {Case{30, true}, Case{20.5f, true}, Case{19.5f, false}, Case{0, false}}) {
        Mesh fold = MakeMesh(verts, {{0, 1, 2}, {1, 0, 3}});
        AssignSmoothingGroups(fold, c.threshold);
        EXPECT_EQ((fold.faces[0].smGroup & fold.faces[1].smGroup) != 0, c.smooth)
            << c.threshold << " degrees";
    }
}

TEST(ImportSmoothing, FacetedFanKeepsEdgeNeighboursApartBeyond32Faces) {
    // 40 faceted triangles around a pole: every face touches every other at the pole, so
    // 32 groups cannot part them all, but faces that share an edge must still differ.
    const int n = 40;
    std::vector<Point3> verts = {{0, 0, 1}};
    for (int i = 0; i < n; ++i) {
        float t = 6.2831853f * float(i) / n;
        verts.push_back({std::cos(t), std::sin(t), 0});
    }
    std::vector<Tri> faces;
    for (int i = 0; i < n; ++i)
        faces.push_back({0, 1 + i, 1 + (i + 1) % n});
    Mesh fan = MakeMesh(verts, faces);
    SmoothingSummary s = AssignSmoothingGroups(fan, 5.0f);
    EXPECT_EQ(s.regions, n);
    EXPECT_EQ(s.groupsUsed, 32);
    EXPECT_GT(s.sharedBoundaries, 0);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(fan.faces[std::size_t(i)].smGroup & fan.faces[std::size_t((i + 1) % n)].smGroup,
                  0u)
            << i;
}
