// Pieces shared by the packet kinds: names, the material record, the vertex record in its four
// layouts, the face record, the flag bits and the chunk mask.
#pragma once

#include "drovik/MDB_File.h"
#include "drovik/jlist.h"

#include <cstdint>
#include <string>

class AutoMesh;
class MDB_Writer;
class INode;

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
    // The body of RIGD, COL2 and COL3: name, material, flags, counts and records.
    void Write(FILE* stream) const override;

    char name[kMDBNameSize] = {};
    MDBMaterial material;
    uint32_t flags = 0;
    MDBMeshData mesh;

protected:
    using MDB_Packet::MDB_Packet;
    // The body in file order, with skeletonName after the name (SKIN, SKCH) and chunkMask after
    // the flags (SKCH, CHNK) when they are given.
    void WriteBody(FILE* stream, const char* skeletonName, const uint64_t* chunkMask) const;
    // The contents of a collision mesh (COL2, COL3) from sub-mesh subMesh of source: positions
    // relative to the node, normals in object-transform space, the blend flags.
    void FillCollisionMesh(AutoMesh& source, int subMesh);
};

// HOOK, HELM and HAIR: a named point with its axes (92 bytes).
class MDB_AttachmentPacket : public MDB_Packet {
public:
    virtual void SetName(const std::string& text) = 0;
    uint32_t GetSize() const override { return 92; }
    void Write(FILE* stream) const override;
    // Fills name, position and axes from node; raises "Cant get Object" (with function, source
    // and line) when the node evaluates to no object.
    void FillFromNode(INode* node, const char* function, const char* source, int line);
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

// ---- Building packet contents from an intermediate mesh ----

class Matrix3;

// Which vector set of a compiled vertex a packet writes.
enum class MDBVectorSpace { Object, NodeRelative };

// Appends one record per used variant of every source vertex of sub-mesh subMesh (in compiled
// index order), positions through positionTransform x 0.01, then one face per face of every
// face group in order.
void MDB_FillMeshData(MDBMeshData& data, const AutoMesh& mesh, int32_t subMesh,
                      const Matrix3& positionTransform, MDBVectorSpace vectors);

// Which material fields a packet kind fills.
enum MDBMaterialFill : unsigned {
    kMDBFillDiffuseTint = 1,
    kMDBFillNormal = 2,
    kMDBFillGlow = 4,
    kMDBFillValues = 8,
};
void MDB_FillMaterial(MDBMaterial& material, const AutoMesh& mesh, int32_t subMesh,
                      unsigned fields);

// The flag bits of node that mask admits.
uint32_t MDB_FlagsOf(INode* node, uint32_t mask);
// The chunk mask of node: "rhunchunks", replaced by "chunks" when present.
uint64_t MDB_ChunkMaskOf(INode* node);

// Where a placement record sits: the translation row of transform x 0.01, plus 10 on x.
void MDB_PlacementPosition(const Matrix3& transform, float* position);
// Width (y extent) and height (z extent) x 0.01 of every source vertex of mesh through its
// object transform.
void MDB_BillboardExtent(const AutoMesh& mesh, float& width, float& height);
