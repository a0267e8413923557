// A flame billboard: its texture, position and extent.
#pragma once

#include "drovik/Drov_MDBPacket.h"

class AutoMesh;

class FLAM_Packet : public MDB_FlatBillboardPacket {
public:
    // An empty packet, filled field by field.
    FLAM_Packet();
    // The packet of sub-mesh subMesh of mesh.
    FLAM_Packet(AutoMesh& mesh, int subMesh);

    void SetName(const std::string& text);
};
