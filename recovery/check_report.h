#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "recovery/project_check.h"

namespace trelvane {

// The stable name of a kind, for scripts: "missing_file" and so on.
std::string_view finding_kind_name(FindingKind kind);

// One finding a line, then one summary line ("Keine Probleme gefunden." when sound).
std::string check_report_text(const std::vector<Finding>& findings);

// A JSON array with one object {"kind", "file", "message"} a line; "[]" when sound. Ends in a
// line end.
std::string check_report_json(const std::vector<Finding>& findings);

}  // namespace trelvane
