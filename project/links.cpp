#include "project/links.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "project/errors.h"

namespace trelvane {

namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// What the reader sees of a link's target, for the message; empty when it cannot be resolved.
std::string shown_target(const std::string& path) {
    const std::optional<std::string> target = resolved_path(path);
    return target ? " → " + *target : std::string();
}

}  // namespace

bool is_symbolic_link(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return false;
        }
        throw_file_error("Datei kann nicht geprüft werden", path, errno);
    }
    return S_ISLNK(info.st_mode);
}

std::optional<std::string> resolved_path(const std::string& path) {
    const std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

bool resolves_within(const std::string& path, const std::string& root) {
    const std::optional<std::string> real_root = resolved_path(root);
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
