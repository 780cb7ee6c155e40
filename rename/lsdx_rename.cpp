/*
 * Carries the new names of a renaming into the LSDX document: clusters, numbered scans and the
 * file references. update_lsdx_file loads the document, has the three passes change it in memory
 * and writes it once at the end, so an exception in loading or rewriting comes before the file is
 * written. The passes share the RenameParams, from which the scan names and the file references
 * take the same prefix.
 */
#include "rename/lsdx_rename.h"

#include <optional>

#include "project/cleanup_list.h"
#include "project/lsdx_queries.h"
#include "rename/scan_numbering.h"

namespace trelvane {

namespace {

constexpr std::string_view preview_folder_prefix = "Previews/";

// line is the caller's, reused for every change.
void log_quoted_change(RunLog& log, std::string& line, std::string_view label,
                       std::string_view from, std::string_view to) {
    // assign replaces the text of the previous change but can reuse its memory, which spares an
    // allocation per change.
    line.assign(label);
    line += ": '";
    line += from;
    line += "' → '";
    line += to;
    line += '\'';
    log.info(line);
}

void rename_clusters(XmlElement& root, const RenameParams& params, RunLog& log) {
    const std::string removed_line =
        "  Entfernte Strings: " + join_strings(params.removed_strings, ", ");
    for (XmlElement* cluster : find_elements_of_type(root, type_cluster)) {
        const std::string* present = cluster->attribute("name");
        // A cluster without a name shows as '' in the log.
        const std::string old_name = present != nullptr ? *present : std::string();
        cluster->set_attribute("name", params.cluster_name);
        std::string line;
        log_quoted_change(log, line, "Clustername", old_name, params.cluster_name);
        if (!params.removed_strings.empty()) {
            log.info(removed_line);
        }
    }
}

void rename_scans(XmlElement& root, const RenameParams& params, RunLog& log) {
    std::string line;
    for (XmlElement* scan : find_elements_of_type(root, type_scan)) {
        const std::string* name = scan->attribute("name");
        // Scans without a name or with a name that is not a plain numbered one keep what they have
        // and are not logged.
        if (name == nullptr || !is_numbered_scan_name(*name)) {
            continue;
        }
        std::string new_name = full_scan_name(params.scan_prefix, *name, params.lsd_width);
        // Logged before the change, while name still shows the old one.
        log_quoted_change(log, line, "Scan-Name", *name, new_name);
        scan->set_attribute("name", std::move(new_name));
    }
}

// The new text of a reference, none when it stays as it is: only "<N>.lsd" of type "lsd" and
// "Previews/<N>.png" of type "preview", exactly so, are references to numbered files.
std::optional<std::string> renamed_reference(std::string_view type, std::string_view text,
                                             const RenameParams& params) {
    if (type == "lsd") {
        if (const auto digits = numbered_file_digits(text, "lsd")) {
            // LSD and PNG references take their own widths from the parameters, so the digits of
            // one scan may be padded differently in the two file names.
            return full_file_name(params.scan_prefix, *digits, params.lsd_width, "lsd");
        }
    } else if (type == "preview" && text.starts_with(preview_folder_prefix)) {
        // The folder prefix is cut off before the test and put back afterwards: "Previews/12.png"
        // is tested as "12.png" and yields the digits "12".
        const auto digits = numbered_file_digits(text.substr(preview_folder_prefix.size()), "png");
        if (digits) {
            std::string renamed;
            // Only saves reallocations; a longer name still fits, since the string grows as
            // needed.
            renamed.reserve(text.size() + params.scan_prefix.size() + 8);
            renamed += preview_folder_prefix;
            append_full_file_name(renamed, params.scan_prefix, *digits, params.png_width, "png");
            return renamed;
        }
    }
    return std::nullopt;
}

void rename_references(XmlElement& root, const RenameParams& params, RunLog& log) {
    std::string line;
    for (XmlElement* file_path : find_descendants(root, "FilePath")) {
        const std::string* type = file_path->attribute("type");
        // The text is optional, so it has to be checked here before it is dereferenced below.
        if (type == nullptr || !file_path->text.has_value() || file_path->text->empty()) {
            continue;
        }
        std::optional<std::string> renamed = renamed_reference(*type, *file_path->text, params);
        if (!renamed) {
            continue;
        }
        line.assign("LSDX FilePath: ");
        line += *file_path->text;
        line += " → ";
        line += *renamed;
        log.info(line);
        file_path->text = std::move(*renamed);
    }
}

}  // namespace

void rewrite_lsdx_names(LsdxDocument& document, const RenameParams& params, RunLog& log) {
    rename_clusters(document.root, params, log);
    rename_scans(document.root, params, log);
    rename_references(document.root, params, log);
}

void update_lsdx_file(const std::string& lsdx_path, const RenameParams& params, RunLog& log) {
    LsdxDocument document = load_lsdx_file(lsdx_path);
    rewrite_lsdx_names(document, params, log);
    write_lsdx_file(document, lsdx_path);
    // Logged only after write_lsdx_file has returned, so the line does not appear when saving
    // throws.
    log.info("LSDX-Datei erfolgreich aktualisiert");
}

}  // namespace trelvane
