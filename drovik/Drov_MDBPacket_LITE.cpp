/*
 * Reads a light from a scene node as it stands at time 0 and writes it as a fixed-size record. The
 * constructor evaluates the node's object, converts it to an omni light and copies what it needs
 * from the light state, raising an exception if any of these steps fails.
 */
#include "drovik/Drov_MDBPacket_LITE.h"

#include "drovik/AutoMesh.h"
#include "drovik/Drov_Exceptions.h"

#include "host/sdk/inode.h"
#include "host/sdk/object.h"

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
    // The one stored colour fills three consecutive colour slots, 36 bytes, which the 132 in
    // GetSize includes.
    for (int i = 0; i < 3; ++i)
        out.F32x3(colour);
    out.F32(range);
    for (float value : kTail)
        out.F32(value);
}

LITE_Packet::LITE_Packet(INode* node) : LITE_Packet() {
    const char* function = "LITE_Packet::LITE_Packet";
    const char* source = "Drov_MDBPacket_LITE";
    Object* object = node->EvalWorldState(0).obj;
    if (!object)
        throw DrovikException("Cant get light Object", function, source, 61, node);
    Class_ID omni(OMNI_LIGHT_CLASS_ID, 0);
    // An object that cannot convert and a conversion that yields null both end in the same
    // exception below.
    Object* converted = object->CanConvertToType(omni) ? object->ConvertToType(0, omni) : nullptr;
    if (!converted)
        throw DrovikException("Node not a light type", function, source, 70, node);
    LightState state;
    Interval valid = FOREVER;
    static_cast<GenLight*>(converted)->EvalLightState(0, valid, &state);
    // Conversion may return the object itself, which the scene still owns, or a new one that must
    // be deleted here. The light state is already copied, and deleting before the type check keeps
    // its exception from leaking the new object.
    if (converted != object)
        converted->DeleteThis();
    if (state.type != OMNI_LGT)
        throw DrovikException("Unsupported light type", function, source, 86, node);
    one = 1;
    SetName(node->GetName());
    Matrix3 transform = node->GetObjectTM(0);
    MDB_PlacementPosition(transform, position);
    // The third row of the transform is the node's z axis; it is not normalised, so any scale in
    // the node stays in the direction.
    Point3 z = transform.GetRow(2);
    for (int i = 0; i < 3; ++i) {
        direction[i] = z[i];
        colour[i] = state.color[i];
    }
    // Scales the attenuation end by a hundredth, so 500 becomes 5.
    range = state.attenEnd * 0.01f;
    FinishSize();
}
