// Imports real models and exports them to .mdb twice: with the smoothing groups the importer
// derives, and with every face in group 0 (no smoothing groups at all). Prints, per model,
// the distinct (position, normal, UV) corners of its meshes and the vertices and bytes of
// both files.
//
//   build/bench/bench_import_vertices [MODEL...]   (default: a set of assimp-testmodels)
#include "drovik/Drov_Progress.h"
#include "drovik/Drovik.h"
#include "drovik/MDB_Reader.h"

#include "host/scene/scene_import.h"
#include "host/sdk/max.h"

#include <array>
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
    "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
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
    for (INode* node : scene->Nodes()) {
        TriObject* tri = MeshOf(node);
        if (!tri || !tri->mesh.mapSupport(1))
            continue; // rigid meshes need texture coordinates
        // The vertex count does not depend on skin weights: export the mesh rigid.
        node->SetObjectRef(tri);
        node->SetUserPropBuffer("type = rigid");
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
    std::printf("%-28s %8zu %8zu %10zu %10ju %10zu %10ju\n", model.filename().c_str(), triangles,
                corners, without.vertices, without.bytes, with.vertices, with.bytes);
}
} // namespace

int main(int argc, char** argv) {
    fs::path folder = fs::temp_directory_path() / ("import-vertices-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::path previous = fs::current_path();
    fs::current_path(folder); // the exporter's logs
    auto progress = Drov_ProgressDialog::SetDefaultSink([](int, const std::string&) {});
    std::printf("%-28s %8s %8s %10s %10s %10s %10s\n", "model", "tris", "corners", "group0 v",
                "group0 B", "smooth v", "smooth B");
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
    return 0;
}
