/*
 * Wraps the C++ loader in plain functions that return pointers and keep the failure text aside.
 * Both read functions pass their LoadResult through one helper, which either records and logs the
 * error or hands the file to the caller. The log callback is shared by the whole process, while
 * the last error is kept per thread.
 */
#include <cstdio>
#include <string>

#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_file.h"

namespace kovalt2 {

namespace {

constexpr int32_t kLevelError = 3;
constexpr int32_t kCategoryFileLoading = 8;

void LogToStandardError(int32_t level, int32_t, const char* message, void*) {
    std::fprintf(stderr, "kovalt2 %s: %s\n", level >= kLevelError ? "error" : "warning", message);
}

log_callback& CurrentCallback() {
    static log_callback callback{&LogToStandardError, nullptr};
    return callback;
}

std::string& LastError() {
    thread_local std::string error;
    return error;
}

void Log(int32_t level, const std::string& message) {
    const log_callback& cb = CurrentCallback();
    // A callback struct with a null Function silences the library.
    if (cb.Function != nullptr) {
        cb.Function(level, kCategoryFileLoading, message.c_str(), cb.UserData);
    }
}

File* Finish(LoadResult result, const std::string& what) {
    if (!result.Ok()) {
        // Stored before logging, so a callback that asks for KovaltGetLastError already gets this
        // text.
        LastError() = result.ErrorText();
        Log(kLevelError, "cannot load " + what + ": " + LastError());
        return nullptr;
    }
    LastError().clear();
    // Ownership passes to the caller here, and KovaltFreeFile ends it with delete.
    return result.file.release();
}

} // namespace

} // namespace kovalt2

bool KovaltVersionsMatch_(int32_t MajorRevision, int32_t MinorRevision, int32_t Customization,
                          int32_t BuildNumber) {
    return MajorRevision == kovalt2::kMajorRevision && MinorRevision == kovalt2::kMinorRevision &&
           Customization == kovalt2::kCustomization && BuildNumber == kovalt2::kBuildNumber;
}

void KovaltSetLogCallback(const kovalt2::log_callback* Callback) {
    kovalt2::CurrentCallback() =
        Callback ? *Callback : kovalt2::log_callback{&kovalt2::LogToStandardError, nullptr};
}

kovalt2::File* KovaltReadEntireFile(const char* FileName) {
    if (FileName == nullptr) {
        kovalt2::LastError() = "no file name given";
        return nullptr;
    }
    return kovalt2::Finish(kovalt2::LoadFile(FileName), FileName);
}

kovalt2::File* KovaltReadEntireFileFromMemory(const void* Bytes, size_t Size) {
    if (Bytes == nullptr && Size != 0) {
        kovalt2::LastError() = "no bytes given";
        return nullptr;
    }
    // A null pointer with size 0 counts as an empty image; the loader gets a real address and
    // reports on the size itself.
    static const uint8_t kNothing = 0;
    return kovalt2::Finish(kovalt2::LoadMemory(Bytes ? Bytes : &kNothing, Size), "file image");
}

kovalt2::file_info* KovaltGetFileInfo(kovalt2::File* File) {
    return File ? File->FileInfo() : nullptr;
}

void KovaltFreeFile(kovalt2::File* File) {
    delete File;
}

const char* KovaltGetLastError() {
    // The pointer leads into this thread's string, so copy the text before the next read on the
    // thread changes it.
    return kovalt2::LastError().c_str();
}
