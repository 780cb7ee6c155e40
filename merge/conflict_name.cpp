/*
 * Finds a name for a file that does not clash with those already taken. The public overloads
 * differ only in what counts as taken: a set of names alone, or also the entries of a folder. All
 * hand that test to resolve, which returns a free name unchanged and otherwise numbers it until a
 * free one is found.
 */
#include "merge/conflict_name.h"

#include "project/folder_files.h"
#include "project/paths.h"

namespace trelvane {

namespace {

struct SplitName {
    std::string_view stem;
    std::string_view extension;
};

// scan.lsd gives scan and .lsd; a name with nothing but dots before its last dot, like .hidden,
// stays whole with no extension, so its suffix goes at the end.
SplitName split_at_last_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos ||
        name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) {
        return {name, {}};
    }
    return {name.substr(0, dot), name.substr(dot)};
}

template <typename Taken>
std::string resolve(std::string_view filename, SuffixCounter& suffix_counter, Taken&& taken) {
    std::string candidate(filename);
    if (!taken(candidate)) {
        return candidate;
    }
    const SplitName split = split_at_last_dot(filename);
    do {
        // The caller's counter runs on across calls: at 4, a taken a.png is tried as
        // a_merged_5.png, then a_merged_6.png.
        ++suffix_counter;
        candidate = std::string(split.stem) + "_merged_" + std::to_string(suffix_counter) +
                    std::string(split.extension);
    } while (taken(candidate));
    return candidate;
}

}  // namespace

std::string get_conflict_resolved_name(std::string_view filename, const NameSet& existing_files,
                                       SuffixCounter& suffix_counter) {
    return resolve(filename, suffix_counter, [&](const std::string& candidate) {
        return existing_files.contains(candidate);
    });
}

std::string get_conflict_resolved_name(std::string_view filename, const NameSet& existing_files,
                                       SuffixCounter& suffix_counter, const std::string& folder) {
    return resolve(filename, suffix_counter, [&](const std::string& candidate) {
        return existing_files.contains(candidate) || entry_exists(join_path(folder, candidate));
    });
}

std::string get_conflict_resolved_name(std::string_view filename, const NameSet& existing_files,
                                       SuffixCounter& suffix_counter, const OpenFolder& folder) {
    return resolve(filename, suffix_counter, [&](const std::string& candidate) {
        return existing_files.contains(candidate) || status_at(folder, candidate).has_value();
    });
}

}  // namespace trelvane
