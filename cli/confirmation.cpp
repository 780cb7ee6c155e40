/*
 * Settles whether a command may go ahead. A caller first rules out a question that nobody could
 * answer with refused_without_terminal, then calls go_ahead, which asks only when yes is not set.
 */
#include "cli/confirmation.h"

#include <string>

#include "rename/single_project_texts.h"

namespace trelvane::cli {

namespace {

bool is_yes(std::string answer) {
    // An answer of blanks alone becomes empty and so counts as no; " j\r" is trimmed to "j", while
    // "ja" is not accepted.
    const std::size_t first = answer.find_first_not_of(" \t\r");
    const std::size_t last = answer.find_last_not_of(" \t\r");
    answer = first == std::string::npos ? std::string() : answer.substr(first, last - first + 1);
    return answer == "j" || answer == "J" || answer == "y" || answer == "Y";
}

}  // namespace

bool refused_without_terminal(Context& context, bool would_ask, std::string_view no_terminal_text) {
    if (!would_ask || context.terminals.input) {
        return false;
    }
    context.err << no_terminal_text << std::flush;
    return true;
}

bool confirmed_on_terminal(Context& context, std::string_view question) {
    context.out << '\n' << texts::box_confirm << ": " << question << "\n[j/N] " << std::flush;
    std::string answer;
    // Input that ends before any character fails the read and counts as no.
    return std::getline(context.in, answer) && is_yes(answer);
}

bool go_ahead(Context& context, bool yes, std::string_view question,
              std::string_view stopped_text) {
    if (yes || confirmed_on_terminal(context, question)) {
        return true;
    }
    context.out << stopped_text << '\n';
    return false;
}

}  // namespace trelvane::cli
