// A stdio stream together with the path it was opened on.
#pragma once

#include "host/sdk/safe_file_writer.h"

#include <cstdio>
#include <memory>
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
    // Opens a new file that takes the place of path only when Commit succeeds: written beside
    // it under an exclusive temporary name, then renamed over it (see SafeFileWriter).
    bool OpenReplacing(const std::string& path, LinkPolicy links);
    // A replacing file becomes the file at its path; any other is closed. False (with the
    // reason in GetError) when the stream reported a write error or the file could not be
    // put in place.
    bool Commit();
    // Closes the stream; false when the stream reported a write error or failed to close. A
    // replacing file that was not committed is discarded.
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
    std::unique_ptr<SafeFileWriter> replacing;
};

// The export's text log.
using LOG_File = Drov_File;
