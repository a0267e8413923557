/*
 * Writes an image as a little-endian TIFF file with a single uncompressed strip. WriteTIFFile
 * turns the caller's layout into red-first samples, then works out where the bits-per-sample array
 * and the strip begin, because the directory stores both offsets. Everything before the strip is
 * built in one stack buffer and goes to WriteImageFileRows together with the row description.
 */
#include "kovalt_max7/shared/kovalt_tif.h"

#include "kovalt_max7/shared/kovalt_image_file_output.h"

namespace kovalt {

namespace {

enum : uint32_t { TIFFShort = 3, TIFFLong = 4 };

constexpr int TIFFHeaderSize = 8;
constexpr int TIFFEntrySize = 12;
constexpr int TIFFMostEntries = 10;
constexpr int TIFFMostSamples = 4;
// Header, entry count, entries, next-directory offset and the bits-per-sample array.
constexpr int TIFFLargestPrefix =
    TIFFHeaderSize + 2 + TIFFMostEntries * TIFFEntrySize + 4 + 2 * TIFFMostSamples;

struct tiff_directory {
    uint8_t* Bytes;
    int Count = 0;
    // Count_ is the number of values in this entry; Count is the number of entries so far and
    // places the new one. The third entry starts at 8 + 2 + 2 * 12 = 34.
    void Add(uint32_t Tag, uint32_t Type, uint32_t Count_, uint32_t Value) {
        uint8_t* Entry = Bytes + TIFFHeaderSize + 2 + Count * TIFFEntrySize;
        PutImageU16(Entry, Tag);
        PutImageU16(Entry + 2, Type);
        PutImageU32(Entry + 4, Count_);
        if (Type == TIFFShort && Count_ == 1) {
            PutImageU16(Entry + 8, Value); // a short sits in the first half of the value field
        } else {
            PutImageU32(Entry + 8, Value);
        }
        ++Count;
    }
};

// The file's samples are red first whatever the caller's layout.
pixel_layout RedFirst(const pixel_layout& FileLayout) {
    pixel_layout Layout = FileLayout;
    for (int Component = 0; Component < 4; ++Component) {
        Layout.ShiftForComponent[Component] = 8 * Component;
        // With 3 bytes per pixel the fourth component gets 0 bits, so the file has no alpha.
        Layout.BitsForComponent[Component] = Component < Layout.BytesPerPixel ? 8 : 0;
    }
    return Layout;
}

} // namespace

bool WriteTIFFile(const char* FileName, int Width, int Height, const pixel_layout& SourceLayout,
                  int SourceStride, const void* SourcePixels, const pixel_layout& FileLayout) {
    const pixel_layout Samples = RedFirst(FileLayout);
    const int SamplesPerPixel = Samples.BytesPerPixel;
    const bool HasAlpha = SamplesPerPixel == 4;
    const int EntryCount = HasAlpha ? 10 : 9;
    // Without alpha this is 8 + 2 + 9 * 12 + 4 = 122 and the strip starts at 130; with alpha, 134
    // and 142. Room for four samples is kept either way, so an RGB strip follows two zero bytes.
    const int BitsOffset = TIFFHeaderSize + 2 + EntryCount * TIFFEntrySize + 4;
    const int StripOffset = BitsOffset + 2 * TIFFMostSamples;
    // A strip has no row padding: readers take rows of Width x samples bytes.
    const int Stride = Width * SamplesPerPixel;
    if (SamplesPerPixel < 3 || !ImageFitsFile(FileName, Width, Height, Stride, StripOffset)) {
        return false;
    }
    uint8_t Header[TIFFLargestPrefix] = {};
    Header[0] = 'I';
    Header[1] = 'I';
    PutImageU16(Header + 2, 42);
    PutImageU32(Header + 4, TIFFHeaderSize);
    PutImageU16(Header + TIFFHeaderSize, uint32_t(EntryCount));
    // TIFF wants entries in ascending tag order, so a new tag goes in at its place, and EntryCount
    // and TIFFMostEntries must grow with it.
    tiff_directory Directory{Header};
    Directory.Add(256, TIFFLong, 1, uint32_t(Width));
    Directory.Add(257, TIFFLong, 1, uint32_t(Height));
    // Three or four shorts do not fit the 4-byte value field, so the entry holds the array's
    // offset.
    Directory.Add(258, TIFFShort, uint32_t(SamplesPerPixel), uint32_t(BitsOffset));
    Directory.Add(259, TIFFShort, 1, 1);
    Directory.Add(262, TIFFShort, 1, 2);
    Directory.Add(273, TIFFLong, 1, uint32_t(StripOffset));
    Directory.Add(277, TIFFLong, 1, uint32_t(SamplesPerPixel));
    Directory.Add(278, TIFFLong, 1, uint32_t(Height));
    Directory.Add(279, TIFFLong, 1, uint32_t(Stride) * uint32_t(Height));
    if (HasAlpha) {
        Directory.Add(338, TIFFShort, 1, 2); // unassociated alpha
    }
    // The next-directory offset after the entries stays zero.
    for (int Sample = 0; Sample < SamplesPerPixel; ++Sample) {
        PutImageU16(Header + BitsOffset + 2 * Sample, 8);
    }
    const image_file_rows Rows = {Width,        Height,   &SourceLayout, SourceStride,
                                  SourcePixels, &Samples, Stride,        false};
    return WriteImageFileRows(FileName, Header, StripOffset, Rows);
}

} // namespace kovalt
