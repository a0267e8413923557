// Writing a file so that readers see its old contents or its new ones, never a mix, and so that
// nothing planted in a shared folder can redirect the write: the new contents go to an
// exclusive temporary file beside the destination (created with O_CREAT | O_EXCL, named
// ".NAME.PID.XXXXXX"), are synced to disk, and replace the destination by a rename.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

enum class LinkPolicy {
    // The destination is a name the user gave: a symbolic link there is followed, so that
    // saving through it writes the file it points to and the link survives.
    WriteTarget,
    // The destination is a name the program derives (a log, an extracted image): a link there
    // is replaced by the new file, never followed.
    ReplaceLink,
};

class SafeFileWriter {
public:
    // Opens the temporary; check IsOpen (and Error). A file it will replace gives its
    // permission bits (a new file gets 0666 less the umask). Leftover temporaries of dead
    // processes beside the destination are removed first.
    explicit SafeFileWriter(const std::string& path, LinkPolicy links = LinkPolicy::WriteTarget);
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;
    // Removes the temporary unless Commit succeeded.
    ~SafeFileWriter();

    bool IsOpen() const { return stream_ != nullptr; }
    // The buffered stream on the temporary (null when it could not be created).
    std::FILE* Stream() const { return stream_; }
    // The file that is replaced: the path, or the file its links lead to.
    const std::string& Destination() const { return destination_; }
    const std::string& TemporaryPath() const { return temporary_; }

    // False once any write has failed.
    bool Write(const void* data, std::size_t size);
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }

    // Flushes, syncs and closes the temporary, then renames it over the destination. False
    // (the temporary removed, the destination untouched, Error set) when any step failed.
    bool Commit();
    // Removes the temporary; the destination stays as it was.
    void Discard();

    // What went wrong, with the system's reason ("" when nothing did), for instance
    // "cannot replace the file: Is a directory"; callers name the file.
    const std::string& Error() const { return error_; }
    // The system's error number of the first failure (0 when nothing failed).
    int ErrorNumber() const { return errno_; }

private:
    bool Fail(const std::string& what, int error);

    std::string destination_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
    std::string error_;
    int errno_ = 0;
};

// The whole new contents of `path`, written as SafeFileWriter does; false with the reason in
// `error` (when given).
bool WriteFileSafely(const std::string& path, std::string_view data,
                     LinkPolicy links = LinkPolicy::WriteTarget, std::string* error = nullptr);

// Removes, from `folder`, entries named by `isOurs` that a process which no longer lives left
// behind: `isOurs` returns the pid a name carries, or 0 for a name that is not ours. Only
// entries of this user are touched; folders are removed with what they hold.
void RemoveDeadRunLeftovers(const std::string& folder,
                            const std::function<int(std::string_view name)>& isOurs);

// The pid a temporary name of SafeFileWriter (".NAME.PID.XXXXXX") carries, or 0.
int SafeFileTemporaryPid(std::string_view name);

// True while the process with this pid exists (also when it belongs to another user).
bool ProcessIsAlive(int pid);
