/*
 * Keeps images in memory as four 16-bit channels per pixel and fills them from files through
 * stb_image, whose implementation is compiled here with internal linkage. Load checks the size
 * before decoding and widens 8-bit samples, so pixel access never depends on the file's depth.
 * Create and Load return bitmaps made with new, which DeleteThis releases. The constructor and
 * destructor keep the manager's live count in step.
 */
#include "host/sdk/bitmap.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>

namespace {
BitmapManager theManager;
}

BitmapManager* TheManager = &theManager;

// Width and height must not be negative, which Create and Load check beforehand. They are widened
// before the multiplication so that a large image can't overflow int.
Bitmap::Bitmap(int width, int height, bool hasAlpha)
    : width_(width), height_(height), hasAlpha_(hasAlpha),
      pixels_(std::size_t(width) * std::size_t(height)) {
    ++TheManager->live_;
}

Bitmap::~Bitmap() {
    --TheManager->live_;
}

void Bitmap::DeleteThis() {
    delete this;
}

// A start outside the image copies nothing, and a run is cut at the end of its row: with a width
// of 100, asking for 20 pixels from x = 90 copies and returns 10.
int Bitmap::GetLinearPixels(int x, int y, int count, BMM_Color_64* out) const {
    if (y < 0 || y >= height_ || x < 0 || x >= width_ || count <= 0)
        return 0;
    int n = std::min(count, width_ - x);
    std::copy_n(&Pixel(x, y), n, out);
    return n;
}

int Bitmap::PutPixels(int x, int y, int count, const BMM_Color_64* in) {
    if (y < 0 || y >= height_ || x < 0 || x >= width_ || count <= 0)
        return 0;
    int n = std::min(count, width_ - x);
    std::copy_n(in, n, &Pixel(x, y));
    return n;
}

Bitmap* BitmapManager::Create(BitmapInfo* info) {
    if (!info || info->Width() <= 0 || info->Height() <= 0)
        return nullptr;
    return new Bitmap(info->Width(), info->Height(), (info->Flags() & MAP_HAS_ALPHA) != 0);
}

Bitmap* BitmapManager::Load(BitmapInfo* info, std::string* error) {
    if (!info)
        return nullptr;
    int w = 0, h = 0, channels = 0;
    const char* path = info->Name();
    // Reads only the header, so an oversized image is turned down before memory for its pixels is
    // allocated.
    if (!stbi_info(path, &w, &h, &channels)) {
        if (error)
            *error = stbi_failure_reason() ? stbi_failure_reason() : "cannot read the file";
        return nullptr;
    }
    if (w <= 0 || h <= 0 || w > kBitmapMaxSide || h > kBitmapMaxSide ||
        (long long)w * h > kBitmapMaxPixels) {
        if (error)
            *error = "the image is " + std::to_string(w) + " x " + std::to_string(h) +
                     " pixels, more than the host reads (" + std::to_string(kBitmapMaxSide) +
                     " on a side, " + std::to_string(kBitmapMaxPixels >> 20) + " megapixels)";
        return nullptr;
    }
    bool sixteen = stbi_is_16_bit(path) != 0;
    void* data = sixteen ? static_cast<void*>(stbi_load_16(path, &w, &h, &channels, 4))
                         : static_cast<void*>(stbi_load(path, &w, &h, &channels, 4));
    if (!data) {
        if (error)
            *error = stbi_failure_reason() ? stbi_failure_reason() : "cannot decode the file";
        return nullptr;
    }
    // stb reports the file's own channel count here although four were requested: 2 is grey with
    // alpha, 4 is colour with alpha.
    bool alpha = channels == 2 || channels == 4;
    auto* bm = new Bitmap(w, h, alpha);
    std::size_t count = std::size_t(w) * std::size_t(h);
    for (std::size_t i = 0; i < count; ++i) {
        BMM_Color_64& p = bm->pixels_[i];
        if (sixteen) {
            const auto* s = static_cast<const std::uint16_t*>(data) + i * 4;
            p = {s[0], s[1], s[2], s[3]};
        } else {
            const auto* s = static_cast<const std::uint8_t*>(data) + i * 4;
            // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0, 128 becomes
            // 32896 and 255 becomes 65535.
            p = {WORD(s[0] * 257), WORD(s[1] * 257), WORD(s[2] * 257), WORD(s[3] * 257)};
        }
    }
    stbi_image_free(data);
    // The caller's info is updated only after a successful load, so a failure leaves it as it was.
    info->SetWidth(w);
    info->SetHeight(h);
    if (alpha)
        info->SetFlags(MAP_HAS_ALPHA);
    else
        info->ResetFlags(MAP_HAS_ALPHA);
    return bm;
}
