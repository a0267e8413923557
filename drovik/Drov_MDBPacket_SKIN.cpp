/*
 * Builds a SKIN packet from one sub-mesh in object space and writes it with the name of its
 * skeleton.
 */
#include "drovik/Drov_MDBPacket_SKIN.h"

#include "drovik/AutoMesh.h"
#include "drovik/Drov_Tags.h"

#include "host/sdk/inode.h"

SKIN_Packet::SKIN_Packet() : MDB_MeshPacket("SKIN") {
    mesh.layout = kMDBLayoutSkinTangent;
}

void SKIN_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "SKIN_Packet::SetName", "Drov_MDBPacket_SKIN", 47);
}

void SKIN_Packet::SetSkeletonName(const std::string& text) {
    MDB_StoreTruncatedName(skeletonName, text, "Texture name greater than 31 chars, truncating:  ");
}

void SKIN_Packet::Write(FILE* stream) const {
    // No chunk mask is passed; those 8 bytes are the difference between the fixed size of 236 here
    // and the 244 of a SKCH packet.
    WriteBody(stream, skeletonName, nullptr);
}

SKIN_Packet::SKIN_Packet(AutoMesh& source, int subMesh) : SKIN_Packet() {
    INode* node = source.GetNode();
    SetName(source.GetSubMesh(subMesh)->name);
    SetSkeletonName(source.GetSkeletonName());
    MDB_FillMaterial(material, source, subMesh,
                     kMDBFillDiffuseTint | kMDBFillNormal | kMDBFillGlow | kMDBFillValues);
    // Overrides the name MDB_FillMaterial stored, so it must stay below that call. The layout is
    // not chosen again and remains skin with tangents.
    if (GetRHUNGlow(node))
        material.SetNormalMapName("");
    MDB_FillMeshData(mesh, source, subMesh, source.GetObjectTransform(), MDBVectorSpace::Object);
    flags = MDB_FlagsOf(node, kMDBFlagsSkin);
    FinishSize();
}
