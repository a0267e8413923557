#include "host/gui/recent_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

void RecentFiles::Add(const std::string& path) {
    if (path.empty())
        return;
    Remove(path);
    paths.insert(paths.begin(), path);
    if (paths.size() > kLimit)
        paths.resize(kLimit);
}

void RecentFiles::Remove(const std::string& path) {
    std::erase(paths, path);
}

void RecentFiles::Load(const std::string& file) {
    paths.clear();
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line) && paths.size() < kLimit) {
        if (!line.empty() && std::find(paths.begin(), paths.end(), line) == paths.end())
            paths.push_back(line);
    }
}

bool RecentFiles::Save(const std::string& file) const {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    std::string temporary = file + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    std::string text;
    for (const std::string& path : paths)
        text += path + "\n";
    bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
