/*
 * Builds the German text shown before a merge and the size figures in it, reading folders and file
 * sizes but changing nothing on disk. Two name sets start with the target's names on disk and grow
 * source by source, so a conflict count depends on the order of the sources. Counts of scans and
 * files are taken from the records, while the warnings about space and about look-alike names
 * query the disk again. The size formatter uses integers only and also serves the progress line of
 * a running copy.
 */
#include "merge/merge_preview.h"

#include <array>

#include "merge/conflict_name.h"
#include "project/discovery.h"
#include "project/file_stat.h"
#include "project/name_text.h"
#include "project/paths.h"

namespace trelvane {

namespace {

constexpr std::string_view lsd_suffix = ".lsd";
constexpr std::string_view png_suffix = ".png";

// The list is local, so its strings are moved into the set instead of copied. A name listed twice
// would collapse into one entry.
NameSet name_set(const std::optional<std::string>& folder, std::string_view suffix) {
    std::vector<std::string> names = get_files(folder, suffix);
    return NameSet(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
}

// Counts the names already in the set, then adds them all.
std::size_t count_conflicts(const std::vector<std::string>& names, NameSet& set) {
    std::size_t conflicts = 0;
    for (const std::string& name : names) {
        conflicts += set.contains(name) ? 1 : 0;
    }
    // Adding after the count keeps names of one source from conflicting with each other, while the
    // next source is counted against them. With a.lsd in the target, a first source holding a.lsd
    // and b.lsd counts 1, and a second holding b.lsd counts 1 as well.
    set.insert(names.begin(), names.end());
    return conflicts;
}

std::string files_line(std::string_view label, std::size_t count, std::size_t conflicts) {
    std::string line = "   " + std::string(label) + ": " + std::to_string(count);
    // Without conflicts the bracket is left out, so the line ends at the count.
    if (conflicts > 0) {
        line += " (" + std::to_string(conflicts) + " Namenskonflikte → werden umbenannt)";
    }
    return line;
}

// Links are followed, so a link counts with the size of the file it leads to. A missing path or
// one that is not a regular file adds 0 instead of failing the preview.
std::uint64_t size_of(const std::string& path) {
    const std::optional<FileStatus> status = status_of(path, FollowLinks::yes);
    return status && status->identity.regular ? status->identity.size : 0;
}

std::uint64_t sizes_of(const std::string& folder, const std::vector<std::string>& names) {
    std::uint64_t total = 0;
    for (const std::string& name : names) {
        total += size_of(join_path(folder, name));
    }
    return total;
}

std::string space_warning(const ProjectRecord& target, const std::vector<ProjectRecord>& sources) {
    const std::optional<std::uint64_t> available = free_bytes(target.pointcloud);
    const std::uint64_t needed = bytes_to_copy(target, sources);
    // An unknown amount of free space gives no warning, and neither does a need that exactly
    // equals it. The empty result lets the caller append it unconditionally.
    if (!available || needed <= *available) {
        return {};
    }
    return "\n⚠️ Möglicherweise nicht genug freier Speicher im Zielordner: " +
           human_size(needed) + " benötigt, " + human_size(*available) + " frei\n";
}

void add_names(std::vector<std::string>& names, const std::vector<std::string>& more) {
    names.insert(names.end(), more.begin(), more.end());
}

// Names of the merged target that differ only in their Unicode normal form: kept, since the
// disk tells them apart, but named, since a share that normalises names would join them.
std::string twins_warning(const ProjectRecord& target, const std::vector<ProjectRecord>& sources) {
    std::vector<std::string> projects{target.name};
    std::vector<std::string> lsd_names = get_files(target.pointcloud, lsd_suffix);
    std::vector<std::string> png_names =
        target.preview ? get_files(target.preview, png_suffix) : std::vector<std::string>{};
    for (const ProjectRecord& source : sources) {
        projects.push_back(source.name);
        add_names(lsd_names, source.lsd_files);
        add_names(png_names, source.png_files);
    }
    std::string lines;
    // The three lists are searched separately, so a project name is never paired with a file name,
    // nor an LSD name with a PNG name.
    for (const std::vector<std::string>* names : {&projects, &lsd_names, &png_names}) {
        for (const auto& [first, second] : normalisation_twins(*names)) {
            lines += "  - " + first + " / " + second + "\n";
        }
    }
    if (lines.empty()) {
        return {};
    }
    return "\n⚠️ Namen, die nur in der Unicode-Normalform (NFC/NFD) verschieden sind; sie "
           "bleiben "
           "getrennt, eine Freigabe, die Namen normalisiert, würde sie aber zusammenlegen:\n" +
           lines;
}

}  // namespace

std::string merge_preview_text(const ProjectRecord& target,
                               const std::vector<ProjectRecord>& sources) {
    NameSet lsd_names = name_set(target.pointcloud, lsd_suffix);
    // Without a preview folder in the target the set starts empty, and PNG conflicts can then only
    // arise between sources.
    NameSet png_names = target.preview ? name_set(target.preview, png_suffix) : NameSet{};

    std::string text = "=== MERGE-VORSCHAU ===\n\n";
    text += "🎯 STAMMPROJEKT: " + target.name + "\n";
    text += "   Aktuelle Scans: " + std::to_string(target.scan_count) + "\n";
    text += "   LSD-Dateien: " + std::to_string(target.lsd_count) + "\n";
    text += "   PNG-Dateien: " + std::to_string(target.png_count) + "\n\n";

    std::size_t scans = 0;
    std::size_t lsd_files = 0;
    std::size_t png_files = 0;
    for (const ProjectRecord& source : sources) {
        // Both calls also add this source's names to the sets, so they must run once per source
        // and in list order.
        const std::size_t lsd_conflicts = count_conflicts(source.lsd_files, lsd_names);
        const std::size_t png_conflicts = count_conflicts(source.png_files, png_names);
        text += "📁 QUELLPROJEKT: " + source.name + "\n";
        text += "   Scans: " + std::to_string(source.scan_count) + "\n";
        text += files_line("LSD-Dateien", source.lsd_count, lsd_conflicts) + "\n";
        text += files_line("PNG-Dateien", source.png_count, png_conflicts) + "\n\n";
        scans += source.scan_count;
        lsd_files += source.lsd_count;
        png_files += source.png_count;
    }

    text += "=== ZUSAMMENFASSUNG ===\n";
    text += "Neue Scans: " + std::to_string(scans) + "\n";
    text += "Neue LSD-Dateien: " + std::to_string(lsd_files) + "\n";
    text += "Neue PNG-Dateien: " + std::to_string(png_files) + "\n";
    text += "\nNach Merge:\n";
    // Conflicting files are counted in full in these totals, because a conflict leads to a renamed
    // copy and not to an overwritten file.
    text += "  Scans gesamt: " + std::to_string(target.scan_count + scans) + "\n";
    text += "  LSD-Dateien: " + std::to_string(target.lsd_count + lsd_files) + "\n";
    text += "  PNG-Dateien: " + std::to_string(target.png_count + png_files) + "\n";
    text += space_warning(target, sources);
    text += twins_warning(target, sources);
    text += "\n⚠️ HINWEIS:\n";
    text += "  - Ein Backup der Stammprojekt-LSDX wird erstellt\n";
    text += "  - Bei Namenskonflikten werden Dateien mit Suffix '_merged_N' umbenannt\n";
    text += "  - Alle Referenzen in der LSDX werden entsprechend aktualisiert\n";
    return text;
}

std::uint64_t bytes_to_copy(const ProjectRecord& target,
                            const std::vector<ProjectRecord>& sources) {
    std::uint64_t total = 0;
    for (const ProjectRecord& source : sources) {
        total += sizes_of(source.pointcloud, source.lsd_files);
        // PNG sizes count only with a folder on both sides; the check also guards the dereference
        // of source.preview below.
        if (source.preview && target.preview) {
            total += sizes_of(*source.preview, source.png_files);
        }
    }
    return total;
}

std::string human_size(std::uint64_t bytes) {
    constexpr std::array<std::string_view, 6> units = {"B", "kB", "MB", "GB", "TB", "PB"};
    // Plain bytes get no decimal place. Returning here also guarantees that the loop below raises
    // scale to at least 1000, without which scale / 10 would be 0 and the division would fail.
    if (bytes < 1000) {
        return std::to_string(bytes) + " B";
    }
    // Tenths of the unit, rounded half up, computed in integers so no rounding of doubles
    // shows; a value that rounds up to 1000 moves on to the next unit.
    std::size_t unit = 0;
    std::uint64_t scale = 1;
    // The unit check comes first and stops the loop at PB, so scale never grows past 10 to the
    // 15th and cannot overflow. Larger values stay in PB: 2 times 10 to the 18th prints as "2000,0
    // PB".
    while (unit + 1 < units.size() && bytes >= scale * 1000) {
        ++unit;
        scale *= 1000;
    }
    // Adding half a tenth before dividing rounds half up: 1550 gives (1550 + 50) / 100 = 16, so
    // "1,6 kB", while 1549 gives 15, so "1,5 kB".
    std::uint64_t tenths = (bytes + scale / 20) / (scale / 10);
    // 999950 bytes reach 10000 tenths of a kB here, which would print as "1000,0 kB"; recomputed
    // with the next scale they give 10 tenths, so "1,0 MB".
    if (tenths >= 10000 && unit + 1 < units.size()) {
        ++unit;
        scale *= 1000;
        tenths = (bytes + scale / 20) / (scale / 10);
    }
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " " +
           std::string(units[unit]);
}

// The two amounts pick their units independently, so 512 of 1500000 bytes reads "512 B von 1,5 MB
// kopiert".
std::string copied_bytes_text(std::string_view label, std::uint64_t copied, std::uint64_t total) {
    std::string text(label);
    text += " | " + human_size(copied) + " von " + human_size(total) + " kopiert";
    return text;
}

}  // namespace trelvane
