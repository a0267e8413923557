/*
 * Fills a textured billboard from one sub-mesh: the texture is the sub-mesh's colour map, while
 * position and extent are taken from the mesh as a whole, so sub-meshes of one mesh share them.
 */
#include "drovik/Drov_MDBPacket_FLAM.h"

#include "drovik/AutoMesh.h"

FLAM_Packet::FLAM_Packet() : MDB_FlatBillboardPacket("FLAM") {
    FinishSize();
}

void FLAM_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "FLAM_Packet::SetName", "Drov_MDBPacket_FLAM", 33);
}

FLAM_Packet::FLAM_Packet(AutoMesh& source, int subMesh) : FLAM_Packet() {
    SetName(source.GetSubMesh(subMesh)->name);
    SetTextureName(source.GetMapName(subMesh, kDrovMapColour));
    MDB_PlacementPosition(source.GetObjectTransform(), position);
    MDB_BillboardExtent(source, width, height);
    FinishSize();
}
