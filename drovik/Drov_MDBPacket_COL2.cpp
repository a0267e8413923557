#include "drovik/Drov_MDBPacket_COL2.h"

#include "drovik/AutoMesh.h"
#include "drovik/Drovik.h"

#include "host/sdk/inode.h"

#include "drovik/MDB_Writer.h"

COL2_Packet::COL2_Packet() : MDB_MeshPacket("COL2") {
    mesh.layout = kMDBLayoutPlain;
}

void COL2_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "COL2_Packet::SetName", "Drov_MDBPacket_COL2", 35);
}

void COL2_Packet::Write(FILE* stream) const {
    MDB_Writer out(stream);
    WriteHead(out);
    out.Bytes(name, kMDBNameSize);
    material.Write(out);
    out.U32(flags);
    mesh.WriteCountsAndRecords(out);
}

COL2_Packet::COL2_Packet(AutoMesh& source, int subMesh) : COL2_Packet() {
    SetName(source.GetSubMesh(subMesh)->name);
    MDB_FillMaterial(material, source, subMesh,
                     kMDBFillDiffuseTint | kMDBFillNormal | kMDBFillValues);
    // Positions relative to the node, normals in object-transform space.
    MDB_FillMeshData(mesh, source, subMesh, source.GetNodeRelativeTransform(),
                     MDBVectorSpace::Object);
    flags = MDB_FlagsOf(source.GetNode(), kMDBFlagsBlend);
    FinishSize();
}
