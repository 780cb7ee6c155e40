/*
 * Tells a merge copy's temporary name by the merge engine's own prefix.
 */
#include "recovery/leftover_names.h"

#include "merge/merge_engine.h"

namespace trelvane {

bool is_merge_copy_name(std::string_view name) {
    return name.starts_with(merge_copy_temp_prefix);
}

}  // namespace trelvane
