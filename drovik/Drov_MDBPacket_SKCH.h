// A skinned mesh chunk with a set of chunks switched off.
#pragma once

#include "drovik/Drov_MDBPacket.h"

class AutoMesh;

class SKCH_Packet : public MDB_MeshPacket {
public:
    // An empty packet, filled field by field.
    SKCH_Packet();
    // The packet of sub-mesh subMesh of mesh, complete with its size field.
    SKCH_Packet(AutoMesh& mesh, int subMesh);

    void SetName(const std::string& text);
    void SetSkeletonName(const std::string& text);
    uint32_t GetSize() const override { return 244 + mesh.GetSize(); }
    void Write(FILE* stream) const override;

    char skeletonName[kMDBNameSize] = {};
    uint64_t chunkMask = 0;
};
