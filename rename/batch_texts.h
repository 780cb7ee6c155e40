/*
 * Holds the fixed German wording of the batch mode as compile-time constants, so that code showing
 * the same message takes it from one place.
 */
#pragma once

#include <string_view>

namespace trelvane::batch_texts {

// Fixed texts of the batch mode, shared by the screen and the command line.
inline constexpr std::string_view window_title = "Trelvane Batch Renamer";
inline constexpr std::string_view choose_folder_title = "Hauptverzeichnis auswählen";
inline constexpr std::string_view info_initial =
    "Wählen Sie ein Hauptverzeichnis und klicken Sie auf 'Projekte suchen'.";
inline constexpr std::string_view invalid_folder =
    "Bitte wählen Sie ein gültiges Hauptverzeichnis aus.";
inline constexpr std::string_view none_found = "Keine Trelvane-Projekte gefunden.";
// Ends with a line feed, so the reason appended to it starts on its own line.
inline constexpr std::string_view search_error_prefix = "Fehler bei der Projektsuche:\n";
inline constexpr std::string_view nothing_to_process = "Keine Projekte zum Verarbeiten.";
inline constexpr std::string_view busy =
    "Bitte warten Sie, bis die Verarbeitung abgeschlossen ist.";
inline constexpr std::string_view done_title = "Batch-Verarbeitung abgeschlossen";
inline constexpr std::string_view progress_done = "Fertig";
// Shown with the share reached when the run stopped, whereas progress_done goes with 100 percent.
inline constexpr std::string_view progress_cancelled = "Abgebrochen";
inline constexpr std::string_view cancelled_title = "Batch-Verarbeitung abgebrochen";

}  // namespace trelvane::batch_texts
