/*
 * Produces journal text in the version 1 form by two independent routes. One builds it record by
 * record from a plan, its sources and an optional target fingerprint; the other rewrites existing
 * text line by line. Both yield lines of a keyword followed by tab-separated fields, under a
 * header ending in 1. The building route passes its paths through one shortening helper and its
 * fields through the journal's own escaping, while the rewriting route works on the fields as they
 * already stand in the text.
 */
#include "tests/support/version_1_records.h"

#include <charconv>
#include <initializer_list>
#include <sstream>
#include <string_view>

#include "journal/journal_format.h"

namespace trelvane::testing {

namespace {

// The slash in the prefix keeps siblings apart: with root "/p", "/p/a" becomes "a", but "/p2/a"
// and "/p" itself stay as they are.
std::string stored(const std::string& path, const std::string& root) {
    const std::string prefix = root + "/";
    return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
}

// Only the fields are escaped; the keyword goes in as given, so it must hold no tab or line break.
void line(std::string& text, std::string_view keyword, std::initializer_list<std::string> fields) {
    text += keyword;
    for (const std::string& field : fields) {
        text += '\t';
        text += escape_journal_field(field);
    }
    text += '\n';
}

}  // namespace

std::string version_1_journal(const std::string& root, const JournalPlan& plan,
                              const std::vector<JournalSource>& sources,
                              std::optional<ContentFingerprint> target) {
    const auto path = [&root](const std::string& p) { return stored(p, root); };
    std::string text = "trelvane-lauf-journal\t1\n";
    line(text, "art", {std::string(run_kind_name(plan.kind))});
    line(text, "beginn", {plan.started});
    line(text, "log", {path(plan.log_path)});
    line(text, "lsdx", {path(plan.lsdx_path)});
    line(text, "backup", {path(plan.backup_path)});
    line(text, "temp-stempel", {plan.temp_stamp});
    // An empty path leaves the whole record out, whereas the backup record above is written even
    // when its path is empty.
    if (!plan.restore_from.empty()) {
        line(text, "wiederherstellen-aus", {path(plan.restore_from)});
    }
    if (plan.rewrite) {
        line(text, "clustername", {plan.rewrite->cluster_name});
        line(text, "scan-praefix", {plan.rewrite->scan_prefix});
        // Written by hand because the number of strings varies at run time, which an initializer
        // list cannot express; with none, the keyword stands alone.
        text += "entfernte-strings";
        for (const std::string& removed : plan.rewrite->removed_strings) {
            text += '\t' + escape_journal_field(removed);
        }
        text += '\n';
        line(text, "lsd-breite", {std::to_string(plan.rewrite->lsd_width)});
        line(text, "png-breite", {std::to_string(plan.rewrite->png_width)});
    }
    for (const JournalRename& rename : plan.renames) {
        line(text, "umbenennung",
             {rename.file_type, path(rename.old_path), path(rename.temporary_path),
              path(rename.new_path)});
    }
    for (const JournalRemoval& removal : plan.removals) {
        line(text, "entfernung",
             {path(removal.path), path(removal.temporary_path), size_field(removal.recorded),
              modification_time_field(removal.recorded)});
    }
    // The removal count appears only when there are removals: two renames give "2", two renames
    // and one removal give "2" and "1".
    if (plan.removals.empty()) {
        line(text, "plan-ende", {std::to_string(plan.renames.size())});
    } else {
        line(text, "plan-ende",
             {std::to_string(plan.renames.size()), std::to_string(plan.removals.size())});
    }
    // Sources are numbered from 0, and the closing record repeats the number with the copy count,
    // which is 0 for a source without copies.
    for (std::size_t index = 0; index < sources.size(); ++index) {
        line(text, "quelle", {std::to_string(index), sources[index].name});
        for (const JournalCopy& copy : sources[index].copies) {
            line(text, "kopie",
                 {path(copy.source), path(copy.temporary_path), path(copy.destination)});
        }
        line(text, "quelle-ende",
             {std::to_string(index), std::to_string(sources[index].copies.size())});
    }
    if (target) {
        // to_chars writes neither leading zeros nor a terminator, so the end pointer bounds the
        // string; a hash of 255 becomes "ff".
        char hash[17] = {};
        const auto end = std::to_chars(hash, hash + 16, target->hash, 16).ptr;
        line(text, "lsdx-ziel", {std::to_string(target->size), std::string(hash, end)});
    }
    return text;
}

std::string as_version_1(const std::string& text, const std::string& pointcloud_name) {
    const std::string previews = pointcloud_name + "/Previews";
    const std::pair<std::string, std::string> folders[] = {
        {"projekt:", ""}, {"punktwolke:", pointcloud_name + "/"}, {"vorschau:", previews + "/"}};
    std::istringstream lines(text);
    std::string result;
    for (std::string record; std::getline(lines, record);) {
        // The result is empty only for the first record, so just the header has its last field
        // replaced by 1.
        if (result.empty()) {
            result = record.substr(0, record.rfind('\t')) + "\t1\n";
            continue;
        }
        if (record.starts_with("punktwolkenordner\t")) {
            continue;
        }
        std::istringstream parts(record);
        std::string converted;
        bool first = true;
        for (std::string field; std::getline(parts, field, '\t'); first = false) {
            // At most one tag is replaced per field, and never in the keyword. With the name
            // "scan", "vorschau:a.png" becomes "scan/Previews/a.png" and "projekt:b" becomes "b".
            for (const auto& [tag, folder] : folders) {
                if (!first && field.starts_with(tag)) {
                    field = folder + field.substr(tag.size());
                    break;
                }
            }
            // These records can name a folder by the bare word without a colon, which the tag loop
            // does not match; the project folder itself becomes ".".
            if (record.starts_with("weg\t") && !first) {
                field = field == "projekt"      ? "."
                        : field == "punktwolke" ? pointcloud_name
                        : field == "vorschau"   ? previews
                                                : field;
            }
            converted += (first ? "" : "\t") + field;
        }
        result += converted + "\n";
    }
    return result;
}

}  // namespace trelvane::testing
