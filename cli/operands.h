#pragma once

#include <string>
#include <string_view>

#include "cli/subcommand.h"

namespace trelvane::cli {

// The one operand a subcommand takes, named what ("Projektordner"); none or more than one is a
// UsageError "Kein {what} angegeben." or "Nur ein {what} ist erlaubt, zu viel: {second}".
const std::string& single_operand(const Invocation& invocation, std::string_view what);

}  // namespace trelvane::cli
