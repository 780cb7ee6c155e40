/*
 * Loads, scans, saves and backs up LSDX files by joining the file helpers to the parser and
 * serializer. Loading, scanning and counting by path go through read_lsdx_file, which turns
 * exhausted memory into an Error naming the file. Backups copy the file's bytes without parsing
 * them, so a malformed LSDX can be backed up as well.
 */
#include "project/lsdx_document.h"

#include <new>

#include "project/errors.h"
#include "project/file_io.h"
#include "project/folder_files.h"
#include "project/links.h"
#include "project/lsdx_queries.h"

namespace trelvane {

std::string read_lsdx_file(const std::string& path) {
    // The handler covers the read alone; parse_lsdx runs outside it.
    try {
        return read_whole_file(path);
    } catch (const std::bad_alloc&) {
        throw Error(lsdx_too_large_message(path));
    }
}

std::string read_lsdx_file_at(const OpenFolder& folder, std::string_view name) {
    try {
        return read_file_at(folder, name);
    } catch (const std::bad_alloc&) {
        throw Error(lsdx_too_large_message(folder.path_of(name)));
    }
}

LsdxDocument load_lsdx_file(const std::string& path) {
    return parse_lsdx(read_lsdx_file(path), path);
}

ParsedLsdxFile load_lsdx_file_with_bytes(const std::string& path) {
    ParsedLsdxFile file{read_lsdx_file(path), {}};
    // Parsed from the bytes just stored, not from a second read, so tree and bytes belong together
    // even if the file changes meanwhile.
    file.document = parse_lsdx(file.bytes, path);
    return file;
}

void scan_lsdx_file(const std::string& path, const StartTagVisitor& visit) {
    // The temporary string lives until the whole call ends, so the bytes stay valid during each
    // visit.
    visit_lsdx_start_tags(read_lsdx_file(path), path, visit);
}

std::string lsdx_too_large_message(const std::string& path) {
    return "LSDX-Datei ist zu groß für den verfügbaren Hauptspeicher: " + path;
}

void write_lsdx_file(const LsdxDocument& document, const std::string& path) {
    // The document is serialized in full before the write starts, so a failure there leaves the
    // file on disk untouched.
    write_file_atomically(path, serialize_lsdx(document));
}

std::string lsdx_backup_path(const std::string& lsdx_path, const std::string& file_stamp) {
    return lsdx_path + ".backup_" + file_stamp;
}

std::string make_lsdx_backup_at(const OpenFolder& from_folder, const std::string& from_name,
                                const OpenFolder& folder, const std::string& lsdx_name,
                                const std::string& file_stamp, CopySync sync) {
    const std::string first = lsdx_backup_path(lsdx_name, file_stamp);
    // An existing backup may be the only copy from before an earlier failed run: keep it.
    constexpr int last_number = 9999;
    // For "P.lsdx" and stamp "S" the names tried are "P.lsdx.backup_S", then "P.lsdx.backup_S_2",
    // up to "_9999".
    for (int number = 1; number <= last_number; ++number) {
        const std::string candidate = number == 1 ? first : first + "_" + std::to_string(number);
        // Asked anew for each candidate, before copying; a link ends the search instead of passing
        // on to the next number.
        if (is_link_at(folder, candidate)) {
            throw Error(own_file_link_message(folder.path_of(candidate)));
        }
        // False is taken to mean that the name is in use, and the next number follows.
        if (copy_file_if_free_at(from_folder, from_name, folder, candidate, sync)) {
            return candidate;
        }
    }
    throw Error("Sicherungskopie kann nicht angelegt werden: " + folder.path_of(lsdx_name) +
                " (alle Namen ab " + folder.path_of(first) + " sind vergeben)");
}

std::string read_lsdx_file_at(const OpenFolder& folder, const std::string& lsdx_name) {
    try {
        return read_file_at(folder, lsdx_name);
    } catch (const std::bad_alloc&) {
        throw Error(lsdx_too_large_message(folder.path_of(lsdx_name)));
    }
}

std::size_t count_lsdx_scans(const std::string& path) {
    try {
        std::size_t scans = 0;
        scan_lsdx_file(path, [&scans](const StartTag& tag, std::size_t depth) {
            // The root has depth 0 and is not counted, whatever its type.
            if (depth > 0 && is_element_of_type(tag, type_scan)) {
                ++scans;
            }
        });
        return scans;
    } catch (...) {
        // A partial count is dropped: a file that turns malformed after three scans gives 0, not
        // 3.
        return 0;
    }
}

}  // namespace trelvane
