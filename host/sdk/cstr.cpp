/*
 * Formats, changes case, cuts and compares text held in a std::string, and splits file names at
 * their last separator and last dot.
 */
#include "host/sdk/cstr.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

int CStr::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This pass only measures the length; it uses a copy because a va_list cannot be read twice.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        s_.clear();
        return n;
    }
    // The extra byte takes the terminator vsnprintf writes; the final resize drops it from the
    // length.
    s_.assign(std::size_t(n) + 1, '\0');
    std::vsnprintf(s_.data(), s_.size(), format, args);
    va_end(args);
    s_.resize(std::size_t(n));
    return n;
}

CStr& CStr::toLower() {
    for (char& c : s_)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

CStr& CStr::toUpper() {
    for (char& c : s_)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

void CStr::Resize(int count) {
    if (count < 0)
        count = 0;
    if (std::size_t(count) < s_.size())
        s_.resize(std::size_t(count));
}

CStr CStr::Substr(int first, int count) const {
    if (first < 0 || std::size_t(first) >= s_.size() || count <= 0)
        return CStr();
    // A count past the end is cut: first 3, count 10 on "abcde" gives "de".
    return CStr(s_.substr(std::size_t(first), std::size_t(count)));
}

void SplitFilename(const CStr& name, CStr* path, CStr* file, CStr* ext) {
    const std::string& s = name.str();
    std::size_t slash = s.find_last_of("/\\");
    std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = s.find_last_of('.');
    // A dot inside a folder name starts no extension: "a.b/c" gives base "c" and an empty
    // extension.
    if (dot == std::string::npos || dot < baseStart)
        dot = s.size();
    if (path)
        *path = CStr(slash == std::string::npos ? std::string() : s.substr(0, slash));
    if (file)
        *file = CStr(s.substr(baseStart, dot - baseStart));
    if (ext)
        *ext = CStr(s.substr(dot));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
