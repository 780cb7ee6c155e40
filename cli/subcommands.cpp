/*
 * Holds the table of subcommands and the lookups on it, along with the operand checks that
 * subcommands share. Each command file contributes its entry through its own function, and the
 * entry's run pointer leads back into that file.
 */
#include <algorithm>

#include "cli/batch_command.h"
#include "cli/check_command.h"
#include "cli/help_command.h"
#include "cli/merge_command.h"
#include "cli/recover_command.h"
#include "cli/rename_command.h"
#include "cli/subcommand.h"
#include "cli/undo_command.h"

namespace trelvane::cli {

std::span<const Subcommand> subcommands() {
    // Built once, at the first call, and kept until the program ends, so the span and the pointers
    // from find_subcommand stay valid.
    static const Subcommand table[] = {
        rename_subcommand(),  batch_subcommand(), merge_subcommand(), check_subcommand(),
        recover_subcommand(), undo_subcommand(),  help_subcommand()};
    return table;
}

const Subcommand* find_subcommand(std::string_view name) {
    const std::span<const Subcommand> table = subcommands();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const Subcommand& entry) { return entry.name == name; });
    // The address is that of the table entry, not of a copy; an unknown name such as "xyz" gives
    // nullptr.
    return found == table.end() ? nullptr : &*found;
}

const std::string& single_operand(const Invocation& invocation, std::string_view what) {
    if (invocation.operands.empty()) {
        throw UsageError{"Kein " + std::string(what) + " angegeben."};
    }
    if (invocation.operands.size() > 1) {
        throw UsageError{"Nur ein " + std::string(what) +
                         " ist erlaubt, zu viel: " + invocation.operands[1]};
    }
    return invocation.operands.front();
}

const std::string& single_project_folder(const Invocation& invocation) {
    return single_operand(invocation, "Projektordner");
}

}  // namespace trelvane::cli
