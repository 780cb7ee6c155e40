/*
 * Tells whether entries are symbolic links and whether they lead out of a root folder, and words
 * the German messages for both cases. The within checks compare real paths as text after realpath
 * has resolved links and "..", so the spelling of a path does not matter. refuse_own_file_link
 * throws its message, while link_out_of_project returns it for the caller to report.
 */
#include "project/links.h"

#include <cerrno>

#include "project/errors.h"
#include "project/file_stat.h"

namespace trelvane {

namespace {

// What the reader sees of a link's target, for the message; empty when it cannot be resolved.
std::string shown_target(const std::string& path) {
    const std::optional<std::string> target = resolved_path(path);
    return target ? " → " + *target : std::string();
}

}  // namespace

bool is_symbolic_link(const std::string& path) {
    FileStatus status;
    if (const int err = status_or_errno(path, FollowLinks::no, status); err != 0) {
        // Nothing at the path is no link, so a file still to be created passes.
        if (err == ENOENT || err == ENOTDIR) {
            return false;
        }
        throw_file_error("Datei kann nicht geprüft werden", path, err);
    }
    return status.symbolic_link;
}

std::optional<std::string> resolved_path(const std::string& path) {
    return real_path_of(path);
}

bool resolves_within(const std::string& path, const std::string& root) {
    const std::optional<std::string> real_root = resolved_path(root);
    // A root that cannot be resolved contains nothing, so the answer is false.
    return real_root && resolves_within_real_root(path, *real_root);
}

bool resolves_within_real_root(const std::string& path, const std::string& real_root) {
    const std::optional<std::string> real = resolved_path(path);
    if (!real) {
        return false;
    }
    if (*real == real_root) {
        return true;
    }
    // The closing slash keeps a sibling out: with root /p/scan, /p/scan2/a does not match
    // "/p/scan/". The root "/" already ends in one, and "//" would match no real path. real_root
    // must not be empty, as back() needs a character.
    const std::string prefix = real_root.back() == '/' ? real_root : real_root + "/";
    return real->starts_with(prefix);
}

std::string own_file_link_message(const std::string& path) {
    return "Die Datei ist ein Verweis (symbolischer Link)" + shown_target(path) + ": " + path +
           "\nDas Programm öffnet und ersetzt seine eigenen Dateien nie über einen Verweis. "
           "Nichts wurde geändert. Entfernen Sie den Verweis, dann kann der Lauf beginnen.";
}

std::string link_out_of_project_message(std::string_view what, const std::string& path,
                                        const std::string& root) {
    return std::string(what) + " ist ein Verweis, der aus dem Projekt hinausführt" +
           shown_target(path) + ": " + path + "\nProjektordner: " + root +
           "\nEin Lauf verändert nie Dateien außerhalb seines Projekts. Nichts wurde geändert.";
}

std::optional<std::string> link_out_of_project(std::string_view what, const std::string& path,
                                               const std::string& root,
                                               const std::optional<std::string>& real_root) {
    // A given real_root spares resolving root again for each piece. A path that cannot be resolved
    // counts as leading out too, and its message then shows no target.
    if (real_root ? resolves_within_real_root(path, *real_root) : resolves_within(path, root)) {
        return std::nullopt;
    }
    return link_out_of_project_message(what, path, root);
}

void refuse_own_file_link(const std::string& path) {
    if (is_symbolic_link(path)) {
        throw Error(own_file_link_message(path));
    }
}

}  // namespace trelvane
