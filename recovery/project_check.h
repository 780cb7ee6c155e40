#pragma once

#include <string>
#include <vector>

namespace trelvane {

// What a project check can find; one finding per problem.
enum class FindingKind {
    project_folder_missing,
    pointcloud_folder_missing,
    lsdx_file_missing,
    folder_unreadable,
    lsdx_unreadable,  // cannot be read or is not well-formed XML
    elements_missing,
    elements_repeated,
    registration_missing,
    registration_without_uuid,
    duplicate_uuid,
    orphan_scan,                     // a scan whose parents is no cluster's uuid
    cluster_not_under_registration,  // a cluster whose parents is not the registration's uuid
    missing_file,                    // a FilePath naming no existing file
    unreferenced_file,               // a .lsd or .png file that no FilePath names
    temporary_rename_name,
    merge_copy_left,
    run_journal_left,
    normalisation_twins,  // two names equal but for the Unicode normal form (NFC and NFD)
    own_file_link,        // the journal, history or project log is a link: no run starts
    link_out_of_project,  // the point-cloud folder, Previews or the LSDX leads out of the root
    damaged_record,       // the journal or the history cannot be read or names what no run makes
};

struct Finding {
    FindingKind kind;
    std::string file;     // the file or folder concerned, joined to the project folder as given
    std::string message;  // German, one line, naming the file
};

// Checks a project root folder against its LSDX file and its folders. Reads only: nothing is
// written, logged or backed up. Problems of the project are findings, never exceptions; an empty
// result means the project is sound. Findings from the LSDX come in document order, those from
// folder listings sorted by name.
std::vector<Finding> check_project(const std::string& root);

}  // namespace trelvane
