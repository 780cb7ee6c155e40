#include "project/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "project/errors.h"

namespace trelvane {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

[[noreturn]] void throw_listing_error(const std::string& path, int err) {
    throw_file_error("Ordner kann nicht gelesen werden", path, err);
}

// A folder typed with trailing slashes (as shell completion writes it) names the same folder
// without them; a path of slashes alone keeps one, the root.
std::string_view without_trailing_slashes(std::string_view path) {
    const std::size_t last_kept = path.find_last_not_of('/');
    if (last_kept == std::string_view::npos) {
        return path.substr(0, std::min<std::size_t>(path.size(), 1));
    }
    return path.substr(0, last_kept + 1);
}

}  // namespace

std::size_t last_slash(std::string_view path) {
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

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool entry_exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

bool target_exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_folder(const std::string& path) {
    const DirHandle dir(opendir(path.c_str()));
    if (!dir) {
        throw_listing_error(path, errno);
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                throw_listing_error(path, errno);
            }
            return names;
        }
        if (!is_dot_or_dot_dot(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
}

}  // namespace trelvane
