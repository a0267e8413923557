/*
 * Routes every message box to one of three destinations: an installed sink, else the window if
 * prompts are shown, else standard error.
 */
#include "drovik/Drov_MessageBox.h"

#include "drovik/Drov_Prompts.h"

#include <cstdio>
#include <utility>

const char* const kDrovErrorCaption = "Drovik Error";
const char* const kDrovWarningCaption = "Drovik Warning";
const char* const kDrovExceptionCaption = "Drovik Exception";

namespace {
// The static inside the function is constructed on the first call, so a sink can be installed even
// during static initialisation elsewhere.
Drov_BoxSink& CurrentSink() {
    static Drov_BoxSink sink;
    return sink;
}

Drov_BoxSink& Window() {
    static Drov_BoxSink window;
    return window;
}
} // namespace

void Drov_ShowBox(const std::string& caption, const std::string& text) {
    if (CurrentSink()) {
        CurrentSink()(caption, text);
        return;
    }
    if (Drov_PromptsShown() && Window()) {
        Window()(caption, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

void Drov_ErrorBox(const std::string& text) {
    Drov_ShowBox(kDrovErrorCaption, text);
}

void Drov_WarningBox(const std::string& text) {
    Drov_ShowBox(kDrovWarningCaption, text);
}

Drov_BoxSink Drov_SetBoxSink(Drov_BoxSink sink) {
    // Handing back the old sink lets a caller put it back when done.
    return std::exchange(CurrentSink(), std::move(sink));
}

Drov_BoxSink Drov_SetBoxWindow(Drov_BoxSink window) {
    return std::exchange(Window(), std::move(window));
}
