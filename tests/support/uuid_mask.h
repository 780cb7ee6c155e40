#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trelvane::testing {

// True for the exact form of a new UUID: braces, lower-case hex 8-4-4-4-12, version 4, variant.
bool is_new_uuid_text(std::string_view text);

// Replaces every braced UUID of text that is not one of kept by "{neu-N}", N counting distinct
// UUIDs in order of first appearance, so one value always gets the same placeholder.
std::string mask_new_uuids(const std::string& text, const std::vector<std::string>& kept);
std::vector<std::string> mask_new_uuids(const std::vector<std::string>& lines,
                                        const std::vector<std::string>& kept);

}  // namespace trelvane::testing
