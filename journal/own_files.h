#pragma once

#include <optional>
#include <string>

namespace trelvane {

// The tool's own files in a project root that a run opens or replaces (its journal, the history
// of the last run, the project log "renamer.log"): the refusal for the first that is a link,
// none when none is. A planted link would make the run write through it to whatever it names.
// Throws Error when an entry cannot be examined.
std::optional<std::string> own_file_link_in(const std::string& project_root);

}  // namespace trelvane
