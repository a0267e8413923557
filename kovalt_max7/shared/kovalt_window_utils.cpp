/*
 * Routes messages, questions, file dialogs and documents to the installed views, or to standard
 * error where a view or its function is missing. The public message functions format their text
 * into one shared buffer and pass it on, while both file name functions go through AskFileName
 * with a flag for saving. Views are looked up at each call, so installing another one takes effect
 * with the next message or dialog.
 */
#include "kovalt_max7/shared/kovalt_window_utils.h"

#include <cstdarg>
#include <cstdio>

#include "kovalt_max7/rt/kovalt_string.h"

namespace kovalt {

namespace {

// Only the pointers are kept, so an installed view must stay alive until it is replaced or set to
// null.
const kovalt_message_box_view* CurrentView = nullptr;
const kovalt_file_dialog_view* CurrentFileView = nullptr;

// One buffer for every box: boxes are modal, so one text is shown at a time.
char MessageText[65536];

// The result points into MessageText and is overwritten by the next message, so a view that needs
// the text after returning must copy it. The buffer is shared without a lock, so messages must not
// be formatted on two threads at once.
const char* FormatMessage(const char* Format, va_list Arguments) {
    FormatStringArgs(int(sizeof MessageText), MessageText, Format, Arguments);
    return MessageText;
}

void Show(void* Owner, const char* Caption, const char* Text, bool IsError) {
    if (CurrentView && CurrentView->Show) {
        CurrentView->Show(Owner, Caption, Text, IsError);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", Caption, Text);
}

bool AskFileName(void* Owner, bool Save, const char* Title, int BufferSize, char* Buffer,
                 const char* FilterDescription, const char* Extension) {
    // Without a buffer of at least one character there is no room even for an empty name, so
    // neither view nor standard error is used.
    if (BufferSize < 1 || !Buffer) {
        return false;
    }
    if (CurrentFileView && CurrentFileView->AskFileName) {
        return CurrentFileView->AskFileName(Owner, Save, Title, BufferSize, Buffer,
                                            FilterDescription, Extension);
    }
    std::fprintf(stderr, "%s: no file dialog without a display\n", Title);
    return false;
}

} // namespace

void SetFileDialogView(const kovalt_file_dialog_view* View) {
    CurrentFileView = View;
}

bool AskSaveFileName(void* Owner, const char* Title, int BufferSize, char* Buffer,
                     const char* FilterDescription, const char* Extension) {
    return AskFileName(Owner, true, Title, BufferSize, Buffer, FilterDescription, Extension);
}

bool AskOpenFileName(void* Owner, const char* Title, int BufferSize, char* Buffer,
                     const char* FilterDescription, const char* Extension) {
    return AskFileName(Owner, false, Title, BufferSize, Buffer, FilterDescription, Extension);
}

void OpenDocument(const char* PathOrAddress) {
    // A handler that returns false falls through to the line below, so the user still learns which
    // document was meant.
    if (CurrentFileView && CurrentFileView->OpenDocument &&
        CurrentFileView->OpenDocument(PathOrAddress)) {
        return;
    }
    std::fprintf(stderr, "Open this document to read more: %s\n", PathOrAddress);
}

void SetMessageBoxView(const kovalt_message_box_view* View) {
    CurrentView = View;
}

void ShowNotification(void* Owner, const char* Format, ...) {
    va_list Arguments;
    va_start(Arguments, Format);
    Show(Owner, "Kovalt Notification", FormatMessage(Format, Arguments), false);
    va_end(Arguments);
}

void ShowWarning(void* Owner, const char* Caption, const char* Format, ...) {
    va_list Arguments;
    va_start(Arguments, Format);
    Show(Owner, Caption, FormatMessage(Format, Arguments), false);
    va_end(Arguments);
}

void ShowFatalError(void* Owner, const char* Format, ...) {
    va_list Arguments;
    va_start(Arguments, Format);
    Show(Owner, "Kovalt Fatal Error", FormatMessage(Format, Arguments), true);
    va_end(Arguments);
}

bool AskYesNo(void* Owner, const char* Format, ...) {
    va_list Arguments;
    va_start(Arguments, Format);
    const char* Text = FormatMessage(Format, Arguments);
    // The arguments can be released here because the formatted text lives in MessageText, not in
    // the list.
    va_end(Arguments);
    if (CurrentView && CurrentView->Ask) {
        return CurrentView->Ask(Owner, "Kovalt Query", Text);
    }
    std::fprintf(stderr, "Kovalt Query: %s (answered No)\n", Text);
    return false;
}

} // namespace kovalt
