/*
 * Maps a record's state to the fixed German word shown for it, with no state of its own.
 */
#include "screens/record_status_text.h"

namespace trelvane {

QString record_status_text(RecordStatus status) {
    // There is no default label, so a compiler that checks enum switches can report a state added
    // later.
    switch (status) {
        case RecordStatus::pending:
            return QStringLiteral("Ausstehend");
        case RecordStatus::ready:
            return QStringLiteral("Bereit");
        case RecordStatus::processing:
            return QStringLiteral("Verarbeite...");
        case RecordStatus::succeeded:
            return QStringLiteral("✓ Erfolgreich");
        case RecordStatus::interrupted:
            return QStringLiteral("⚠ Unterbrochen");
        case RecordStatus::cancelled:
            return QStringLiteral("⊘ Abgebrochen");
        case RecordStatus::failed:
            // Leaves the switch for the error text, which also answers a value outside the enum.
            break;
    }
    return QStringLiteral("✗ Fehler");
}

}  // namespace trelvane
