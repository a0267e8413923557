/*
 * Builds small triangle meshes whose normals follow from a formula, turns them into scene nodes
 * with materials, and reads written images back so that texels can be compared with known
 * directions. The mesh builders fill a plain scene_mesh with one position, normal and UV per
 * vertex, and AddMeshNode copies it into a host TriObject, using one index for all three. Images
 * come back through ImageMagick rather than the project's own image code.
 */
#include "tests/kovalt_max7/casting/casting_scene.h"

#include "kovalt_max7/rt/kovalt_texture.h"
#include "kovalt_max7/shared/kovalt_image_file.h"
#include "tests/kovalt_max7/casting/casting_test_support.h"

#include <cmath>

namespace casting_test {

// Each row stores its first column twice, so the seam has both u = 0 and u = 1. With 12 segments
// and 6 rings that is 7 rows of 13 vertices, 91 in all.
scene_mesh MakeSphere(float Radius, int Segments, int Rings) {
    scene_mesh Mesh;
    const float Pi = 3.14159265358979f;
    for (int I = 0; I <= Rings; ++I) {
        for (int J = 0; J <= Segments; ++J) {
            float Theta = Pi * float(I) / float(Rings), Phi = 2 * Pi * float(J) / float(Segments);
            Point3 N(std::sin(Theta) * std::cos(Phi), std::sin(Theta) * std::sin(Phi),
                     std::cos(Theta));
            Mesh.Positions.push_back(N * Radius);
            Mesh.Normals.push_back(N);
            Mesh.UVs.push_back({float(J) / float(Segments), float(I) / float(Rings)});
        }
    }
    auto V = [&](int I, int J) { return I * (Segments + 1) + J; };
    for (int I = 0; I < Rings; ++I) {
        for (int J = 0; J < Segments; ++J) {
            // In the last ring both lower corners meet at the pole, so this triangle would have no
            // area; the test I > 0 drops the other one at the top likewise. 12 segments and 6
            // rings give 120 faces, not 144.
            if (I + 1 < Rings) {
                Mesh.Faces.push_back({V(I, J), V(I + 1, J), V(I + 1, J + 1)});
            }
            if (I > 0) {
                Mesh.Faces.push_back({V(I, J), V(I + 1, J + 1), V(I, J + 1)});
            }
        }
    }
    return Mesh;
}

scene_mesh MakeHeightField(int Cells, const std::function<float(float, float)>& Height,
                           const std::function<Point3(float, float)>& Normal) {
    scene_mesh Mesh;
    for (int I = 0; I <= Cells; ++I) {
        for (int J = 0; J <= Cells; ++J) {
            float X = float(J) / float(Cells), Y = float(I) / float(Cells);
            Mesh.Positions.push_back(Point3(X, Y, Height(X, Y)));
            Mesh.Normals.push_back(Normal(X, Y));
            Mesh.UVs.push_back({X, 1 - Y});
        }
    }
    auto V = [&](int I, int J) { return I * (Cells + 1) + J; };
    for (int I = 0; I < Cells; ++I) {
        for (int J = 0; J < Cells; ++J) {
            // Both triangles run counterclockwise seen from +z.
            Mesh.Faces.push_back({V(I, J), V(I, J + 1), V(I + 1, J + 1)});
            Mesh.Faces.push_back({V(I, J), V(I + 1, J + 1), V(I + 1, J)});
        }
    }
    return Mesh;
}

scene_mesh MakeQuad(float Z, const std::array<std::array<float, 2>, 4>& UVs) {
    scene_mesh Mesh;
    const float Corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int C = 0; C < 4; ++C) {
        Mesh.Positions.push_back(Point3(Corners[C][0], Corners[C][1], Z));
        Mesh.Normals.push_back(Point3(0, 0, 1));
        Mesh.UVs.push_back(UVs[size_t(C)]);
    }
    Mesh.Faces = {{0, 1, 2}, {0, 2, 3}};
    return Mesh;
}

INode* AddMeshNode(Scene& S, const char* Name, const scene_mesh& Source, Mtl* Material) {
    TriObject* Tri = S.Create<TriObject>();
    Mesh& M = Tri->GetMesh();
    M.setNumVerts(int(Source.Positions.size()));
    for (size_t I = 0; I < Source.Positions.size(); ++I) {
        M.setVert(int(I), Source.Positions[I]);
    }
    M.setNumFaces(int(Source.Faces.size()));
    M.setNumMaps(2);
    M.setMapSupport(1);
    M.setNumMapVerts(1, int(Source.UVs.size()));
    for (size_t I = 0; I < Source.UVs.size(); ++I) {
        // The host keeps v up the image; the caster reads 1 - v.
        M.mapVerts(1)[I] = Point3(Source.UVs[I][0], 1 - Source.UVs[I][1], 0);
    }
    // Explicit normals carry the analytic directions; without them the host would derive normals
    // from faces and smoothing groups.
    MeshNormalSpec* Normals = M.SpecifyNormals();
    Normals->SetNumFaces(int(Source.Faces.size()));
    for (size_t F = 0; F < Source.Faces.size(); ++F) {
        const auto& Face = Source.Faces[F];
        M.faces[F].setVerts(DWORD(Face[0]), DWORD(Face[1]), DWORD(Face[2]));
        M.faces[F].setSmGroup(1);
        M.mapFaces(1)[F].setTVerts(DWORD(Face[0]), DWORD(Face[1]), DWORD(Face[2]));
        for (int C = 0; C < 3; ++C) {
            Normals->SetNormal(int(F), C, Source.Normals[size_t(Face[size_t(C)])]);
        }
    }
    INode* Node = S.CreateNode(Name);
    Node->SetObjectRef(Tri);
    if (Material) {
        Node->SetMtl(Material);
    }
    return Node;
}

StdMat* MakeMaterial(Scene& S, const char* Name,
                     const std::vector<std::pair<int, std::string>>& Maps) {
    StdMat* Material = S.Create<StdMat>(Name);
    for (const auto& [Slot, File] : Maps) {
        // The name joins material and slot, for example "Flat map 8", and the cast log quotes it.
        BitmapTex* Bitmap =
            S.Create<BitmapTex>((std::string(Name) + " map " + std::to_string(Slot)).c_str());
        Bitmap->SetMapName(File.c_str());
        Material->SetSubTexmap(Slot, Bitmap);
    }
    return Material;
}

Point3 read_image::Normal(int X, int Y) const {
    const uint8_t* P = At(X, Y);
    // Byte 0 gives -1 and 255 gives 1, but 128 gives about 0.004: no byte decodes to exactly zero.
    return Point3(P[0] / 127.5f - 1, P[1] / 127.5f - 1, P[2] / 127.5f - 1);
}

read_image ReadImage(const std::string& File) {
    read_image Image;
    command_run Size = RunCommand("identify -format '%w %h' '" + File + "'");
    if (Size.Code != 0 ||
        std::sscanf(Size.Out.c_str(), "%d %d", &Image.Width, &Image.Height) != 2) {
        return Image;
    }
    std::string Pixels = ReadWithImageMagick(File);
    Image.Pixels.assign(Pixels.begin(), Pixels.end());
    // A failed read yields an empty string, so it ends here too, as an image of width 0.
    if (Image.Pixels.size() != size_t(Image.Width) * Image.Height * 4) {
        Image = read_image();
    }
    return Image;
}

void WriteTexture(const std::string& File, int Width, int Height,
                  const std::vector<uint8_t>& Pixels) {
    kovalt::WriteImageFile(File.c_str(), Width, Height, kovalt::RGBA8888PixelLayout, Width * 4,
                           Pixels.data(), kovalt::BGRA8888PixelLayout);
}

float AngleDegrees(Point3 A, Point3 B) {
    float Cosine = DotProd(A.Normalize(), B.Normalize());
    // Rounding can push the cosine just past 1, where acos gives NaN; std::max(Worst, NaN) keeps
    // Worst, so the callers would miss it.
    Cosine = Cosine > 1 ? 1 : (Cosine < -1 ? -1 : Cosine);
    return std::acos(Cosine) * 180.0f / 3.14159265f;
}

} // namespace casting_test
