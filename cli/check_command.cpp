/*
 * Checks one project and prints the findings, as text or as JSON, without asking anything. The
 * findings are gathered completely before the first output, and the same list gives both the
 * report and the exit status. A script can therefore rely on the status whichever form it reads.
 */
#include "cli/check_command.h"

#include <string>
#include <vector>

#include "cli/cli.h"
#include "project/name_text.h"
#include "recovery/check_report.h"
#include "recovery/project_check.h"

namespace trelvane::cli {

namespace {

constexpr std::string_view option_json = "--json";
// The only option this command takes; the parser refuses others, such as --yes, before run_check
// is called.
constexpr std::string_view check_options[] = {option_json};

constexpr std::string_view check_help =
    "check prüft ein Trelvane-Projekt, ohne etwas zu ändern (kein Log, kein Backup): ob die\n"
    "LSDX-Datei lesbar ist und genau ein Elements und eine Registration mit UUID hat, ob jeder\n"
    "Dateiverweis (lsd, preview) eine vorhandene Datei nennt und jede .lsd- und .png-Datei\n"
    "genannt wird, ob jede UUID nur einmal vergeben ist, jeder Scan an einem Cluster und jeder\n"
    "Cluster an der Registration hängt, und ob ein abgebrochener Lauf temporäre Namen, Kopien\n"
    "oder sein Journal hinterlassen hat. Jeder Befund steht in einer Zeile.\n"
    "\n"
    "Optionen:\n"
    "  --json      die Befunde als JSON-Liste von Objekten mit kind, file und message ausgeben\n"
    "\n"
    "Exit-Status: 0 wenn das Projekt in Ordnung ist, 1 wenn Probleme gefunden wurden (auch wenn\n"
    "das Projekt oder seine LSDX-Datei fehlt), 2 bei falschem Aufruf.\n";

// A missing project or LSDX file needs no branch here: as the help text says, it counts as a
// problem found, so it ends in status 1 like the rest.
int run_check(const Invocation& invocation, Context& context) {
    const std::vector<Finding> findings = check_project(single_project_folder(invocation));
    // JSON escapes control characters by its own rules; the text shows them escaped.
    context.out << (invocation.has(option_json) ? check_report_json(findings)
                                                : display_text(check_report_text(findings)))
                << std::flush;
    // One finding of any kind is enough for status 1, and --json does not change that.
    return findings.empty() ? exit_success : exit_failure;
}

}  // namespace

Subcommand check_subcommand() {
    return {"check",
            "check [--json] PROJEKTORDNER",
            "ein Projekt prüfen, ohne etwas zu ändern",
            check_options,
            check_help,
            &run_check};
}

}  // namespace trelvane::cli
