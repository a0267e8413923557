#include "drovik/Drov_Assert.h"

#include <cstdio>
#include <utility>

namespace {
Drov_AssertSink& CurrentSink() {
    static Drov_AssertSink sink;
    return sink;
}
} // namespace

void Drov_AssertReport(const char* source, int line) {
    if (CurrentSink()) {
        CurrentSink()(source, line);
        return;
    }
    std::fprintf(stderr, "Assertion failed: %s(%d)\n", source, line);
}

Drov_AssertSink Drov_SetAssertSink(Drov_AssertSink sink) {
    return std::exchange(CurrentSink(), std::move(sink));
}
