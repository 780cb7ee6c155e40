#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "project/open_folder.h"

namespace trelvane {

// A folder of a project looked for by name beneath its opened root, as discovery looks for it
// by path: what the root holds now is what is found, whatever its path names meanwhile.
struct FoundFolder {
    std::string name;   // beneath the root ("P_PointCloud", "P_PointCloud/Previews"); empty: none
    std::string path;   // the root's path joined with name, as the run spells it
    OpenFolder folder;  // opened beneath the root, through links that stay in it
    int err = 0;        // EXDEV: a link leading out of the root; any other: it cannot be opened

    bool found() const { return !name.empty(); }
    bool opened() const { return found() && err == 0; }
    bool leads_out() const { return found() && err == EXDEV; }
};

// The point-cloud folder as choose_pointcloud_folder chooses it among the folders beneath the
// root, a link to one included (one leading out of the root is found, and tells so). None for a
// root without a name ("/"). Throws Error naming the root when it must be listed and cannot be.
FoundFolder find_pointcloud_beneath(const OpenFolder& root);

// The point-cloud folder and its previews beneath one opened root, each looked for once when
// first asked and kept open: the record check and the examination that follows read through
// the same folders and never open them again. The previews are looked for through the
// point-cloud folder, so before that is taken away.
struct ProjectFoldersFound {
    std::optional<FoundFolder> pointcloud;  // none: not looked for yet
    std::optional<FoundFolder> previews;
};
// Throws Error naming the root when it cannot be listed.
FoundFolder& pointcloud_in(const OpenFolder& root, ProjectFoldersFound& found);
// In the point-cloud folder found; none where that was not opened.
FoundFolder& previews_in(const OpenFolder& root, ProjectFoldersFound& found);

// What becomes of a Previews folder that is a link leading out of the root: left alone (never
// opened), or given to the opening, which refuses it.
enum class PreviewsOut { left_alone, refused };

// The path of the Previews folder in the point-cloud folder at pointcloud_path (directly in the
// root) for a run to open; none where none stands there. One that cannot be opened is given,
// for the opening to name why.
std::optional<std::string> previews_to_open(const OpenFolder& root,
                                            const std::string& pointcloud_path, PreviewsOut out);

}  // namespace trelvane
