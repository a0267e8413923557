#include "drovik/Drov_MDBPacket_SKCH.h"

#include "drovik/MDB_Writer.h"

SKCH_Packet::SKCH_Packet() : MDB_MeshPacket("SKCH") {
    mesh.layout = kMDBLayoutSkin;
}

void SKCH_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "SKCH_Packet::SetName", "Drov_MDBPacket_SKCH", 41);
}

void SKCH_Packet::SetSkeletonName(const std::string& text) {
    MDB_StoreTruncatedName(skeletonName, text, "Texture name greater than 31 chars, truncating:  ");
}

void SKCH_Packet::Write(FILE* stream) const {
    MDB_Writer out(stream);
    WriteHead(out);
    out.Bytes(name, kMDBNameSize);
    out.Bytes(skeletonName, kMDBNameSize);
    material.Write(out);
    out.U32(flags);
    out.U64(chunkMask);
    mesh.WriteCountsAndRecords(out);
}
