#include "drovik/Drov_MDBPacket.h"

#include "drovik/Drov_Exceptions.h"
#include "drovik/Drov_MessageBox.h"
#include "drovik/MDB_Writer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        kept.resize(kMDBNameSize - 1);
    }
    std::memset(field, 0, kMDBNameSize);
    std::memcpy(field, kept.data(), kept.size());
}

std::string MDB_NameText(const char* field, size_t size) {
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
    if (skinned)
        out.F32(boneCount);
}

void MDBFace::Write(MDB_Writer& out) const {
    for (uint16_t corner : corners)
        out.U16(corner);
}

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
        if (value >= 0 && value <= 63)
            mask |= uint64_t{1} << value;
        at = end;
        if (*at != ',')
            break;
        ++at;
    }
    return mask;
}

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
