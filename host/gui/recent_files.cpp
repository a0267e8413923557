/*
 * Keeps a short list of paths in memory and moves it to and from a text file. Add relies on Remove
 * to keep each path once, and Load applies the same limit and uniqueness to whatever the file
 * holds.
 */
#include "host/gui/recent_files.h"

#include "host/sdk/safe_file_writer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

void RecentFiles::Add(const std::string& path) {
    if (path.empty())
        return;
    // Removing first makes a repeat a move: with a, b, c, adding c gives c, a, b.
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
    // A folder that can't be made is not reported here; the result comes from the write alone.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    std::string text;
    for (const std::string& path : paths)
        text += path + "\n";
    // A configuration file kept as a link (to a folder of dotfiles) is written where it leads.
    return WriteFileSafely(file, text, LinkPolicy::WriteTarget);
}
