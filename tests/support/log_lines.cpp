/*
 * Splits a log file into entries and checks its form on the way. Lines of the wrong form are
 * reported as non-fatal test failures, so the callers still get the entries that could be read.
 */
#include "tests/support/log_lines.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace trelvane::testing {

std::vector<std::string> log_entries(const std::string& path) {
    static const std::regex line_form(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - ((INFO|ERROR) - .*))");
    const std::string content = read_file(path);
    EXPECT_TRUE(content.empty() || content.ends_with('\n')) << content;
    std::vector<std::string> entries;
    std::istringstream stream(content);
    for (std::string line; std::getline(stream, line);) {
        std::smatch match;
        // Group 1 runs from the level to the end of the line: "INFO - done" without the stamp. A
        // line that does not match belongs to the entry before it, and is a failure only when
        // there is none.
        if (std::regex_match(line, match, line_form)) {
            entries.push_back(match[1]);
        } else if (!entries.empty()) {
            entries.back() += "\n" + line;
        } else {
            ADD_FAILURE() << "not a log line: " << line;
        }
    }
    return entries;
}

std::vector<std::string> logged_messages(const std::string& path) {
    static const std::string info_prefix = "INFO - ";
    std::vector<std::string> messages;
    for (const std::string& entry : log_entries(path)) {
        if (!entry.starts_with(info_prefix)) {
            ADD_FAILURE() << "not an INFO log line: " << entry;
            continue;
        }
        messages.push_back(entry.substr(info_prefix.size()));
    }
    return messages;
}

}  // namespace trelvane::testing
