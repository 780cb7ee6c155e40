#include "rename/leftover_temp_names.h"

#include <algorithm>

#include "project/paths.h"
#include "rename/scan_numbering.h"

namespace trelvane {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_numbered_temp_name(std::string_view name, std::string_view extension) {
    const std::optional<std::string_view> before = name_before_temporary_rename(name);
    return before && numbered_file_digits(*before, extension).has_value();
}

}  // namespace

std::optional<std::string_view> name_before_temporary_rename(std::string_view name) {
    const std::size_t marker = name.rfind(temp_marker);
    if (marker == std::string_view::npos || marker == 0 ||
        !all_digits(name.substr(marker + temp_marker.size()))) {
        return std::nullopt;
    }
    return name.substr(0, marker);
}

bool is_temporary_rename_name(std::string_view name) {
    return name_before_temporary_rename(name).has_value();
}

std::vector<std::string> find_leftover_temp_names(const std::string& folder,
                                                  std::string_view extension) {
    if (!is_folder(folder)) {
        return {};
    }
    std::vector<std::string> names = list_folder(folder);
    std::erase_if(names,
                  [&](const std::string& name) { return !is_numbered_temp_name(name, extension); });
    std::sort(names.begin(), names.end());
    for (std::string& name : names) {
        name = join_path(folder, name);
    }
    return names;
}

}  // namespace trelvane
