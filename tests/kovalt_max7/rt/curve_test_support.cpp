/*
 * Converts between flat arrays and curves for the tests, and records log output. BuildCurve runs
 * the builder in its required order of initialise, set arrays, query size and write; ReadAll
 * decodes the result back into arrays. log_capture replaces the global log callback while it
 * lives, so nested captures must end in reverse order.
 */
#include "curve_test_support.h"

namespace kovalt_test {

built_curve BuildCurve(int format, int degree, int dimension, const std::vector<float>& knots,
                       const std::vector<float>& controls) {
    built_curve result;
    kovalt::curve_builder builder;
    // The count comes from the controls: nine values of dimension 3 make three knots. Dimension 0
    // gives none instead of dividing by zero.
    const int knotCount = dimension > 0 ? static_cast<int>(controls.size()) / dimension : 0;
    kovalt::CurveBuilderInit(&builder, kovalt::CurveFormatType(format), degree, dimension,
                             knotCount);
    if (!knots.empty()) {
        kovalt::CurveBuilderSetKnots(&builder, knots.data());
    }
    if (!controls.empty()) {
        kovalt::CurveBuilderSetControls(&builder, controls.data());
    }
    const auto size = kovalt::CurveBuilderResultSize(&builder);
    result.Memory.resize(static_cast<size_t>(size / 8 + 1));
    result.Valid =
        kovalt::CurveBuilderWrite(&builder, &result.Curve, result.Memory.data()) != nullptr;
    // The curve points into Memory. Moving a vector keeps its buffer, so returning is fine, but a
    // copied built_curve would still point into the original.
    return result;
}

void ReadAll(const kovalt::curve2& curve, std::vector<float>* knots, std::vector<float>* controls) {
    const int count = kovalt::CurveKnotCountOf(curve);
    const int dimension = kovalt::CurveDimensionOf(curve);
    knots->assign(count, 0.0f);
    controls->assign(static_cast<size_t>(count) * dimension, 0.0f);
    kovalt::CurveReadKnots(curve, 0, count, knots->data(), controls->data(), nullptr);
}

log_capture::log_capture() : Saved_(kovalt::GetLogCallback()) {
    // The callback holds this object's address, so the capture must stay where it is until
    // destroyed.
    kovalt::SetLogCallback({&log_capture::Receive, this});
}

log_capture::~log_capture() {
    kovalt::SetLogCallback(Saved_);
}

bool log_capture::Contains(const std::string& text) const {
    for (const auto& message : Messages_) {
        if (message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void log_capture::Receive(int /*level*/, int category, const char* message, void* self) {
    auto* capture = static_cast<log_capture*>(self);
    capture->Messages_.push_back(message);
    capture->Categories_.push_back(category);
}

} // namespace kovalt_test
