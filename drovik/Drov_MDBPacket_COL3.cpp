/*
 * Builds a collision packet the same way as COL2_Packet, through the shared FillCollisionMesh, and
 * differs here only in its tag and names.
 */
#include "drovik/Drov_MDBPacket_COL3.h"

#include "drovik/AutoMesh.h"

COL3_Packet::COL3_Packet() : MDB_MeshPacket("COL3") {
    mesh.layout = kMDBLayoutPlain;
}

void COL3_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "COL3_Packet::SetName", "Drov_MDBPacket_COL3", 35);
}

COL3_Packet::COL3_Packet(AutoMesh& source, int subMesh) : COL3_Packet() {
    SetName(source.GetSubMesh(subMesh)->name);
    FillCollisionMesh(source, subMesh);
    FinishSize();
}
