/*
 * Builds a RIGD mesh packet from one sub-mesh, with its geometry expressed relative to the node
 * rather than in object space.
 */
#include "drovik/Drov_MDBPacket_RIGD.h"

#include "drovik/AutoMesh.h"
#include "drovik/Drov_Tags.h"

#include "host/sdk/inode.h"

RIGD_Packet::RIGD_Packet() : MDB_MeshPacket("RIGD") {
    mesh.layout = kMDBLayoutTangent;
}

void RIGD_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "RIGD_Packet::SetName", "Drov_MDBPacket_RIGD", 35);
}

RIGD_Packet::RIGD_Packet(AutoMesh& source, int subMesh) : RIGD_Packet() {
    INode* node = source.GetNode();
    SetName(source.GetSubMesh(subMesh)->name);
    MDB_FillMaterial(material, source, subMesh,
                     kMDBFillDiffuseTint | kMDBFillNormal | kMDBFillGlow | kMDBFillValues);
    // Has to follow MDB_FillMaterial, so that this name replaces the one stored there. The mesh
    // layout stays tangent either way.
    if (GetRHUNGlow(node))
        material.SetNormalMapName("");
    MDB_FillMeshData(mesh, source, subMesh, source.GetNodeRelativeTransform(),
                     MDBVectorSpace::NodeRelative);
    flags = MDB_FlagsOf(node, kMDBFlagsRigid);
    FinishSize();
}
