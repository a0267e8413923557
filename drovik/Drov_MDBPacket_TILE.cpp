/*
 * Turns a node and its children into one tile packet. The source meshes are first collected in
 * autoMeshes, with a walk surface at index 0, and then converted one by one into the meshes list,
 * which is what gets sized and written. The order of the first list therefore decides the order in
 * the packet and which mesh is treated as the walk surface.
 */
#include "drovik/Drov_MDBPacket_TILE.h"

#include "drovik/Drov_Exceptions.h"
#include "drovik/Drov_Tags.h"
#include "drovik/MDB_Writer.h"

#include "host/sdk/inode.h"

void TILE_Packet::TILEMesh::SetName(const std::string& text) {
    MDB_StoreName(name, kMDBNameSize, text, "Tried to set mesh name greater than 31 chars:  ",
                  "TILE_Packet::TILEMesh::SetName", "Drov_MDBPacket_TILE", 35);
}

void TILE_Packet::TILEMesh::Write(MDB_Writer& out) const {
    out.Bytes(name, kMDBNameSize);
    material.Write(out);
    out.U32(flags);
    mesh.WriteCountsAndRecords(out);
}

TILE_Packet::TILE_Packet() : MDB_Packet("TILE") {
    FinishSize();
}

TILE_Packet::~TILE_Packet() = default;

TILE_Packet::TILE_Packet(INode* node) : TILE_Packet() {
    // The node's own mesh goes in before the children are sorted, so a surface child inserted at
    // the front pushes it back. Children a, walk, b give the list walk, node, a, b.
    autoMeshes.Add(new AutoMesh(node, 0, 0));
    SetTileName(node->GetName());
    AddChildrenToMeshList(node);
    for (int32_t m = 0; m < autoMeshes.GetCount(); ++m) {
        const AutoMesh& source = *autoMeshes.Get(m);
        auto* tileMesh = meshes.Add(new TILEMesh);
        tileMesh->SetName(source.GetNode()->GetName());
        // The walk surface (mesh 0) carries no maps.
        unsigned fields =
            m == 0 ? kMDBFillValues : kMDBFillDiffuseTint | kMDBFillNormal | kMDBFillValues;
        MDB_FillMaterial(tileMesh->material, source, 0, fields);
        tileMesh->flags = MDB_FlagsOf(source.GetNode(), kMDBFlagsBlend);
        // Needs the filled material, and is chosen per mesh, so one tile can mix both layouts.
        tileMesh->mesh.layout =
            tileMesh->material.normalMap[0] ? kMDBLayoutTangent : kMDBLayoutPlain;
        MDB_FillMeshData(tileMesh->mesh, source, 0, source.GetNodeRelativeTransform(),
                         MDBVectorSpace::NodeRelative);
    }
    FinishSize();
}

void TILE_Packet::SetTileName(const std::string& text) {
    MDB_StorePacketName(tileName, text, "TILE_Packet::SetTileName", "Drov_MDBPacket_TILE", 136);
}

void TILE_Packet::AddChildrenToMeshList(INode* node) {
    bool surface = false;
    for (int i = 0; i < node->NumberOfChildren(); ++i) {
        INode* child = node->GetChildNode(i);
        // Done before the type is read, since the type is compared with lower-case words.
        LowercaseUserProps(child);
        std::string type = GetRHUNType(child);
        if (type == "walk" || type == "surface") {
            // With several surface children, the last one visited ends up as mesh 0.
            autoMeshes.Insert(new AutoMesh(child, 1, 0), 0);
            surface = true;
        } else {
            autoMeshes.Add(new AutoMesh(child, 0, 0));
        }
    }
    if (!surface)
        throw DrovikException("Tile lacks a surface/walk mesh",
                              "TILE_Packet::AddChildrenToMeshList", "Drov_MDBPacket_TILE", 126,
                              node);
}

uint32_t TILE_Packet::GetSize() const {
    // The 44 bytes are the part Write puts ahead of the meshes: head, tile name and mesh count.
    uint32_t size = 44;
    for (int32_t m = 0; m < meshes.GetCount(); ++m)
        size += meshes.Get(m)->GetSize();
    return size;
}

void TILE_Packet::Write(FILE* stream) const {
    MDB_Writer out(stream);
    WriteHead(out);
    out.Bytes(tileName, kMDBNameSize);
    out.U32(static_cast<uint32_t>(meshes.GetCount()));
    for (int32_t m = 0; m < meshes.GetCount(); ++m)
        meshes.Get(m)->Write(out);
}

void TILE_Packet::Print(FILE* stream) const {
    std::fprintf(stream, "TileName: %s\n", MDB_NameText(tileName).c_str());
    std::fprintf(stream, "   MeshCount: %d\n", meshes.GetCount());
    // The details come from the source meshes, so a packet filled by hand prints its count without
    // them.
    for (int32_t m = 0; m < autoMeshes.GetCount(); ++m)
        autoMeshes.Get(m)->Print(stream);
}
