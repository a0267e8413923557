/*
 * Keeps one process-wide flag that scopes set and later restore, so nested scopes unwind
 * correctly.
 */
#include "drovik/Drov_Prompts.h"

namespace {
bool& Shown() {
    static bool shown = false;
    return shown;
}
} // namespace

bool Drov_PromptsShown() {
    return Shown();
}

Drov_PromptScope::Drov_PromptScope(bool shown) : previous(Shown()) {
    Shown() = shown;
}

Drov_PromptScope::~Drov_PromptScope() {
    Shown() = previous;
}
