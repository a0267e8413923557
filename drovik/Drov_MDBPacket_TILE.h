// A tile: its walk surface mesh followed by its render meshes.
#pragma once

#include "drovik/AutoMesh.h"
#include "drovik/Drov_MDBPacket.h"

class INode;

class TILE_Packet : public MDB_Packet {
public:
    struct TILEMesh {
        void SetName(const std::string& text);
        uint32_t GetSize() const { return 196 + mesh.GetSize(); }
        void Write(MDB_Writer& out) const;

        char name[kMDBNameSize] = {};
        MDBMaterial material;
        uint32_t flags = 0;
        MDBMeshData mesh;
    };

    // An empty packet, filled field by field.
    TILE_Packet();
    // The tile of node and its children; raises when no child is a walk surface.
    explicit TILE_Packet(INode* node);
    ~TILE_Packet() override;

    void SetTileName(const std::string& text);
    // Puts every walk or surface child at the front of the mesh list, the others at its end.
    void AddChildrenToMeshList(INode* node);
    uint32_t GetSize() const override;
    void Write(FILE* stream) const override;
    void Print(FILE* stream) const;

    char tileName[kMDBNameSize] = {};
    jdeadlylist<AutoMesh> autoMeshes;
    jdeadlylist<TILEMesh> meshes;
};
