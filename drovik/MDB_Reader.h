// Reads an MDB file back: the header, the packet table and every packet's fields, checking
// each structural rule of the container and the size of every packet kind on the way.
#pragma once

#include "drovik/Drov_MDBPacket.h"

#include <cstdint>
#include <string>
#include <vector>

struct MDBReadMaterial {
    std::string diffuseMap, normalMap, tintMap, glowMap;
    float diffuse[3] = {};
    float specular[3] = {};
    float specularValue = 0;
    float specularPower = 0;
};

// A run of vertices and faces (mesh packets, tile meshes, walk and collision meshes).
struct MDBReadMesh {
    std::string name;
    MDBReadMaterial material;
    uint32_t flags = 0;
    int layout = 0;                  // MDBVertexLayout; 0 for walk vertices
    std::vector<MDBVertex> vertices; // walk vertices fill position only
    std::vector<MDBFace> faces;
    std::vector<uint32_t> faceFlags; // WALK only
};

struct MDBReadSphere {
    int32_t boneIndex = 0;
    float radius = 0;
};

struct MDBReadPacket {
    std::string type;
    uint32_t tableOffset = 0; // the packet's offset as the table gives it
    uint32_t sizeField = 0;
    std::string name;
    std::string skeletonName; // SKIN, SKCH
    std::string textureName;  // FLAM, GRSS
    bool hasMaterial = false;
    bool hasMesh = false;
    MDBReadMesh mesh;                    // SKIN, RIGD, SKCH, CHNK, COL2, COL3, WALK
    uint64_t chunkMask = 0;              // SKCH, CHNK
    std::vector<MDBReadMesh> tileMeshes; // TILE
    std::vector<MDBReadSphere> spheres;  // COLS
    uint32_t flags = 0;                  // attachment and walk packets; mesh flags are in mesh
    float position[3] = {};              // HOOK, HELM, HAIR, LITE, BILL, FLAM, GRSS
    float heading[3] = {}, right[3] = {}, up[3] = {}; // HOOK, HELM, HAIR
    float direction[3] = {}, colour[3] = {};          // LITE
    float range = 0;                                  // LITE
    float width = 0, height = 0;                      // BILL, FLAM, GRSS
};

struct MDBReadFile {
    uint16_t majorVersion = 0;
    uint16_t minorVersion = 0;
    uint64_t fileSize = 0;
    std::vector<MDBReadPacket> packets;
    // Every broken rule found, in file order; empty for a sound file.
    std::vector<std::string> problems;
    bool Sound() const { return problems.empty(); }
};

// Reads the file at path. Returns false when the file cannot be read at all (the reason is in
// problems); otherwise true, with every rule that the contents break listed in problems.
bool MDB_ReadFile(const std::string& path, MDBReadFile& file);
// The same over bytes in memory.
void MDB_ReadBytes(const std::vector<uint8_t>& bytes, MDBReadFile& file);
