#pragma once

#include <chrono>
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
// A probe file that still stands after waiting longer for the disk to let it go, and the disk's
// last answer.
struct LeftProbe {
    std::string name;
    int err = 0;
};
// What probing the new names of one folder found.
struct NamesProbed {
    std::optional<RefusedName> refused;  // the first name the disk refuses; none: it takes all
    // Probe files the disk would not let go of: the caller tells each (left_probe_text), so that
    // none stays behind unsaid.
    std::vector<LeftProbe> left;
};

// The first of names (new names in folder) whose characters the disk refuses. Probed by
// creating and removing ".trelvane-name-{the name's characters outside A-Z a-z 0-9 . _ -}", one
// probe per set of such characters, so names of plain characters cost nothing. A folder that
// refuses every new file refuses no name here: the run reports that failure itself. A probe
// whose removal the disk refuses for a while (a share client's EIO or EBUSY) is removed once
// more, after waiting longer, before the result is given.
NamesProbed probe_new_names(const std::string& folder, const std::vector<std::string>& names);
// The same with the probe's two calls given, each 0 or the disk's answer: create makes the probe
// name (EEXIST where one stands already, which is taken as made), remove takes it away again,
// waiting out a share's passing answers for at most patience.
struct NameProbe {
    std::function<int(const std::string& probe_name)> create;
    std::function<int(const std::string& probe_name, std::chrono::milliseconds patience)> remove;
};
NamesProbed probe_new_names(const NameProbe& probe, const std::vector<std::string>& names);

// "Prüfdatei kann nicht entfernt werden: {path} ({the disk's answer})".
std::string left_probe_text(const std::string& path, int err);

}  // namespace trelvane
