#pragma once

namespace trelvane {

// The three folders of a project that a run acts in: the root, its point-cloud folder and the
// previews in that. Records name each file by one of them and a bare name.
enum class ProjectFolder { root, pointcloud, previews };

}  // namespace trelvane
