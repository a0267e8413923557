#include "drovik/Drov_Progress.h"

#include "drovik/Drov_Exceptions.h"

#include <cstdio>
#include <utility>

namespace {
Drov_ProgressDialog::Sink& DefaultSink() {
    static Drov_ProgressDialog::Sink sink;
    return sink;
}

// Plain lines on standard output, indented by level; empty lines are not shown.
void ShowOnTerminal(int line, const std::string& text) {
    if (text.empty())
        return;
    static const char* const kIndent[3] = {"", "  ", "    "};
    std::printf("%s%s\n", kIndent[line - 1], text.c_str());
    std::fflush(stdout);
}
} // namespace

Drov_ProgressDialog::Drov_ProgressDialog(Interface* ip) : ip(ip) {
    if (!ip)
        throw DrovikException("Cant find Interface", "Drov_ProgressDialog::Drov_ProgressDialog",
                              "Drov_Progress", 41);
    sink = DefaultSink() ? DefaultSink() : Sink(ShowOnTerminal);
}

Drov_ProgressDialog::~Drov_ProgressDialog() = default;

void Drov_ProgressDialog::SetStage(const std::string& text) {
    SetLine(1, text);
    SetLine(2, "");
    SetLine(3, "");
}

void Drov_ProgressDialog::SetLine(int line, const std::string& text) {
    if (lines[line - 1] == text)
        return;
    lines[line - 1] = text;
    sink(line, text);
}

Drov_ProgressDialog::Sink Drov_ProgressDialog::SetDefaultSink(Sink sink) {
    return std::exchange(DefaultSink(), std::move(sink));
}
