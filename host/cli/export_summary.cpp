/*
 * Describes a file that has just been written by opening it again, so the numbers come from the
 * disk and not from the scene that was exported. The size is taken first, then the extension picks
 * a reader whose totals are appended to it. A file its reader cannot open still yields text, with
 * the reason in place of the totals.
 */
#include "host/cli/export_summary.h"

#include "drovik/MDB_Reader.h"
#include "host/scene/plugin_registry.h"
#include "host/sdk/cstr.h"
#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_file.h"

#include <filesystem>
#include <map>
#include <system_error>

namespace {

// Only exactly one takes the singular: "1 mesh", but "0 meshes" and "2 meshes".
std::string Count(uint64_t n, const char* singular, const char* plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

// The 32-bit count wins when it is not zero, otherwise the other index count is used; 6000 indices
// make 2000 triangles. A mesh without topology adds nothing.
int64_t Triangles(const kovalt2::tri_topology* t) {
    if (!t)
        return 0;
    return (t->IndexCount != 0 ? t->IndexCount : t->Index16Count) / 3;
}

std::string ContainerSummary(const std::string& path) {
    // The callback does nothing and is set before the load, so messages the library sends to it
    // are dropped.
    kovalt2::log_callback quiet{[](int32_t, int32_t, const char*, void*) {}, nullptr};
    KovaltSetLogCallback(&quiet);
    kovalt2::LoadResult result = kovalt2::LoadFile(path);
    if (!result.Ok())
        return "unreadable: " + result.ErrorText();
    const kovalt2::file_info* info = result.file->FileInfo();
    if (!info)
        return "no file_info root";
    int64_t vertices = 0, triangles = 0, bones = 0;
    // A null mesh entry adds no vertices or triangles but is still part of the mesh count printed
    // below.
    for (int32_t i = 0; i < info->MeshCount; ++i)
        if (const kovalt2::mesh* m = info->Meshes[i]) {
            vertices += m->PrimaryVertexData ? m->PrimaryVertexData->VertexCount : 0;
            triangles += Triangles(m->PrimaryTopology);
        }
    for (int32_t i = 0; i < info->SkeletonCount; ++i)
        if (const kovalt2::skeleton* s = info->Skeletons[i])
            bones += s->BoneCount;
    return Count(uint64_t(info->MeshCount), "mesh", "meshes") + ", " +
           Count(uint64_t(vertices), "vertex", "vertices") + ", " +
           Count(uint64_t(triangles), "triangle", "triangles") + ", " +
           Count(uint64_t(bones), "bone", "bones") + ", " +
           Count(uint64_t(info->TextureCount), "texture", "textures") + ", " +
           Count(uint64_t(info->AnimationCount), "animation", "animations");
}

std::string ModelSummary(const std::string& path) {
    MDBReadFile file;
    if (!MDB_ReadFile(path, file))
        return "unreadable: " + (file.problems.empty() ? std::string() : file.problems.front());
    uint64_t vertices = 0, triangles = 0;
    // A map keeps the packet types sorted by name, whatever their order in the file.
    std::map<std::string, int> kinds;
    for (const MDBReadPacket& p : file.packets) {
        ++kinds[p.type];
        vertices += p.mesh.vertices.size();
        triangles += p.mesh.faces.size();
        // A packet can hold tile meshes beside its own mesh, and both go into the totals.
        for (const MDBReadMesh& m : p.tileMeshes) {
            vertices += m.vertices.size();
            triangles += m.faces.size();
        }
    }
    std::string text = Count(file.packets.size(), "packet", "packets");
    if (!kinds.empty()) {
        text += " (";
        bool first = true;
        for (const auto& [kind, n] : kinds) {
            text += (first ? "" : ", ") + kind + " " + std::to_string(n);
            first = false;
        }
        text += ")";
    }
    text += ", " + Count(vertices, "vertex", "vertices") + ", " +
            Count(triangles, "triangle", "triangles");
    // A file that was read but is not sound keeps its totals and gets the number of problems and
    // the first of them.
    if (!file.Sound())
        text += ", " + Count(file.problems.size(), "problem", "problems") + ": " +
                file.problems.front();
    return text;
}

} // namespace

std::string WrittenFileSummary(const std::string& path) {
    std::error_code error;
    // The overload with an error code reports a missing file through it instead of throwing.
    uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error)
        return "cannot be read back: " + error.message();
    std::string text = Count(bytes, "byte", "bytes");
    std::string ext = FileExtension(path);
    if (EqualsNoCase(ext, "kv2"))
        text += ", " + ContainerSummary(path);
    else if (EqualsNoCase(ext, "mdb"))
        text += ", " + ModelSummary(path);
    return text;
}
