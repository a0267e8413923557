/*
 * Builds the HELM attachment packet of a node, taking its flags from GetHairHelmFlags as a hair
 * packet does and finishing the size last.
 */
#include "drovik/Drov_MDBPacket_HELM.h"

#include "drovik/Drov_Tags.h"

HELM_Packet::HELM_Packet() : MDB_AttachmentPacket("HELM") {
    FinishSize();
}

void HELM_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "HELM_Packet::SetName", "Drov_MDBPacket_HELM", 41);
}

HELM_Packet::HELM_Packet(INode* node) : HELM_Packet() {
    FillFromNode(node, "HELM_Packet::HELM_Packet", "Drov_MDBPacket_HELM", 59);
    flags = static_cast<uint32_t>(GetHairHelmFlags(node));
    FinishSize();
}
