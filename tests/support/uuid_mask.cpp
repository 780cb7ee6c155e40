/*
 * Replaces braced UUIDs in a text by numbered placeholders, except those the caller wants kept, so
 * that output with fresh UUIDs can be compared between runs. Numbers follow first appearance and
 * live in the masker, so they start again at 1 with each call of the mask functions.
 */
#include "tests/support/uuid_mask.h"

#include <algorithm>
#include <map>
#include <regex>

namespace trelvane::testing {

namespace {

const std::regex& any_uuid() {
    static const std::regex form(R"(\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-)"
                                 R"([0-9a-fA-F]{12}\})");
    return form;
}

class Masker {
  public:
    explicit Masker(const std::vector<std::string>& kept) : kept_(kept) {}

    std::string operator()(const std::string& text) {
        std::string masked;
        auto last = text.cbegin();
        for (std::sregex_iterator it(text.begin(), text.end(), any_uuid()), end; it != end; ++it) {
            masked.append(last, (*it)[0].first);
            const std::string uuid = it->str();
            // The comparison is on exact text, so a kept entry needs its braces and the same
            // letter case.
            if (std::find(kept_.begin(), kept_.end(), uuid) != kept_.end()) {
                masked += uuid;
            } else {
                // For a UUID seen before, emplace changes nothing and returns the old entry: A, B,
                // A gives {neu-1}, {neu-2}, {neu-1}.
                const auto [entry, added] = numbers_.emplace(uuid, numbers_.size() + 1);
                masked += "{neu-" + std::to_string(entry->second) + "}";
            }
            last = (*it)[0].second;
        }
        masked.append(last, text.cend());
        return masked;
    }

  private:
    // Held by reference, so the caller's list must outlive the masker.
    const std::vector<std::string>& kept_;
    std::map<std::string, std::size_t> numbers_;
};

}  // namespace

bool is_new_uuid_text(std::string_view text) {
    static const std::regex form(
        R"(\{[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\})");
    return std::regex_match(text.begin(), text.end(), form);
}

std::string mask_new_uuids(const std::string& text, const std::vector<std::string>& kept) {
    return Masker(kept)(text);
}

std::vector<std::string> mask_new_uuids(const std::vector<std::string>& lines,
                                        const std::vector<std::string>& kept) {
    // One masker serves all lines, so a UUID that returns in a later line keeps its number.
    Masker masker(kept);
    std::vector<std::string> masked;
    for (const std::string& line : lines) {
        masked.push_back(masker(line));
    }
    return masked;
}

}  // namespace trelvane::testing
