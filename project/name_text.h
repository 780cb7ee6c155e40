#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvane {

// Names come from projects and records on colleagues' disks: any byte may stand in them. Log
// files keep them as they are; what a person reads on a terminal or a screen shows control bytes
// and bytes that are no UTF-8 escaped ("\x1b", C1 controls as "\u009b"), so that a name can
// neither move the cursor, recolour the terminal nor hide the rest of a line.

// A whole text for display: line feeds and tabs stay, as the text's own layout needs them.
std::string display_text(std::string_view text);
// One name inside a message: line feeds and tabs escaped too, so the name stays on its line.
std::string display_name(std::string_view name);

// Whether a name can stand in an LSDX file as it is: valid UTF-8 without control characters
// (C0, DEL, C1) and without the two non-characters U+FFFE and U+FFFF.
bool lsdx_can_hold_name(std::string_view name);

// The refusal of a project folder whose name the LSDX cannot hold, naming it escaped.
std::string unusable_project_name_message(std::string_view name);

// Names that differ as bytes but are equal once combining diacritics of Latin letters are
// composed alike (NFC "Hälle" and NFD "Hälle"): a share that normalises names would take them
// for one. Only the Latin letters with one combining mark are folded, no full normalisation.
std::string normalisation_key(std::string_view name);

// Every pair of such twins among names, each pair in the order of the names, pairs in the order
// of their first name.
std::vector<std::pair<std::string, std::string>> normalisation_twins(
    const std::vector<std::string>& names);

}  // namespace trelvane
