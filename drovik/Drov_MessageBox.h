// Message boxes of the MDB exporter. Without a window (or with prompts suppressed) the box goes
// to standard error as "caption: text"; tests install a sink to receive the boxes.
#pragma once

#include <functional>
#include <string>

extern const char* const kDrovErrorCaption;     // "Drovik Error"
extern const char* const kDrovWarningCaption;   // "Drovik Warning"
extern const char* const kDrovExceptionCaption; // "Drovik Exception"

using Drov_BoxSink = std::function<void(const std::string& caption, const std::string& text)>;

void Drov_ShowBox(const std::string& caption, const std::string& text);
void Drov_ErrorBox(const std::string& text);
void Drov_WarningBox(const std::string& text);

// Replaces the boxes' destination; an empty sink restores standard error. Returns the old one.
Drov_BoxSink Drov_SetBoxSink(Drov_BoxSink sink);
// Installs the window that shows the boxes while an export shows prompts (when no sink is
// set). Returns the old one.
Drov_BoxSink Drov_SetBoxWindow(Drov_BoxSink window);
