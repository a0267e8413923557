// Loading the windows module: "kovalt_max7/qt_kovalt_max7.so" in the folder of the library that
// holds this code (the plug-in). The module links against the plug-in, so it shares the
// plug-in's state (log, allocator, views) instead of carrying copies of its own.
#include <dlfcn.h>
#include <string>

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/shared/kovalt_window_system.h"

namespace kovalt {

namespace {

constexpr const char* ModuleName = "kovalt_max7/qt_kovalt_max7.so";
constexpr const char* StartFunctionName = "KovaltStartQtWindows";

std::string ModulePath() {
    Dl_info Info{};
    if (!dladdr(reinterpret_cast<void*>(&LoadWindowModule), &Info) || !Info.dli_fname) {
        return ModuleName;
    }
    std::string Library = Info.dli_fname;
    size_t Slash = Library.rfind('/');
    return Slash == std::string::npos ? ModuleName : Library.substr(0, Slash + 1) + ModuleName;
}

} // namespace

bool LoadWindowModule() {
    std::string Path = ModulePath();
    void* Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Module) {
        const char* Error = dlerror();
        KOVALT_LOG_ERROR(LogCategoryExport, "Unable to load the windows module: %s",
                         Error ? Error : Path.c_str());
        return false;
    }
    using start_function = bool (*)();
    auto Start = reinterpret_cast<start_function>(dlsym(Module, StartFunctionName));
    if (!Start) {
        KOVALT_LOG_ERROR(LogCategoryExport, "The windows module %s has no %s", Path.c_str(),
                         StartFunctionName);
        return false;
    }
    if (!Start()) {
        KOVALT_LOG_ERROR(LogCategoryExport, "The windows could not start on this display.");
        return false;
    }
    // The module stays loaded: the views it installed live in it.
    return true;
}

} // namespace kovalt
