// mdb: shows what an MDB model file holds and checks its structure.
//
//   mdb info FILE [--json]   packets with their names, counts, materials and flags
//   mdb verify FILE          every rule of the container and the size of every packet

#include "drovik/MDB_Reader.h"
#include "kovalt2/cli/tool_command_line.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

namespace {

using nlohmann::ordered_json;

// Joins the names of the set bits, so 0x05 gives "alpha test, additive". The types tested first
// give an empty text, and bits above 7 go unnamed; PrintMesh shows the raw number as well.
std::string FlagNames(const std::string& type, uint32_t flags) {
    if (type == "WALK" || type == "HOOK" || type == "HELM" || type == "HAIR" || type == "LITE")
        return "";
    // The position is the bit number, so reordering the names would mislabel the flags.
    static const char* const kNames[8] = {"alpha test", "alpha blend", "additive",  "envmap",
                                          "head",       "glow",        "no shadow", "projected"};
    std::string text;
    for (int bit = 0; bit < 8; ++bit) {
        if (flags & (1u << bit))
            text += (text.empty() ? "" : ", ") + std::string(kNames[bit]);
    }
    return text;
}

ordered_json Vector3(const float* v) {
    return ordered_json::array({v[0], v[1], v[2]});
}

ordered_json MaterialJson(const MDBReadMaterial& m) {
    return {{"diffuseMap", m.diffuseMap},
            {"normalMap", m.normalMap},
            {"tintMap", m.tintMap},
            {"glowMap", m.glowMap},
            {"diffuse", Vector3(m.diffuse)},
            {"specular", Vector3(m.specular)},
            {"specularValue", m.specularValue},
            {"specularPower", m.specularPower}};
}

// Gives the counts of vertices and faces, not their contents. A layout of 0, as walk vertices
// have, is left out.
ordered_json MeshJson(const MDBReadMesh& mesh, bool withMaterial) {
    ordered_json out = {
        {"name", mesh.name}, {"vertices", mesh.vertices.size()}, {"faces", mesh.faces.size()}};
    if (mesh.layout)
        out["layout"] = mesh.layout;
    if (withMaterial)
        out["material"] = MaterialJson(mesh.material);
    out["flags"] = mesh.flags;
    return out;
}

// Builds the fields common to the packets first, then adds those of the packet's type;
// ordered_json keeps that order in the output. The size field leaves out the 8-byte head, so a
// field of 100 is shown as 108.
ordered_json PacketJson(const MDBReadPacket& p, int index) {
    ordered_json out = {
        {"index", index}, {"type", p.type}, {"offset", p.tableOffset}, {"size", p.sizeField + 8}};
    if (p.type != "COLS")
        out["name"] = p.name;
    // The key is absent rather than empty for a packet without a skeleton name, so a reader of the
    // JSON must test for it.
    if (!p.skeletonName.empty())
        out["skeleton"] = p.skeletonName;
    if (p.hasMesh) {
        bool material = p.type != "WALK";
        ordered_json mesh = MeshJson(p.mesh, material);
        // update overwrites keys that exist, so the mesh's name is removed to keep the packet's
        // own.
        mesh.erase("name");
        out.update(mesh);
        // Written as a full 64-bit number, which a JSON reader that stores numbers as doubles may
        // round above 2^53.
        if (p.type == "SKCH" || p.type == "CHNK")
            out["chunkMask"] = p.chunkMask;
    }
    if (p.type == "TILE") {
        out["meshes"] = ordered_json::array();
        for (const MDBReadMesh& mesh : p.tileMeshes)
            out["meshes"].push_back(MeshJson(mesh, true));
    }
    if (p.type == "COLS") {
        out["spheres"] = ordered_json::array();
        for (const MDBReadSphere& s : p.spheres)
            out["spheres"].push_back({{"bone", s.boneIndex}, {"radius", s.radius}});
    }
    if (p.type == "HOOK" || p.type == "HELM" || p.type == "HAIR") {
        // These packets keep their flags in the packet itself, not in the mesh.
        out["flags"] = p.flags;
        out["position"] = Vector3(p.position);
        out["heading"] = Vector3(p.heading);
        out["right"] = Vector3(p.right);
        out["up"] = Vector3(p.up);
    }
    if (p.type == "LITE") {
        out["position"] = Vector3(p.position);
        out["direction"] = Vector3(p.direction);
        out["colour"] = Vector3(p.colour);
        out["range"] = p.range;
    }
    if (p.type == "BILL" || p.type == "FLAM" || p.type == "GRSS") {
        // A BILL takes its material from the mesh field; the other two types give a texture name
        // instead.
        if (p.type == "BILL")
            out["material"] = MaterialJson(p.mesh.material);
        else
            out["texture"] = p.textureName;
        out["position"] = Vector3(p.position);
        out["width"] = p.width;
        out["height"] = p.height;
    }
    return out;
}

// The numbers are rounded to three significant digits, so 0.123456 prints as 0.123; the JSON
// output does not shorten them this way.
void PrintMaterial(const MDBReadMaterial& m, const char* indent) {
    std::printf("%smaps: diffuse \"%s\", normal \"%s\", tint \"%s\", glow \"%s\"\n", indent,
                m.diffuseMap.c_str(), m.normalMap.c_str(), m.tintMap.c_str(), m.glowMap.c_str());
    std::printf("%sdiffuse %.3g %.3g %.3g, specular %.3g %.3g %.3g, value %.3g, power %.3g\n",
                indent, m.diffuse[0], m.diffuse[1], m.diffuse[2], m.specular[0], m.specular[1],
                m.specular[2], m.specularValue, m.specularPower);
}

// Starts at the current column, so a caller can put a prefix on the same line, and ends that line
// before the material.
void PrintMesh(const std::string& type, const MDBReadMesh& mesh, bool material,
               const char* indent) {
    std::printf("%s%zu vertices", indent, mesh.vertices.size());
    if (mesh.layout)
        std::printf(" (layout %d)", mesh.layout);
    std::printf(", %zu faces, flags 0x%02x", mesh.faces.size(), mesh.flags);
    std::string names = FlagNames(type, mesh.flags);
    if (!names.empty())
        std::printf(" (%s)", names.c_str());
    std::printf("\n");
    if (material)
        PrintMaterial(mesh.material, indent);
}

// Prints one heading line, then the details below it. Unlike the JSON, the text gives no light
// direction and no texture name.
void PrintPacket(const MDBReadPacket& p, int index) {
    std::printf("  %3d  %s  offset %u  size %u", index, p.type.c_str(), p.tableOffset,
                p.sizeField + 8);
    if (p.type != "COLS")
        std::printf("  \"%s\"", p.name.c_str());
    if (!p.skeletonName.empty())
        std::printf("  skeleton \"%s\"", p.skeletonName.c_str());
    std::printf("\n");
    const char* indent = "         ";
    if (p.hasMesh)
        PrintMesh(p.type, p.mesh, p.type != "WALK", indent);
    // The cast is needed because uint64_t is unsigned long on some platforms, while %llx takes
    // unsigned long long. A mask with bits 0 and 2 set prints as 0x0000000000000005.
    if (p.type == "SKCH" || p.type == "CHNK")
        std::printf("%schunks off: 0x%016llx\n", indent,
                    static_cast<unsigned long long>(p.chunkMask));
    // This loop and the next go by content, not type: an empty list prints nothing. The prefix is
    // already out, so PrintMesh gets an empty indent.
    for (const MDBReadMesh& mesh : p.tileMeshes) {
        std::printf("%smesh \"%s\": ", indent, mesh.name.c_str());
        PrintMesh(p.type, mesh, true, "");
    }
    for (const MDBReadSphere& s : p.spheres)
        std::printf("%ssphere on bone %d, radius %g\n", indent, s.boneIndex, s.radius);
    if (p.type == "HOOK" || p.type == "HELM" || p.type == "HAIR")
        std::printf("%sflags %u, position %g %g %g, heading %g %g %g, right %g %g %g, up %g %g "
                    "%g\n",
                    indent, p.flags, p.position[0], p.position[1], p.position[2], p.heading[0],
                    p.heading[1], p.heading[2], p.right[0], p.right[1], p.right[2], p.up[0],
                    p.up[1], p.up[2]);
    if (p.type == "LITE")
        std::printf("%sposition %g %g %g, colour %g %g %g, range %g\n", indent, p.position[0],
                    p.position[1], p.position[2], p.colour[0], p.colour[1], p.colour[2], p.range);
    if (p.type == "BILL" || p.type == "FLAM" || p.type == "GRSS")
        std::printf("%sposition %g %g %g, %g x %g\n", indent, p.position[0], p.position[1],
                    p.position[2], p.width, p.height);
}

// Returns the exit code: 2 if the file cannot be read, 1 if it breaks a rule, 0 otherwise. When
// rules are broken, the packets that were read are still listed, followed by the problems.
int Info(const std::string& path, bool json) {
    MDBReadFile file;
    if (!MDB_ReadFile(path, file)) {
        // A failed read puts its reason in problems, so front has an element to return.
        std::fprintf(stderr, "mdb: %s\n", file.problems.front().c_str());
        return 2;
    }
    // std::map sorts by key, so the counts come out in type order whatever the packet order: RIGD
    // before SKIN.
    std::map<std::string, int> counts;
    for (const MDBReadPacket& p : file.packets)
        ++counts[p.type];
    if (json) {
        ordered_json out = {{"file", path},
                            {"version", std::to_string(file.majorVersion) + "." +
                                            std::to_string(file.minorVersion)},
                            {"size", file.fileSize},
                            {"packetCount", file.packets.size()},
                            {"counts", counts},
                            {"packets", ordered_json::array()}};
        for (size_t i = 0; i < file.packets.size(); ++i)
            out["packets"].push_back(PacketJson(file.packets[i], static_cast<int>(i)));
        out["problems"] = file.problems;
        // Names come from the file and may not be valid UTF-8. With the default handler dump would
        // throw; replace puts U+FFFD in place of the bad bytes.
        std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
    } else {
        std::printf("%s: MDB %u.%u, %zu packets, %llu bytes\n", path.c_str(), file.majorVersion,
                    file.minorVersion, file.packets.size(),
                    static_cast<unsigned long long>(file.fileSize));
        for (size_t i = 0; i < file.packets.size(); ++i)
            PrintPacket(file.packets[i], static_cast<int>(i));
        std::printf("counts:");
        for (const auto& [type, count] : counts)
            std::printf(" %s %d", type.c_str(), count);
        std::printf("\n");
        for (const std::string& problem : file.problems)
            std::printf("problem: %s\n", problem.c_str());
    }
    return file.Sound() ? 0 : 1;
}

// Uses the same exit codes as Info, so a script can tell an unreadable file (2) from a broken one
// (1). Problems go to standard output, a read failure to standard error.
int Verify(const std::string& path) {
    MDBReadFile file;
    if (!MDB_ReadFile(path, file)) {
        std::fprintf(stderr, "mdb: %s\n", file.problems.front().c_str());
        return 2;
    }
    if (file.Sound()) {
        std::printf("%s: OK (%zu packets, %llu bytes)\n", path.c_str(), file.packets.size(),
                    static_cast<unsigned long long>(file.fileSize));
        return 0;
    }
    for (const std::string& problem : file.problems)
        std::printf("%s: %s\n", path.c_str(), problem.c_str());
    std::printf("%s: %zu problems\n", path.c_str(), file.problems.size());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Shows and checks MDB model files."};
    tool_cli::AddStandardFlags(app, "mdb");
    // Exactly one subcommand is needed, so after a successful parse it is verify whenever it is
    // not info.
    app.require_subcommand(1);

    // The options keep references to these variables and fill them during the parse, so they must
    // live at least until then.
    std::string infoPath;
    bool json = false;
    CLI::App* info = app.add_subcommand("info", "List the packets with their names, counts, "
                                                "materials and flags");
    info->add_option("FILE", infoPath, "the MDB file")->required();
    info->add_flag("--json", json, "print JSON instead of text");

    std::string verifyPath;
    CLI::App* verify = app.add_subcommand(
        "verify", "Check the header, the packet table, the offsets and every packet's size; "
                  "exit 0 only for a sound file");
    verify->add_option("FILE", verifyPath, "the MDB file")->required();

    // A code of 0 or more ends the program here; a negative one means go on.
    if (int code = tool_cli::Parse(app, argc, argv); code >= 0)
        return code;
    if (*info)
        return Info(infoPath, json);
    return Verify(verifyPath);
}
