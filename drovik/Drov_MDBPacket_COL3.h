// A collision mesh (level 3): plain vertices, faces and the blend flags.
#pragma once

#include "drovik/Drov_MDBPacket.h"

class AutoMesh;

class COL3_Packet : public MDB_MeshPacket {
public:
    // An empty packet, filled field by field.
    COL3_Packet();
    // The packet of sub-mesh subMesh of mesh (sub-mesh 0 unless told otherwise).
    explicit COL3_Packet(AutoMesh& mesh, int subMesh = 0);

    void SetName(const std::string& text);
    uint32_t GetSize() const override { return 204 + mesh.GetSize(); }
};
