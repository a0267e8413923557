#include "drovik/Drov_MDBPacket_COL3.h"

#include "drovik/AutoMesh.h"
#include "drovik/Drovik.h"

#include "host/sdk/inode.h"

#include "drovik/MDB_Writer.h"

COL3_Packet::COL3_Packet() : MDB_MeshPacket("COL3") {
    mesh.layout = kMDBLayoutPlain;
}

void COL3_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "COL3_Packet::SetName", "Drov_MDBPacket_COL3", 35);
}

void COL3_Packet::Write(FILE* stream) const {
    MDB_Writer out(stream);
    WriteHead(out);
    out.Bytes(name, kMDBNameSize);
    material.Write(out);
    out.U32(flags);
    mesh.WriteCountsAndRecords(out);
}

COL3_Packet::COL3_Packet(AutoMesh& source, int subMesh) : COL3_Packet() {
    SetName(source.GetSubMesh(subMesh)->name);
    MDB_FillMaterial(material, source, subMesh,
                     kMDBFillDiffuseTint | kMDBFillNormal | kMDBFillValues);
    // Positions relative to the node, normals in object-transform space.
    MDB_FillMeshData(mesh, source, subMesh, source.GetNodeRelativeTransform(),
                     MDBVectorSpace::Object);
    flags = MDB_FlagsOf(source.GetNode(), kMDBFlagsBlend);
    FinishSize();
}
