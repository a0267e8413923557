#include "drovik/Drov_MDBPacket_GRSS.h"

GRSS_Packet::GRSS_Packet() : MDB_FlatBillboardPacket("GRSS") {
    FinishSize();
}

void GRSS_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "GRSS_Packet::SetName", "Drov_MDBPacket_GRSS", 33);
}
