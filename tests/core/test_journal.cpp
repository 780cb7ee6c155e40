/*
 * Checks the run journal on two levels: as text, through the format_journal functions and
 * parse_journal, and as a file, through JournalWriter and read_run_journal. A journal starts with
 * the plan, closed by its plan-ende record, and marks, rename ways and sources are appended after
 * it. That order decides how a damaged text is judged: an unfinished tail after the plan is
 * dropped, while an unfinished plan is an error. Several tests rename the project folder between
 * writing and reading and compare with sample_plan of the new folder, since the paths inside the
 * project must follow it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "journal/journal_file.h"
#include "journal/journal_format.h"
#include "project/errors.h"
#include "project/platform_seam.h"
#include "tests/support/project_tree.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::read_file;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

// Derives every path from root and uses fixed times, so a second call with another root gives
// exactly the plan expected from a journal whose project was moved there.
JournalPlan sample_plan(const std::string& root) {
    JournalPlan plan;
    plan.kind = RunKind::single_project;
    plan.started = "2026-01-14 09:05:03,123";
    plan.log_path = root + "/renamer.log";
    plan.lsdx_path = root + "/P_PointCloud/P.lsdx";
    plan.backup_path = root + "/P_PointCloud/P.lsdx.backup_20260114_090503";
    plan.temp_stamp = "20260114090503";
    // The second removed string is a tab and a percent sign: the tab also separates fields in a
    // record, so the list reads back whole only if each entry is escaped on its own.
    plan.rewrite = JournalRewrite{"Halle", "Halle_Scan", {"_Scan", "\t%"}, 3, 2};
    // A name that needs escapes; a record read from disk holds no control byte in a name.
    for (const std::string name : {"1.lsd", "100% a b.lsd"}) {
        const std::string old_path = root + "/P_PointCloud/" + name;
        // The size is read before the entry is added, so 1.lsd becomes Halle_Scan_001.lsd and the
        // second name Halle_Scan_002.lsd.
        plan.renames.push_back({"LSD", old_path, old_path + "_temp_20260114090503",
                                root + "/P_PointCloud/Halle_Scan_00" +
                                    std::to_string(plan.renames.size() + 1) + ".lsd"});
    }
    return plan;
}

// The ASSERTs leave this helper but not the test that called it; they guard the accesses that
// follow them. A field added to JournalPlan has to be added here as well, or its loss in the
// journal goes unnoticed.
void expect_same_plan(const JournalPlan& read, const JournalPlan& written) {
    EXPECT_EQ(read.kind, written.kind);
    EXPECT_EQ(read.started, written.started);
    EXPECT_EQ(read.log_path, written.log_path);
    EXPECT_EQ(read.lsdx_path, written.lsdx_path);
    EXPECT_EQ(read.backup_path, written.backup_path);
    EXPECT_EQ(read.temp_stamp, written.temp_stamp);
    // Has to hold before the block below, which looks into both rewrites after testing just one.
    ASSERT_EQ(read.rewrite.has_value(), written.rewrite.has_value());
    if (read.rewrite) {
        EXPECT_EQ(read.rewrite->cluster_name, written.rewrite->cluster_name);
        EXPECT_EQ(read.rewrite->scan_prefix, written.rewrite->scan_prefix);
        EXPECT_EQ(read.rewrite->removed_strings, written.rewrite->removed_strings);
        EXPECT_EQ(read.rewrite->lsd_width, written.rewrite->lsd_width);
        EXPECT_EQ(read.rewrite->png_width, written.rewrite->png_width);
    }
    // Equal sizes first, because the loop indexes both lists by the size of one.
    ASSERT_EQ(read.renames.size(), written.renames.size());
    for (std::size_t i = 0; i < read.renames.size(); ++i) {
        EXPECT_EQ(read.renames[i].file_type, written.renames[i].file_type);
        EXPECT_EQ(read.renames[i].old_path, written.renames[i].old_path);
        EXPECT_EQ(read.renames[i].temporary_path, written.renames[i].temporary_path);
        EXPECT_EQ(read.renames[i].new_path, written.renames[i].new_path);
    }
}

TEST(JournalFormat, EveryFileNameSurvivesEscapingAndNoFieldBreaksALine) {
    // Hard cases for the round trip: a name such as "%41" that already looks like an escape and
    // must not come back as "A", control bytes, a lone percent sign at the end, and bytes that are
    // not valid UTF-8.
    const std::string names[] = {
        "",
        "1.lsd",
        "Halle Süd_01.lsd",
        "a\tb",
        "zeile\nzwei",
        "cr\r",
        "%",
        "%41",
        "100%.lsd",
        std::string("nul\0x", 5),
        "\x01\x1F\x7F",
        "ende%",
        "\xFF\xFE",
        // Long names are looked at eight bytes at a time: a byte to escape in any place.
        "Halle_Süd_PointCloud/Previews/Halle_Süd_0001.png",
        "Halle_Süd_PointCloud/1.lsd\t",
        "ABCDEFGH%IJKLMNOPQRSTUVW",
        "ABCDEFGHIJKLMNO\x7F",
        "ABCDEFGHIJKLMNOP\n\x1F",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string escaped = escape_journal_field(name);
        // The length 4 keeps the NUL among the characters searched for; without it the set would
        // end after the carriage return.
        EXPECT_EQ(escaped.find_first_of(std::string("\t\n\r\0", 4)), std::string::npos);
        EXPECT_EQ(unescape_journal_field(escaped), name);
    }
    // Each escape is a percent sign and the byte in two upper-case hex digits: tab is 09, the
    // percent sign itself 25 and newline 0A.
    EXPECT_EQ(escape_journal_field("a\tb%\n"), "a%09b%25%0A");
    // The two UTF-8 bytes of ü lie above 0x7F and stay readable, while 0x7F itself is escaped.
    EXPECT_EQ(escape_journal_field("Scan_0001/Süd\t%.lsd\x7F"), "Scan_0001/Süd%09%25.lsd%7F");
    // Escapes cut short after no or one digit, and ones whose digits are not hex, are refused and
    // not passed on as plain text.
    for (const char* bad : {"%", "%4", "%G0", "a%zz"}) {
        EXPECT_THROW(unescape_journal_field(bad), Error) << bad;
    }
}

// Each file by its folder and a bare name; what version 1 wrote (paths relative to the root)
// still reads back to the same plan.
TEST(JournalFormat, PlanTextIsOneReadableRecordPerLineNamingFilesByFolderAndName) {
    const std::string root = "/data/P";
    JournalPlan plan = sample_plan(root);
    // One rename is enough to show the record; the plan-ende record counts the renames, hence its
    // 1 in both texts below.
    plan.renames.resize(1);
    const std::string fixed =
        "art\teinzelprojekt\n"
        "beginn\t2026-01-14 09:05:03,123\n";
    // These records read the same in both versions. Each removed string is a field of its own, and
    // the tab and percent sign of the second appear as %09%25.
    const std::string rewrite =
        "temp-stempel\t20260114090503\n"
        "clustername\tHalle\n"
        "scan-praefix\tHalle_Scan\n"
        "entfernte-strings\t_Scan\t%09%25\n"
        "lsd-breite\t3\n"
        "png-breite\t2\n";
    // In version 2 a prefix names the folder: projekt stands for the root, punktwolke for the
    // folder given in the punktwolkenordner record. P_PointCloud/P.lsdx under the root thus
    // becomes punktwolke:P.lsdx.
    EXPECT_EQ(format_journal_plan(plan, root),
              "trelvane-lauf-journal\t2\n" + fixed + "punktwolkenordner\tP_PointCloud\n" +
                  "log\tprojekt:renamer.log\n"
                  "lsdx\tpunktwolke:P.lsdx\n"
                  "backup\tpunktwolke:P.lsdx.backup_20260114_090503\n" +
                  rewrite +
                  "umbenennung\tLSD\tpunktwolke:1.lsd\tpunktwolke:1.lsd_temp_20260114090503\t"
                  "punktwolke:Halle_Scan_001.lsd\n"
                  "plan-ende\t1\n");
    // Version 1 has no punktwolkenordner record and no prefixes, so the parser has to go by the
    // version in the first line to know how to read a path.
    const std::string version_1 =
        "trelvane-lauf-journal\t1\n" + fixed +
        "log\trenamer.log\n"
        "lsdx\tP_PointCloud/P.lsdx\n"
        "backup\tP_PointCloud/P.lsdx.backup_20260114_090503\n" +
        rewrite +
        "umbenennung\tLSD\tP_PointCloud/1.lsd\tP_PointCloud/1.lsd_temp_20260114090503\t"
        "P_PointCloud/Halle_Scan_001.lsd\n"
        "plan-ende\t1\n";
    expect_same_plan(parse_journal(version_1, root, "j").plan, plan);
    expect_same_plan(parse_journal(format_journal_plan(plan, root), root, "j").plan, plan);

    // A plan never names a file outside the run's folders: it is not written at all.
    plan.renames[0].new_path = "/data/anderswo.lsd";
    // The path lies in /data, beside the root /data/P, so neither folder prefix can express it.
    EXPECT_THROW(format_journal_plan(plan, root), Error);
}

TEST(JournalFile, WrittenJournalReadsBackWithMarksAndSourcesAndFollowsAMovedProject) {
    TempDir dir;
    const std::string root = dir / "P";
    testing::make_folder(root + "/P_PointCloud");
    const JournalPlan plan = sample_plan(root);
    {
        JournalWriter writer(root, plan);
        EXPECT_EQ(writer.path(), root + "/.trelvane-lauf.journal");
        writer.mark(JournalMark::renames_done);
        // The copy's source lies outside the project, its temporary name and destination inside.
        // The checks after the move depend on that difference.
        writer.add_source({"Quelle A",
                           {{"/quelle/1.lsd", root + "/P_PointCloud/.trelvane-kopie-1.lsd",
                             root + "/P_PointCloud/1.lsd"}}});
        writer.mark_source_done(0);
        // Sources are numbered from 0 in the order they are added, and the number returned is what
        // the later marks refer to. A source without copies gets a number too.
        EXPECT_EQ(writer.add_source({"Quelle B", {}}), 1u);
        writer.mark_source_removed(1);
        // The top bit of the second value is set, so it would not fit a signed 64-bit number;
        // reading it back tests the full unsigned range.
        writer.mark_lsdx_target({12, 0xABCDEF0123456789ull});
        writer.mark(JournalMark::lsdx_saved);
    }
    // The object went without remove(): the journal stays, as after a crash.
    EXPECT_EQ(sorted_entries(root),
              (std::vector<std::string>{".trelvane-lauf.journal", "P_PointCloud"}));

    const std::string moved = dir / "Kopie von P";
    // Moving the project with its journal shows that no path inside the project was stored in
    // absolute form.
    std::filesystem::rename(root, moved);
    const std::optional<RunJournal> journal = read_run_journal(moved);
    ASSERT_TRUE(journal);
    JournalPlan expected = sample_plan(moved);
    expect_same_plan(journal->plan, expected);
    EXPECT_TRUE(journal->renames_done);
    EXPECT_TRUE(journal->lsdx_saved);
    ASSERT_EQ(journal->sources.size(), 2u);
    EXPECT_EQ(journal->sources[0].name, "Quelle A");
    ASSERT_EQ(journal->sources[0].copies.size(), 1u);
    // A path outside the project is kept as it was written and does not follow the move.
    EXPECT_EQ(journal->sources[0].copies[0].source, "/quelle/1.lsd");
    EXPECT_EQ(journal->sources[0].copies[0].temporary_path,
              moved + "/P_PointCloud/.trelvane-kopie-1.lsd");
    EXPECT_EQ(journal->sources[0].copies[0].destination, moved + "/P_PointCloud/1.lsd");
    // The lists hold source numbers, not counts: source 0 was marked done and source 1 removed,
    // each without the other mark.
    EXPECT_EQ(journal->sources_done, std::vector<std::size_t>{0});
    EXPECT_EQ(journal->sources_removed, std::vector<std::size_t>{1});
    EXPECT_EQ(journal->lsdx_target, (ContentFingerprint{12, 0xABCDEF0123456789ull}));
}

// Recovery knows which in-between states a run can leave by the way its renames take in each
// folder; journals of older runs have no such records and still read.
TEST(JournalFile, TheRenameWayOfEveryFolderIsRecordedBeforeItsFirstRename) {
    const testing::ScopedSeam seam;
    // With the flag and links both refused, placeholder is the way left, and the writer has to
    // find and record it for each folder.
    platform_seam::refusals().noreplace_flag = EINVAL;
    platform_seam::refusals().hard_link = EPERM;
    TempDir dir;
    const std::string root = dir / "P";
    testing::make_folder(root + "/P_PointCloud/Previews");
    {
        JournalWriter writer(root, sample_plan(root));
        // The first copy goes to Previews, a folder the plan's renames do not touch, so its way is
        // not yet known when the source is added.
        writer.add_source({"Quelle",
                           {{"/quelle/1.png", root + "/P_PointCloud/Previews/.trelvane-kopie-1",
                             root + "/P_PointCloud/Previews/1.png"},
                            {"/quelle/1.lsd", root + "/P_PointCloud/.trelvane-kopie-2",
                             root + "/P_PointCloud/1.lsd"}}});
    }
    const std::string text = read_file(root + "/.trelvane-lauf.journal");
    // The ways of the project and point-cloud folders follow the plan directly, and the one of
    // Previews comes just before the source that first needs it. After a crash the journal
    // therefore names the way of a folder before any rename there can have happened.
    EXPECT_NE(text.find("plan-ende\t2\nweg\tprojekt\tplatzhalter\nweg\tpunktwolke\tplatzhalter\n"
                        "weg\tvorschau\tplatzhalter\nquelle\t0\tQuelle\n"),
              std::string::npos)
        << text;
    const std::string moved = dir / "Q";
    std::filesystem::rename(root, moved);
    const RunJournal journal = *read_run_journal(moved);
    EXPECT_EQ(journal.rename_way_in(moved), RenameWay::placeholder);
    EXPECT_EQ(journal.rename_way_in(moved + "/P_PointCloud/Previews"), RenameWay::placeholder);
    // Three records for three folders: the second copy goes to the point-cloud folder, whose way
    // is already recorded and is not written again.
    EXPECT_EQ(journal.rename_ways.size(), 3u);

    // Drops the "weg" lines from the text to get a journal as older runs wrote it.
    std::string older;
    for (std::size_t start = 0; start < text.size();) {
        // The + 1 takes the newline along. The loop relies on the last line ending in one too:
        // find would otherwise give npos, npos + 1 is 0, and the loop would start over without
        // end.
        const std::size_t end = text.find('\n', start) + 1;
        if (text.compare(start, 4, "weg\t") != 0) {
            older += text.substr(start, end - start);
        }
        start = end;
    }
    EXPECT_TRUE(parse_journal(older, moved, "j").rename_ways.empty());
    // The line is complete, so its unknown way is damage and not a torn append.
    EXPECT_THROW(parse_journal(older + "weg\tprojekt\tirgendwie\n", moved, "j"), Error);

    // The empty placeholder of a journal whose rename into place stopped: no run began.
    write_file(moved + "/.trelvane-lauf.journal", "");
    // The file reader takes an empty file for no journal, although parse_journal treats empty text
    // as damage.
    EXPECT_FALSE(read_run_journal(moved));
    remove_unwritten_journal(open_folder(moved, LastLink::follow));
    EXPECT_FALSE(testing::exists(moved + "/.trelvane-lauf.journal"));
}

TEST(JournalFile, ASecondRunMeetingAJournalIsRefusedAndTheJournalStaysAsItWas) {
    TempDir dir;
    // This writer stays alive through the test, but it is the file on disk that the second one
    // runs into.
    JournalWriter first(dir.path(), sample_plan(dir.path()));
    first.mark(JournalMark::renames_done);
    const std::string before = read_file(first.path());
    try {
        JournalWriter second(dir.path(), sample_plan(dir.path()));
        ADD_FAILURE() << "no refusal";
    } catch (const JournalExistsError& error) {
        // The message has to give the journal's path and the word "recover", so that the user
        // learns what stands in the way and which command deals with it.
        EXPECT_NE(std::string(error.what()).find(first.path()), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("recover"), std::string::npos);
    }
    EXPECT_EQ(read_file(first.path()), before);
    // The refused writer left no temporary file of its own either.
    EXPECT_EQ(sorted_entries(dir.path()), std::vector<std::string>{".trelvane-lauf.journal"});
    // Deleting the journal takes this explicit call; the end of the object alone leaves it in
    // place.
    first.remove();
    EXPECT_TRUE(sorted_entries(dir.path()).empty());
    EXPECT_FALSE(read_run_journal(dir.path()));
}

// What a crash during an append leaves is ignored; anything else that is not whole is damage.
TEST(JournalFile, TornAppendsAreIgnoredAndDamageIsRefusedNamingTheLine) {
    const std::string plan = format_journal_plan(sample_plan("/r"), "/r");
    const std::string source =
        format_journal_source(0, {"Q", {{"/q/1.lsd", "/r/t", "/r/1.lsd"}}}, {"/r", ""});
    // For damaged texts the last two fields are not looked at, since parsing throws before there
    // is a journal to compare.
    struct Case {
        const char* what;
        std::string text;
        bool damaged;
        bool renames_done;
        std::size_t sources;
    };
    // The line end decides between torn and damaged. A mark without its newline is ignored, but
    // the same mark with a bad escape and a newline is damage. A source block counts once its
    // quelle-ende record is whole. The plan gets no such leniency: without its last newline it is
    // refused, because no run may be judged by half a plan.
    const Case cases[] = {
        {"whole", plan + format_journal_mark(JournalMark::renames_done), false, true, 0},
        {"torn mark", plan + "marke\tumbenennungen-fe", false, false, 0},
        {"torn source block", plan + source.substr(0, source.size() - 5), false, false, 0},
        {"source block without its end", plan + source.substr(0, source.find("quelle-ende")), false,
         false, 0},
        {"whole source block", plan + source, false, false, 1},
        {"plan without its end", plan.substr(0, plan.find("plan-ende")), true, false, 0},
        {"torn plan", plan.substr(0, plan.size() - 1), true, false, 0},
        {"empty", "", true, false, 0},
        {"unknown record", plan + "unsinn\t1\n" + format_journal_mark(JournalMark::lsdx_saved),
         true, false, 0},
        {"bad escape", plan + "marke\tumbenennungen%zz\n", true, false, 0},
        {"rename count off",
         [&] {
             std::string text = plan;
             // The 11 characters are "plan-ende", the tab and the digit. The plan now claims three
             // renames but lists two.
             text.replace(text.find("plan-ende\t2"), 11, "plan-ende\t3");
             return text;
         }(),
         true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.damaged) {
            try {
                parse_journal(c.text, "/r", "/r/.trelvane-lauf.journal");
                ADD_FAILURE() << "accepted";
            } catch (const Error& error) {
                // Compares just the beginning, up to the word before the line number, so the
                // number itself is left open.
                EXPECT_TRUE(
                    std::string(error.what())
                        .starts_with("Laufjournal beschädigt: /r/.trelvane-lauf.journal (Zeile "))
                    << error.what();
            }
            continue;
        }
        const RunJournal journal = parse_journal(c.text, "/r", "/r/.trelvane-lauf.journal");
        // The plan is complete even where the record after it was torn.
        EXPECT_EQ(journal.plan.renames.size(), 2u);
        EXPECT_EQ(journal.renames_done, c.renames_done);
        EXPECT_EQ(journal.sources.size(), c.sources);
    }
}

TEST(JournalFile, AJournalThatCannotBeCreatedLeavesNothingBehind) {
    // Setting the immutable flag needs root, and root ignores permission bits, so a read-only
    // folder could not stand in for it.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for chattr +i";
    }
    TempDir dir;
    const std::string root = dir / "P";
    testing::make_folder(root);
    testing::set_immutable(root, true);
    // An EXPECT and not an ASSERT, so that the test goes on and the flag is cleared even if
    // nothing was thrown.
    EXPECT_THROW(JournalWriter(root, sample_plan(root)), Error);
    // Has to come before the test ends: entries of an immutable folder cannot be deleted, nor the
    // folder itself, and the temporary folder could not be cleaned up.
    testing::set_immutable(root, false);
    EXPECT_TRUE(sorted_entries(root).empty());
}

}  // namespace
}  // namespace trelvane
