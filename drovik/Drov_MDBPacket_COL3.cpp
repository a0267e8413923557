#include "drovik/Drov_MDBPacket_COL3.h"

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
