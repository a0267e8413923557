/*
 * Builds the HOOK attachment packet of a node, with flags fixed at zero where hair and helm
 * packets read theirs from the node.
 */
#include "drovik/Drov_MDBPacket_HOOK.h"

HOOK_Packet::HOOK_Packet() : MDB_AttachmentPacket("HOOK") {
    FinishSize();
}

void HOOK_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "HOOK_Packet::SetName", "Drov_MDBPacket_HOOK", 39);
}

HOOK_Packet::HOOK_Packet(INode* node) : HOOK_Packet() {
    FillFromNode(node, "HOOK_Packet::HOOK_Packet", "Drov_MDBPacket_HOOK", 57);
    flags = 0;
    FinishSize();
}
