/*
 * Turns intermediate meshes and scene nodes into packet records and writes those records field by
 * field. The fill functions copy names, materials, flags, vertices and faces into plain structs,
 * scaling positions by 0.01; the Write methods later send the structs through an MDB_Writer. The
 * order of the writes is the file format, and the size functions repeat it as byte counts, so a
 * field added to one must be added to the other.
 */
#include "drovik/Drov_MDBPacket.h"

#include "drovik/AutoMesh.h"
#include "drovik/Drov_Exceptions.h"
#include "drovik/Drov_MessageBox.h"
#include "drovik/Drov_Tags.h"
#include "drovik/MDB_Writer.h"

#include "host/sdk/inode.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The length test comes first, so a rejected name leaves the field untouched. It uses >= to keep
// room for the closing zero: with size 32, a name of 31 characters fits and one of 32 raises.
// Clearing the whole field first keeps old bytes of a longer name out of the file.
void MDB_StoreName(char* field, size_t size, const std::string& name, const char* prefix,
                   const char* function, const char* source, int line) {
    if (name.size() >= size)
        throw DrovikException((prefix + name).c_str(), function, source, line);
    std::memset(field, 0, size);
    std::memcpy(field, name.data(), name.size());
}

void MDB_StorePacketName(char* field, const std::string& name, const char* function,
                         const char* source, int line) {
    MDB_StoreName(field, kMDBNameSize, name,
                  "Tried to set packet name greater than 31 chars:  ", function, source, line);
}

void MDB_StoreTruncatedName(char* field, const std::string& name, const char* warning) {
    std::string kept = name;
    if (kept.size() >= kMDBNameSize) {
        Drov_WarningBox(warning + name);
        // Cuts only the copy, after the box has shown the full name; a name of 40 characters keeps
        // its first 31, and byte 32 stays zero.
        kept.resize(kMDBNameSize - 1);
    }
    std::memset(field, 0, kMDBNameSize);
    std::memcpy(field, kept.data(), kept.size());
}

std::string MDB_NameText(const char* field, size_t size) {
    // The bounded length keeps the read inside the field even if it holds no zero.
    return std::string(field, strnlen(field, size));
}

void MDBMaterial::SetDiffuseMapName(const std::string& name) {
    MDB_StoreTruncatedName(diffuseMap, name,
                           "Diffuse color map name greater than 31 chars, truncating:  ");
}

void MDBMaterial::SetNormalMapName(const std::string& name) {
    MDB_StoreTruncatedName(normalMap, name, "Normal map name greater than 31 chars, truncating:  ");
}

void MDBMaterial::SetTintMapName(const std::string& name) {
    MDB_StoreTruncatedName(tintMap, name, "Alpha map name greater than 31 chars, truncating:  ");
}

void MDBMaterial::SetGlowMapName(const std::string& name) {
    MDB_StoreTruncatedName(glowMap, name, "Glow map name greater than 31 chars, truncating:  ");
}

// The four names take 128 bytes, the two colours 24 and the two single values 8, which together
// make kSize, 160.
void MDBMaterial::Write(MDB_Writer& out) const {
    out.Bytes(diffuseMap, kMDBNameSize);
    out.Bytes(normalMap, kMDBNameSize);
    out.Bytes(tintMap, kMDBNameSize);
    out.Bytes(glowMap, kMDBNameSize);
    out.F32x3(diffuse);
    out.F32x3(specular);
    out.F32(specularValue);
    out.F32(specularPower);
}

// Must agree with MDBVertex::Write. Position, normal and uvw take 36 bytes in every layout;
// skinning adds 24 (four weights, four index bytes, the bone count) and tangents add 24 (tangent
// and binormal), giving 60 with one and 84 with both. An unknown layout counts as plain here and
// is written as plain there.
uint32_t MDBVertexSize(int layout) {
    switch (layout) {
    case kMDBLayoutSkinTangent:
        return 84;
    case kMDBLayoutSkin:
    case kMDBLayoutTangent:
        return 60;
    default:
        return 36;
    }
}

void MDBVertex::Write(MDB_Writer& out, int layout) const {
    out.F32x3(position);
    out.F32x3(normal);
    bool skinned = layout == kMDBLayoutSkinTangent || layout == kMDBLayoutSkin;
    bool tangents = layout == kMDBLayoutSkinTangent || layout == kMDBLayoutTangent;
    if (skinned) {
        for (float weight : weights)
            out.F32(weight);
        out.Bytes(boneIndices, 4);
    }
    if (tangents) {
        out.F32x3(tangent);
        out.F32x3(binormal);
    }
    out.F32x3(uvw);
    // The bone count follows uvw, apart from the other skinning fields, so the two skinned tests
    // cannot be merged without changing the format.
    if (skinned)
        out.F32(boneCount);
}

void MDBFace::Write(MDB_Writer& out) const {
    for (uint16_t corner : corners)
        out.U16(corner);
}

// The 8 bytes are the two counts. Four plain vertices and two faces give 8 + 4 * 36 + 2 * 6 = 164.
uint32_t MDBMeshData::GetSize() const {
    return 8 + VertexCount() * MDBVertexSize(layout) + FaceCount() * MDBFace::kSize;
}

void MDBMeshData::WriteCountsAndRecords(MDB_Writer& out) const {
    out.U32(VertexCount());
    out.U32(FaceCount());
    for (int32_t i = 0; i < vertices.GetCount(); ++i)
        vertices.Get(i)->Write(out, layout);
    for (int32_t i = 0; i < faces.GetCount(); ++i)
        faces.Get(i)->Write(out);
}

// Each pass reads one number, and a comma directly after it is needed to go on. Numbers outside 0
// to 63 use up a pass but set no bit: "0, 3,70" gives bits 0 and 3, so 9. Reading stops at the
// first thing that is not a number, so "1,,2" yields only bit 1, and an empty text gives 0.
uint64_t MDB_ParseChunkMask(const std::string& text) {
    uint64_t mask = 0;
    const char* at = text.c_str();
    for (int read = 0; read < 64; ++read) {
        while (std::isspace(static_cast<unsigned char>(*at)))
            ++at;
        char* end = nullptr;
        long value = std::strtol(at, &end, 10);
        if (end == at)
            break;
        // The range test guards the shift, which is undefined for negative counts or counts of 64
        // and more; the 64-bit one is needed for bits above 31.
        if (value >= 0 && value <= 63)
            mask |= uint64_t{1} << value;
        at = end;
        if (*at != ',')
            break;
        ++at;
    }
    return mask;
}

void MDB_MeshPacket::Write(FILE* stream) const {
    WriteBody(stream, nullptr, nullptr);
}

// A null skeletonName or chunkMask leaves that field out entirely rather than writing zeros.
// skeletonName must point to a full 32-byte field, since that many bytes are passed on whatever
// the length of the text.
void MDB_MeshPacket::WriteBody(FILE* stream, const char* skeletonName,
                               const uint64_t* chunkMask) const {
    MDB_Writer out(stream);
    WriteHead(out);
    out.Bytes(name, kMDBNameSize);
    if (skeletonName)
        out.Bytes(skeletonName, kMDBNameSize);
    material.Write(out);
    out.U32(flags);
    if (chunkMask)
        out.U64(*chunkMask);
    mesh.WriteCountsAndRecords(out);
}

// Leaves the glow map and mesh.layout as they were, so the layout has to be set by the packet
// itself. The mesh lists should be empty beforehand, because MDB_FillMeshData appends.
void MDB_MeshPacket::FillCollisionMesh(AutoMesh& source, int subMesh) {
    MDB_FillMaterial(material, source, subMesh,
                     kMDBFillDiffuseTint | kMDBFillNormal | kMDBFillValues);
    MDB_FillMeshData(mesh, source, subMesh, source.GetNodeRelativeTransform(),
                     MDBVectorSpace::Object);
    flags = MDB_FlagsOf(source.GetNode(), kMDBFlagsBlend);
}

// The name, the flags and four vectors make 32 + 4 + 48 = 84 of the 92 bytes that GetSize reports.
void MDB_AttachmentPacket::Write(FILE* stream) const {
    MDB_Writer out(stream);
    WriteHead(out);
    out.Bytes(name, kMDBNameSize);
    out.U32(flags);
    out.F32x3(position);
    out.F32x3(heading);
    out.F32x3(right);
    out.F32x3(up);
}

// The position comes from Drov_ObjectTransform, but the axes are columns of the inverse of the
// node's object matrix. For a pure rotation these equal the matrix's own rows, the node's axes;
// scaling shows up inverted, so a uniform scale of 2 gives axes of length 0.5. Columns 0, 1 and 2
// become right, heading and up. The flags are not touched.
void MDB_AttachmentPacket::FillFromNode(INode* node, const char* function, const char* source,
                                        int line) {
    SetName(node->GetName());
    if (!node->EvalWorldState(0).obj)
        throw DrovikException("Cant get Object", function, source, line, node);
    Point3 at = Drov_ObjectTransform(node, 0).GetTrans() * 0.01f;
    Matrix3 inverse = Inverse(node->GetObjectTM(0));
    for (int i = 0; i < 3; ++i) {
        position[i] = at[i];
        right[i] = inverse.GetColumn3(0)[i];
        heading[i] = inverse.GetColumn3(1)[i];
        up[i] = inverse.GetColumn3(2)[i];
    }
}

void MDB_AttachmentPacket::PrintAttachment(FILE* stream, const char* label) const {
    std::fprintf(stream, "%s Attachment Name: %s\n", label, MDB_NameText(name).c_str());
    std::fprintf(stream, "Flags: %d\n", static_cast<int>(flags));
    std::fprintf(stream, "  Pos:  %0.2f, %0.2f, %0.2f\n", position[0], position[1], position[2]);
    std::fprintf(stream, "  Heading:  %0.2f, %0.2f, %0.2f\n", heading[0], heading[1], heading[2]);
    std::fprintf(stream, "  Right:  %0.2f, %0.2f, %0.2f\n", right[0], right[1], right[2]);
    std::fprintf(stream, "  Up:  %0.2f, %0.2f, %0.2f\n", up[0], up[1], up[2]);
}

void MDB_FlatBillboardPacket::Write(FILE* stream) const {
    MDB_Writer out(stream);
    WriteHead(out);
    out.Bytes(name, kMDBNameSize);
    out.Bytes(textureName, kMDBNameSize);
    out.F32x3(position);
    out.F32(width);
    out.F32(height);
}

// Fills every vertex field whatever data.layout is; the layout only decides later what gets
// written. The face corners are copied without an offset, so they match the vertex records only if
// data starts out empty and the vertices are appended in exactly this order.
void MDB_FillMeshData(MDBMeshData& data, const AutoMesh& mesh, int32_t subMesh,
                      const Matrix3& positionTransform, MDBVectorSpace vectors) {
    const AutoMesh::SubMesh& source = *mesh.GetSubMesh(subMesh);
    bool local = vectors == MDBVectorSpace::NodeRelative;
    for (int32_t v = 0; v < source.vertices.GetCount(); ++v) {
        Point3 position = mesh.GetSourceVertex(v) * positionTransform * 0.01f;
        // The variants of one source vertex share its position and differ in the other fields; the
        // chain ends at the first unused entry.
        for (const CompiledVertex* variant = source.vertices.Get(v); variant && variant->used;
             variant = variant->next) {
            auto* record = data.vertices.Add(new MDBVertex);
            const Point3& normal = local ? variant->localNormal : variant->normal;
            const Point3& tangent = local ? variant->localTangent : variant->tangent;
            const Point3& binormal = local ? variant->localBinormal : variant->binormal;
            for (int i = 0; i < 3; ++i) {
                record->position[i] = position[i];
                record->normal[i] = normal[i];
                record->tangent[i] = tangent[i];
                record->binormal[i] = binormal[i];
            }
            for (int b = 0; b < 4; ++b) {
                record->weights[b] = variant->weights[b];
                record->boneIndices[b] = static_cast<uint8_t>(variant->boneIndices[b] & 0xFF);
            }
            record->uvw[0] = variant->u;
            record->uvw[1] = variant->v;
            record->uvw[2] = variant->w;
            record->boneCount = static_cast<float>(variant->boneSlotCount);
        }
    }
    // The groups are joined into one list, and their boundaries are not kept.
    for (int32_t g = 0; g < source.faceGroups.GetCount(); ++g) {
        const jdeadlylist<CompiledFace>& group = *source.faceGroups.Get(g);
        for (int32_t f = 0; f < group.GetCount(); ++f) {
            auto* record = data.faces.Add(new MDBFace);
            for (int c = 0; c < 3; ++c)
                record->corners[c] = static_cast<uint16_t>(group.Get(f)->corners[c] & 0xFFFF);
        }
    }
}

// Fields whose bit is missing keep their present value. Collision meshes pass 1 + 2 + 8 = 11, so
// their glow map name stays zeroed. A long map name brings up the warning box during the fill.
void MDB_FillMaterial(MDBMaterial& material, const AutoMesh& mesh, int32_t subMesh,
                      unsigned fields) {
    if (fields & kMDBFillDiffuseTint) {
        material.SetDiffuseMapName(mesh.GetMapName(subMesh, kDrovMapColour));
        material.SetTintMapName(mesh.GetMapName(subMesh, kDrovMapTint));
    }
    if (fields & kMDBFillNormal)
        material.SetNormalMapName(mesh.GetMapName(subMesh, kDrovMapNormal));
    if (fields & kMDBFillGlow)
        material.SetGlowMapName(mesh.GetMapName(subMesh, kDrovMapGlow));
    if (fields & kMDBFillValues) {
        Point3 diffuse = mesh.GetDiffuse(subMesh);
        Point3 specular = mesh.GetSpecular(subMesh);
        for (int i = 0; i < 3; ++i) {
            material.diffuse[i] = diffuse[i];
            material.specular[i] = specular[i];
        }
        material.specularValue = mesh.GetSpecularLevel(subMesh);
        material.specularPower = mesh.GetGlossiness(subMesh);
    }
}

// Collects every tag first and masks at the end, so a tag the packet kind does not admit is
// dropped silently: 0x12 (blend and head) under kMDBFlagsRigid, 0xEF, leaves 0x02.
uint32_t MDB_FlagsOf(INode* node, uint32_t mask) {
    uint32_t flags = 0;
    if (GetRHUNTrans(node))
        flags |= kMDBFlagAlphaTest;
    if (GetRHUNAlpha(node))
        flags |= kMDBFlagAlphaBlend;
    if (GetRHUNAdditive(node))
        flags |= kMDBFlagAdditive;
    if (GetRHUNEnvironmentMapped(node))
        flags |= kMDBFlagEnvMap;
    if (GetRHUNHead(node))
        flags |= kMDBFlagHead;
    if (GetRHUNGlow(node))
        flags |= kMDBFlagGlow;
    if (GetRHUNNoCastShadow(node))
        flags |= kMDBFlagNoCast;
    if (GetRHUNProjectedTexture(node))
        flags |= kMDBFlagProjTex;
    return flags & mask;
}

// The second lookup overwrites the first, so the order decides which tag wins; with neither, the
// text stays empty and the mask is 0.
uint64_t MDB_ChunkMaskOf(INode* node) {
    std::string text;
    Drov_GetUserProp(node, "rhunchunks", text);
    Drov_GetUserProp(node, "chunks", text);
    return MDB_ParseChunkMask(text);
}

// The 10 is added after scaling, in file units: a translation of (500, 200, 0) is stored as (15,
// 2, 0).
void MDB_PlacementPosition(const Matrix3& transform, float* position) {
    Point3 at = transform.GetTrans() * 0.01f;
    position[0] = at.x + 10.0f;
    position[1] = at.y;
    position[2] = at.z;
}

void MDB_BillboardExtent(const AutoMesh& mesh, float& width, float& height) {
    width = height = 0;
    int32_t count = mesh.GetSourceVertexCount();
    if (count == 0)
        return;
    // Starting both corners from a real vertex keeps the origin out of the box. Only y and z are
    // tracked; y from -50 to 150 gives a width of 2.
    Point3 low = mesh.GetSourceVertex(0) * mesh.GetObjectTransform();
    Point3 high = low;
    for (int32_t v = 1; v < count; ++v) {
        Point3 p = mesh.GetSourceVertex(v) * mesh.GetObjectTransform();
        low.y = std::min(low.y, p.y);
        low.z = std::min(low.z, p.z);
        high.y = std::max(high.y, p.y);
        high.z = std::max(high.z, p.z);
    }
    width = (high.y - low.y) * 0.01f;
    height = (high.z - low.z) * 0.01f;
}
