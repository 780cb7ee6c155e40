/*
 * Holds the German wording of the single-project mode as compile-time constants, so that its users
 * show the same words without keeping copies. BatchRenamer takes its box titles from here as well,
 * but its other wording from batch_texts.
 */
#pragma once

#include <string_view>

namespace trelvane::texts {

// Fixed texts of the single-project mode, shared by the screen and the command line.
inline constexpr std::string_view window_title = "Trelvane Projekt Umbenenner - Einzelprojekt";
inline constexpr std::string_view choose_folder_title = "Stammverzeichnis auswählen";
inline constexpr std::string_view info_initial = "Bitte wählen Sie ein Projektverzeichnis aus.";

// Box titles. A change reaches the batch screen too, but not the stop question in ask_to_stop_run,
// which spells out its own "Bestätigung".
inline constexpr std::string_view box_error = "Fehler";
inline constexpr std::string_view box_info = "Info";
inline constexpr std::string_view box_confirm = "Bestätigung";
inline constexpr std::string_view box_success = "Erfolg";

inline constexpr std::string_view invalid_folder = "Bitte wählen Sie ein gültiges Verzeichnis aus.";
inline constexpr std::string_view no_pointcloud = "PointCloud-Ordner nicht gefunden!";
inline constexpr std::string_view no_lsdx = "LSDX-Datei nicht gefunden!";
// Ends with a line break, so a message appended to it starts on a line of its own;
// execution_error_prefix works the same way.
inline constexpr std::string_view analysis_error_prefix = "Fehler bei der Analyse:\n";
inline constexpr std::string_view no_changes = "Keine Änderungen zum Ausführen.";
inline constexpr std::string_view execution_done = "Alle Änderungen wurden erfolgreich ausgeführt!";
inline constexpr std::string_view execution_error_prefix = "Fehler bei der Ausführung:\n";
inline constexpr std::string_view preview_after_execution =
    "Alle Änderungen wurden erfolgreich ausgeführt.\n\nSie können nun ein neues Projekt "
    "auswählen.";

inline constexpr std::string_view status_ready = "Bereit";
inline constexpr std::string_view status_analysing = "Analysiere Projekt...";
// Worded apart from no_pointcloud: the status form carries "Fehler:" itself, while the other form
// has no such lead.
inline constexpr std::string_view status_no_pointcloud = "Fehler: PointCloud-Ordner nicht gefunden";
inline constexpr std::string_view status_no_lsdx = "Fehler: LSDX-Datei nicht gefunden";
inline constexpr std::string_view status_analysis_failed = "Fehler bei der Analyse";
inline constexpr std::string_view status_executing = "Führe Änderungen aus...";
inline constexpr std::string_view status_executed = "Alle Änderungen erfolgreich ausgeführt!";
inline constexpr std::string_view status_execution_failed = "Fehler bei der Ausführung";

}  // namespace trelvane::texts
