// The assertion report of the MDB exporter: names the source and line of a broken rule and
// lets the work go on. Tests install a sink to see the reports.
#pragma once

#include <functional>
#include <string>

using Drov_AssertSink = std::function<void(const std::string& source, int line)>;

void Drov_AssertReport(const char* source, int line);
// Replaces the report's destination; an empty sink restores the default. Returns the old one.
Drov_AssertSink Drov_SetAssertSink(Drov_AssertSink sink);
