/*
 * Tries group sizes in rising powers of two and keeps the first that leaves the smallest last
 * group.
 */
#include "kovalt_max7/rt/kovalt_pakko0_model.h"

namespace kovalt {

pakko0_grouping Pakko0Grouping(uint32_t V) {
    if (V < 6) {
        return {15, 0};
    }
    uint32_t BestShift = 0;
    uint32_t BestRest = UINT32_MAX;
    for (uint32_t i = 0; i <= 15; ++i) {
        uint32_t GroupSize = 1u << i;
        uint32_t Groups = (V + GroupSize - 1) / GroupSize;
        if (Groups > 16) {
            Groups = 16;
        }
        uint32_t Rest = V - (Groups - 1) * GroupSize;
        if (Rest < GroupSize) {
            Rest = GroupSize;
        }
        // V = 40 leaves 25, 10, 4 and 8 for shifts 0 to 3, so shift 2 wins with limit 60.
        if (Rest < BestRest) {
            BestRest = Rest;
            BestShift = i;
        }
        if (GroupSize > V) {
            break;
        }
    }
    return {BestShift, 15u << BestShift};
}

} // namespace kovalt
