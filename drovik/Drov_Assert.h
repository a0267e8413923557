// The assertion report of the MDB exporter: names the source and line of a broken rule
// through the host's assertion report (which logs) and lets the work go on.
#pragma once

void Drov_AssertReport(const char* source, int line);
