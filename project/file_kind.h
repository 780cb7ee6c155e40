#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace trelvane {

// The two kinds of scan file a run renames: point clouds, in the point-cloud folder, and
// previews, in the preview folder. Records and log lines name a kind by its label ("LSD",
// "PNG"); every decision goes by the kind, never by the label's text.
enum class FileKind { lsd, png };

// In the order a run renames them.
inline constexpr std::array<FileKind, 2> file_kinds{FileKind::lsd, FileKind::png};

constexpr std::string_view file_kind_label(FileKind kind) {
    return kind == FileKind::lsd ? "LSD" : "PNG";
}

// The kind a record's label names, none for a label no run writes.
constexpr std::optional<FileKind> file_kind_of(std::string_view label) {
    for (const FileKind kind : file_kinds) {
        if (label == file_kind_label(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

}  // namespace trelvane
