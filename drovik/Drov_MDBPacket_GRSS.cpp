/*
 * Fills a textured billboard by the same steps as FLAM_Packet, with only the colour map and the
 * name depending on the sub-mesh; position and extent belong to the whole mesh.
 */
#include "drovik/Drov_MDBPacket_GRSS.h"

#include "drovik/AutoMesh.h"

GRSS_Packet::GRSS_Packet() : MDB_FlatBillboardPacket("GRSS") {
    FinishSize();
}

void GRSS_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "GRSS_Packet::SetName", "Drov_MDBPacket_GRSS", 33);
}

GRSS_Packet::GRSS_Packet(AutoMesh& source, int subMesh) : GRSS_Packet() {
    SetName(source.GetSubMesh(subMesh)->name);
    SetTextureName(source.GetMapName(subMesh, kDrovMapColour));
    MDB_PlacementPosition(source.GetObjectTransform(), position);
    MDB_BillboardExtent(source, width, height);
    FinishSize();
}
