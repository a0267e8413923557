// Whether the export running now shows prompts. Windows (the options dialog, the progress
// window, the message boxes) open only then and only in a host that installed their views;
// otherwise each falls back to its terminal form.
#pragma once

bool Drov_PromptsShown();

// Marks the prompts as shown or suppressed for the lifetime of the scope.
class Drov_PromptScope {
public:
    explicit Drov_PromptScope(bool shown);
    ~Drov_PromptScope();
    Drov_PromptScope(const Drov_PromptScope&) = delete;
    Drov_PromptScope& operator=(const Drov_PromptScope&) = delete;

private:
    bool previous;
};
