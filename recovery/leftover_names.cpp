#include "recovery/leftover_names.h"

#include <algorithm>

#include "journal/journal_records.h"
#include "merge/merge_engine.h"
#include "rename/leftover_temp_names.h"

namespace trelvane {

bool is_temporary_rename_name(std::string_view name) {
    const std::size_t marker = name.rfind(temp_marker);
    if (marker == std::string_view::npos || marker == 0) {
        return false;
    }
    const std::string_view stamp = name.substr(marker + temp_marker.size());
    return !stamp.empty() &&
           std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_merge_copy_name(std::string_view name) {
    return name.starts_with(merge_copy_temp_prefix);
}

}  // namespace trelvane
