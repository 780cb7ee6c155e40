/*
 * Reads a list of unwanted substrings from a text file in the program folder and cuts them out of
 * cluster names. Loading splits the file into lines, decodes each one strictly, trims it and drops
 * blanks and comments; what remains goes into the caller's vector in file order. Cleaning then
 * applies that vector entry by entry, so the order of the file can affect the resulting name.
 */
#include "project/cleanup_list.h"

#include <optional>

#include "project/errors.h"
#include "project/file_io.h"
#include "project/paths.h"
#include "project/utf8.h"

namespace trelvane {

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

struct CodePoint {
    char32_t value;
    std::size_t offset;
    std::size_t length;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<CodePoint> decode_at(std::string_view text, std::size_t offset) {
    const std::string_view rest = text.substr(offset);
    const std::size_t length = utf8_sequence_length(rest);
    // Passed on as a length, zero would keep decode_utf8 at the same offset forever.
    if (length == 0) {
        return std::nullopt;
    }
    return CodePoint{utf8_code_point(rest, length), offset, length};
}

std::optional<std::vector<CodePoint>> decode_utf8(std::string_view text) {
    std::vector<CodePoint> code_points;
    for (std::size_t offset = 0; offset < text.size();) {
        const std::optional<CodePoint> code_point = decode_at(text, offset);
        if (!code_point) {
            return std::nullopt;
        }
        code_points.push_back(*code_point);
        offset += code_point->length;
    }
    return code_points;
}

// U+FEFF is not in this set, so trimming leaves it in place and add_entry has to strip it
// separately.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims by code point but cuts by byte, so chars must be the decoding of this same line. For a
// space, "ä" and a space, the kept character has offset 1 and length 2, which gives substr(1, 2).
// The result is a view into line.
std::string_view trim_white_space(std::string_view line, const std::vector<CodePoint>& chars) {
    std::size_t first = 0;
    while (first < chars.size() && is_white_space(chars[first].value)) {
        ++first;
    }
    std::size_t end = chars.size();
    while (end > first && is_white_space(chars[end - 1].value)) {
        --end;
    }
    if (first == end) {
        return {};
    }
    const std::size_t begin = chars[first].offset;
    return line.substr(begin, chars[end - 1].offset + chars[end - 1].length - begin);
}

// The comment test comes before the U+FEFF removal, so "\uFEFF# x" is the entry "# x".
void add_entry(std::string_view line, std::size_t line_number, const std::string& path,
               std::vector<std::string>& entries) {
    const std::optional<std::vector<CodePoint>> chars = decode_utf8(line);
    if (!chars) {
        throw Error("Datei kann nicht gelesen werden: " + path + " (Zeile " +
                    std::to_string(line_number) + " ist kein gültiges UTF-8)");
    }
    std::string_view entry = trim_white_space(line, *chars);
    if (entry.empty() || entry.front() == '#') {
        return;
    }
    // Nothing is trimmed after this, so blanks that follow a mark stay part of the entry.
    while (entry.starts_with(utf8_bom)) {
        entry.remove_prefix(utf8_bom.size());
    }
    if (!entry.empty()) {
        entries.emplace_back(entry);
    }
}

// Hands each line on, ending in LF, CR LF or CR; a byte-order mark opens only the first line.
// Lines go one by one, so that a bad line keeps the entries before it.
void read_entries(const std::string& path, std::vector<std::string>& entries) {
    const std::string content = read_whole_file(path);
    std::string_view rest(content);
    if (rest.starts_with(utf8_bom)) {
        rest.remove_prefix(utf8_bom.size());
    }
    // Blank lines and comments count too, so the number in an error message matches the file.
    for (std::size_t line_number = 1; !rest.empty(); ++line_number) {
        const std::size_t stop = rest.find_first_of("\r\n");
        add_entry(rest.substr(0, stop), line_number, path, entries);
        // The last line has no line end; substr has already taken everything up to the end.
        if (stop == std::string_view::npos) {
            break;
        }
        // CR LF must go as one line end, or an empty line would be counted between the two. In
        // "a\r\nb" stop is 1, three bytes are removed and "b" remains.
        const bool crlf = rest[stop] == '\r' && stop + 1 < rest.size() && rest[stop + 1] == '\n';
        rest.remove_prefix(stop + (crlf ? 2 : 1));
    }
}

// One pass from left to right, without looking again at text that a removal joins: taking "ab" out
// of "aabb" leaves "ab". The part must not be empty, since position would then never advance.
std::string remove_all(const std::string& text, const std::string& part) {
    std::string result;
    std::size_t position = 0;
    for (std::size_t found = text.find(part); found != std::string::npos;
         found = text.find(part, position)) {
        result.append(text, position, found - position);
        position = found + part.size();
    }
    result.append(text, position);
    return result;
}

}  // namespace

void load_cleanup_config(std::vector<std::string>& cleanup_strings,
                         const std::string& program_folder, std::ostream& out) {
    // Cleared before the file is looked for, so a missing file yields an empty list and not the
    // entries of an earlier load.
    cleanup_strings.clear();
    const std::string path = join_path(program_folder, cleanup_file_name);
    if (!target_exists(path)) {
        return;
    }
    try {
        read_entries(path, cleanup_strings);
        out << "Cleanup-Konfiguration geladen: " << cleanup_strings.size() << " Einträge\n";
    } catch (const Error& error) {
        // The load fails softly: the entries read before the bad line stay in use, and the caller
        // learns of the failure only through this output.
        out << "Fehler beim Laden der Cleanup-Konfiguration: " << error.what() << '\n';
    }
    out.flush();
}

// Each entry is searched in the name as earlier entries left it. With the entries "b" and "ac",
// "abc" first becomes "ac" and then empty, and both are reported as removed; the caller must
// therefore expect an empty name.
CleanedName clean_cluster_name(std::string_view name,
                               const std::vector<std::string>& cleanup_strings) {
    CleanedName result{std::string(name), {}};
    for (const std::string& entry : cleanup_strings) {
        // An empty entry would match everywhere and remove nothing; the loader never makes one.
        if (entry.empty() || result.cluster_name.find(entry) == std::string::npos) {
            continue;
        }
        result.removed_strings.push_back(entry);
        result.cluster_name = remove_all(result.cluster_name, entry);
    }
    return result;
}

// The separator goes only between parts, so an empty list gives an empty string and a single part
// comes back unchanged.
std::string join_strings(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            joined += separator;
        }
        joined += parts[i];
    }
    return joined;
}

}  // namespace trelvane
