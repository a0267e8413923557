/*
 * Hands the report to the host's assert1, which takes the line first.
 */
#include "drovik/Drov_Assert.h"

#include "host/sdk/max_types.h"

void Drov_AssertReport(const char* source, int line) {
    assert1(line, source);
}
