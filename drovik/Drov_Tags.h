// The node tags of the MDB export: the getters that read a node's type keyword and flags
// from its user properties, and the user-property helpers they and the panel are built on.
#pragma once

#include <cstdint>
#include <string>

class INode;

// Node tags, read from the node's user properties. A null node raises DrovikException.
std::string GetRHUNType(INode* node);
bool GetRHUNTrans(INode* node);
bool GetRHUNAlpha(INode* node);
bool GetRHUNAdditive(INode* node);
bool GetRHUNHead(INode* node);
bool GetRHUNGlow(INode* node);
bool GetRHUNEnvironmentMapped(INode* node);
bool GetRHUNNoCastShadow(INode* node);
bool GetRHUNProjectedTexture(INode* node);
std::string GetRHUNSkel(INode* node);
int32_t GetHairHelmFlags(INode* node);

// Lower-cases the node's whole user-property text in place (keys and values).
void LowercaseUserProps(INode* node);

// A user property as text; false when the node lacks the key.
bool Drov_GetUserProp(INode* node, const char* key, std::string& value);
bool Drov_GetUserPropInt(INode* node, const char* key, int& value);
bool Drov_UserPropExists(INode* node, const char* key);
void Drov_SetUserProp(INode* node, const char* key, const std::string& value);
void Drov_SetUserPropInt(INode* node, const char* key, int value);
