#pragma once

#include <string>
#include <vector>

#include "project/lsdx_document.h"
#include "project/run_log.h"

namespace trelvane {

struct RenameParams {
    std::string cluster_name;                  // root name without the cleanup strings
    std::string scan_prefix;                   // root name, unchanged
    std::vector<std::string> removed_strings;  // for the log only
    int lsd_width = 2;                         // scan names and "lsd" references
    int png_width = 2;                         // "preview" references
};

// Sets cluster names, scan names and FilePath references in memory, logging each change.
void rewrite_lsdx_names(LsdxDocument& document, const RenameParams& params, RunLog& log);

// Load, rewrite, save, then "LSDX-Datei erfolgreich aktualisiert". Throws Error.
void update_lsdx_file(const std::string& lsdx_path, const RenameParams& params, RunLog& log);

}  // namespace trelvane
