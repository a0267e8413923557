// The high-quality S3TC encoders compiled a second time with their SSE2 code left out, in the
// namespace kovalt_scalar, so that one test binary holds both paths and can compare their
// blocks (s3tc_high_quality_test.cpp). Everything the module includes is included first, with
// SSE2 still on, so that only the module itself takes its plain C++ path.

#include "kovalt_max7/rt/kovalt_image_operations.h"
#include "kovalt_max7/rt/kovalt_parallel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#undef __SSE2__

namespace kovalt_scalar {
using namespace kovalt;
} // namespace kovalt_scalar

#define kovalt kovalt_scalar
#include "kovalt_max7/rt/kovalt_s3tc_high_quality.cpp"
#undef kovalt
