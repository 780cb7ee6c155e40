/*
 * Polls the shared stop flag for a run, either as an answer or as an exception.
 */
#include "project/cancel_request.h"

namespace trelvane {

bool stop_requested(const CancelRequest* cancel) {
    if (cancel == nullptr) {
        return false;
    }
    if (cancel->at_step) {
        cancel->at_step();
    }
    // Relaxed order is enough, as the flag publishes no other data.
    return cancel->requested.load(std::memory_order_relaxed);
}

RunCancelled::RunCancelled() : Error("Der Lauf wurde abgebrochen.") {}

void stop_here_if_requested(const CancelRequest* cancel) {
    if (stop_requested(cancel)) {
        throw RunCancelled();
    }
}

}  // namespace trelvane
