#include "drovik/Drov_MDBPacket_HAIR.h"

HAIR_Packet::HAIR_Packet() : MDB_AttachmentPacket("HAIR") {
    FinishSize();
}

void HAIR_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "HAIR_Packet::SetName", "Drov_MDBPacket_HAIR", 39);
}
