#include "cli/batch_command.h"
#include "cli/check_command.h"
#include "cli/merge_command.h"
#include "cli/rename_command.h"
#include "cli/subcommand.h"

namespace trelvane::cli {

std::span<const Subcommand> subcommands() {
    static const Subcommand table[] = {rename_subcommand(), batch_subcommand(), merge_subcommand(),
                                       check_subcommand()};
    return table;
}

}  // namespace trelvane::cli
