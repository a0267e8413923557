// The host's text class and file-name splitting.
#pragma once

#include <string>
#include <string_view>

class CStr {
public:
    CStr() = default;
    CStr(const char* text) : s_(text ? text : "") {}
    CStr(std::string text) : s_(std::move(text)) {}
    CStr(std::string_view text) : s_(text) {}

    const char* data() const { return s_.c_str(); }
    operator const char*() const { return s_.c_str(); }
    const std::string& str() const { return s_; }
    int Length() const { return int(s_.size()); }
    bool isNull() const { return s_.empty(); }

    // Formats like printf and replaces the contents.
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    CStr& Append(const CStr& other) {
        s_ += other.s_;
        return *this;
    }
    CStr& operator+=(const CStr& other) { return Append(other); }
    CStr operator+(const CStr& other) const { return CStr(s_ + other.s_); }
    CStr& toLower();
    CStr& toUpper();
    // Keeps the first `count` characters (count beyond the length keeps all).
    void Resize(int count);
    CStr Substr(int first, int count) const;
    char& operator[](int i) { return s_[std::size_t(i)]; }
    char operator[](int i) const { return s_[std::size_t(i)]; }
    bool operator==(const CStr& o) const { return s_ == o.s_; }
    bool operator==(const char* o) const { return s_ == (o ? o : ""); }
    bool operator<(const CStr& o) const { return s_ < o.s_; }

private:
    std::string s_;
};

using MSTR = CStr;
using TSTR = CStr;

// Splits "dir/base.ext" into its folder ("dir", no trailing separator), the base name
// without folder and extension ("base") and the extension with its dot (".ext"). Both
// separators '/' and '\\' are understood. Any output may be null.
void SplitFilename(const CStr& name, CStr* path, CStr* file, CStr* ext);

// Case-insensitive comparison of two texts (ASCII letters).
bool EqualsNoCase(std::string_view a, std::string_view b);
