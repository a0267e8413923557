// Imports real models and exports them to .mdb twice: with the smoothing groups the importer
// derives, and with every face in group 0 (no smoothing groups at all). Prints, per model,
// the distinct (position, normal, UV) corners of its meshes and the vertices and bytes of
// both files. A model with one skinned mesh exports it as a skin (on a skeleton file of
// every node below the skin's root), others as rigid meshes. Then the time the smoothing
// groups take on a cylinder of a million triangles, from normals and by angle.
//
//   build/bench/bench_import_vertices [MODEL...]   (default: a set of assimp-testmodels)
#include "drovik/Drov_Progress.h"
#include "drovik/Drovik.h"
#include "drovik/MDB_Reader.h"

#include "skeleton_file.h"

#include "host/scene/scene_import.h"
#include "host/sdk/max.h"

#include "host/scene/scene_import_smoothing.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
const char* kModels[] = {
    "X/Testwuson.X",
    "SMD/WusonSMD.smd",
    "B3D/WusonBlitz.b3d",
    "FBX/spider.fbx",
    "Collada/duck.dae",
    "Collada/sphere.dae",
    "glTF2/BoxTextured-glTF/BoxTextured.gltf",
    "glTF/CesiumMilkTruck/CesiumMilkTruck.gltf",
};

TriObject* MeshOf(INode* node) {
    Object* o = node->GetObjectRef();
    if (auto* derived = dynamic_cast<DerivedObject*>(o))
        o = derived->GetObjRef();
    return dynamic_cast<TriObject*>(o);
}

// Distinct corners by (material, position, normal, UV): what a renderer needs at least.
std::size_t DistinctCorners(const Mesh& mesh) {
    std::set<std::array<float, 10>> corners;
    const MeshNormalSpec* normals = mesh.GetSpecifiedNormals();
    for (int f = 0; f < mesh.getNumFaces(); ++f)
        for (int c = 0; c < 3; ++c) {
            Point3 p = mesh.verts[mesh.faces[f].v[c]];
            Point3 n = normals ? normals->GetNormal(f, c) : Point3();
            Point3 uv = mesh.mapVerts(1)[mesh.mapFaces(1)[f].t[c]];
            corners.insert(
                {float(mesh.faces[f].getMatID()), p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y, 0});
        }
    return corners.size();
}

INode* TopBelowRoot(INode* node) {
    while (node->GetParentNode() && !node->GetParentNode()->IsRootNode())
        node = node->GetParentNode();
    return node;
}

void CollectNames(INode* node, std::vector<std::string>& names) {
    names.push_back(node->GetName());
    for (int i = 0; i < node->NumberOfChildren(); ++i)
        CollectNames(node->GetChildNode(i), names);
}

// Tags a skinned node as a skin on a skeleton file written for it; false when the node has
// no skin the exporter could take.
bool TagSkin(INode* node, const fs::path& folder) {
    auto* derived = dynamic_cast<DerivedObject*>(node->GetObjectRef());
    if (!derived || derived->NumModifiers() != 1)
        return false;
    auto* skin = static_cast<ISkin*>(derived->GetModifier(0)->GetInterface(I_SKIN));
    if (!skin || skin->GetNumBones() == 0)
        return false;
    INode* root = TopBelowRoot(skin->GetBone(0));
    std::vector<std::string> bones;
    CollectNames(root, bones);
    if (!drovik_test::WriteSkeletonFile((folder / "rig.kv2").string(), {{root->GetName(), bones}}))
        return false;
    node->SetUserPropBuffer("type = skin\nskelfile = rig");
    return true;
}

struct Export {
    std::size_t vertices = 0;
    std::uintmax_t bytes = 0;
    bool ok = false;
};

Export ExportMdb(Scene& scene, const fs::path& file) {
    Export out;
    Drovik exporter;
    out.ok = exporter.DoExport(file.c_str(), &scene.GetExpInterface(), &scene.GetInterface(), TRUE,
                               0) == 1;
    MDBReadFile read;
    if (!out.ok || !MDB_ReadFile(file.string(), read) || !read.Sound()) {
        out.ok = false;
        return out;
    }
    for (const MDBReadPacket& p : read.packets)
        out.vertices += p.mesh.vertices.size();
    out.bytes = fs::file_size(file);
    return out;
}

void Measure(const fs::path& model, const fs::path& folder) {
    ImportReport report;
    std::string error;
    auto scene = ImportSceneFile(model.string(), &report, &error, folder.string());
    if (!scene) {
        std::printf("%-28s cannot import: %s\n", model.filename().c_str(), error.c_str());
        return;
    }
    scene->MakeCurrent();
    scene->filePath = (folder / "model.scene.json").string();
    std::size_t corners = 0, triangles = 0;
    std::vector<TriObject*> meshes;
    std::vector<INode*> nodes;
    for (INode* node : scene->Nodes())
        if (TriObject* tri = MeshOf(node); tri && tri->mesh.mapSupport(1))
            nodes.push_back(node); // the packets need texture coordinates
    bool skinned = nodes.size() == 1 && TagSkin(nodes[0], folder);
    for (INode* node : nodes) {
        TriObject* tri = MeshOf(node);
        if (!skinned) {
            node->SetObjectRef(tri);
            node->SetUserPropBuffer("type = rigid");
        }
        corners += DistinctCorners(tri->mesh);
        triangles += std::size_t(tri->mesh.getNumFaces());
        meshes.push_back(tri);
    }
    Export with = ExportMdb(*scene, folder / "with.mdb");
    for (TriObject* tri : meshes)
        for (Face& f : tri->mesh.faces)
            f.setSmGroup(0);
    Export without = ExportMdb(*scene, folder / "without.mdb");
    if (!with.ok || !without.ok) {
        std::printf("%-28s the export failed\n", model.filename().c_str());
        return;
    }
    std::printf("%-28s %5s %8zu %8zu %10zu %10ju %10zu %10ju\n", model.filename().c_str(),
                skinned ? "skin" : "rigid", triangles, corners, without.vertices, without.bytes,
                with.vertices, with.bytes);
}
// A closed cylinder wall of 708 x 708 quads (1,002,528 triangles).
Mesh Cylinder(bool withNormals) {
    const int columns = 708, rows = 708;
    Mesh m;
    m.setNumVerts((columns + 1) * (rows + 1));
    m.setNumFaces(columns * rows * 2);
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            float a = 6.2831853f * float(c) / columns;
            m.verts[std::size_t(r * (columns + 1) + c)] =
                Point3(std::cos(a), std::sin(a), float(r) * 0.01f);
        }
    std::size_t f = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            DWORD a = DWORD(r * (columns + 1) + c);
            m.faces[f++].setVerts(a, a + 1, a + columns + 1);
            m.faces[f++].setVerts(a + columns + 1, a + 1, a + columns + 2);
        }
    if (withNormals) {
        MeshNormalSpec* normals = m.SpecifyNormals();
        normals->SetNumNormals(m.getNumVerts());
        normals->SetNumFaces(m.getNumFaces());
        for (int v = 0; v < m.getNumVerts(); ++v)
            normals->Normal(v) = Point3(m.verts[std::size_t(v)].x, m.verts[std::size_t(v)].y, 0);
        for (int i = 0; i < m.getNumFaces(); ++i)
            for (int k = 0; k < 3; ++k) {
                normals->Face(i).SetNormalID(k, int(m.faces[std::size_t(i)].v[k]));
                normals->Face(i).SetSpecified(k, true);
            }
    }
    return m;
}

void TimeSmoothing() {
    for (bool withNormals : {true, false}) {
        Mesh m = Cylinder(withNormals);
        auto t0 = std::chrono::steady_clock::now();
        SmoothingSummary s = AssignSmoothingGroups(m, 30.0f);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("smoothing groups %s: %d triangles, %d regions, %.3f s\n",
                    withNormals ? "from normals" : "by angle", m.getNumFaces(), s.regions, seconds);
    }
}
} // namespace

int main(int argc, char** argv) {
    fs::path folder = fs::temp_directory_path() / ("import-vertices-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::path previous = fs::current_path();
    fs::current_path(folder); // the exporter's logs
    auto progress = Drov_ProgressDialog::SetDefaultSink([](int, const std::string&) {});
    std::printf("%-28s %5s %8s %8s %10s %10s %10s %10s\n", "model", "as", "tris", "corners",
                "group0 v", "group0 B", "smooth v", "smooth B");
    if (argc > 1) {
        for (int i = 1; i < argc; ++i)
            Measure(fs::absolute(previous / argv[i]), folder);
    } else {
        for (const char* m : kModels)
            Measure(fs::path("/usr/share/assimp/models") / m, folder);
    }
    Drov_ProgressDialog::SetDefaultSink(progress);
    fs::current_path(previous);
    fs::remove_all(folder);
    TimeSmoothing();
    return 0;
}
