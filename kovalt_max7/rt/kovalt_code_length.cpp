#include "kovalt_max7/rt/kovalt_code_length.h"

namespace kovalt {

namespace {

const float* BuildLog2Table() {
    static float Table[Log2TableSize];
    Table[0] = 0.0f; // never asked for by a model in use; kept finite
    for (uint32_t i = 1; i < Log2TableSize; ++i) {
        Table[i] = std::log2(float(i));
    }
    return Table;
}

} // namespace

const float* const Log2Table = BuildLog2Table();

} // namespace kovalt
