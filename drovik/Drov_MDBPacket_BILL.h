// A camera-facing billboard: its material, position and extent (220 bytes).
#pragma once

#include "drovik/Drov_MDBPacket.h"

class AutoMesh;

class BILL_Packet : public MDB_Packet {
public:
    // An empty packet, filled field by field.
    BILL_Packet();
    // The packet of sub-mesh subMesh of mesh.
    BILL_Packet(AutoMesh& mesh, int subMesh);

    void SetName(const std::string& text);
    uint32_t GetSize() const override { return 220; }
    void Write(FILE* stream) const override;
    void Print(FILE* stream) const;

    char name[kMDBNameSize] = {};
    MDBMaterial material;
    float position[3] = {};
    float width = 0;
    float height = 0;
};
