/*
 * Wraps POSIX calls for temporary folders, removal, renaming and file sizes, reporting trouble
 * through the log and plain return values. TemporaryNamePid and ProcessIsGone work as a pair: the
 * first gives 0 for a name that does not fit, and the second answers false for 0. The only state
 * kept is the static buffer of GetTemporaryDirectory, which its next call overwrites.
 */
#include "kovalt_max7/rt/posix/posix_kovalt_file_operations.h"

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/posix/posix_kovalt_windows.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovalt {

const char* GetTemporaryDirectory() {
    static char Directory[TemporaryDirectorySize];
    const char* Path = getenv("TMPDIR");
    if (!Path || !*Path) {
        Path = "/tmp";
    }
    CopyStringBounded(Directory, TemporaryDirectorySize, Path);
    for (char* Character = Directory; *Character; ++Character) {
        if (*Character == '\\') {
            *Character = '/';
        }
    }
    return Directory;
}

bool CreatePrivateDirectory(char* Template) {
    if (!mkdtemp(Template)) {
        KOVALT_LOG_PLATFORM_ERROR(false, "CreateDirectory");
        return false;
    }
    return true;
}

void RemoveDirectory(const char* Path) {
    if (rmdir(Path) != 0 && errno != ENOENT) {
        KOVALT_LOG_PLATFORM_ERROR(false, "RemoveDirectory");
    }
}

void DeleteFile(const char* Path) {
    if (unlink(Path) != 0 && errno != ENOENT) {
        KOVALT_LOG_PLATFORM_ERROR(false, "DeleteFile");
    }
}

bool RenameFile(const char* From, const char* To) {
    if (rename(From, To) != 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "MoveFile");
        return false;
    }
    return true;
}

int TemporaryNamePid(const char* Name, const char* Prefix) {
    const int PrefixLength = StringLength(Prefix);
    if (std::strncmp(Name, Prefix, size_t(PrefixLength)) != 0) {
        return 0;
    }
    const char* Digits = Name + PrefixLength;
    const char* At = Digits;
    long Pid = 0;
    // The bound stops the loop before a further digit could carry Pid far past INT_MAX; the return
    // line rejects the little that still can, such as 2147483648.
    for (; *At >= '0' && *At <= '9' && Pid <= INT_MAX / 10; ++At) {
        Pid = Pid * 10 + (*At - '0');
    }
    // With the prefix ".a.tga.", the name ".a.tga.812.k3Xz9Q" gives 812.
    bool Named = At > Digits && *At == '.' && StringLength(At + 1) == 6;
    return Named && Pid > 0 && Pid <= INT_MAX ? int(Pid) : 0;
}

bool ProcessIsGone(int Pid) {
    // Signal 0 only tests for existence. EPERM means a live process of another user, so ESRCH
    // alone counts as gone.
    return Pid > 0 && Pid != getpid() && kill(Pid, 0) != 0 && errno == ESRCH;
}

// An empty file also gives 0, but without a log entry.
uint32_t GetFileSize(const char* Path) {
    struct stat Status;
    if (stat(Path, &Status) != 0) {
        KOVALT_LOG_ERROR(LogCategoryFileFormat, "Unable to get file size for %s", Path);
        return 0;
    }
    if (Status.st_size >= 0x100000000LL) {
        KOVALT_LOG_ERROR(LogCategoryFileFormat, "File %s is too long (> 4 gigs)", Path);
        return 0;
    }
    return static_cast<uint32_t>(Status.st_size);
}

} // namespace kovalt
