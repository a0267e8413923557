// The walkable surface of a model: positions, faces and their surface flags.
#pragma once

#include "drovik/Drov_MDBPacket.h"

class AutoMesh;

// z of a vertex outside the walkable area (a corner painted pure green).
constexpr float kWALKOutsideZ = -1000000.0f;

struct WALKVertex {
    static constexpr uint32_t kSize = 12;
    float position[3] = {};
};

struct WALKFace {
    static constexpr uint32_t kSize = 10;
    uint16_t corners[3] = {};
    uint32_t flags = 0;
};

// The surface flags of a face of material id materialId.
uint32_t WALK_FaceFlags(int materialId);

class WALK_Packet : public MDB_Packet {
public:
    // An empty packet, filled field by field.
    WALK_Packet();
    // The packet of sub-mesh subMesh of a walk mesh; raises on a degenerate face.
    WALK_Packet(AutoMesh& mesh, int subMesh);

    void SetName(const std::string& text);
    uint32_t GetSize() const override;
    void Write(FILE* stream) const override;
    void Print(FILE* stream) const;

    char name[kMDBNameSize] = {};
    uint32_t flags = 0;
    jdeadlylist<WALKVertex> vertices;
    jdeadlylist<WALKFace> faces;
};
