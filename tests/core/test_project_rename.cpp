#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "project/errors.h"
#include "project/paths.h"
#include "rename/project_rename.h"
#include "tests/support/log_lines.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::logged_messages;
using testing::make_lsdx_text;
using testing::make_project;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::read_file;
using testing::set_immutable;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

using Messages = std::vector<std::string>;

constexpr const char* stamp = "20260114_090503";

std::vector<std::string> names_ending(const std::string& folder, std::string_view suffix) {
    std::vector<std::string> names = list_folder(folder);
    std::erase_if(names, [&](const std::string& name) { return !name.ends_with(suffix); });
    return names;
}

// A generated project "P" and the job the renamers would build for it.
struct ProjectFixture {
    TempDir dir;
    std::string root;
    std::string pointcloud;
    std::string previews;
    std::string lsdx;
    std::string log_path = dir / "renamer.log";
    RunLog log{"project_rename_test"};

    explicit ProjectFixture(const ProjectShape& shape)
        : root(make_project(dir.path(), "P", shape)),
          pointcloud(pointcloud_of(root)),
          previews(pointcloud + "/Previews"),
          lsdx(pointcloud + "/P.lsdx") {
        log.open(log_path);
    }

    ProjectRenameJob job() const {
        const FileMapping lsd = get_file_mapping(names_ending(pointcloud, ".lsd"), "lsd", "P");
        const FileMapping png = is_folder(previews)
                                    ? get_file_mapping(names_ending(previews, ".png"), "png", "P")
                                    : FileMapping{{}, lsd.width};
        return {lsdx, stamp, renames_in_folder(pointcloud, lsd), renames_in_folder(previews, png),
                RenameParams{"P", "P", {}, lsd.width, png.width}};
    }
};

ProjectShape project_spec(int scans, bool previews = true, std::string lsdx_text = {}) {
    ProjectShape shape;
    shape.scans = scans;
    shape.previews = previews;
    shape.lsdx_text = std::move(lsdx_text);
    return shape;
}

Messages rename_lines(std::string_view type, const std::vector<std::string>& numbers) {
    Messages lines;
    for (const std::string& n : numbers) {
        lines.push_back(std::string(type) + ": " + n + "." + (type == "LSD" ? "lsd" : "png") +
                        " → temp");
    }
    for (const std::string& n : numbers) {
        lines.push_back(std::string(type) + ": temp → P_0" + n + "." +
                        (type == "LSD" ? "lsd" : "png"));
    }
    return lines;
}

Messages appended(Messages lines, const Messages& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// Each undo line of a successful two-phase list, in the order the undo writes them.
std::regex undo_line(std::string_view type) {
    return std::regex(std::string(type) +
                      R"(: (P_0\d\.(lsd|png) → \d\.(lsd|png)_temp_\d{14}|)"
                      R"(\d\.(lsd|png)_temp_\d{14} → \d\.(lsd|png)) \(rückgängig\))");
}

TEST(ProjectRename, RenamesFilesAndRewritesTheLsdxAfterTheBackup) {
    ProjectFixture f(project_spec(3));
    const std::string original = read_file(f.lsdx);

    const std::string backup = carry_out_project_rename(f.job(), f.log, BackupLogForm::full_path);

    EXPECT_EQ(backup, f.lsdx + ".backup_" + stamp);
    EXPECT_EQ(read_file(backup), original);
    EXPECT_EQ(sorted_entries(f.pointcloud),
              (Messages{"P.lsdx", std::string("P.lsdx.backup_") + stamp, "P_01.lsd", "P_02.lsd",
                        "P_03.lsd", "Previews"}));
    EXPECT_EQ(sorted_entries(f.previews), (Messages{"P_01.png", "P_02.png", "P_03.png"}));
    EXPECT_EQ(read_file(f.pointcloud + "/P_02.lsd"), "lsd 2");
    EXPECT_EQ(read_file(f.previews + "/P_03.png"), "png 3");
    EXPECT_EQ(read_file(f.lsdx), make_lsdx_text({"P_01", "P_02", "P_03"}, "P"));

    Messages expected = {"Backup erstellt: " + backup};
    expected = appended(expected, rename_lines("LSD", {"1", "2", "3"}));
    expected = appended(expected, rename_lines("PNG", {"1", "2", "3"}));
    expected = appended(expected, {"Clustername: 'Cluster' → 'P'"});
    for (const char* n : {"1", "2", "3"}) {
        expected.push_back(std::string("Scan-Name: '") + n + "' → 'P_0" + n + "'");
    }
    for (const char* n : {"1", "2", "3"}) {
        expected.push_back(std::string("LSDX FilePath: ") + n + ".lsd → P_0" + n + ".lsd");
        expected.push_back(std::string("LSDX FilePath: Previews/") + n + ".png → Previews/P_0" + n +
                           ".png");
    }
    expected.push_back("LSDX-Datei erfolgreich aktualisiert");
    EXPECT_EQ(logged_messages(f.log_path), expected);
}

TEST(ProjectRename, RepeatedRunKeepsTheEarlierBackupAndLogsTheFileNameUsed) {
    ProjectFixture f(project_spec(2, false));
    carry_out_project_rename(f.job(), f.log, BackupLogForm::full_path);
    const std::string first_backup = read_file(f.lsdx + ".backup_" + stamp);
    const std::string after_first = read_file(f.lsdx);

    // Nothing is left to rename; the same stamp asks for the same backup name.
    const ProjectRenameJob again = f.job();
    EXPECT_TRUE(again.lsd_renames.empty());
    const std::string backup = carry_out_project_rename(again, f.log, BackupLogForm::file_name);

    EXPECT_NE(backup, f.lsdx + ".backup_" + stamp);
    EXPECT_EQ(read_file(f.lsdx + ".backup_" + stamp), first_backup);
    EXPECT_EQ(read_file(backup), after_first);
    EXPECT_EQ(read_file(f.lsdx), after_first);
    const Messages messages = logged_messages(f.log_path);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(Messages(messages.end() - 3, messages.end()),
              (Messages{"Backup erstellt: " + base_name(backup), "Clustername: 'P' → 'P'",
                        "LSDX-Datei erfolgreich aktualisiert"}));
}

TEST(ProjectRename, MalformedLsdxStopsBeforeAnyFileMoves) {
    ProjectFixture f(project_spec(2, true, "<LSDX><Elements><Element type=\"scan\">"));
    const Messages files_before = sorted_entries(f.pointcloud);
    const Messages previews_before = sorted_entries(f.previews);

    EXPECT_THROW(carry_out_project_rename(f.job(), f.log, BackupLogForm::full_path), Error);

    Messages expected_files = files_before;
    expected_files.push_back(std::string("P.lsdx.backup_") + stamp);
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(sorted_entries(f.pointcloud), expected_files);
    EXPECT_EQ(sorted_entries(f.previews), previews_before);
    EXPECT_EQ(logged_messages(f.log_path),
              (Messages{"Backup erstellt: " + f.lsdx + ".backup_" + stamp}));
}

TEST(ProjectRename, ConflictsAreRefusedBeforeTheBackup) {
    struct Case {
        const char* label;
        const char* extra_file;  // relative to the point-cloud folder
        const char* conflict_line;
    };
    const Case cases[] = {
        {"a full LSD name taken", "P_02.lsd", "\n  P_02.lsd existiert bereits\n"},
        {"two previews for one name", "Previews/01.png",
         " würden beide P_01.png heißen\n"},  // either listing order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProjectFixture f(project_spec(2));
        write_file(f.pointcloud + "/" + c.extra_file, "extra");
        const std::string lsdx_before = read_file(f.lsdx);
        const Messages files_before = sorted_entries(f.pointcloud);
        const Messages previews_before = sorted_entries(f.previews);
        try {
            carry_out_project_rename(f.job(), f.log, BackupLogForm::full_path);
            ADD_FAILURE() << "no Error thrown";
        } catch (const Error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.conflict_line), std::string::npos) << message;
            EXPECT_TRUE(message.ends_with("\nNichts wurde geändert.")) << message;
        }
        EXPECT_EQ(sorted_entries(f.pointcloud), files_before);
        EXPECT_EQ(sorted_entries(f.previews), previews_before);
        EXPECT_EQ(read_file(f.lsdx), lsdx_before);
        EXPECT_EQ(read_file(f.log_path), "");
    }
}

// A failure after the first rename puts every file back under its old name.
TEST(ProjectRename, FailureAfterTheFirstRenameIsRolledBack) {
    struct Case {
        const char* label;
        bool seal_previews;  // the PNG renames fail after all LSD renames succeeded
        bool seal_lsdx;      // the save fails after all renames succeeded
        Messages before_undo;
        std::size_t lsd_undo_lines;
        std::size_t png_undo_lines;
    };
    const Messages rewrite_lines = {"Clustername: 'Cluster' → 'P'",
                                    "Scan-Name: '1' → 'P_01'",
                                    "Scan-Name: '2' → 'P_02'",
                                    "LSDX FilePath: 1.lsd → P_01.lsd",
                                    "LSDX FilePath: Previews/1.png → Previews/P_01.png",
                                    "LSDX FilePath: 2.lsd → P_02.lsd",
                                    "LSDX FilePath: Previews/2.png → Previews/P_02.png"};
    const Case cases[] = {
        {"PNG rename fails", true, false, rename_lines("LSD", {"1", "2"}), 4, 0},
        {"LSDX save fails", false, true,
         appended(appended(rename_lines("LSD", {"1", "2"}), rename_lines("PNG", {"1", "2"})),
                  rewrite_lines),
         4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProjectFixture f(project_spec(2));
        const std::string lsdx_before = read_file(f.lsdx);
        const ProjectRenameJob job = f.job();
        if (c.seal_previews) {
            set_immutable(f.previews, true);
        }
        if (c.seal_lsdx) {
            set_immutable(f.lsdx, true);
        }
        try {
            carry_out_project_rename(job, f.log, BackupLogForm::full_path);
            ADD_FAILURE() << "no Error thrown";
        } catch (const Error& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.ends_with("\nAlle Dateien tragen wieder ihre alten Namen."))
                << message;
            EXPECT_FALSE(message.starts_with("\n")) << message;
        }
        set_immutable(f.previews, false);
        set_immutable(f.lsdx, false);

        EXPECT_EQ(sorted_entries(f.pointcloud),
                  (Messages{"1.lsd", "2.lsd", "P.lsdx", std::string("P.lsdx.backup_") + stamp,
                            "Previews"}));
        EXPECT_EQ(sorted_entries(f.previews), (Messages{"1.png", "2.png"}));
        EXPECT_EQ(read_file(f.pointcloud + "/1.lsd"), "lsd 1");
        EXPECT_EQ(read_file(f.previews + "/2.png"), "png 2");
        EXPECT_EQ(read_file(f.lsdx), lsdx_before);

        const Messages messages = logged_messages(f.log_path);
        const std::size_t undo_lines = c.lsd_undo_lines + c.png_undo_lines;
        ASSERT_EQ(messages.size(), 1 + c.before_undo.size() + undo_lines);
        EXPECT_EQ(Messages(messages.begin() + 1, messages.begin() + 1 + c.before_undo.size()),
                  c.before_undo);
        // PNG renames are undone before the LSD renames, each list from its end.
        const auto undo = messages.end() - static_cast<std::ptrdiff_t>(undo_lines);
        for (std::size_t i = 0; i < undo_lines; ++i) {
            SCOPED_TRACE(undo[i]);
            EXPECT_TRUE(std::regex_match(undo[i], undo_line(i < c.png_undo_lines ? "PNG" : "LSD")));
        }
        EXPECT_TRUE(undo[0].find("P_02") != std::string::npos);
        EXPECT_TRUE(undo[undo_lines - 1].ends_with("→ 1.lsd (rückgängig)"));
    }
}

}  // namespace
}  // namespace trelvane
