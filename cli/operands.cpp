/*
 * Hands a subcommand its single operand by reference into the invocation, or throws UsageError
 * naming what is absent or the first operand too many.
 */
#include "cli/operands.h"

namespace trelvane::cli {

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

}  // namespace trelvane::cli
