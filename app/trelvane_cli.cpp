// The command line tool: the arguments, the standard streams and whether standard input is a
// terminal go to the command line library.

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
    return trelvane::cli::run(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout,
                              std::cerr, isatty(STDIN_FILENO) != 0);
}
