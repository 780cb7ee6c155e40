#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/rename_way.h"

namespace trelvane {

// Whether err, from a rename by way, means that the disk does not offer the way; nothing moved
// then and the next way may be tried.
bool refuses_way(RenameWay way, int err);

// A name that the disk of a folder refuses, and its answer.
struct RefusedName {
    std::string name;
    int err = 0;
};
// The first of names (new names in folder) whose characters the disk refuses. Probed by
// creating and removing ".trelvane-name-{the name's characters outside A-Z a-z 0-9 . _ -}", one
// probe per set of such characters, so names of plain characters cost nothing. A folder that
// refuses every new file refuses no name here: the run reports that failure itself.
std::optional<RefusedName> first_refused_name(const std::string& folder,
                                              const std::vector<std::string>& names);
// The same with the probe given: it creates and removes the probe name in the folder, 0 when
// the folder took it, else the disk's answer.
using NameProbe = std::function<int(const std::string& probe_name)>;
std::optional<RefusedName> first_refused_name(const NameProbe& probe,
                                              const std::vector<std::string>& names);

}  // namespace trelvane
