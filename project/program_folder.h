#pragma once

#include <string>

namespace trelvane {

// The folder of the running executable, found from its own path, never the current folder.
std::string program_folder();

}  // namespace trelvane
