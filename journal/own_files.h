#pragma once

#include <optional>
#include <string>

#include "project/open_folder.h"

namespace trelvane {

// The refusal for the first of the tool's own files in a project root that a run opens or
// replaces (its journal, the history of the last run, the project log "renamer.log") that is a
// link, none when none is. A planted link would make the run write through it to whatever it names.
// Throws Error when an entry cannot be examined.
std::optional<std::string> own_file_link_in(const std::string& project_root);
// The same by their bare names in the root the caller holds open.
std::optional<std::string> own_file_link_in(const OpenFolder& root);

// Why a run may not touch the project, none when it may: own_file_link_in, then a point-cloud
// folder, preview folder or LSDX leading out of the root, each looked at by name beneath the
// root opened once. Every run kind asks this before its first change. Throws Error when an
// entry cannot be examined.
std::optional<std::string> project_link_refusal(const std::string& root,
                                                const std::string& pointcloud,
                                                const std::optional<std::string>& preview,
                                                const std::string& lsdx);

}  // namespace trelvane
