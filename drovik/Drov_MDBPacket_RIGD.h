// A rigid placeable mesh.
#pragma once

#include "drovik/Drov_MDBPacket.h"

class AutoMesh;

class RIGD_Packet : public MDB_MeshPacket {
public:
    // An empty packet, filled field by field.
    RIGD_Packet();
    // The packet of sub-mesh subMesh of mesh, complete with its size field.
    RIGD_Packet(AutoMesh& mesh, int subMesh);

    void SetName(const std::string& text);
    uint32_t GetSize() const override { return 204 + mesh.GetSize(); }
};
