// A skinned character mesh bound to a reference skeleton.
#pragma once

#include "drovik/Drov_MDBPacket.h"

class AutoMesh;

class SKIN_Packet : public MDB_MeshPacket {
public:
    // An empty packet, filled field by field.
    SKIN_Packet();
    // The packet of sub-mesh subMesh of mesh, complete with its size field.
    SKIN_Packet(AutoMesh& mesh, int subMesh);

    void SetName(const std::string& text);
    void SetSkeletonName(const std::string& text);
    uint32_t GetSize() const override { return 236 + mesh.GetSize(); }
    void Write(FILE* stream) const override;

    char skeletonName[kMDBNameSize] = {};
};
