#pragma once
// Helpers shared by the curve tests: building curves into owned memory and capturing the log.
#include "kovalt_max7/rt/kovalt_curve.h"
#include "kovalt_max7/rt/kovalt_log.h"

#include <string>
#include <vector>

namespace kovalt_test {

// A curve built into memory owned by the object.
struct built_curve {
    std::vector<unsigned long long> Memory; // pointer-aligned storage
    kovalt::curve2 Curve{};
    bool Valid = false;
};

built_curve BuildCurve(int format, int degree, int dimension, const std::vector<float>& knots,
                       const std::vector<float>& controls);

// Decoded knots and controls of a curve.
void ReadAll(const kovalt::curve2& curve, std::vector<float>* knots, std::vector<float>* controls);

// Collects every log message while alive.
class log_capture {
public:
    log_capture();
    ~log_capture();
    const std::vector<std::string>& Messages() const { return Messages_; }
    bool Contains(const std::string& text) const;
    void Clear() { Messages_.clear(); }

private:
    static void Receive(int level, int category, const char* message, void* self);
    kovalt::kovalt_log_callback Saved_;
    std::vector<std::string> Messages_;
    std::vector<int> Categories_;
};

} // namespace kovalt_test
