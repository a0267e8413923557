#pragma once
// Message boxes, file dialogs and opening documents. Without a window system message boxes go
// to standard error with their caption, a question takes its default answer (No), a file dialog
// chooses nothing and a document is named on standard error for the user to open.

namespace kovalt {

// How message boxes are shown; null members fall back to standard error. The Qt shell installs
// its own.
struct kovalt_message_box_view {
    void (*Show)(void* Owner, const char* Caption, const char* Text, bool IsError);
    bool (*Ask)(void* Owner, const char* Caption, const char* Text);
};
void SetMessageBoxView(const kovalt_message_box_view* View);

// "Kovalt Notification", information, OK.
void ShowNotification(void* Owner, const char* Format, ...);
// "Kovalt Query", Yes and No with No as the default; true when Yes was chosen.
bool AskYesNo(void* Owner, const char* Format, ...);
// A warning with its own caption, OK.
void ShowWarning(void* Owner, const char* Caption, const char* Format, ...);
// "Kovalt Fatal Error", error, OK.
void ShowFatalError(void* Owner, const char* Format, ...);

// How file dialogs and documents are shown; null members use the headless forms.
struct kovalt_file_dialog_view {
    // Shows the dialog starting from Buffer; leaves the chosen name in it (at most BufferSize - 1
    // characters). Open: the file must exist; save: asks before overwriting.
    bool (*AskFileName)(void* Owner, bool Save, const char* Title, int BufferSize, char* Buffer,
                        const char* FilterDescription, const char* Extension);
    // Opens a path or address with the desktop's handler; false when it could not.
    bool (*OpenDocument)(const char* PathOrAddress);
};
void SetFileDialogView(const kovalt_file_dialog_view* View);

// True when a name was chosen (left in Buffer). A cancelled dialog gives false.
bool AskSaveFileName(void* Owner, const char* Title, int BufferSize, char* Buffer,
                     const char* FilterDescription, const char* Extension);
// True when an existing file was chosen.
bool AskOpenFileName(void* Owner, const char* Title, int BufferSize, char* Buffer,
                     const char* FilterDescription, const char* Extension);
// Opens a path or address with its associated program.
void OpenDocument(const char* PathOrAddress);

} // namespace kovalt
