/*
 * Splits and joins paths as plain text, and asks the disk what stands at them. The text functions
 * drop trailing slashes before they look for a name or parent, so "a/b/" and "a/b" give the same
 * answers. The disk checks differ in whether they follow a link at the end of the path.
 */
#include "project/paths.h"

#include <algorithm>
#include <cstring>

#include "project/errors.h"
#include "project/file_stat.h"

namespace trelvane {

namespace {

[[noreturn]] void throw_listing_error(const std::string& path, int err) {
    throw_file_error("Ordner kann nicht gelesen werden", path, err);
}

// A folder typed with trailing slashes (as shell completion writes it) names the same folder
// without them; a path of slashes alone keeps one, the root.
std::string_view without_trailing_slashes(std::string_view path) {
    const std::size_t last_kept = path.find_last_not_of('/');
    if (last_kept == std::string_view::npos) {
        // The minimum keeps an empty path empty, while "//" becomes "/".
        return path.substr(0, std::min<std::size_t>(path.size(), 1));
    }
    return path.substr(0, last_kept + 1);
}

}  // namespace

std::size_t last_slash(std::string_view path) {
    // An empty view may hold a null pointer, which memrchr must not be given.
    const void* found = path.empty() ? nullptr : ::memrchr(path.data(), '/', path.size());
    return found == nullptr
               ? std::string_view::npos
               : static_cast<std::size_t>(static_cast<const char*>(found) - path.data());
}

std::string base_name(std::string_view path) {
    path = without_trailing_slashes(path);
    if (path == "/") {
        return {};
    }
    const std::size_t slash = last_slash(path);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parent_folder(std::string_view path) {
    path = without_trailing_slashes(path);
    const std::size_t slash = last_slash(path);
    if (slash == std::string_view::npos) {
        return ".";
    }
    // A slash at position 0 is the root itself and is kept: "/a" gives "/", where cutting before
    // the slash would leave nothing.
    return std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined += folder;
    // An empty folder has nothing to separate from; the name stands alone.
    if (!joined.empty() && joined.back() != '/') {
        joined += '/';
    }
    joined += name;
    return joined;
}

// A path ending in "." or ".." says nothing of the folder's name, so the real path is used; if
// that cannot be told, the path stays as given.
std::string folder_with_own_name(const std::string& path) {
    const std::string name = base_name(path);
    if (name != "." && name != "..") {
        return path;
    }
    return real_path_of(path).value_or(path);
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

bool is_folder(const std::string& path) {
    const std::optional<FileStatus> status = status_of(path, FollowLinks::yes);
    return status && status->folder;
}

// A link whose target is missing counts as existing here, but not in target_exists.
bool entry_exists(const std::string& path) {
    return status_of(path, FollowLinks::no).has_value();
}

bool target_exists(const std::string& path) {
    return status_of(path, FollowLinks::yes).has_value();
}

std::vector<std::string> list_folder(const std::string& path) {
    std::vector<std::string> names;
    if (const int err = list_folder_or_errno(path, names); err != 0) {
        throw_listing_error(path, err);
    }
    return names;
}

}  // namespace trelvane
