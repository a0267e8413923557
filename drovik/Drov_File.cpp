/*
 * Wraps one stdio stream and keeps the reason of its last failure. The destructor drops the result
 * of Close, so a caller that must know whether its writes arrived has to call Close itself.
 */
#include "drovik/Drov_File.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

Drov_File::Drov_File(const std::string& path, const char* mode) {
    Open(path, mode);
}

Drov_File::~Drov_File() {
    Close();
}

bool Drov_File::Open(const std::string& newPath, const char* mode) {
    Close();
    path = newPath;
    error.clear();
    stream = std::fopen(path.c_str(), mode);
    if (!stream)
        error = std::strerror(errno);
    return stream != nullptr;
}

bool Drov_File::Close() {
    if (!stream)
        return true;
    // The error flag has to be read before fclose, after which the stream may not be touched.
    bool failed = std::ferror(stream) != 0;
    int savedErrno = errno;
    if (std::fclose(stream) != 0) {
        failed = true;
        savedErrno = errno;
    }
    stream = nullptr;
    // With no errno recorded, EIO still gives the message a reason.
    if (failed)
        error = std::strerror(savedErrno ? savedErrno : EIO);
    return !failed;
}

void Drov_File::printf(const char* format, ...) {
    if (!stream)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}
