#pragma once

#include <optional>
#include <string>

namespace trelvane {

// Why no run may touch the project, none when it may: it holds the journal of an interrupted
// run (or of one running now), which must be recovered first. Every front and run kind asks
// here, so the check and its message are the same everywhere.
std::optional<std::string> journal_refusal(const std::string& project_root);

}  // namespace trelvane
