/*
 * Builds a collision packet from one sub-mesh, leaving the geometry to FillCollisionMesh; the
 * plain layout is set before that call and the size settled after it.
 */
#include "drovik/Drov_MDBPacket_COL2.h"

#include "drovik/AutoMesh.h"

COL2_Packet::COL2_Packet() : MDB_MeshPacket("COL2") {
    mesh.layout = kMDBLayoutPlain;
}

void COL2_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "COL2_Packet::SetName", "Drov_MDBPacket_COL2", 35);
}

COL2_Packet::COL2_Packet(AutoMesh& source, int subMesh) : COL2_Packet() {
    SetName(source.GetSubMesh(subMesh)->name);
    FillCollisionMesh(source, subMesh);
    FinishSize();
}
