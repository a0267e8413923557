// The File menu's recent files: newest first, each path once, at most eight, kept in a plain
// text file (one path a line) between runs.
#pragma once

#include <string>
#include <vector>

class RecentFiles {
public:
    static constexpr std::size_t kLimit = 8;

    void Add(const std::string& path);
    void Remove(const std::string& path);
    const std::vector<std::string>& Paths() const { return paths; }

    // A missing or unreadable file gives an empty list.
    void Load(const std::string& file);
    // Written beside the file under a temporary name, then renamed; false when that failed.
    bool Save(const std::string& file) const;

private:
    std::vector<std::string> paths;
};
