/*
 * Opens a project's folders once and then answers which opened folder a path belongs to. Pieces
 * are opened relative to the root's descriptor, either from paths or from folders found earlier,
 * and the LSDX is placed last because that needs both the root and the point-cloud folder. Each
 * folder keeps the spelling the run uses, since later lookups compare paths as text. Failures
 * travel as FolderOpenError with an errno, which the two functions returning OpenedRunFolders turn
 * into a result instead of an exception.
 */
#include "project/run_folders.h"

#include <cerrno>

#include "project/errors.h"
#include "project/file_stat.h"
#include "project/folder_files.h"
#include "project/links.h"
#include "project/paths.h"

namespace trelvane {

namespace {

// The part of path below folder ("PointCloud" of "P/PointCloud" in "P"); none when path does not
// lie below it as the run spells it.
std::optional<std::string_view> below(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) {
        return std::nullopt;
    }
    std::string_view rest = path.substr(folder.size());
    // The separator test keeps "P2/x" from counting as below "P". A folder that ends in a slash,
    // such as "/", has matched its separator already, so "/a" below "/" gives "a".
    if (!folder.ends_with('/')) {
        if (!rest.starts_with('/')) {
            return std::nullopt;
        }
        rest.remove_prefix(1);
    }
    while (rest.ends_with('/')) {
        rest.remove_suffix(1);
    }
    // The folder itself is not below itself: "P/" in "P" ends up here.
    if (rest.empty()) {
        return std::nullopt;
    }
    return rest;
}

// A piece that opened: beneath the root through links that stay in it. The link-out message for
// a piece that leads out, the error for any other failure.
OpenFolder open_piece(const OpenFolder& parent, const std::string& path, std::string_view what,
                      const std::string& root) {
    // The opening needs a path relative to the parent's descriptor. A path not spelled below the
    // parent has none and is refused just like a link that leads out.
    const std::optional<std::string_view> relative = below(path, parent.path());
    if (!relative) {
        throw FolderOpenError(link_out_of_project_message(what, path, root), EXDEV);
    }
    BeneathResult opened = open_beneath(parent, *relative);
    if (opened.err == EXDEV) {
        throw FolderOpenError(link_out_of_project_message(what, path, root), EXDEV);
    }
    if (opened.err != 0) {
        throw FolderOpenError(
            "Ordner kann nicht geöffnet werden: " + path + " (" + errno_text(opened.err) + ")",
            opened.err);
    }
    // folder_at and below compare this text, so the folder must carry the run's spelling.
    opened.folder.set_path(path);
    return std::move(opened.folder);
}

}  // namespace

// An LSDX that is a link staying inside the project is saved where it leads: that folder
// opened beneath the root, no link on the way.
void place_lsdx(RunFolders& folders, const std::string& lsdx_path) {
    // Needs folders.root and folders.pointcloud opened already. The paths serve only for the name
    // and the messages; the file itself is looked at through the descriptors.
    const RunFolderPaths paths{folders.root.path(), folders.pointcloud.path(), {}, lsdx_path};
    folders.lsdx_name = base_name(paths.lsdx);
    // For a plain file, or none yet, lsdx_target_folder stays unset and lsdx_folder() falls back
    // to the point-cloud folder.
    if (!is_link_at(folders.pointcloud, folders.lsdx_name)) {
        return;
    }
    // Resolved through the opened folders, not by the paths again.
    const std::optional<std::string> real_root = real_path_of(folders.root);
    const std::optional<std::string> real_lsdx =
        real_path_at(folders.pointcloud, folders.lsdx_name);
    // Both sides are real paths, so a root that was itself reached through a link still compares
    // correctly. If either cannot be resolved, the LSDX is refused as leading out. Example: root
    // "/d/P" and LSDX "/d/P/alt/a.lsdx" give "alt/a.lsdx", hence the name "a.lsdx" and the folder
    // "alt".
    const std::optional<std::string_view> relative =
        real_root && real_lsdx ? below(*real_lsdx, *real_root) : std::nullopt;
    if (!relative) {
        throw FolderOpenError(link_out_of_project_message("Die LSDX-Datei", paths.lsdx, paths.root),
                              EXDEV);
    }
    folders.lsdx_name = base_name(*relative);
    const std::string parent = parent_folder(*relative);
    // A bare name means the link leads to a file directly in the root. The root stays in use under
    // its own member, so the LSDX gets a duplicate.
    if (parent == ".") {
        folders.lsdx_target_folder = duplicate(folders.root);
        return;
    }
    // The path is already resolved and should hold no link; one put there since then makes the
    // opening fail instead of being followed.
    BeneathResult opened = open_beneath(folders.root, parent, LinksBeneath::refused);
    if (opened.err != 0) {
        throw FolderOpenError(link_out_of_project_message("Die LSDX-Datei", paths.lsdx, paths.root),
                              EXDEV);
    }
    folders.lsdx_target_folder = std::move(opened.folder);
}

const OpenFolder& RunFolders::folder(ProjectFolder which) const {
    switch (which) {
        case ProjectFolder::root:
            return root;
        case ProjectFolder::pointcloud:
            return pointcloud;
        case ProjectFolder::previews:
            break;
    }
    // Only the previews get here, as the one folder that may be absent.
    if (!previews) {
        throw Error("Das Projekt hat keinen Ordner Previews: " + root.path());
    }
    return *previews;
}

// The order is fixed, because lists are compared place by place. An LSDX that is no link repeats
// the point-cloud folder's identity at the end, and a project without previews gives a list one
// shorter.
std::vector<FolderIdentity> identities_of(const RunFolders& folders) {
    std::vector<FolderIdentity> identities{identity_of(folders.root),
                                           identity_of(folders.pointcloud)};
    if (folders.previews) {
        identities.push_back(identity_of(*folders.previews));
    }
    identities.push_back(identity_of(folders.lsdx_folder()));
    return identities;
}

// The entry owns nothing: its name is a view into path and its folder points into folders, so both
// must outlive it.
std::optional<FolderEntry> locate(const RunFolders& folders, std::string_view path) {
    const std::size_t slash = last_slash(path);
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const OpenFolder* folder = folder_at(folders, path.substr(0, slash));
    if (folder == nullptr) {
        return std::nullopt;
    }
    return FolderEntry{folder, path.substr(slash + 1)};
}

const OpenFolder* folder_at(const RunFolders& folders, std::string_view folder_path) {
    // Most steps name the point-cloud folder or the previews, so they are asked first.
    for (const OpenFolder* candidate :
         {&folders.pointcloud, folders.previews ? &*folders.previews : nullptr, &folders.root}) {
        // An exact comparison of text: another spelling of the same folder, such as one with a
        // trailing slash, finds nothing.
        if (candidate != nullptr && candidate->valid() && candidate->path() == folder_path) {
            return candidate;
        }
    }
    return nullptr;
}

FolderEntry entry_of(const RunFolders& folders, std::string_view path) {
    if (const std::optional<FolderEntry> entry = locate(folders, path)) {
        return *entry;
    }
    throw Error("Datei liegt in keinem Ordner des Projekts: " + std::string(path));
}

RunFolders open_run_folders(const RunFolderPaths& paths) {
    return open_run_folders(open_folder(paths.root, LastLink::follow), paths);
}

RunFolders open_run_folders(OpenFolder root, const RunFolderPaths& paths) {
    RunFolders folders;
    // The root goes in first, since the other pieces are opened beneath it.
    folders.root = std::move(root);
    folders.pointcloud =
        open_piece(folders.root, paths.pointcloud, "Der PointCloud-Ordner", paths.root);
    if (paths.previews) {
        folders.previews =
            open_piece(folders.root, *paths.previews, "Der Ordner Previews", paths.root);
    }
    if (!paths.lsdx.empty()) {
        place_lsdx(folders, paths.lsdx);
    }
    return folders;
}

namespace {

// The folders open gives, or why they could not be opened.
template <typename Open>
OpenedRunFolders opened_by(Open&& open) {
    // FolderOpenError is caught first to keep its errno. Other exceptions leave err at 0, so
    // missing() and leads_out() both stay false while the failure text is still told.
    OpenedRunFolders opened;
    try {
        opened.folders = open();
    } catch (const FolderOpenError& error) {
        opened.failure = error.what();
        opened.err = error.err();
    } catch (const std::exception& error) {
        opened.failure = error.what();
    }
    return opened;
}

// A folder found for the run, or the failure open_run_folders names for it.
OpenFolder take_found(FoundFolder& found, std::string_view what, const std::string& path,
                      const std::string& root) {
    // A folder found under another path than the one asked for counts as missing. This comes
    // before the other tests, so their messages concern the folder the caller named.
    if (!found.found() || found.path != path) {
        throw FolderOpenError(
            "Ordner kann nicht geöffnet werden: " + path + " (" + errno_text(ENOENT) + ")", ENOENT);
    }
    if (found.leads_out()) {
        throw FolderOpenError(link_out_of_project_message(what, path, root), EXDEV);
    }
    if (found.err != 0) {
        throw FolderOpenError(
            "Ordner kann nicht geöffnet werden: " + path + " (" + errno_text(found.err) + ")",
            found.err);
    }
    return std::move(found.folder);
}

}  // namespace

OpenedRunFolders try_open_run_folders(OpenFolder root, const RunFolderPaths& paths) {
    // The lambda runs before opened_by returns, so capturing root and paths by reference holds.
    return opened_by([&] { return open_run_folders(std::move(root), paths); });
}

OpenedRunFolders open_found_folders(OpenFolder root, ProjectFoldersFound found,
                                    const std::string& pointcloud_path,
                                    const std::string& lsdx_path, PreviewsOut out) {
    return opened_by([&] {
        const std::string root_path = root.path();
        RunFolders folders;
        // Looked for through the point-cloud folder, before that is taken.
        FoundFolder& previews = previews_in(root, found);
        folders.pointcloud = take_found(pointcloud_in(root, found), "Der PointCloud-Ordner",
                                        pointcloud_path, root_path);
        // Previews that were not found leave the member empty, as do those leading out under
        // left_alone. Otherwise a link out or a failed opening throws in take_found and fails the
        // whole result.
        if (previews.found() && !(previews.leads_out() && out == PreviewsOut::left_alone)) {
            folders.previews =
                take_found(previews, "Der Ordner Previews", previews.path, root_path);
        }
        // Moved only now, because the lookups above still read through root; place_lsdx below
        // needs it in its place.
        folders.root = std::move(root);
        folders.lsdx_name = base_name(lsdx_path);
        if (!lsdx_path.empty()) {
            place_lsdx(folders, lsdx_path);
        }
        return folders;
    });
}

}  // namespace trelvane
