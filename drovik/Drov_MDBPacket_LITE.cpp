#include "drovik/Drov_MDBPacket_LITE.h"

#include "drovik/MDB_Writer.h"

LITE_Packet::LITE_Packet() : MDB_Packet("LITE") {
    FinishSize();
}

void LITE_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "LITE_Packet::SetName", "Drov_MDBPacket_LITE", 42);
}

void LITE_Packet::Write(FILE* stream) const {
    // Constants the game expects after the range.
    static const float kTail[6] = {0.0f, 0.75f, 0.0f, 0.005f, 0.0f, 0.0f};
    MDB_Writer out(stream);
    WriteHead(out);
    out.Bytes(name, kMDBNameSize);
    out.U32(one);
    out.F32x3(position);
    out.F32x3(direction);
    for (int i = 0; i < 3; ++i)
        out.F32x3(colour);
    out.F32(range);
    for (float value : kTail)
        out.F32(value);
}
