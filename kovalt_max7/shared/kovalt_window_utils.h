#pragma once
// Message boxes of the exporter. Without a window system they go to standard error with their
// caption; a question then takes its default answer, No.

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

} // namespace kovalt
