/*
 * Holds the merger's wording as compile-time views on string literals, which live as long as the
 * program, so a caller may keep a view without copying the text. The constants are inline, so all
 * files that include them share one object for each. Where an owning string is needed the caller
 * builds it, as the merge run does for its two progress labels.
 */
#pragma once

#include <string_view>

namespace trelvane::merge_texts {

// Fixed texts of the merger, shared by the screen and the command line.
inline constexpr std::string_view window_title = "Trelvane Projektmerger";
inline constexpr std::string_view choose_target_title = "Stammprojekt auswählen";
inline constexpr std::string_view choose_source_title = "Quellprojekt(e) auswählen";

inline constexpr std::string_view box_error = "Fehler";
inline constexpr std::string_view box_confirm = "Bestätigung";
inline constexpr std::string_view box_finished = "Merge abgeschlossen";
inline constexpr std::string_view box_cancelled = "Merge abgebrochen";
// Shown beside the share of sources merged or failed, not beside 100: with 2 of 5 merged and the
// third rolled back, the bar stops at 40 percent.
inline constexpr std::string_view progress_cancelled = "Abgebrochen";
inline constexpr std::string_view busy = "Bitte warten Sie, bis der Merge abgeschlossen ist.";

inline constexpr std::string_view target_initial = "Bitte Stammprojekt auswählen";
inline constexpr std::string_view invalid_target =
    "Bitte wählen Sie ein gültiges Stammprojekt aus.";
inline constexpr std::string_view target_without_pointcloud =
    "Kein PointCloud-Ordner im Stammprojekt gefunden!";
inline constexpr std::string_view target_without_lsdx =
    "Keine LSDX-Datei im Stammprojekt gefunden!";

inline constexpr std::string_view source_initial = "Wählen Sie ein Quellprojekt aus";
inline constexpr std::string_view source_prompt_single =
    "Wählen Sie ein einzelnes Quellprojekt aus";
inline constexpr std::string_view source_prompt_batch =
    "Wählen Sie ein Hauptverzeichnis mit mehreren Quellprojekten aus";
inline constexpr std::string_view invalid_source =
    "Bitte wählen Sie ein gültiges Quellverzeichnis aus.";
inline constexpr std::string_view no_project = "Kein gültiges Trelvane-Projekt gefunden!";
inline constexpr std::string_view no_sources_found = "Keine gültigen Quellprojekte gefunden";

// Goes with 100 percent whenever the run was not cancelled, even if some sources failed.
inline constexpr std::string_view progress_done = "Fertig";

}  // namespace trelvane::merge_texts
