/*
 * Reads and writes node tags through the host's user properties. The Drov_ helpers are thin
 * wrappers that turn the host's strings and integer results into std::string and bool, and expect
 * a node that is not null. The getters on top of them check the node first and raise
 * DrovikException when it is null, then look up fixed lower-case keys and fall back to false, 0 or
 * an empty string when a key is absent.
 */
#include "drovik/Drov_Tags.h"

#include "drovik/Drov_Exceptions.h"

#include "host/sdk/inode.h"

namespace {

constexpr const char* kSource = "Drovik";

void RequireNode(INode* node, const char* message, const char* function, int line) {
    if (!node)
        throw DrovikException(message, function, kSource, line);
}

// True only when the key is present with a value other than 0: trans = 2 gives true, while trans =
// 0 or no such key gives false.
bool IntegerTag(INode* node, const char* key, const char* message, const char* function, int line) {
    RequireNode(node, message, function, line);
    int value = 0;
    return Drov_GetUserPropInt(node, key, value) && value != 0;
}

} // namespace

bool Drov_GetUserProp(INode* node, const char* key, std::string& value) {
    MSTR text;
    // On failure value is left untouched; GetRHUNType and GetRHUNSkel rely on this to keep an
    // earlier result.
    if (!node->GetUserPropString(key, text))
        return false;
    value = text.str();
    return true;
}

bool Drov_GetUserPropInt(INode* node, const char* key, int& value) {
    return node->GetUserPropInt(key, value) != 0;
}

bool Drov_UserPropExists(INode* node, const char* key) {
    return node->UserPropExists(key) != 0;
}

void Drov_SetUserProp(INode* node, const char* key, const std::string& value) {
    node->SetUserPropString(key, MSTR(value));
}

void Drov_SetUserPropInt(INode* node, const char* key, int value) {
    node->SetUserPropInt(key, value);
}

std::string GetRHUNType(INode* node) {
    RequireNode(node, "Bad node for RHUNType", "GetRHUNType", 135);
    std::string type;
    Drov_GetUserProp(node, "rhuntype", type);
    // Read second, so it wins: rhuntype = skin with type = rigid gives rigid, and rhuntype alone
    // gives skin.
    Drov_GetUserProp(node, "type", type);
    return type;
}

bool GetRHUNTrans(INode* node) {
    return IntegerTag(node, "trans", "Bad node for RHUNTrans", "GetRHUNTrans", 150);
}

bool GetRHUNAlpha(INode* node) {
    return IntegerTag(node, "alphablend", "Bad node for RHUNAlpha", "GetRHUNAlpha", 167);
}

bool GetRHUNAdditive(INode* node) {
    return IntegerTag(node, "addblend", "BadNode for RHUNAdditive", "GetRHUNAdditive", 184);
}

bool GetRHUNHead(INode* node) {
    return IntegerTag(node, "head", "Bad node for RHUNHead", "GetRHUNHead", 201);
}

bool GetRHUNGlow(INode* node) {
    return IntegerTag(node, "nolight", "Bad node for RHUNGlow", "GetRHUNGlow", 218);
}

bool GetRHUNEnvironmentMapped(INode* node) {
    return IntegerTag(node, "envmap", "Bad node for RHUNEnvMap", "GetRHUNEnvironmentMapped", 235);
}

bool GetRHUNNoCastShadow(INode* node) {
    return IntegerTag(node, "nocast", "Bad node for RHUNNoCastShadow", "GetRHUNNoCastShadow", 252);
}

bool GetRHUNProjectedTexture(INode* node) {
    return IntegerTag(node, "projtexture", "Bad node for RHUNProjectedTexture",
                      "GetRHUNProjectedTexture", 269);
}

std::string GetRHUNSkel(INode* node) {
    RequireNode(node, "Bad node for RHUNSkel", "GetRHUNSkel", 288);
    std::string name;
    Drov_GetUserProp(node, "skelfile", name);
    // As with the type, the later key wins and skelfile is the fallback.
    Drov_GetUserProp(node, "skel", name);
    return name;
}

// Returns the stored integer whole, not as a yes or no; a missing key cannot be told from flag =
// 0.
int32_t GetHairHelmFlags(INode* node) {
    RequireNode(node, "Bad node for Hair or Helm Flag", "GetHairHelmFlags", 303);
    int value = 0;
    if (!Drov_GetUserPropInt(node, "flag", value))
        return 0;
    return value;
}

void LowercaseUserProps(INode* node) {
    MSTR text;
    node->GetUserPropBuffer(text);
    text.toLower();
    node->SetUserPropBuffer(text);
}
