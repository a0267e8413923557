#include "drovik/Drov_MDBPacket_SKIN.h"

#include "drovik/MDB_Writer.h"

SKIN_Packet::SKIN_Packet() : MDB_MeshPacket("SKIN") {
    mesh.layout = kMDBLayoutSkinTangent;
}

void SKIN_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "SKIN_Packet::SetName", "Drov_MDBPacket_SKIN", 47);
}

void SKIN_Packet::SetSkeletonName(const std::string& text) {
    MDB_StoreTruncatedName(skeletonName, text, "Texture name greater than 31 chars, truncating:  ");
}

void SKIN_Packet::Write(FILE* stream) const {
    MDB_Writer out(stream);
    WriteHead(out);
    out.Bytes(name, kMDBNameSize);
    out.Bytes(skeletonName, kMDBNameSize);
    material.Write(out);
    out.U32(flags);
    mesh.WriteCountsAndRecords(out);
}
