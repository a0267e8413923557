// Bitmaps: images of 16 bits per channel that texture maps load and render into.
#pragma once

#include "host/sdk/cstr.h"
#include "host/sdk/max_types.h"

#include <string>
#include <vector>

struct BMM_Color_64 {
    WORD r = 0, g = 0, b = 0, a = 0;
    bool operator==(const BMM_Color_64&) const = default;
};

// Bitmap storage types.
constexpr int BMM_TRUE_32 = 1; // 8 bits per channel
constexpr int BMM_TRUE_64 = 2; // 16 bits per channel
// BitmapInfo flags.
constexpr DWORD MAP_HAS_ALPHA = 1;

class BitmapInfo {
public:
    void SetWidth(int w) { width_ = w; }
    void SetHeight(int h) { height_ = h; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetType(int type) { type_ = type; }
    int Type() const { return type_; }
    void SetFlags(DWORD flags) { flags_ |= flags; }
    void ResetFlags(DWORD flags) { flags_ &= ~flags; }
    DWORD Flags() const { return flags_; }
    void SetName(const char* name) { name_ = name; }
    const char* Name() const { return name_.data(); }

private:
    int width_ = 0, height_ = 0;
    int type_ = BMM_TRUE_64;
    DWORD flags_ = 0;
    MSTR name_;
};

class Bitmap {
public:
    Bitmap(int width, int height, bool hasAlpha);
    int Width() const { return width_; }
    int Height() const { return height_; }
    BOOL HasAlpha() const { return hasAlpha_; }
    // Copies `count` pixels of row y from column x (clipped to the row); returns the
    // number copied, 0 when the position lies outside.
    int GetLinearPixels(int x, int y, int count, BMM_Color_64* out) const;
    int PutPixels(int x, int y, int count, const BMM_Color_64* in);
    const BMM_Color_64& Pixel(int x, int y) const {
        return pixels_[std::size_t(y) * std::size_t(width_) + std::size_t(x)];
    }
    BMM_Color_64& Pixel(int x, int y) {
        return pixels_[std::size_t(y) * std::size_t(width_) + std::size_t(x)];
    }
    void DeleteThis();

private:
    friend class BitmapManager;
    ~Bitmap();
    int width_, height_;
    bool hasAlpha_;
    std::vector<BMM_Color_64> pixels_;
};

// The largest images the host reads: a side of at most 32768 pixels and at most 256
// megapixels (2 GB at 16 bits a channel); larger files are refused before they are decoded.
constexpr int kBitmapMaxSide = 32768;
constexpr long long kBitmapMaxPixels = 1LL << 28;

class BitmapManager {
public:
    // A blank bitmap of the info's size (transparent black); null for a size of 0.
    Bitmap* Create(BitmapInfo* info);
    // Loads the image file named by the info (PNG, JPEG, TGA, BMP, PSD, GIF, HDR, PIC, PNM);
    // null when it cannot be read or is larger than the host reads, with the reason in
    // `error` when given. Fills the
    // info's size and alpha flag.
    Bitmap* Load(BitmapInfo* info, std::string* error = nullptr);
    // Number of bitmaps made and not yet deleted.
    int LiveBitmaps() const { return live_; }

private:
    friend class Bitmap;
    int live_ = 0;
};

extern BitmapManager* TheManager;
