// The placement of a tree: base name with its number, and position. Written to the ".tree"
// side file as a text line, not into the MDB file.
#pragma once

#include "drovik/Drov_MDBPacket.h"

class INode;

// The first run of characters of name that are not decimal digits (leading digits skipped).
std::string Drov_PlacementBaseName(const std::string& name);

class TREE_Packet : public MDB_Packet {
public:
    static constexpr size_t kNameSize = 64;

    // An empty record, filled field by field.
    TREE_Packet();
    // The record of a tree node.
    explicit TREE_Packet(INode* node);

    void SetName(const std::string& text);
    uint32_t GetSize() const override { return 88; }
    void Write(FILE* stream) const override;
    // The side-file line "%s %f %f %f %d\n".
    void WriteLine(FILE* stream) const;

    char name[kNameSize] = {};
    float position[3] = {};
    uint32_t number = 0;
};
