// libFuzzer target: opens container file images from memory and walks whatever loads.
// Each input is tried as it is and, since random bytes rarely carry a matching CRC, once more
// with its total size and CRC made to match, so the deeper checks meet the damage too.
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_file.h"
#include "kovalt2/lib/kovalt2_format.h"

namespace {

using namespace kovalt2;

// Reads every value reachable from `r`, each record once.
void Walk(const Record& r, std::set<const void*>& seen, int depth, uint64_t& sink) {
    if (r.IsNull() || depth > 64 || !seen.insert(r.Data()).second) {
        return;
    }
    for (size_t i = 0; i < r.MemberCount(); ++i) {
        MemberValue m = r.Member(i);
        switch (m.Kind()) {
        case MemberKind::Inline:
            for (uint32_t e = 0; e < m.ElementCount(); ++e) {
                Walk(m.Inline(e), seen, depth + 1, sink);
            }
            break;
        case MemberKind::Reference:
        case MemberKind::VariantReference:
        case MemberKind::SwitchableType:
            Walk(m.Referenced(), seen, depth + 1, sink);
            break;
        case MemberKind::ReferenceToArray:
        case MemberKind::ReferenceToVariantArray: {
            RecordArray a = m.Array();
            for (uint32_t e = 0; e < a.Size() && e < 4096; ++e) {
                Walk(a[e], seen, depth + 1, sink);
            }
            break;
        }
        case MemberKind::ArrayOfReferences:
            for (const Record& ref : m.References()) {
                Walk(ref, seen, depth + 1, sink);
            }
            break;
        case MemberKind::String:
            if (const char* s = m.String()) {
                sink += std::strlen(s);
            }
            break;
        case MemberKind::Transform:
            sink += m.Transform().Flags;
            break;
        default:
            for (uint32_t e = 0; e < m.ElementCount(); ++e) {
                sink += uint64_t(m.Integer(e)) + uint64_t(m.Real(e) != 0);
            }
        }
    }
}

void TryLoad(const uint8_t* data, size_t size) {
    LoadResult result = LoadMemory(data, size);
    if (!result.Ok()) {
        (void)result.ErrorText();
        return;
    }
    std::set<const void*> seen;
    uint64_t sink = 0;
    Walk(result.file->Root(), seen, 0, sink);
    for (const RecordKindCount& c : result.file->RecordCounts()) {
        sink += c.records;
    }
    if (const file_info* info = result.file->FileInfo()) {
        for (int32_t i = 0; i < info->SkeletonCount; ++i) {
            if (const skeleton* s = info->Skeletons[i]) {
                for (int32_t b = 0; b < s->BoneCount; ++b) {
                    sink += s->Bones[b].Name ? std::strlen(s->Bones[b].Name) : 0;
                }
            }
        }
    }
    volatile uint64_t keep = sink;
    (void)keep;
}

// A sealed image whose compressed sections claim more than this is left out: the loader
// trusts the expanded size of a section that passes the CRC (an arithmetic coder can expand
// a few bytes to gigabytes), and fuzzing such claims only measures the decoders' speed.
constexpr uint64_t kMaxClaimedExpansion = 64u << 20;

bool ClaimsHugeExpansion(const std::vector<uint8_t>& image) {
    const uint32_t count = ReadU32(image.data() + 48);
    uint64_t total = 0;
    for (uint64_t i = 0;
         i < count && kFixedHeaderSize + kSectionHeaderSize * (i + 1) <= image.size(); ++i) {
        const uint8_t* header = image.data() + kFixedHeaderSize + kSectionHeaderSize * i;
        if (ReadU32(header) != 0) {
            total += ReadU32(header + 12);
        }
    }
    return total > kMaxClaimedExpansion;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const log_callback quiet{[](int32_t, int32_t, const char*, void*) {}, nullptr};
    KovaltSetLogCallback(&quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TryLoad(data, size);
    if (size >= kFixedHeaderSize) {
        std::vector<uint8_t> sealed(data, data + size);
        const uint32_t total = static_cast<uint32_t>(size);
        const uint32_t crc = Crc32(sealed.data() + kFixedHeaderSize, size - kFixedHeaderSize);
        std::memcpy(&sealed[36], &total, 4);
        std::memcpy(&sealed[40], &crc, 4);
        if (!ClaimsHugeExpansion(sealed)) {
            TryLoad(sealed.data(), sealed.size());
        }
    }
    return 0;
}
