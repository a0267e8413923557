/*
 * Builds a SKCH packet, a skinned mesh that carries both a skeleton name and a chunk mask, from
 * one sub-mesh of an AutoMesh.
 */
#include "drovik/Drov_MDBPacket_SKCH.h"

#include "drovik/AutoMesh.h"

#include "host/sdk/inode.h"

SKCH_Packet::SKCH_Packet() : MDB_MeshPacket("SKCH") {
    mesh.layout = kMDBLayoutSkin;
}

void SKCH_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "SKCH_Packet::SetName", "Drov_MDBPacket_SKCH", 41);
}

// Uses the truncating store, unlike the packet name, which goes through MDB_StorePacketName.
void SKCH_Packet::SetSkeletonName(const std::string& text) {
    MDB_StoreTruncatedName(skeletonName, text, "Texture name greater than 31 chars, truncating:  ");
}

void SKCH_Packet::Write(FILE* stream) const {
    WriteBody(stream, skeletonName, &chunkMask);
}

SKCH_Packet::SKCH_Packet(AutoMesh& source, int subMesh) : SKCH_Packet() {
    INode* node = source.GetNode();
    SetName(source.GetSubMesh(subMesh)->name);
    SetSkeletonName(source.GetSkeletonName());
    MDB_FillMaterial(material, source, subMesh,
                     kMDBFillDiffuseTint | kMDBFillNormal | kMDBFillValues);
    chunkMask = MDB_ChunkMaskOf(node);
    // Replaces the default set by the empty constructor once the material is known: a stored
    // normal map name selects the skin layout with tangents.
    mesh.layout = material.normalMap[0] ? kMDBLayoutSkinTangent : kMDBLayoutSkin;
    MDB_FillMeshData(mesh, source, subMesh, source.GetObjectTransform(), MDBVectorSpace::Object);
    flags = MDB_FlagsOf(node, kMDBFlagsBlend);
    FinishSize();
}
