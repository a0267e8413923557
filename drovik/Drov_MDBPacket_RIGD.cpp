#include "drovik/Drov_MDBPacket_RIGD.h"

#include "drovik/MDB_Writer.h"

RIGD_Packet::RIGD_Packet() : MDB_MeshPacket("RIGD") {
    mesh.layout = kMDBLayoutTangent;
}

void RIGD_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "RIGD_Packet::SetName", "Drov_MDBPacket_RIGD", 35);
}

void RIGD_Packet::Write(FILE* stream) const {
    MDB_Writer out(stream);
    WriteHead(out);
    out.Bytes(name, kMDBNameSize);
    material.Write(out);
    out.U32(flags);
    mesh.WriteCountsAndRecords(out);
}
