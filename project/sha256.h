#pragma once

#include <string>
#include <string_view>

namespace trelvane {

// SHA-256 of the bytes as 64 lower-case hex digits: tells whether a file still holds exactly the
// bytes a run wrote, across program runs and machines.
std::string sha256_hex(std::string_view bytes);

}  // namespace trelvane
