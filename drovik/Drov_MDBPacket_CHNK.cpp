/*
 * Builds a CHNK mesh packet from one sub-mesh of an AutoMesh and writes it with a chunk mask but
 * no skeleton name.
 */
#include "drovik/Drov_MDBPacket_CHNK.h"

#include "drovik/AutoMesh.h"

#include "host/sdk/inode.h"

CHNK_Packet::CHNK_Packet() : MDB_MeshPacket("CHNK") {
    mesh.layout = kMDBLayoutPlain;
}

void CHNK_Packet::SetName(const std::string& text) {
    // The message says 32, but the limit is that of every other name.
    MDB_StoreName(name, kMDBNameSize, text,
                  "Tried to set packet name greater than 32 chars:  ", "CHNK_Packet::SetName",
                  "Drov_MDBPacket_CHNK", 37);
}

void CHNK_Packet::Write(FILE* stream) const {
    WriteBody(stream, nullptr, &chunkMask);
}

CHNK_Packet::CHNK_Packet(AutoMesh& source, int subMesh) : CHNK_Packet() {
    INode* node = source.GetNode();
    SetName(source.GetSubMesh(subMesh)->name);
    MDB_FillMaterial(material, source, subMesh, kMDBFillDiffuseTint | kMDBFillNormal);
    chunkMask = MDB_ChunkMaskOf(node);
    // The choice reads the normal map name that MDB_FillMaterial has just stored, so the material
    // must come first: a name there gives the tangent layout, none the plain one.
    mesh.layout = material.normalMap[0] ? kMDBLayoutTangent : kMDBLayoutPlain;
    MDB_FillMeshData(mesh, source, subMesh, source.GetObjectTransform(), MDBVectorSpace::Object);
    flags = MDB_FlagsOf(node, kMDBFlagsBlend);
    // Comes last because the size includes the mesh data.
    FinishSize();
}
