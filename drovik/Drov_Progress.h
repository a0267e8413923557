// The export's progress window: three text lines naming the stage, the node and the sub-mesh.
// The line state is kept here; without a window (or with prompts suppressed) it is shown on the
// terminal, one plain line per change (tests may install a sink instead).
#pragma once

#include <functional>
#include <string>

class Interface;

class Drov_ProgressDialog {
public:
    // Receives the line number (1 stage, 2 node, 3 sub-mesh) and its new text.
    using Sink = std::function<void(int line, const std::string& text)>;

    // Raises "Cant find Interface" without a host interface.
    explicit Drov_ProgressDialog(Interface* ip);
    Drov_ProgressDialog(const Drov_ProgressDialog&) = delete;
    Drov_ProgressDialog& operator=(const Drov_ProgressDialog&) = delete;
    ~Drov_ProgressDialog();

    // Line 1 = text; lines 2 and 3 empty.
    void SetStage(const std::string& text);
    void SetLine2(const std::string& text) { SetLine(2, text); }
    void SetLine3(const std::string& text) { SetLine(3, text); }
    const std::string& GetLine(int line) const { return lines[line - 1]; }

    // Replaces the view of every progress window made afterwards; empty restores the
    // terminal. Returns the old one.
    static Sink SetDefaultSink(Sink sink);
    // Installs what opens a progress window while an export shows prompts (when no default
    // sink is set): it returns the sink of a new window, which closes when the sink is
    // destroyed. Returns the old one.
    using WindowOpener = std::function<Sink()>;
    static WindowOpener SetWindowOpener(WindowOpener opener);

private:
    void SetLine(int line, const std::string& text);

    Interface* ip;
    Sink sink;
    bool onTerminal = false;
    std::string lines[3];
};
