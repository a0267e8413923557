// The collision spheres attached to skeleton bones: bone index and radius of each.
#pragma once

#include "drovik/AutoMesh.h"
#include "drovik/Drov_MDBPacket.h"

class COLS_Packet : public MDB_Packet {
public:
    // Refers to spheres (it neither owns nor copies them); the count is taken now.
    explicit COLS_Packet(const jdeadlylist<CollisionSphere>& spheres);

    uint32_t GetSize() const override { return 12 + 8 * count; }
    void Write(FILE* stream) const override;

private:
    const jdeadlylist<CollisionSphere>& spheres;
    uint32_t count;
};
