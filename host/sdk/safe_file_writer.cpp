#include "host/sdk/safe_file_writer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Longest destination name kept in a temporary name, so that the name with its ".PID.XXXXXX"
// stays within a file name's 255 bytes.
constexpr std::size_t kNameKept = 200;

std::string Folder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the file really goes: the last target of a chain of links (which may not exist yet).
std::string FollowLinks(const std::string& path) {
    std::string resolved = path;
    struct stat st;
    for (int depth = 0; depth < 40 && ::lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
         ++depth) {
        std::vector<char> target(PATH_MAX);
        ssize_t length = ::readlink(resolved.c_str(), target.data(), target.size() - 1);
        if (length <= 0)
            break;
        std::string link(target.data(), std::size_t(length));
        if (link[0] == '/' || resolved.find('/') == std::string::npos)
            resolved = link;
        else
            resolved = Folder(resolved) + "/" + link;
    }
    return resolved;
}

mode_t CurrentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The temporary name prefix of a destination: ".NAME.".
std::string TemporaryPrefix(const std::string& name) {
    return "." + name.substr(0, kNameKept) + ".";
}

// The pid of ".NAME.PID.XXXXXX" for this prefix, or 0.
int PidAfterPrefix(std::string_view entry, std::string_view prefix) {
    if (entry.size() < prefix.size() + 8 || entry.substr(0, prefix.size()) != prefix)
        return 0;
    std::string_view rest = entry.substr(prefix.size());
    std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || rest.size() - dot - 1 != 6)
        return 0;
    long pid = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        if (rest[i] < '0' || rest[i] > '9' || pid > INT_MAX / 10)
            return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    return pid > 0 && pid <= INT_MAX ? int(pid) : 0;
}

// A file-size limit (ulimit -f) would otherwise kill the process on the write that passes it;
// ignored, that write fails with EFBIG and is reported like any other write error.
void IgnoreFileSizeSignal() {
    static const bool ignored = ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    (void)ignored;
}

} // namespace

bool ProcessIsAlive(int pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

int SafeFileTemporaryPid(std::string_view name) {
    if (name.size() < 2 || name[0] != '.')
        return 0;
    // The name part may hold dots itself: the pid is the second-to-last field.
    std::size_t last = name.rfind('.');
    if (last == std::string_view::npos || last < 2)
        return 0;
    std::size_t before = name.rfind('.', last - 1);
    if (before == std::string_view::npos || before == 0)
        return 0;
    return PidAfterPrefix(name, name.substr(0, before + 1));
}

void RemoveDeadRunLeftovers(const std::string& folder,
                            const std::function<int(std::string_view)>& isOurs) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> dead;
    while (dirent* entry = ::readdir(dir)) {
        int pid = isOurs(entry->d_name);
        if (pid > 0 && pid != ::getpid() && !ProcessIsAlive(pid))
            dead.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : dead) {
        std::string path = folder + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid())
            continue;
        std::error_code ec;
        if (S_ISDIR(st.st_mode))
            fs::remove_all(path, ec); // never follows the links it holds
        else
            fs::remove(path, ec);
    }
}

SafeFileWriter::SafeFileWriter(const std::string& path, LinkPolicy links) {
    IgnoreFileSizeSignal();
    destination_ = links == LinkPolicy::WriteTarget ? FollowLinks(path) : path;
    const std::string folder = Folder(destination_);
    const std::string prefix = TemporaryPrefix(BaseName(destination_));
    RemoveDeadRunLeftovers(folder,
                           [&](std::string_view entry) { return PidAfterPrefix(entry, prefix); });

    mode_t mode = 0666 & ~CurrentUmask();
    struct stat st;
    bool replaces = ::lstat(destination_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (replaces)
        mode = st.st_mode & 07777; // a replaced file keeps its permissions

    std::string name = folder + "/" + prefix + std::to_string(::getpid()) + ".XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int fd = ::mkostemp(buffer.data(), O_CLOEXEC); // O_CREAT | O_EXCL: never an existing name
    if (fd < 0) {
        Fail("cannot create a temporary file beside it", errno);
        return;
    }
    temporary_ = buffer.data();
    // The group's rights belong to the replaced file's group: when that group cannot be
    // kept, they are not handed to another.
    if (replaces && ::fchown(fd, uid_t(-1), st.st_gid) != 0)
        mode &= ~mode_t(S_ISGID | S_IRWXG);
    if (::fchmod(fd, mode) != 0) {
        int saved = errno;
        ::close(fd);
        Discard();
        Fail("cannot set the permissions of its temporary file", saved);
        return;
    }
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        int saved = errno;
        ::close(fd);
        Discard();
        Fail("cannot open its temporary file", saved);
    }
}

SafeFileWriter::~SafeFileWriter() {
    Discard();
}

bool SafeFileWriter::Fail(const std::string& what, int error) {
    if (error_.empty()) {
        errno_ = error ? error : EIO;
        error_ = what + ": " + std::strerror(errno_);
    }
    return false;
}

bool SafeFileWriter::Write(const void* data, std::size_t size) {
    if (!stream_)
        return false;
    if (size > 0 && std::fwrite(data, 1, size, stream_) != size)
        return Fail("cannot write", errno);
    return true;
}

bool SafeFileWriter::Commit() {
    if (!stream_) {
        Discard();
        return Fail("cannot write", EBADF);
    }
    bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    int saved = errno;
    // Synced before the rename: after a crash the name holds the old contents or the new.
    if (ok && ::fsync(::fileno(stream_)) != 0) {
        ok = false;
        saved = errno;
    }
    if (std::fclose(stream_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    stream_ = nullptr;
    if (!ok) {
        Discard();
        return Fail("cannot write", saved);
    }
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        saved = errno;
        Discard();
        return Fail("cannot replace the file", saved);
    }
    temporary_.clear();
    return true;
}

void SafeFileWriter::Discard() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool WriteFileSafely(const std::string& path, std::string_view data, LinkPolicy links,
                     std::string* error) {
    SafeFileWriter file(path, links);
    bool ok = file.Write(data) && file.Commit();
    if (!ok && error)
        *error = file.Error();
    return ok;
}
