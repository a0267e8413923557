// Pieces shared by the packet kinds: names, the material record, the vertex record in its four
// layouts, the face record, the flag bits and the chunk mask.
#pragma once

#include "drovik/MDB_File.h"
#include "drovik/jlist.h"

#include <cstdint>
#include <string>

class MDB_Writer;

// Every name field holds at most 31 characters, zero-terminated and zero-padded.
constexpr size_t kMDBNameSize = 32;

// Stores name into field (size bytes, zero-padded); a name of size or more characters raises
// DrovikException with prefix + name, function, source and line, and stores nothing.
void MDB_StoreName(char* field, size_t size, const std::string& name, const char* prefix,
                   const char* function, const char* source, int line);
// The usual packet-name rule: the message "Tried to set packet name greater than 31 chars:  ".
void MDB_StorePacketName(char* field, const std::string& name, const char* function,
                         const char* source, int line);
// Stores name, cutting it to 31 characters after a warning box of warning + the full name.
void MDB_StoreTruncatedName(char* field, const std::string& name, const char* warning);

// The name field as text (up to the first zero).
std::string MDB_NameText(const char* field, size_t size = kMDBNameSize);

struct MDBMaterial {
    static constexpr uint32_t kSize = 160;

    void SetDiffuseMapName(const std::string& name);
    void SetNormalMapName(const std::string& name);
    void SetTintMapName(const std::string& name);
    void SetGlowMapName(const std::string& name);
    void Write(MDB_Writer& out) const;

    char diffuseMap[kMDBNameSize] = {};
    char normalMap[kMDBNameSize] = {};
    char tintMap[kMDBNameSize] = {};
    char glowMap[kMDBNameSize] = {};
    float diffuse[3] = {};
    float specular[3] = {};
    float specularValue = 0;
    float specularPower = 0;
};

// Flag bits of the mesh packets, from the node's tags.
enum MDBFlag : uint32_t {
    kMDBFlagAlphaTest = 0x01,  // "trans"
    kMDBFlagAlphaBlend = 0x02, // "alphablend"
    kMDBFlagAdditive = 0x04,   // "addblend"
    kMDBFlagEnvMap = 0x08,     // "envmap"
    kMDBFlagHead = 0x10,       // "head"
    kMDBFlagGlow = 0x20,       // "nolight"
    kMDBFlagNoCast = 0x40,     // "nocast"
    kMDBFlagProjTex = 0x80,    // "projtexture"
};
constexpr uint32_t kMDBFlagsBlend = kMDBFlagAlphaTest | kMDBFlagAlphaBlend | kMDBFlagAdditive;
constexpr uint32_t kMDBFlagsRigid =
    kMDBFlagsBlend | kMDBFlagEnvMap | kMDBFlagGlow | kMDBFlagNoCast | kMDBFlagProjTex;
constexpr uint32_t kMDBFlagsSkin = kMDBFlagsRigid | kMDBFlagHead;

// Vertex layouts: 1 skinned with tangents (84 bytes), 2 skinned (60), 3 with tangents (60),
// 4 plain (36).
enum MDBVertexLayout : int {
    kMDBLayoutSkinTangent = 1,
    kMDBLayoutSkin = 2,
    kMDBLayoutTangent = 3,
    kMDBLayoutPlain = 4,
};
uint32_t MDBVertexSize(int layout);

struct MDBVertex {
    float position[3] = {};
    float normal[3] = {};
    float weights[4] = {};
    uint8_t boneIndices[4] = {};
    float tangent[3] = {};
    float binormal[3] = {};
    float uvw[3] = {};
    float boneCount = 0;

    void Write(MDB_Writer& out, int layout) const;
};

// Three compiled vertex indices; the face record of every render and collision mesh.
struct MDBFace {
    static constexpr uint32_t kSize = 6;
    uint16_t corners[3] = {};
    void Write(MDB_Writer& out) const;
};
using SKINFace = MDBFace;
using RIGDFace = MDBFace;
using SKCHFace = MDBFace;
using CHNKFace = MDBFace;
using TILEFace = MDBFace;
using COL2Face = MDBFace;
using COL3Face = MDBFace;

// Vertices and faces of one mesh in one layout.
struct MDBMeshData {
    int layout = kMDBLayoutPlain;
    jdeadlylist<MDBVertex> vertices;
    jdeadlylist<MDBFace> faces;

    uint32_t VertexCount() const { return static_cast<uint32_t>(vertices.GetCount()); }
    uint32_t FaceCount() const { return static_cast<uint32_t>(faces.GetCount()); }
    uint32_t GetSize() const;
    // Writes the vertex count, the face count, the vertices and the faces.
    void WriteCountsAndRecords(MDB_Writer& out) const;
};

// Reads up to 64 comma-separated decimal integers; bit n is set for each n in 0..63.
uint64_t MDB_ParseChunkMask(const std::string& text);

// A packet whose body is a name, a material, flags, vertices and faces (SKIN, RIGD, SKCH, CHNK,
// COL2, COL3): the common fields and their writing.
class MDB_MeshPacket : public MDB_Packet {
public:
    char name[kMDBNameSize] = {};
    MDBMaterial material;
    uint32_t flags = 0;
    MDBMeshData mesh;

protected:
    using MDB_Packet::MDB_Packet;
};

// HOOK, HELM and HAIR: a named point with its axes (92 bytes).
class MDB_AttachmentPacket : public MDB_Packet {
public:
    uint32_t GetSize() const override { return 92; }
    void Write(FILE* stream) const override;
    // The log dump; label is "Hook", "Helm" or "Hair".
    void PrintAttachment(FILE* stream, const char* label) const;

    char name[kMDBNameSize] = {};
    uint32_t flags = 0;
    float position[3] = {};
    float heading[3] = {};
    float right[3] = {};
    float up[3] = {};

protected:
    using MDB_Packet::MDB_Packet;
};

// FLAM and GRSS: a named, textured billboard at a position (92 bytes).
class MDB_FlatBillboardPacket : public MDB_Packet {
public:
    uint32_t GetSize() const override { return 92; }
    void Write(FILE* stream) const override;
    void SetTextureName(const std::string& text) {
        MDB_StoreTruncatedName(textureName, text,
                               "Diffuse color map name greater than 31 chars, truncating:  ");
    }

    char name[kMDBNameSize] = {};
    char textureName[kMDBNameSize] = {};
    float position[3] = {};
    float width = 0;
    float height = 0;

protected:
    using MDB_Packet::MDB_Packet;
};
