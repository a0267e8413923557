#pragma once
// Whole-file operations of the platform: temporary directories, deletion, renaming, sizes.

#include <cstdint>

namespace kovalt {

constexpr int TemporaryDirectorySize = 260;

// The system temporary path ($TMPDIR, else /tmp), at most 259 characters, with every
// backslash turned into "/". Points at a static buffer.
const char* GetTemporaryDirectory();

// Creates a directory only this user can enter, named Template with its trailing "XXXXXX"
// replaced (mkdtemp), and writes the name back into Template. False after logging.
bool CreatePrivateDirectory(char* Template);

// Removes an empty directory; a missing one is no error.
void RemoveDirectory(const char* Path);

// Removes a file; a missing one is no error.
void DeleteFile(const char* Path);

// Moves From over To in one step (both in one file system). False after logging.
bool RenameFile(const char* From, const char* To);

// Temporaries carry the pid of the process that writes them ("PREFIXPID.XXXXXX"), so that a
// later run can tell one that a dead run left behind: the pid of such a name, else 0.
int TemporaryNamePid(const char* Name, const char* Prefix);
// True when no process has this pid any more.
bool ProcessIsGone(int Pid);

// Size in bytes, or 0 after logging when the file is missing or 4 GB or larger.
uint32_t GetFileSize(const char* Path);

} // namespace kovalt
