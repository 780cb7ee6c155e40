#pragma once

#include <string>
#include <vector>

namespace trelvane::testing {

// "{level} - {message}" of every line of a log file, the stamp checked for its form and cut
// off; a message with line breaks goes on unprefixed and is joined back into one entry.
std::vector<std::string> log_entries(const std::string& path);

// The messages of a log file whose every entry is an INFO line.
std::vector<std::string> logged_messages(const std::string& path);

}  // namespace trelvane::testing
