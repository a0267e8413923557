// The properties view of a node: its transform, object and materials as labelled texts, and
// its user properties as one editable text.
#pragma once

#include "host/sdk/max_types.h"

#include <string>
#include <utility>
#include <vector>

class INode;

using PropertyList = std::vector<std::pair<std::string, std::string>>;

PropertyList NodeProperties(INode* node, TimeValue t);

std::string UserPropertiesText(INode* node);
// Replaces the user properties; line ends become the host's CR LF.
void SetUserPropertiesText(INode* node, const std::string& text);
