// A point light: position, direction, colour and range (132 bytes).
#pragma once

#include "drovik/Drov_MDBPacket.h"

class INode;

class LITE_Packet : public MDB_Packet {
public:
    // An empty packet, filled field by field.
    LITE_Packet();
    // The packet of an omni light node.
    explicit LITE_Packet(INode* node);

    void SetName(const std::string& text);
    uint32_t GetSize() const override { return 132; }
    void Write(FILE* stream) const override;

    char name[kMDBNameSize] = {};
    uint32_t one = 1;
    float position[3] = {};
    float direction[3] = {};
    float colour[3] = {};
    float range = 0;
};
