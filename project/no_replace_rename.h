#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/rename_way.h"

namespace trelvane {

// The platform half of rename_no_replace (declared in file_io.h): each way on its own.

// One rename the way given; returns 0 or an errno value. Nothing is replaced: a taken new name
// answers EEXIST before anything moves.
int rename_by_way(RenameWay way, const std::string& from, const std::string& to);
// Whether err, from a rename by way, means that the disk does not offer the way; nothing moved
// then and the next way may be tried.
bool refuses_way(RenameWay way, int err);
// The best way the folder offers, found with a probe file ".trelvane-weg-XXXXXX" that is gone
// again afterwards; none when the folder cannot be probed.
std::optional<RenameWay> probe_rename_way(const std::string& folder);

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
