/*
 * Builds the German texts of one single-project analysis purely from a ProjectPreviewFacts,
 * without touching the disk or changing the plan. single_project_preview_text passes one growing
 * string through the append helpers in a fixed order: warnings, backup, LSD files, PNG files, scan
 * names, LSDX and summary. Each helper adds complete lines, so the order of the calls is the order
 * on screen. single_project_info_text is separate and shares with the preview just the cluster
 * line's note about removed strings.
 */
#include "rename/single_project_preview.h"

#include <algorithm>
#include <string_view>

#include "project/file_kind.h"
#include "rename/preview_heads.h"

namespace trelvane {

namespace {

using preview_heads::indent;
constexpr std::size_t shown_scan_names = 10;

std::string removed_text(const CleanedName& cleaned) {
    return join_strings(cleaned.removed_strings, ", ");
}

// " (entfernt: a, b)" when the cleaning removed strings, else nothing.
std::string removed_note(const CleanedName& cleaned) {
    return cleaned.removed_strings.empty() ? std::string()
                                           : " (entfernt: " + removed_text(cleaned) + ")";
}

// Adds the line break itself, so callers pass text without one. Heads such as preview_heads::lsd
// are added with += first, which leaves them on the same line as the title that follows.
void append_line(std::string& text, std::string_view line) {
    text += line;
    text += '\n';
}

void append_indented(std::string& text, std::string_view line) {
    text += indent;
    append_line(text, line);
}

// A warning block: the head line, one indented line per item, an empty line; nothing when
// there are no items.
void append_warning(std::string& text, std::string_view head,
                    const std::vector<std::string>& items) {
    if (items.empty()) {
        return;
    }
    text += preview_heads::warning;
    append_line(text, head);
    for (const std::string& item : items) {
        append_indented(text, item);
    }
    text += '\n';
}

void append_backup(std::string& text, const std::string& backup_name) {
    text += preview_heads::folder;
    append_line(text, "BACKUP der LSDX-Datei:");
    append_indented(text, "→ " + backup_name);
    text += '\n';
}

// kind: "LSD" or "PNG".
void append_files(std::string& text, std::string_view head, std::string_view kind,
                  const std::vector<FileRename>& renames) {
    // head, kind and the remaining text form a single line: kind "LSD" with three renames gives
    // the head, then "LSD-Dateien umbenennen (3 Dateien):", then three indented lines.
    text += head;
    text += kind;
    if (renames.empty()) {
        append_line(text, "-Dateien: Keine Umbenennung erforderlich");
    } else {
        append_line(text, "-Dateien umbenennen (" + std::to_string(renames.size()) + " Dateien):");
        for (const FileRename& rename : renames) {
            append_indented(text, rename.old_name + " → " + rename.new_name);
        }
    }
    text += '\n';
}

void append_scan_names(std::string& text, const ScanNameMapping& scan_names) {
    text += preview_heads::scan;
    if (scan_names.empty()) {
        append_line(text, "Scan-Namen: Keine Änderungen erforderlich");
        text += '\n';
        return;
    }
    append_line(text, "Scan-Namen in LSDX aktualisieren (" + std::to_string(scan_names.size()) +
                          " Scans):");
    // The smaller of both counts bounds the loop, so a short list is not read past its end. With
    // 12 names ten are listed and the line below says "... und 2 weitere"; with exactly ten that
    // line is left out.
    const std::size_t shown = std::min(scan_names.size(), shown_scan_names);
    for (std::size_t i = 0; i < shown; ++i) {
        append_indented(
            text, "name=\"" + scan_names[i].first + "\" → name=\"" + scan_names[i].second + "\"");
    }
    if (scan_names.size() > shown) {
        append_indented(text, "... und " + std::to_string(scan_names.size() - shown) + " weitere");
    }
    text += '\n';
}

// The root folder's name is both the old cluster name and the scan prefix; cleaning touches the
// cluster name alone. With root_name "Halle_alt" and cluster_name "Halle" the first line shows
// 'Halle_alt' → 'Halle', while the example file is still Halle_alt_01.lsd.
void append_lsdx(std::string& text, const ProjectPreviewFacts& facts) {
    const std::string& prefix = facts.root_name;
    text += preview_heads::lsdx;
    append_line(text, "LSDX-Datei aktualisieren:");
    append_indented(text, "- Clustername: '" + facts.root_name + "' → '" +
                              facts.cleaned.cluster_name + "'" + removed_note(facts.cleaned));
    append_indented(text, "- Dateinamen in FilePath-Elementen mit vollständigem Scan-Namen");
    // Always the two-digit form, whatever the width: it only illustrates the rule.
    append_indented(text, "- Beispiel: 1.lsd → " + prefix + "_01.lsd");
    append_indented(text, "- Scan-Namen mit Präfix '" + prefix + "_' versehen");
}

// Starts with an empty line because append_lsdx, unlike the blocks before it, does not end with
// one. The total is plan_size as handed in, not a sum of the lists shown above it.
void append_summary(std::string& text, const ProjectPreviewFacts& facts) {
    text += '\n';
    append_line(text, "=== ZUSAMMENFASSUNG ===");
    append_line(text, "Gesamtänderungen: " + std::to_string(facts.plan_size));
    if (!facts.cleaned.removed_strings.empty()) {
        append_line(text, "Bereinigte Strings: " + removed_text(facts.cleaned));
    }
    append_line(text, "Log-Datei: " + facts.log_path);
}

}  // namespace

std::string cluster_name_line(const std::string& root_name, const std::string& cluster_name) {
    return "Clustername: " + root_name + " → " + cluster_name;
}

// Every line break stands in front of the next label, which is why the last line, the scan prefix,
// ends without one.
std::string single_project_info_text(const ProjectPreviewFacts& facts) {
    return "Stammverzeichnis: " + facts.root_name +
           "\nPointCloud-Ordner: " + facts.pointcloud_name + "\nLSDX-Datei: " + facts.lsdx_name +
           "\nPreview-Ordner: " + (facts.has_preview_folder ? "Gefunden" : "Nicht gefunden") +
           "\n" + cluster_name_line(facts.root_name, facts.cleaned.cluster_name) +
           removed_note(facts.cleaned) + "\nScan-Namen-Präfix: " + facts.root_name +
           " (unverändert)";
}

std::string single_project_preview_text(const ProjectPreviewFacts& facts) {
    std::string text;
    append_warning(text,
                   "WARNUNG: Ein früherer Lauf wurde unterbrochen. Diese Dateien tragen noch "
                   "temporäre Namen, die Ausführung wird abgelehnt:",
                   facts.leftover_temp_files);
    append_line(text, "=== GEPLANTE ÄNDERUNGEN ===");
    text += '\n';
    // Conflicts come below the title, as part of the planned changes, whereas leftover temporary
    // names stand above it because they concern the whole run. Either block vanishes when its list
    // is empty.
    append_warning(text,
                   "WARNUNG: Diese Umbenennungen würden vorhandene Dateien ersetzen und werden "
                   "abgelehnt:",
                   facts.conflicts);
    append_backup(text, facts.backup_name);
    append_files(text, preview_heads::lsd, file_kind_label(FileKind::lsd), facts.lsd_renames);
    // A missing preview folder gets its own wording, so that it is not mistaken for a folder whose
    // PNG files need no renaming. In that case png_renames is not looked at.
    if (facts.has_preview_folder) {
        append_files(text, preview_heads::png, file_kind_label(FileKind::png), facts.png_renames);
    } else {
        text += preview_heads::png;
        append_line(text, "PNG-Dateien: Preview-Ordner nicht vorhanden");
        text += '\n';
    }
    append_scan_names(text, facts.scan_names);
    append_lsdx(text, facts);
    append_summary(text, facts);
    return text;
}

}  // namespace trelvane
