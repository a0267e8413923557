/*
 * Builds the exporter's exceptions and the text of their box. The constructors copy their texts
 * into strings, so an exception can outlive the buffers it was built from. The system and library
 * errors start with a general message and replace it once their own is formatted.
 */
#include "drovik/Drov_Exceptions.h"

#include "drovik/Drov_Format.h"
#include "drovik/Drov_MessageBox.h"

#include "host/sdk/inode.h"

#include <cerrno>

namespace {
// Constructing a std::string from a null pointer is undefined, so null becomes the empty text.
std::string TextOrEmpty(const char* text) {
    return text ? text : "";
}
} // namespace

// The name is copied here, so reporting later does not need the node. A null node or a null name
// gives the empty name, which ReportText shows without a Node line.
DrovikException::DrovikException(const char* message, const char* function, const char* source,
                                 int32_t line, INode* node)
    : DrovikException(message, function, source, line,
                      std::string(node && node->GetName() ? node->GetName() : "")) {}

DrovikException::DrovikException(const char* message, const char* function, const char* source,
                                 int32_t line, const std::string& nodeName)
    : message(TextOrEmpty(message)), function(TextOrEmpty(function)), source(TextOrEmpty(source)),
      nodeName(nodeName), line(line) {}

std::string DrovikException::ReportText() const {
    if (!nodeName.empty())
        return Drov_Format("%s\nNode:  %s\n\n\nProgrammer Info:\n   %s\n   %s\n   Line: %d",
                           message.c_str(), nodeName.c_str(), function.c_str(), source.c_str(),
                           line);
    return Drov_Format("%s\n\n\nProgrammer Info:\n   %s\n   %s\n   Line: %d", message.c_str(),
                       function.c_str(), source.c_str(), line);
}

void DrovikException::Report() const {
    Drov_ShowBox(kDrovExceptionCaption, ReportText());
}

ErrCancel::ErrCancel()
    : DrovikException("Drovik Cancelled", "ErrCancel::ErrCancel", "Drov_Exceptions", 66) {}

// errno is read as the delegation's argument, before the string work of the base class could
// change it.
ErrWindows::ErrWindows() : ErrWindows(errno) {}

ErrWindows::ErrWindows(int errorCode)
    : DrovikException("Unknown Drovik Error", "", "", 0), errorCode(errorCode) {
    SetMessage(Drov_Format("Windows Error %u", static_cast<unsigned>(errorCode)));
}

ErrKovalt::ErrKovalt(const char* text) : DrovikException("Unknown Drovik Error", "", "", 0) {
    SetMessage(Drov_Format("Kovalt Error: %s", text ? text : ""));
}
