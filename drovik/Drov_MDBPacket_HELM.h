// The helm attachment point of a model: position and axes of a tagged node.
#pragma once

#include "drovik/Drov_MDBPacket.h"

class INode;

class HELM_Packet : public MDB_AttachmentPacket {
public:
    // An empty packet, filled field by field.
    HELM_Packet();
    // The packet of node, complete with its size field.
    explicit HELM_Packet(INode* node);

    void SetName(const std::string& text) override;
    void Print(FILE* stream) const { PrintAttachment(stream, "Helm"); }
};
