/*
 * Opens shared libraries, checks their entry points and SDK version, and keeps each accepted one
 * in plugins_ with its handle and class descriptors. LoadDirectory feeds LoadLibrary one file at a
 * time; ClassesOf filters the kept descriptors by super class, and CreateExporterFor builds on it
 * to find an exporter for an extension. The descriptors come from the libraries themselves, so
 * they are usable only while the registry lives.
 */
#include "host/scene/plugin_registry.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <dlfcn.h>

namespace fs = std::filesystem;

// Closes in reverse load order, so a library loaded later goes before those loaded ahead of it.
PluginRegistry::~PluginRegistry() {
    for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it)
        if (it->handle)
            dlclose(it->handle);
}

int PluginRegistry::LoadDirectory(const std::string& dir, std::vector<std::string>* problems) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        if (problems)
            problems->push_back(dir + ": no such plug-in folder");
        return 0;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".so")
            files.push_back(entry.path());
    // A directory_iterator gives no fixed order; sorting settles the load order and with it which
    // exporter CreateExporterFor meets first.
    std::sort(files.begin(), files.end());
    int loaded = 0;
    for (const fs::path& f : files) {
        std::string problem;
        if (LoadLibrary(f.string(), &problem))
            ++loaded;
        else if (problems)
            problems->push_back(problem);
    }
    return loaded;
}

bool PluginRegistry::LoadLibrary(const std::string& path, std::string* problem) {
    // A refusal after dlopen passes the handle, so the rejected library is closed again; a failure
    // of dlopen itself passes null.
    auto fail = [&](const std::string& why, void* handle) {
        if (problem)
            *problem = path + ": " + why;
        if (handle)
            dlclose(handle);
        return false;
    };
    // RTLD_NOW resolves the symbols here, so a missing function shows up as a load error and not
    // at a later call. RTLD_LOCAL keeps the equally named entry points of the libraries apart.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return fail(std::string("cannot load: ") + dlerror(), nullptr);
    auto description = reinterpret_cast<LibDescriptionFunction>(dlsym(handle, "LibDescription"));
    auto count = reinterpret_cast<LibNumberClassesFunction>(dlsym(handle, "LibNumberClasses"));
    auto classDesc = reinterpret_cast<LibClassDescFunction>(dlsym(handle, "LibClassDesc"));
    auto version = reinterpret_cast<LibVersionFunction>(dlsym(handle, "LibVersion"));
    if (!description || !count || !classDesc || !version)
        return fail("not a plug-in (it lacks LibDescription, LibNumberClasses, LibClassDesc or "
                    "LibVersion)",
                    handle);
    ULONG v = version();
    // The version must match exactly, and it is compared before the library is asked for its
    // description or classes.
    if (v != HOST_SDK_VERSION) {
        char text[96];
        std::snprintf(text, sizeof text, "built for SDK version 0x%lX, this host loads 0x%lX", v,
                      HOST_SDK_VERSION);
        return fail(text, handle);
    }
    LoadedPlugin plugin;
    plugin.path = path;
    plugin.handle = handle;
    const char* d = description();
    plugin.description = d ? d : "";
    int n = count();
    for (int i = 0; i < n; ++i)
        if (ClassDesc* cd = classDesc(i))
            plugin.classes.push_back(cd);
    plugins_.push_back(std::move(plugin));
    return true;
}

std::vector<ClassDesc*> PluginRegistry::ClassesOf(SClass_ID superClass) const {
    std::vector<ClassDesc*> out;
    for (const LoadedPlugin& p : plugins_)
        for (ClassDesc* cd : p.classes)
            if (cd->SuperClassID() == superClass)
                out.push_back(cd);
    return out;
}

std::unique_ptr<SceneExport> PluginRegistry::CreateExporterFor(const std::string& extension,
                                                               int* extIndex,
                                                               ClassDesc** desc) const {
    for (ClassDesc* cd : ClassesOf(SCENE_EXPORT_CLASS_ID)) {
        std::unique_ptr<SceneExport> exporter(static_cast<SceneExport*>(cd->Create(FALSE)));
        if (!exporter)
            continue;
        // The first match wins, by library, then class, then extension; an exporter without a
        // match is destroyed before the next is made.
        for (int i = 0; i < exporter->ExtCount(); ++i) {
            const char* ext = exporter->Ext(i);
            if (ext && EqualsNoCase(ext, extension)) {
                if (extIndex)
                    *extIndex = i;
                if (desc)
                    *desc = cd;
                return exporter;
            }
        }
    }
    return nullptr;
}

std::string FileExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    return ext.empty() ? ext : ext.substr(1);
}
