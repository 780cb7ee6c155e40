#pragma once

#include <string>
#include <vector>

#include "project/lsdx_document.h"
#include "project/run_log.h"

namespace trelvane {

// What the rename rewrite needs; the renamers always fill all five keys.
struct RenameParams {
    std::string cluster_name;                  // root name without the cleanup strings
    std::string scan_prefix;                   // root name, unchanged
    std::vector<std::string> removed_strings;  // for the log only
    int lsd_width = 2;                         // scan names and "lsd" references
    int png_width = 2;                         // "preview" references
};

// Sets cluster names, scan names and FilePath references in memory, logging each change at
// INFO, in this order:
// - every cluster (any depth) takes cluster_name: "Clustername: '{old}' → '{new}'" (a cluster
//   without a name shows ''), each followed by "  Entfernte Strings: {a, b}" when
//   removed_strings is not empty;
// - every scan with a numbered name becomes "<scan_prefix>_<number at lsd_width>":
//   "Scan-Name: '{old}' → '{new}'";
// - FilePath texts that are wholly "<N>.lsd" (type "lsd", lsd_width) or "Previews/<N>.png"
//   (type "preview", png_width) follow: "LSDX FilePath: {old} → {new}".
// Everything else stays unchanged. Consults neither the file system nor a file mapping.
void rewrite_lsdx_names(LsdxDocument& document, const RenameParams& params, RunLog& log);

// Load, rewrite, save, then "LSDX-Datei erfolgreich aktualisiert". Throws Error; a file that
// cannot be read or parsed stays unchanged and nothing is logged.
void update_lsdx_file(const std::string& lsdx_path, const RenameParams& params, RunLog& log);

}  // namespace trelvane
