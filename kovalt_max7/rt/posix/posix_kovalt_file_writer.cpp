/*
 * Buffers writes to a POSIX descriptor and builds on that a way to replace a file only once its
 * new contents are complete. WriteBytes gathers small writes in the writer's buffer; seeking,
 * syncing and closing flush it first, so the descriptor's position and the file agree with what
 * was accepted. A lost write sets Failed, which stays set until CloseFileWriter reports it.
 * BeginFileReplacement opens a temporary beside the resolved destination, the caller writes
 * through its Writer, and EndFileReplacement syncs, closes and renames it, or deletes it.
 */
#include "kovalt_max7/rt/posix/posix_kovalt_file_writer.h"

#include "kovalt_max7/rt/kovalt_file_format.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_operations.h"
#include "kovalt_max7/rt/posix/posix_kovalt_windows.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace kovalt {

namespace {

// A file-size limit (ulimit -f) would otherwise kill the process on the write that passes it;
// ignored, that write fails with EFBIG and the export reports it like a full disk.
void IgnoreFileSizeSignal() {
    // The static initialiser runs once however many writers are opened; the setting then holds for
    // the whole process.
    static const bool Ignored = signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    (void)Ignored;
}

// Takes ownership of Handle: it is closed here when the allocation fails, and by CloseFileWriter
// otherwise. The writer and its buffer are pieces of one allocation, so a single deallocation
// frees both.
kovalt_file_writer* WrapHandle(int Handle) {
    IgnoreFileSizeSignal();
    kovalt_file_writer* Writer = nullptr;
    GroupAddPiece(&Writer, sizeof(kovalt_file_writer));
    KOVALT_GROUP_ADD_MEMBER_PIECE(0, kovalt_file_writer, Buffer, FileWriterBufferSize);
    if (!KOVALT_GROUP_ALLOCATE()) {
        close(Handle);
        return nullptr;
    }
    Writer->Handle = Handle;
    Writer->CRCEnabled = false;
    Writer->CRC = 0;
    Writer->BufferUsed = 0;
    Writer->Failed = false;
    return Writer;
}

// Writes straight to the file, retrying partial writes; a write that makes no progress is a
// failure.
bool WriteToHandle(kovalt_file_writer* Writer, int64_t Size, const uint8_t* Data) {
    while (Size > 0) {
        ssize_t Written = write(Writer->Handle, Data, static_cast<size_t>(Size));
        // A signal arrived before anything was written, so the same bytes are tried again.
        if (Written < 0 && errno == EINTR) {
            continue;
        }
        if (Written <= 0) {
            if (Written == 0) {
                // A write that returns 0 leaves errno unset, and LogPlatformError stays silent
                // when errno is 0.
                errno = ENOSPC;
            }
            KOVALT_LOG_PLATFORM_ERROR(false, "WriteFile");
            Writer->Failed = true;
            return false;
        }
        Data += Written;
        Size -= Written;
    }
    return true;
}

bool FlushWriter(kovalt_file_writer* Writer) {
    if (Writer->BufferUsed == 0) {
        return true;
    }
    int32_t Used = Writer->BufferUsed;
    // Emptied before the write, so bytes that fail are dropped rather than sent again by a later
    // flush; Failed remembers the loss.
    Writer->BufferUsed = 0;
    return WriteToHandle(Writer, Used, Writer->Buffer);
}

int64_t SeekWriter(kovalt_file_writer* Writer, int64_t Distance, kovalt_seek_method Method) {
    if (!Writer || !FlushWriter(Writer)) {
        return -1;
    }
    return SeekFile(Writer->Handle, Distance, Method);
}

// Where the file really goes: the target of a symbolic link (followed link by link, the last
// target may not exist yet), so that the link survives the rename; Mode gets the permission
// bits of a file there (0666 less the umask for a new one).
void ResolveDestination(const char* Path, char* Resolved, int ResolvedSize, uint32_t* Mode) {
    // The umask can only be read by setting it, so it is put back at once.
    mode_t Mask = umask(0);
    umask(Mask);
    *Mode = 0666 & ~Mask;
    CopyStringBounded(Resolved, ResolvedSize, Path);
    struct stat Status;
    // The limit of 40 ends a cycle of links. A target that does not exist fails lstat and stays in
    // Resolved as the destination.
    for (int Depth = 0; Depth < 40 && lstat(Resolved, &Status) == 0 && S_ISLNK(Status.st_mode);
         ++Depth) {
        char Target[PATH_MAX];
        ssize_t Length = readlink(Resolved, Target, sizeof(Target) - 1);
        if (Length <= 0) {
            break;
        }
        // readlink adds no terminator; the size passed to it leaves room for this one.
        Target[Length] = 0;
        const char* Slash = std::strrchr(Resolved, '/');
        // A relative target counts from the link's own folder: "/a/link" pointing to "b/c.tga"
        // becomes "/a/b/c.tga". A link named without a folder lies in the current one, so its
        // target can stand as it is.
        if (Target[0] == '/' || !Slash) {
            CopyStringBounded(Resolved, ResolvedSize, Target);
        } else {
            char Joined[PATH_MAX];
            FormatString(PATH_MAX, Joined, "%l/%s", static_cast<int>(Slash - Resolved), Resolved,
                         Target);
            CopyStringBounded(Resolved, ResolvedSize, Joined);
        }
    }
    if (stat(Resolved, &Status) == 0 && S_ISREG(Status.st_mode)) {
        *Mode = Status.st_mode & 07777; // a replaced file keeps its permissions
    }
}

// Temporaries of this destination that processes no longer alive left behind (killed during
// a write): ours by name, owner and a pid that does not exist.
void RemoveDeadTemporaries(const char* Folder, const char* Prefix) {
    DIR* Directory = opendir(Folder);
    if (!Directory) {
        return;
    }
    while (dirent* Entry = readdir(Directory)) {
        // Names that do not fit the pattern give pid 0, which is never reported gone, so other
        // files in the folder are left alone.
        if (!ProcessIsGone(TemporaryNamePid(Entry->d_name, Prefix))) {
            continue;
        }
        char Path[PATH_MAX];
        FormatString(PATH_MAX, Path, "%s/%s", Folder, Entry->d_name);
        struct stat Status;
        // lstat looks at the entry itself, so a symbolic link is judged by its own owner and not
        // by its target's.
        if (lstat(Path, &Status) == 0 && !S_ISDIR(Status.st_mode) && Status.st_uid == geteuid()) {
            unlink(Path);
        }
    }
    closedir(Directory);
}

} // namespace

bool BeginFileReplacement(kovalt_file_replacement* Replacement, const char* Path) {
    constexpr int Size = int(sizeof Replacement->Destination);
    uint32_t Mode;
    ResolveDestination(Path, Replacement->Destination, Size, &Mode);
    // Beside the destination, so that the final rename is atomic.
    const char* Slash = std::strrchr(Replacement->Destination, '/');
    const char* Name = Slash ? Slash + 1 : Replacement->Destination;
    char Folder[PATH_MAX];
    if (Slash) {
        // For a file directly under the root this leaves Folder empty. The temporary's path still
        // comes out right, as "/" plus the name, but opendir needs the explicit "/" passed below.
        FormatString(PATH_MAX, Folder, "%l", static_cast<int>(Slash - Replacement->Destination),
                     Replacement->Destination);
    } else {
        CopyStringBounded(Folder, PATH_MAX, ".");
    }
    char Prefix[PATH_MAX];
    // At most 200 characters of the name are used, so with the dots, a pid of up to 10 digits and
    // the six random characters the temporary stays within 219, under the usual limit of 255.
    FormatString(PATH_MAX, Prefix, ".%l.", 200, Name);
    RemoveDeadTemporaries(Slash == Replacement->Destination ? "/" : Folder, Prefix);
    int Length = FormatString(Size, Replacement->Temporary, "%s/%s%d.XXXXXX", Folder, Prefix,
                              static_cast<int>(getpid()));
    // A path that fills the buffer may have been cut and have lost its "XXXXXX", so it counts as a
    // failure.
    Replacement->Writer =
        Length < Size - 1 ? OpenUniqueFileForWriting(Replacement->Temporary, Mode) : nullptr;
    // The replaced file's bits exactly, not narrowed by the umask.
    if (Replacement->Writer && fchmod(Replacement->Writer->Handle, Mode) != 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "SetFileSecurity");
    }
    return Replacement->Writer != nullptr;
}

bool EndFileReplacement(kovalt_file_replacement* Replacement, bool Keep) {
    // The sync comes before the rename, so that after a crash the destination's name does not lead
    // to contents that never reached the disk.
    bool Ok = Keep && SyncFileWriter(Replacement->Writer);
    // The close stands left of && so that it runs even when Ok is already false. It also returns
    // false for a write lost earlier, which keeps an incomplete file from being renamed.
    Ok = CloseFileWriter(Replacement->Writer) && Ok;
    Replacement->Writer = nullptr;
    Ok = Ok && RenameFile(Replacement->Temporary, Replacement->Destination);
    if (!Ok) {
        DeleteFile(Replacement->Temporary);
    }
    return Ok;
}

// Without Truncate the position still starts at 0, so writes go over the old contents unless the
// caller seeks to the end first.
kovalt_file_writer* OpenFileForWriting(const char* Path, bool Truncate) {
    int Flags = O_WRONLY | O_CREAT | O_CLOEXEC | (Truncate ? O_TRUNC : 0);
    int Handle = open(Path, Flags, 0666);
    if (Handle < 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "CreateFile");
        return nullptr;
    }
    return WrapHandle(Handle);
}

kovalt_file_writer* OpenUniqueFileForWriting(char* Template, uint32_t Mode) {
    int Handle = mkostemp(Template, O_CLOEXEC);
    if (Handle < 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "CreateFile");
        return nullptr;
    }
    mode_t Mask = umask(0);
    umask(Mask);
    // mkostemp creates the file with mode 0600, and fchmod ignores the umask, so the mask is
    // applied by hand. A failure here is logged but the file is still used.
    if (fchmod(Handle, static_cast<mode_t>(Mode) & ~Mask) != 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "CreateFile");
    }
    return WrapHandle(Handle);
}

bool SyncFileWriter(kovalt_file_writer* Writer) {
    if (!Writer || !FlushWriter(Writer)) {
        return false;
    }
    if (fsync(Writer->Handle) != 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "FlushFileBuffers");
        return false;
    }
    return true;
}

bool CloseFileWriter(kovalt_file_writer* Writer) {
    if (!Writer) {
        return true;
    }
    // The flush comes first because it may itself set Failed.
    bool Ok = FlushWriter(Writer) && !Writer->Failed;
    // Some file systems report a failed write only when the file is closed.
    if (close(Writer->Handle) != 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "CloseHandle");
        Ok = false;
    }
    KOVALT_DEALLOCATE(Writer);
    return Ok;
}

// True may mean only that the bytes are in the buffer; a failure to store them then shows at a
// later flush, sync or close.
bool WriteBytes(kovalt_file_writer* Writer, int64_t Size, const void* Data) {
    if (!Writer || Size < 0) {
        return false;
    }
    const uint8_t* Bytes = static_cast<const uint8_t*>(Data);
    if (Writer->CRCEnabled) {
        // The CRC follows the order of the calls, not positions in the file: bytes rewritten after
        // a seek are added to it again.
        Writer->CRC = UpdateCRC32(Writer->CRC, Bytes, static_cast<size_t>(Size));
    }
    // With 65000 bytes waiting, 536 more still fit exactly; 537 cause a flush first.
    if (Writer->BufferUsed + Size <= FileWriterBufferSize) {
        std::memcpy(Writer->Buffer + Writer->BufferUsed, Bytes, static_cast<size_t>(Size));
        Writer->BufferUsed += static_cast<int32_t>(Size);
        return true;
    }
    if (!FlushWriter(Writer)) {
        return false;
    }
    // The buffer was flushed just above, so a large block can go straight to the file without
    // overtaking earlier bytes.
    if (Size >= FileWriterBufferSize) {
        return WriteToHandle(Writer, Size, Bytes);
    }
    std::memcpy(Writer->Buffer, Bytes, static_cast<size_t>(Size));
    Writer->BufferUsed = static_cast<int32_t>(Size);
    return true;
}

int64_t TellWriter(kovalt_file_writer* Writer) {
    // Moving by 0 returns the current position; the flush before it makes buffered bytes count.
    return SeekWriter(Writer, 0, SeekFromCurrent);
}

int64_t SeekWriterTo(kovalt_file_writer* Writer, int64_t Position) {
    return SeekWriter(Writer, Position, SeekFromStart);
}

int64_t SeekWriterBy(kovalt_file_writer* Writer, int64_t Distance) {
    return SeekWriter(Writer, Distance, SeekFromCurrent);
}

int64_t SeekWriterToEnd(kovalt_file_writer* Writer, int64_t Distance) {
    return SeekWriter(Writer, Distance, SeekFromEnd);
}

void BeginWriterCRC(kovalt_file_writer* Writer) {
    Writer->CRCEnabled = true;
    Writer->CRC = 0xFFFFFFFFu;
}

uint32_t EndWriterCRC(kovalt_file_writer* Writer) {
    Writer->CRCEnabled = false;
    return ~Writer->CRC;
}

} // namespace kovalt
