/*
 * Builds the HAIR attachment packet of a scene node: FillFromNode does the common part, then the
 * flags come from GetHairHelmFlags.
 */
#include "drovik/Drov_MDBPacket_HAIR.h"

#include "drovik/Drov_Tags.h"

HAIR_Packet::HAIR_Packet() : MDB_AttachmentPacket("HAIR") {
    FinishSize();
}

void HAIR_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "HAIR_Packet::SetName", "Drov_MDBPacket_HAIR", 39);
}

HAIR_Packet::HAIR_Packet(INode* node) : HAIR_Packet() {
    FillFromNode(node, "HAIR_Packet::HAIR_Packet", "Drov_MDBPacket_HAIR", 57);
    flags = static_cast<uint32_t>(GetHairHelmFlags(node));
    FinishSize();
}
