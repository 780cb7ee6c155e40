// The command line tool: the arguments, the standard streams and which of standard input and
// standard error are terminals go to the command line library.

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "project/file_io.h"

int main(int argc, char** argv) {
    trelvane::ignore_file_size_signal();
    return trelvane::cli::run(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout,
                              std::cerr, {isatty(STDIN_FILENO) != 0, isatty(STDERR_FILENO) != 0});
}
