// The exporter's error and warning boxes as modal message boxes with an OK button.
#pragma once

#include <string>

void DrovQt_ShowBox(const std::string& caption, const std::string& text);
