/*
 * Turns the parts of one section into its stored bytes, either by copying them or by passing them
 * through one encoder. The type given to BeginCompression decides the path for the compressor's
 * whole life. Copied parts reach the writer during CompressFileContent, while encoded ones leave
 * it untouched until EndCompression, so the writer must stay open and in place until then.
 */
#include "kovalt_max7/rt/kovalt_file_compressor.h"

#include "kovalt_max7/rt/kovalt_file_operations.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_section_encoder.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_reader.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_writer.h"

namespace kovalt {

namespace {

bool IsKnownType(int32_t Type) {
    return Type == int32_t(CompressionNone) || Type == int32_t(CompressionPakko0) ||
           Type == int32_t(CompressionPakko1);
}

void LogUnknownType(int32_t Type) {
    KOVALT_LOG_ERROR(LogCategoryCompression, "Unrecognized compression type %d", Type);
}

// Reads exactly Size bytes of the file at Path into Buffer.
bool ReadWholePart(const char* Path, uint32_t Size, uint8_t* Buffer) {
    kovalt_file_reader* Reader = OpenFileForReading(Path);
    if (!Reader) {
        return false;
    }
    int64_t Done = 0;
    // A read that brings fewer bytes than asked is continued from Done. Zero or a negative result
    // ends the loop, and the size check below makes that a failure.
    while (Done < Size) {
        int64_t Got = ReadAt(Reader, Done, Size - Done, Buffer + Done);
        if (Got <= 0) {
            break;
        }
        Done += Got;
    }
    CloseFileReader(Reader);
    if (Done != Size) {
        KOVALT_LOG_ERROR(LogCategoryCompression, "%s holds %lld of its %u bytes", Path,
                         static_cast<long long>(Done), Size);
        return false;
    }
    return true;
}

} // namespace

kovalt_file_compressor* BeginCompression(uint32_t ExpandedSize, int32_t ContentCount, int32_t Type,
                                         kovalt_file_writer* Writer, compression_effort Effort) {
    if (!IsKnownType(Type)) {
        LogUnknownType(Type);
        return nullptr;
    }
    auto* Compressor = KOVALT_ALLOCATE_TYPE(kovalt_file_compressor);
    if (!Compressor) {
        return nullptr;
    }
    *Compressor = {Type, Writer, 0, nullptr};
    if (Type != int32_t(CompressionNone)) {
        Compressor->Encoder =
            BeginSectionEncoder(uint32_t(Type), ExpandedSize, uint32_t(ContentCount), Effort);
        if (!Compressor->Encoder) {
            KOVALT_DEALLOCATE(Compressor);
            return nullptr;
        }
    }
    return Compressor;
}

bool CompressFileContent(kovalt_file_compressor* Compressor, uint32_t ContentSize,
                         const char* PartFileName, int32_t CopyBufferSize, void* CopyBuffer) {
    if (!Compressor) {
        return false;
    }
    if (!IsKnownType(Compressor->Type)) {
        LogUnknownType(Compressor->Type);
        return false;
    }
    if (Compressor->Type == int32_t(CompressionNone)) {
        int64_t Copied = 0;
        bool Ok =
            CopyFileInto(Compressor->Writer, PartFileName, CopyBufferSize, CopyBuffer, &Copied);
        // Counts what really reached the writer, also when the copy fails. The comparison below
        // catches a part file whose length differs from ContentSize.
        Compressor->DataSize += Copied;
        return Ok && Copied == ContentSize;
    }
    // Whole contents are coded in memory; the slack lets word-wise comparisons run past the end.
    int64_t BufferSize = (int64_t(ContentSize) + 8 + 3) & ~int64_t(3);
    // 5 bytes of content give (5 + 11) & ~3 = 16, and empty content still gives 8, so the request
    // is never for zero bytes.
    auto* Buffer = static_cast<uint8_t*>(KOVALT_ALLOCATE(BufferSize));
    if (!Buffer) {
        return false;
    }
    bool Ok = ReadWholePart(PartFileName, ContentSize, Buffer) &&
              EncodeSectionContent(Compressor->Encoder, Buffer, ContentSize);
    KOVALT_DEALLOCATE(Buffer);
    return Ok;
}

// Needed for every compressor, also after a failed CompressFileContent, since it is freed here.
// For type 0 an earlier failure is not remembered, so the caller has to keep those results.
bool EndCompression(kovalt_file_compressor* Compressor, uint32_t* DataSize) {
    *DataSize = 0;
    if (!Compressor) {
        return false;
    }
    bool Ok = false;
    if (!IsKnownType(Compressor->Type)) {
        LogUnknownType(Compressor->Type);
    } else if (Compressor->Type == int32_t(CompressionNone)) {
        // A count of 4294967296 would come out of the cast as 0, so a size that does not fit 32
        // bits makes the result false.
        Ok = Compressor->DataSize <= int64_t(UINT32_MAX);
        *DataSize = static_cast<uint32_t>(Compressor->DataSize);
    } else {
        const uint8_t* Data = nullptr;
        uint32_t Size = 0;
        // Data comes from the encoder, so it is written before the encoder is freed.
        Ok = EndSectionEncoder(Compressor->Encoder, &Data, &Size) &&
             WriteBytes(Compressor->Writer, Size, Data);
        *DataSize = Ok ? Size : 0;
    }
    FreeSectionEncoder(Compressor->Encoder);
    KOVALT_DEALLOCATE(Compressor);
    return Ok;
}

} // namespace kovalt
