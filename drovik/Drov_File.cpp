/*
 * Wraps a stdio stream that is either opened directly or lent by a SafeFileWriter, and keeps the
 * system's reason for a failure. While replacing is set the stream belongs to the writer, so
 * Commit and Close drop the writer instead of calling fclose. A replacing file must reach Commit
 * before it is closed, reopened or destroyed, or its new contents are discarded.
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

bool Drov_File::OpenReplacing(const std::string& newPath, LinkPolicy links) {
    Close();
    path = newPath;
    error.clear();
    replacing = std::make_unique<SafeFileWriter>(path, links);
    stream = replacing->Stream();
    if (!stream) {
        // The error number has to be read before the writer is destroyed.
        error = std::strerror(replacing->ErrorNumber());
        replacing.reset();
    }
    return stream != nullptr;
}

bool Drov_File::Commit() {
    if (!replacing)
        return Close();
    bool ok = replacing->Commit();
    if (!ok)
        error = std::strerror(replacing->ErrorNumber());
    replacing.reset();
    stream = nullptr;
    return ok;
}

bool Drov_File::Close() {
    if (replacing) {
        replacing.reset(); // never committed: the old file stays
        stream = nullptr;
        return true;
    }
    if (!stream)
        return true;
    // The stream's error flag is gone once fclose has run, and fclose may change errno, so both
    // are taken first.
    bool failed = std::ferror(stream) != 0;
    int savedErrno = errno;
    if (std::fclose(stream) != 0) {
        failed = true;
        savedErrno = errno;
    }
    stream = nullptr;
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
