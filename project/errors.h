#pragma once

#include <stdexcept>
#include <string>

namespace trelvane {

// Every failure a user can meet carries a German message that names the file concerned.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// German text for an errno value, e.g. "Keine Berechtigung" for EACCES.
std::string errno_text(int err);

// Throws Error with the message "{what}: {path} ({errno_text(err)})".
[[noreturn]] void throw_file_error(const std::string& what, const std::string& path, int err);

}  // namespace trelvane
