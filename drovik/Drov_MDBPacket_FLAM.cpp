#include "drovik/Drov_MDBPacket_FLAM.h"

FLAM_Packet::FLAM_Packet() : MDB_FlatBillboardPacket("FLAM") {
    FinishSize();
}

void FLAM_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "FLAM_Packet::SetName", "Drov_MDBPacket_FLAM", 33);
}
