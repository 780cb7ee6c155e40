#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace trelvane {

// Where a project stands in a batch or merge run; each front chooses the words it shows.
// interrupted: the project holds the journal of an interrupted run and was left alone.
// cancelled: the project or source in work when the run was stopped, taken back again.
enum class RecordStatus { pending, ready, processing, succeeded, failed, interrupted, cancelled };

// Which screen built a record; it decides which fields carry meaning.
enum class RecordKind { batch, merge_target, merge_source };

// What the batch renamer and the merger know about one discovered project. Counts and lists
// are taken once, when the record is built.
struct ProjectRecord {
    RecordKind kind = RecordKind::batch;
    std::string path;                    // project root folder
    std::string name;                    // base name of path
    std::string pointcloud;              // point-cloud folder
    std::string lsdx;                    // LSDX file
    std::optional<std::string> preview;  // merger records only; none without "Previews"
    std::string cluster_name;            // batch records only
    // Batch: number of ".lsd" entries. Merger: number of scan elements in the LSDX.
    std::size_t scan_count = 0;
    std::size_t lsd_count = 0;           // merger records only
    std::size_t png_count = 0;           // merger records only
    std::vector<std::string> lsd_files;  // merger source records only
    std::vector<std::string> png_files;  // merger source records only
    RecordStatus status = RecordStatus::pending;
};

}  // namespace trelvane
