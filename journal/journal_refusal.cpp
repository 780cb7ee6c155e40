/*
 * Turns the mere presence of a run journal into a refusal message, nullopt meaning there is none;
 * the journal's content is not parsed here.
 */
#include "journal/journal_refusal.h"

#include "journal/journal_file.h"

namespace trelvane {

std::optional<std::string> journal_refusal(const std::string& project_root) {
    if (!has_run_journal(project_root)) {
        return std::nullopt;
    }
    return journal_exists_message(journal_path(project_root));
}

std::optional<std::string> journal_refusal(const OpenFolder& root) {
    if (!has_run_journal(root)) {
        return std::nullopt;
    }
    return journal_exists_message(root.path_of(journal_file_name));
}

}  // namespace trelvane
