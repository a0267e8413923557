#include "drovik/Drov_MDBPacket_COL2.h"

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
