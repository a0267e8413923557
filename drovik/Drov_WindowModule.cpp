#include "drovik/Drov_WindowModule.h"

#include <dlfcn.h>

#include <string>

namespace {
constexpr const char* kModuleName = "drovik/qt_drovik_windows.so";
constexpr const char* kStartFunction = "DrovQt_StartWindows";

// The module's path in the folder of the library that holds this code (the plug-in).
std::string ModulePath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&Drov_LoadWindows), &info) || !info.dli_fname)
        return kModuleName;
    std::string library = info.dli_fname;
    std::size_t slash = library.rfind('/');
    return slash == std::string::npos ? kModuleName : library.substr(0, slash + 1) + kModuleName;
}

bool Load() {
    // The module links against the plug-in, so it shares the plug-in's state; it stays loaded
    // because the views it installed live in it.
    void* module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return false;
    auto start = reinterpret_cast<bool (*)()>(dlsym(module, kStartFunction));
    return start && start();
}
} // namespace

bool Drov_LoadWindows() {
    static const bool installed = Load();
    return installed;
}
