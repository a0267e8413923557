/*
 * Forwards list assertions, so the template header needs no Drov_Assert.h.
 */
#include "drovik/jlist.h"

#include "drovik/Drov_Assert.h"

void jlist_AssertReport(int line) {
    Drov_AssertReport("jlist", line);
}
