#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "project/file_io.h"
#include "project/open_folder.h"
#include "project/xml_element.h"

namespace trelvane {

// The in-memory tree of one LSDX file: its root element and everything inside it.
struct LsdxDocument {
    XmlElement root;
};

// Throws Error: unreadable file; malformed XML, or XML whose saved form would not load again,
// as "LSDX-Datei ist kein gültiges XML: {path} (Zeile {line}, Spalte {column}: {fault})" with
// line and column from 1 and a German fault; or too large for the memory, as
// lsdx_too_large_message.
LsdxDocument load_lsdx_file(const std::string& path);
// Parses bytes as if read from path (path only names the source in messages).
LsdxDocument parse_lsdx(std::string_view bytes, const std::string& path);
// The bytes load_lsdx_file parses, with its errors for a file that cannot be read.
std::string read_lsdx_file(const std::string& path);
// The same by its bare name in an open folder, never through a link.
std::string read_lsdx_file_at(const OpenFolder& folder, std::string_view name);

// A file's bytes beside the tree parsed from them: a reader that reads the file again later may
// take the tree when the bytes have not changed, instead of parsing them again.
struct ParsedLsdxFile {
    std::string bytes;
    LsdxDocument document;
};
// Reads and parses like load_lsdx_file, with the same errors.
ParsedLsdxFile load_lsdx_file_with_bytes(const std::string& path);

// One start tag as the loader reads it: the tag and its attributes in file order, as
// null-terminated name and value pairs ending in a null pointer. Valid during the visit only.
struct StartTag {
    const char* tag;
    const char* const* attributes;
    // The value, or nullptr when the attribute is absent.
    const char* attribute(std::string_view name) const;
};
// depth 0 is the root element.
using StartTagVisitor = std::function<void(const StartTag& tag, std::size_t depth)>;

// Reads like load_lsdx_file, with the same checks and errors, but hands every start tag to visit
// in document order instead of building the tree: for readers that need a few attributes only.
void scan_lsdx_file(const std::string& path, const StartTagVisitor& visit);
void visit_lsdx_start_tags(std::string_view bytes, const std::string& path,
                           const StartTagVisitor& visit);

// "LSDX-Datei ist zu groß für den verfügbaren Hauptspeicher: {path}".
std::string lsdx_too_large_message(const std::string& path);

// The exact bytes a save writes: declaration, DOCTYPE line, root element, no final line end.
std::string serialize_lsdx(const LsdxDocument& document);
// Atomic: the old file or the new one, never a torn one.
void write_lsdx_file(const LsdxDocument& document, const std::string& path);

// "{LSDX file path}.backup_{file stamp}".
std::string lsdx_backup_path(const std::string& lsdx_path, const std::string& file_stamp);
// The bytes of from_name in from_folder (where an LSDX that is a link leads) go to a backup of
// lsdx_name in folder, the LSDX's own folder, named as lsdx_backup_path names it. Never replaces
// a file: when that name is taken, the first free of "..._2", "..._3" and so on is used; a link
// at one of these names is refused (Error): it was planted, and a backup is never written
// through one. Returns the bare name really used. Synced unless the caller syncs it
// (sync_file_at).
std::string make_lsdx_backup_at(const OpenFolder& from_folder, const std::string& from_name,
                                const OpenFolder& folder, const std::string& lsdx_name,
                                const std::string& file_stamp, CopySync sync = CopySync::now);
// read_lsdx_file by name, never through a link.
std::string read_lsdx_file_at(const OpenFolder& folder, const std::string& lsdx_name);

// Number of scan elements at any depth; 0 on any failure, without a message.
std::size_t count_lsdx_scans(const std::string& path);

}  // namespace trelvane
