#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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

// The new names of one phase of renames, taken ahead where their folder renames by
// placeholder: each gets its exclusive empty file, then each such folder one sync for all, so
// that the renames share that sync instead of paying one each. In between, every name stands
// as the placeholder way leaves it (free, or the run's empty file beside the file still under
// its name), so recovery knows each state. A name that cannot be taken ahead (taken meanwhile,
// refused) is left to rename_no_replace, which reports it at its own rename. Placeholders not
// renamed over are removed when the object goes.
class HeldNames {
  public:
    explicit HeldNames(const std::vector<std::string>& new_names);
    ~HeldNames();
    HeldNames(const HeldNames&) = delete;
    HeldNames& operator=(const HeldNames&) = delete;

    // rename_no_replace(from, to), over the placeholder held at to when there is one.
    void rename(const std::string& from, const std::string& to);

  private:
    std::unordered_set<std::string> held_;
};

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

}  // namespace trelvane
