// The placement of a particle system: base name and position. Written to the ".part" side
// file as a text line, not into the MDB file.
#pragma once

#include "drovik/Drov_MDBPacket.h"

class INode;

class PART_Packet : public MDB_Packet {
public:
    // An empty record, filled field by field.
    PART_Packet();
    // The record of a particle node.
    explicit PART_Packet(INode* node);

    void SetName(const std::string& text);
    uint32_t GetSize() const override { return 52; }
    void Write(FILE* stream) const override;
    // The side-file line "%s %f %f %f\n".
    void WriteLine(FILE* stream) const;

    char name[kMDBNameSize] = {};
    float position[3] = {};
};
