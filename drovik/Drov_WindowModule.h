// The exporter's windows live in a module of their own, "drovik/qt_drovik_windows.so" beside
// the plug-in, loaded the first time an export shows prompts or the utility panel opens in a
// host window. It installs the views only when the host runs a widget application, so headless
// hosts never load the toolkit.
#pragma once

// True when the windows are installed (now or by an earlier call).
bool Drov_LoadWindows();
