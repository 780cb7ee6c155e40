#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/errors.h"
#include "project/found_folders.h"
#include "project/open_folder.h"
#include "project/project_folder.h"

namespace trelvane {

// The opened folders of one project, taken once at run start: every step of the run goes
// through these descriptors by a bare name.
struct RunFolders {
    OpenFolder root;
    OpenFolder pointcloud;
    std::optional<OpenFolder> previews;  // none for a project without a preview folder
    // Where the LSDX is saved: its name in the point-cloud folder, or for an LSDX that is a link
    // staying inside the project, the folder and name it leads to (opened beneath the root).
    std::optional<OpenFolder> lsdx_target_folder;
    std::string lsdx_name;

    // Throws Error for previews when the project has none.
    const OpenFolder& folder(ProjectFolder which) const;
    const OpenFolder& lsdx_folder() const {
        return lsdx_target_folder ? *lsdx_target_folder : pointcloud;
    }
};

// The device and inode of each folder: the root, the point-cloud folder, the previews where
// opened, the LSDX's folder. Equal lists are the same folders, whatever their paths name now.
// Throws Error naming a folder that cannot be examined.
std::vector<FolderIdentity> identities_of(const RunFolders& folders);

// A file as a run names it: one of the folders and a bare name.
struct FolderEntry {
    const OpenFolder* folder = nullptr;
    std::string_view name;
};

// The opened folder whose path the run spells as folder_path; none where it holds none.
const OpenFolder* folder_at(const RunFolders& folders, std::string_view folder_path);

// The folder and name of path, a path the run spells as "{folder path}/{name}" for one of its
// opened folders; none for any other path.
std::optional<FolderEntry> locate(const RunFolders& folders, std::string_view path);
// The same; throws Error naming the path when it lies in none of the folders.
FolderEntry entry_of(const RunFolders& folders, std::string_view path);

// The paths of the three folders as the run spells them (the previews empty when none).
struct RunFolderPaths {
    std::string root;
    std::string pointcloud;
    std::optional<std::string> previews;
    std::string lsdx;  // in the point-cloud folder; empty where the run saves none
};

// Opens the root (following the path the user named), then the point-cloud folder beneath it
// and the previews beneath that, through links that stay inside the root. A piece leading out
// of the root is refused with link_out_of_project_message ("Der PointCloud-Ordner", "Der Ordner
// Previews", "Die LSDX-Datei"); a piece that is no folder or cannot be opened throws Error
// naming it.
RunFolders open_run_folders(const RunFolderPaths& paths);
// The same beneath a root already open (paths.root names it), so that what was read through it
// and what the run does next are of the one folder.
RunFolders open_run_folders(OpenFolder root, const RunFolderPaths& paths);

// A folder of the run that could not be opened, with the errno of the failure: EXDEV where a
// piece leads out of the root, ENOENT or ENOTDIR where no folder stands there.
class FolderOpenError : public Error {
  public:
    FolderOpenError(const std::string& message, int err) : Error(message), err_(err) {}
    int err() const { return err_; }

  private:
    int err_;
};

// The folders opened beneath root, or why they could not be: an examination tells that among
// its findings instead of stopping.
struct OpenedRunFolders {
    std::optional<RunFolders> folders;
    std::string failure;
    int err = 0;  // of the failure, as FolderOpenError tells it; 0 for any other failure

    // No folder stands where the run's pieces were: nothing stands in them either.
    bool missing() const { return !folders && (err == ENOENT || err == ENOTDIR); }
    bool leads_out() const { return !folders && err == EXDEV; }
};
OpenedRunFolders try_open_run_folders(OpenFolder root, const RunFolderPaths& paths);

// The same from the folders found beneath root already, never opened again: the point-cloud
// folder at pointcloud_path (missing where none was found there, refused where it leads out),
// its previews as out says, and the LSDX at lsdx_path placed as open_run_folders places it
// (not placed when lsdx_path is empty).
OpenedRunFolders open_found_folders(OpenFolder root, ProjectFoldersFound found,
                                    const std::string& pointcloud_path,
                                    const std::string& lsdx_path, PreviewsOut out);

// Places the LSDX at lsdx_path as open_run_folders does: its name in the point-cloud folder, or
// for a link staying in the project the folder and name it leads to. Throws FolderOpenError
// (EXDEV) where it leads out of the root.
void place_lsdx(RunFolders& folders, const std::string& lsdx_path);

}  // namespace trelvane
