// A stdio stream together with the path it was opened on.
#pragma once

#include <cstdio>
#include <string>

class Drov_File {
public:
    Drov_File() = default;
    // Opens at once; check IsOpen (and OpenError) before writing.
    Drov_File(const std::string& path, const char* mode);
    Drov_File(const Drov_File&) = delete;
    Drov_File& operator=(const Drov_File&) = delete;
    virtual ~Drov_File();

    // Closes an open stream, then opens path with mode; returns whether it opened.
    bool Open(const std::string& path, const char* mode);
    // Closes the stream; false when the stream reported a write error or failed to close.
    bool Close();

    FILE* GetFILE() const { return stream; }
    bool IsOpen() const { return stream != nullptr; }
    const std::string& GetPath() const { return path; }
    // The system's reason for the last failed Open or Close (empty when none).
    const std::string& GetError() const { return error; }

    // Formatted write; does nothing on a stream that is not open.
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::string path;
    FILE* stream = nullptr;
    std::string error;
};

// The export's text log.
using LOG_File = Drov_File;
