#include "cli/recover_command.h"
#include "cli/rename_command.h"
#include "cli/subcommand.h"
#include "cli/undo_command.h"

namespace trelvane::cli {

std::span<const Subcommand> subcommands() {
    static const Subcommand table[] = {rename_subcommand(), recover_subcommand(),
                                       undo_subcommand()};
    return table;
}

}  // namespace trelvane::cli
