#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace trelvane {

inline constexpr std::string_view cleanup_file_name = "cluster_cleanup.txt";

// Replaces cleanup_strings with the entries of "cluster_cleanup.txt" in program_folder and
// prints the load line (or the error line) to out. A missing file gives an empty list and no
// line; entries read before a failure stay.
void load_cleanup_config(std::vector<std::string>& cleanup_strings,
                         const std::string& program_folder, std::ostream& out);

struct CleanedName {
    std::string cluster_name;
    std::vector<std::string> removed_strings;  // in cleanup-list order
};

CleanedName clean_cluster_name(std::string_view name,
                               const std::vector<std::string>& cleanup_strings);

std::string join_strings(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace trelvane
