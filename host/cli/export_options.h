// The run options of scenehost export (--option NAME=on|off): checked against the names the
// chosen exporter reads, then handed to it through the host interface.
#pragma once

#include <string>
#include <vector>

class Interface;
class SceneExport;

// Sets every option on the interface. False, with the reason in `error`, for an option that is
// not NAME=on|off, a name the exporter does not read (the reason lists those it does), or any
// option at all for an exporter without options (the reason points at --set).
bool ApplyExportOptions(SceneExport& exporter, const std::string& exporterName,
                        const std::string& extension, const std::vector<std::string>& options,
                        Interface& ip, std::string* error);
