#pragma once
// The file writer of the run-time: a POSIX file with a running CRC-32 and a write buffer.
// Every failure of the platform is reported through LogPlatformError (as a warning) and makes
// the call return false (or -1 for positions).

#include <cstdint>

namespace kovalt {

constexpr int32_t FileWriterBufferSize = 65536;

struct kovalt_file_writer {
    int Handle;
    bool CRCEnabled;
    uint32_t CRC;       // running value while enabled
    int32_t BufferUsed; // bytes waiting in Buffer
    bool Failed;        // a write of this writer has failed
    uint8_t* Buffer;    // FileWriterBufferSize bytes; small writes are gathered here
};

// Truncate true creates or empties the file; false opens or creates it keeping its contents.
kovalt_file_writer* OpenFileForWriting(const char* Path, bool Truncate);

// Creates a new file named Template with its trailing "XXXXXX" replaced (mkstemp), writes the
// chosen name back into Template and gives it the permissions Mode less the umask.
kovalt_file_writer* OpenUniqueFileForWriting(char* Template, uint32_t Mode);

// A file that takes the place of Path only once it is complete. It is written under an
// exclusive temporary name (".NAME.PID.XXXXXX", O_CREAT | O_EXCL) beside the file Path's
// symbolic links lead to, so that the links survive and nothing planted in the folder can
// redirect the write; it keeps the permission bits of the file it replaces.
struct kovalt_file_replacement {
    char Destination[4096];
    char Temporary[4096];
    kovalt_file_writer* Writer;
};

// Opens the temporary (after removing leftovers of dead processes beside the destination);
// false after logging when it cannot be created.
bool BeginFileReplacement(kovalt_file_replacement* Replacement, const char* Path);
// Closes the temporary; when Keep, syncs it to disk and renames it over the destination, else
// deletes it. True when the destination now holds everything written.
bool EndFileReplacement(kovalt_file_replacement* Replacement, bool Keep);

// Flushes the buffer and syncs the file to disk; false on failure.
bool SyncFileWriter(kovalt_file_writer* Writer);

// Writes what is buffered, closes and frees; null is ignored. False when anything written
// through this writer could not reach the file.
bool CloseFileWriter(kovalt_file_writer* Writer);

// True when all Size bytes were written; updates the CRC when enabled.
bool WriteBytes(kovalt_file_writer* Writer, int64_t Size, const void* Data);

// Positions; each flushes the buffer first. -1 on failure.
int64_t TellWriter(kovalt_file_writer* Writer);
int64_t SeekWriterTo(kovalt_file_writer* Writer, int64_t Position);
int64_t SeekWriterBy(kovalt_file_writer* Writer, int64_t Distance);
int64_t SeekWriterToEnd(kovalt_file_writer* Writer, int64_t Distance);

// Enables the CRC and sets it to all ones.
void BeginWriterCRC(kovalt_file_writer* Writer);
// Disables the CRC and returns its complement.
uint32_t EndWriterCRC(kovalt_file_writer* Writer);

} // namespace kovalt
