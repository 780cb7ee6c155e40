#include "screens/interrupted_run_question.h"

#include <QStringList>
#include <exception>
#include <optional>
#include <vector>

#include "recovery/interrupted_run.h"
#include "recovery/recovery_texts.h"
#include "recovery/run_recovery.h"
#include "screens/screen_frame.h"

namespace trelvane {

namespace {

const QString error_title = QStringLiteral("Fehler");
const QString info_title = QStringLiteral("Info");

}  // namespace

InterruptedRunAnswer settle_interrupted_run(Dialogs& dialogs, QWidget* window,
                                            const std::string& project_root) {
    std::optional<InterruptedRun> run;
    try {
        run = examine_interrupted_run(project_root);
    } catch (const std::exception& error) {
        dialogs.error(window, error_title, to_qstring(error.what()));
        return InterruptedRunAnswer::failed;
    }
    if (!run) {
        return InterruptedRunAnswer::go_on;
    }
    const std::vector<RecoveryChoice> choices = recovery_choices(*run);
    QStringList labels;
    for (const RecoveryChoice& choice : choices) {
        labels.push_back(to_qstring(choice.label));
    }
    const int chosen = dialogs.choose(window, to_qstring(interrupted_run_title),
                                      to_qstring(recovery_question(*run)), labels);
    const bool known = chosen >= 0 && static_cast<std::size_t>(chosen) < choices.size();
    const std::optional<RecoveryAction> action =
        known ? choices[static_cast<std::size_t>(chosen)].action : std::nullopt;
    if (!action) {
        return InterruptedRunAnswer::cancelled;
    }
    const RecoveryResult result = recover_examined_run(*run, *action);
    if (result.status != RecoveryStatus::recovered && result.status != RecoveryStatus::no_journal) {
        dialogs.error(window, error_title, to_qstring(result.message));
        return InterruptedRunAnswer::failed;
    }
    dialogs.information(window, info_title, to_qstring(recovery_done_text(*action)));
    return InterruptedRunAnswer::go_on;
}

}  // namespace trelvane
