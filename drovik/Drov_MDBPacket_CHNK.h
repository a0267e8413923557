// A rigid replacement chunk with a set of chunks switched off.
#pragma once

#include "drovik/Drov_MDBPacket.h"

class AutoMesh;

class CHNK_Packet : public MDB_MeshPacket {
public:
    // An empty packet, filled field by field.
    CHNK_Packet();
    // The packet of sub-mesh subMesh of mesh, complete with its size field.
    CHNK_Packet(AutoMesh& mesh, int subMesh);

    void SetName(const std::string& text);
    uint32_t GetSize() const override { return 212 + mesh.GetSize(); }
    void Write(FILE* stream) const override;

    uint64_t chunkMask = 0;
};
