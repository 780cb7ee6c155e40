/*
 * Renders a list of findings in two forms, German lines for people and a JSON array for programs.
 * Both walk the vector in the order given, without sorting or merging, and end with a newline.
 * Only the JSON form carries the kind and file; the text form prints the message alone and closes
 * with a count.
 */
#include "recovery/check_report.h"

#include "recovery/json_text.h"

namespace trelvane {

// The names go into the JSON output, so changing one changes what its readers see. The views point
// at string literals and stay valid for the whole run.
std::string_view finding_kind_name(FindingKind kind) {
    switch (kind) {
        case FindingKind::project_folder_missing:
            return "project_folder_missing";
        case FindingKind::pointcloud_folder_missing:
            return "pointcloud_folder_missing";
        case FindingKind::lsdx_file_missing:
            return "lsdx_file_missing";
        case FindingKind::folder_unreadable:
            return "folder_unreadable";
        case FindingKind::lsdx_unreadable:
            return "lsdx_unreadable";
        case FindingKind::elements_missing:
            return "elements_missing";
        case FindingKind::elements_repeated:
            return "elements_repeated";
        case FindingKind::registration_missing:
            return "registration_missing";
        case FindingKind::registration_without_uuid:
            return "registration_without_uuid";
        case FindingKind::duplicate_uuid:
            return "duplicate_uuid";
        case FindingKind::orphan_scan:
            return "orphan_scan";
        case FindingKind::cluster_not_under_registration:
            return "cluster_not_under_registration";
        case FindingKind::missing_file:
            return "missing_file";
        case FindingKind::unreferenced_file:
            return "unreferenced_file";
        case FindingKind::temporary_rename_name:
            return "temporary_rename_name";
        case FindingKind::merge_copy_left:
            return "merge_copy_left";
        case FindingKind::run_journal_left:
            return "run_journal_left";
        case FindingKind::normalisation_twins:
            return "normalisation_twins";
        case FindingKind::own_file_link:
            return "own_file_link";
        case FindingKind::damaged_record:
            return "damaged_record";
        case FindingKind::link_out_of_project:
            return "link_out_of_project";
    }
    // Reached when the value matches no case above, such as an enumerator added without a name
    // here.
    return "unknown";
}

std::string check_report_text(const std::vector<Finding>& findings) {
    std::string text;
    for (const Finding& finding : findings) {
        text += finding.message + '\n';
    }
    // The closing line has three wordings because German needs "Problem" for exactly one and
    // "Probleme" otherwise; text is still empty here.
    if (findings.empty()) {
        return text + "Keine Probleme gefunden.\n";
    }
    if (findings.size() == 1) {
        return text + "1 Problem gefunden.\n";
    }
    return text + std::to_string(findings.size()) + " Probleme gefunden.\n";
}

std::string check_report_json(const std::vector<Finding>& findings) {
    if (findings.empty()) {
        return "[]\n";
    }
    std::string json = "[\n";
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& finding = findings[i];
        // The literals put no quotes around the three values, so json_string has to supply them
        // along with the escaping.
        json += "  {\"kind\": " + json_string(finding_kind_name(finding.kind)) +
                ", \"file\": " + json_string(finding.file) +
                ", \"message\": " + json_string(finding.message) + "}";
        // JSON allows no comma after the last entry: with two findings, i = 0 gives ",\n" and i =
        // 1 only "\n".
        json += i + 1 < findings.size() ? ",\n" : "\n";
    }
    return json + "]\n";
}

}  // namespace trelvane
