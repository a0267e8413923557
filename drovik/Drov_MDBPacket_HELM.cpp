#include "drovik/Drov_MDBPacket_HELM.h"

HELM_Packet::HELM_Packet() : MDB_AttachmentPacket("HELM") {
    FinishSize();
}

void HELM_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "HELM_Packet::SetName", "Drov_MDBPacket_HELM", 41);
}
