#pragma once

#include <optional>
#include <string>

#include "project/open_folder.h"

namespace trelvane {

// Why no run may touch the project, none when it may: it holds the journal of an interrupted
// run (or of one running now), which must be recovered first. Every front and run kind asks
// here, so the check and its message are the same everywhere.
std::optional<std::string> journal_refusal(const std::string& project_root);
// The same by the journal's bare name in the root the caller holds open.
std::optional<std::string> journal_refusal(const OpenFolder& root);

}  // namespace trelvane
