// A grass billboard: its texture, position and extent.
#pragma once

#include "drovik/Drov_MDBPacket.h"

class AutoMesh;

class GRSS_Packet : public MDB_FlatBillboardPacket {
public:
    // An empty packet, filled field by field.
    GRSS_Packet();
    // The packet of sub-mesh subMesh of mesh.
    GRSS_Packet(AutoMesh& mesh, int subMesh);

    void SetName(const std::string& text);
};
