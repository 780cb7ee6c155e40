/*
 * Settles an interrupted run in up to two trips to the worker, with the question between them on
 * the interface thread. The first trip examines the journal; if a run is found and the user picks
 * an action, the second carries it out. The screen is locked during each trip and unlocked before
 * a box opens or the caller gets its answer. The answer goes out through one callback on each
 * path, so a caller can chain its next step there.
 */
#include "screens/interrupted_run_question.h"

#include <QStringList>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "recovery/interrupted_run.h"
#include "recovery/recovery_texts.h"
#include "recovery/run_recovery.h"
#include "screens/screen_frame.h"

namespace trelvane {

namespace {

const QString error_title = QStringLiteral("Fehler");
const QString info_title = QStringLiteral("Info");
const QString warning_title = QStringLiteral("Warnung");

// What the question left to do: settled already (no journal, left as it is, unreadable), or the
// examined run to recover the chosen way.
struct AskedRecovery {
    // Exactly one of settled and run is set. recover_on_worker takes the value of run without a
    // check, so it may be called only when settled is empty; action has a meaning only together
    // with run.
    std::optional<InterruptedRunAnswer> settled;
    std::optional<InterruptedRun> run;
    RecoveryAction action = RecoveryAction::roll_back;
};

// What the worker found in the project: the interrupted run, none, or why its journal cannot be
// read.
struct ExaminedJournal {
    // Both empty means that there is no journal. An exception leaves run empty, so the two are not
    // set together.
    std::optional<InterruptedRun> run;
    std::optional<std::string> error;
};

// The exception is caught on the worker and carried over as text, so the interface thread can show
// the reason in its box.
ExaminedJournal examine_journal(const std::string& project_root) {
    ExaminedJournal examined;
    try {
        examined.run = examine_interrupted_run(project_root);
    } catch (const std::exception& error) {
        examined.error = error.what();
    }
    return examined;
}

AskedRecovery ask_about_interrupted_run(Dialogs& dialogs, QWidget* window,
                                        ExaminedJournal examined) {
    if (examined.error) {
        dialogs.error(window, error_title, to_qstring(*examined.error));
        return {InterruptedRunAnswer::failed, std::nullopt};
    }
    if (!examined.run) {
        return {InterruptedRunAnswer::go_on, std::nullopt};
    }
    const InterruptedRun& run = *examined.run;
    const std::vector<RecoveryChoice> choices = recovery_choices(run);
    QStringList labels;
    for (const RecoveryChoice& choice : choices) {
        labels.push_back(to_qstring(choice.label));
    }
    // The labels are in the order of choices, so the index of the pressed button is also the index
    // of the choice.
    const int chosen = dialogs.choose(window, to_qstring(interrupted_run_title),
                                      to_qstring(recovery_question(run)), labels);
    // The index is checked before it is used: with three choices only 0 to 2 count. An index
    // outside that range and a choice without an action both end as cancelled.
    const bool known = chosen >= 0 && static_cast<std::size_t>(chosen) < choices.size();
    const std::optional<RecoveryAction> action =
        known ? choices[static_cast<std::size_t>(chosen)].action : std::nullopt;
    if (!action) {
        return {InterruptedRunAnswer::cancelled, std::nullopt};
    }
    return {std::nullopt, std::move(examined.run), *action};
}

// Turns the result into one box and one answer. A recovery that found nothing to do counts as
// success, and unsettled history gives a warning but still lets the caller go on.
InterruptedRunAnswer tell_recovery_end(Dialogs& dialogs, QWidget* window, RecoveryAction action,
                                       const RecoveryResult& result) {
    if (result.end != RunEnd::done && result.end != RunEnd::nothing_to_do) {
        dialogs.error(window, error_title, to_qstring(result.message));
        return InterruptedRunAnswer::failed;
    }
    if (!result.history_settled) {
        // The project is consistent; only its history of the run still stands.
        dialogs.warning(window, warning_title,
                        to_qstring(recovery_done_text(action) + "\n\n" + result.message));
        return InterruptedRunAnswer::go_on;
    }
    dialogs.information(window, info_title, to_qstring(recovery_done_text(action)));
    return InterruptedRunAnswer::go_on;
}

// Takes single values out of work for the callbacks, which run after this function has returned
// and so must not hold a reference to the parameter.
void recover_on_worker(const RecoveryWork& work, AskedRecovery asked,
                       const std::function<void(InterruptedRunAnswer)>& answered) {
    work.lock();
    const RecoveryAction action = asked.action;
    Dialogs& dialogs = work.dialogs;
    QWidget* window = work.window;
    work.run.start<RecoveryResult>(
        [examined = std::move(*asked.run), action](const CancelRequest&) {
            return recover_examined_run(examined, action);
        },
        [&dialogs, window, action, unlock = work.unlock, answered](RecoveryResult result) {
            // Unlocked before answered is called, because the caller may start its next work there
            // with a lock of its own.
            unlock();
            answered(tell_recovery_end(dialogs, window, action, result));
        },
        [&dialogs, window, action, unlock = work.unlock, answered] {
            unlock();
            // Without a result from the worker, one marked incomplete is made up, so
            // tell_recovery_end takes its error branch and shows this text.
            const RecoveryResult failed{{RunEnd::incomplete, RefusalReason::none,
                                         "Unerwarteter Fehler bei der Wiederherstellung; bitte "
                                         "analysieren Sie das Projekt neu."},
                                        {}};
            answered(tell_recovery_end(dialogs, window, action, failed));
        });
}

}  // namespace

// Returns at once; the outcome comes later through answered. work is copied into the callbacks,
// but the run and dialogs it refers to must outlive them.
void settle_interrupted_run_on_worker(const RecoveryWork& work, const std::string& project_root,
                                      std::function<void(InterruptedRunAnswer)> answered) {
    // Even finding out whether a journal is there reads the project, maybe on a share: the
    // worker reads, the question stays on the interface thread.
    work.lock();
    work.run.start<ExaminedJournal>(
        [project_root](const CancelRequest&) { return examine_journal(project_root); },
        [work, answered](ExaminedJournal examined) {
            work.unlock();
            AskedRecovery asked =
                ask_about_interrupted_run(work.dialogs, work.window, std::move(examined));
            if (asked.settled) {
                answered(*asked.settled);
                return;
            }
            recover_on_worker(work, std::move(asked), answered);
        },
        [work, answered] {
            work.unlock();
            answered(InterruptedRunAnswer::failed);
        });
}

}  // namespace trelvane
