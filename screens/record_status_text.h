#pragma once

#include <QString>

#include "project/project_record.h"

namespace trelvane {

// The words of a project list row's status column: "Ausstehend", "Bereit", "Verarbeite...",
// "✓ Erfolgreich", "✗ Fehler".
QString record_status_text(RecordStatus status);

}  // namespace trelvane
