#pragma once
// Whether windows can be shown, and bringing them up on demand. The windows (Qt) live in their
// own module, loaded only when an export asks for prompts, so an export without prompts never
// loads the toolkit nor needs a display.

namespace kovalt {

struct kovalt_progress_view;

// A display to open windows on: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set.
bool HasDisplay();

// Called by whoever installs the window views (the windows module, a host with windows of its
// own, a widget test): from then on the views are in place.
void MarkWindowViewsInstalled();
bool WindowViewsInstalled();

// The progress view of exports that show prompts; the view installed with SetProgressView
// (the terminal, or a host's own) serves every other progress window.
void SetWindowProgressView(const kovalt_progress_view* View);
const kovalt_progress_view* WindowProgressView();

// True when windows can be shown: the views are installed already, or a display exists and the
// windows module loads and starts. Logs why not otherwise.
bool OpenWindowSystem();

// Loads the windows module next to this library and runs its start function; false (logged)
// when it cannot be found, loaded or started.
bool LoadWindowModule();

} // namespace kovalt
