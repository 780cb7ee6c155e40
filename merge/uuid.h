#pragma once

#include <string>

namespace trelvane {

// A random version-4 UUID from the system's random source, as LSDX files hold them: 32 lower-case
// hexadecimal digits in the groups 8-4-4-4-12, joined by hyphens, in braces (38 characters).
// Throws Error when the random source fails.
std::string new_uuid_text();

}  // namespace trelvane
