/*
 * Shows export progress as three lines of text: the stage, the node and the sub-mesh. The dialog
 * picks one sink when it is constructed, and SetLine forwards only changed text to it. Without a
 * sink or window the text goes to standard error, either as a status line rewritten in place or as
 * plain indented lines.
 */
#include "drovik/Drov_Progress.h"

#include "drovik/Drov_Exceptions.h"
#include "drovik/Drov_Prompts.h"
#include "host/sdk/interface.h"

#include <cstdio>
#include <unistd.h>
#include <utility>

namespace {
Drov_ProgressDialog::Sink& DefaultSink() {
    static Drov_ProgressDialog::Sink sink;
    return sink;
}

Drov_ProgressDialog::WindowOpener& Opener() {
    static Drov_ProgressDialog::WindowOpener opener;
    return opener;
}

// Plain lines on standard error, indented by level; empty lines are not shown.
void ShowAsLines(int line, const std::string& text) {
    if (text.empty())
        return;
    static const char* const kIndent[3] = {"", "  ", "    "};
    // The line number runs from 1 to 3; anything else would index outside the array.
    std::fprintf(stderr, "%s%s\n", kIndent[line - 1], text.c_str());
}

// On a terminal the stage is a line of its own and the node and sub-mesh share one status
// line that is rewritten in place.
class TerminalView {
public:
    void Show(int line, const std::string& text) {
        if (line == 1) {
            // The status line has no newline, so it is wiped before the stage text is printed in
            // its place.
            ClearStatus();
            if (!text.empty())
                std::fprintf(stderr, "%s\n", text.c_str());
            node.clear();
            subMesh.clear();
        } else {
            (line == 2 ? node : subMesh) = text;
            if (node.empty() && subMesh.empty()) {
                ClearStatus();
                return;
            }
            // Returns to the first column and erases to the end of the line, so a shorter text
            // leaves no remains of a longer one.
            std::fprintf(stderr, "\r\033[K  %s%s%s", node.c_str(), subMesh.empty() ? "" : "  ",
                         subMesh.c_str());
            statusShown = true;
        }
    }
    void ClearStatus() {
        if (statusShown)
            std::fprintf(stderr, "\r\033[K");
        statusShown = false;
    }

private:
    std::string node, subMesh;
    bool statusShown = false;
};

// One view serves all dialogs, as they share the same terminal.
TerminalView& Terminal() {
    static TerminalView view;
    return view;
}

void ShowOnTerminal(int line, const std::string& text) {
    if (isatty(fileno(stderr)))
        Terminal().Show(line, text);
    else
        ShowAsLines(line, text);
}
} // namespace

Drov_ProgressDialog::Drov_ProgressDialog(Interface* ip) : ip(ip) {
    if (!ip)
        throw DrovikException("Cant find Interface", "Drov_ProgressDialog::Drov_ProgressDialog",
                              "Drov_Progress", 41);
    // A default sink wins over a window. Either is taken now, so installing another later affects
    // only dialogs constructed afterwards.
    if (DefaultSink())
        sink = DefaultSink();
    else if (Drov_PromptsShown() && Opener())
        sink = Opener()();
    // Also true when the opener returned an empty sink.
    onTerminal = !sink;
    // The host's "progress" option off (scenehost export --quiet) silences the terminal.
    BOOL shown = TRUE;
    if (onTerminal && ip->GetExportOption("progress", shown) && !shown) {
        // A sink that does nothing, not an empty one: SetLine calls it unchecked, and calling an
        // empty std::function throws.
        sink = [](int, const std::string&) {};
        onTerminal = false;
    }
    if (onTerminal)
        sink = ShowOnTerminal;
}

Drov_ProgressDialog::~Drov_ProgressDialog() {
    // Removes a leftover status line so that later output starts on a clean line.
    if (onTerminal && isatty(fileno(stderr))) {
        Terminal().ClearStatus();
    }
}

void Drov_ProgressDialog::SetStage(const std::string& text) {
    SetLine(1, text);
    // Set again after the stage so that the previous stage's node and sub-mesh do not linger.
    SetLine(2, "");
    SetLine(3, "");
}

void Drov_ProgressDialog::SetLine(int line, const std::string& text) {
    // Repeated text is dropped here, which spares the sink needless redraws. The line must be 1 to
    // 3.
    if (lines[line - 1] == text)
        return;
    lines[line - 1] = text;
    sink(line, text);
}

Drov_ProgressDialog::Sink Drov_ProgressDialog::SetDefaultSink(Sink sink) {
    return std::exchange(DefaultSink(), std::move(sink));
}

Drov_ProgressDialog::WindowOpener Drov_ProgressDialog::SetWindowOpener(WindowOpener opener) {
    return std::exchange(Opener(), std::move(opener));
}
