// The fallback ways of the no-replace rename on a local disk, reached through the platform seam
// as FUSE disks (flag refused) and exFAT, FAT and shares (links refused too) force them: every
// run leaves the same trees as with renameat2, and a kill between the two halves of a fallback
// rename is recovered both ways.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "project/errors.h"
#include "project/file_io.h"
#include "project/folder_files.h"
#include "project/held_names.h"
#include "project/open_folder.h"
#include "project/platform_seam.h"
#include "project/rename_way.h"
#include "tests/support/cli_run.h"
#include "tests/support/disk_scenarios.h"
#include "tests/support/project_tree.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::ScopedSeam;
using testing::TempDir;

struct Way {
    const char* name;
    int flag_refusal;
    int link_refusal;
    int metadata_refusal;  // the placeholder's disks keep no mode and times either
};
constexpr Way fallbacks[] = {
    {"link and unlink", EINVAL, 0, 0},
    {"placeholder", EINVAL, EPERM, ENOSYS},
};

void PrintTo(const Way& way, std::ostream* out) {
    *out << way.name;
}

// The disk answers as another from now on: no folder keeps the way found before, not even one
// whose inode a new folder takes over.
void refuse(const Way& way) {
    forget_rename_ways();
    platform_seam::refusals().noreplace_flag = way.flag_refusal;
    platform_seam::refusals().hard_link = way.link_refusal;
    platform_seam::refusals().metadata = way.metadata_refusal;
}

TEST(RenameWays, EveryRunLeavesTheTreesOfTheNoReplaceFlag) {
    const ScopedSeam seam;
    const TempDir local;
    const testing::RunTrees expected = testing::trees_after_runs(local.path());
    for (const Way& way : fallbacks) {
        SCOPED_TRACE(way.name);
        refuse(way);
        const TempDir dir;
        const testing::RunTrees trees = testing::trees_after_runs(dir.path());
        EXPECT_EQ(trees.renamed, expected.renamed);
        EXPECT_EQ(trees.rename_undone, expected.rename_undone);
        EXPECT_EQ(trees.batch, expected.batch);
        EXPECT_EQ(trees.merged, expected.merged);
        EXPECT_EQ(trees.merge_undone, expected.merge_undone);
    }
}

class KilledFallback : public ::testing::TestWithParam<Way> {};

TEST_P(KilledFallback, EveryKillBetweenItsHalvesIsRecoveredBothWays) {
    const ScopedSeam seam;
    refuse(GetParam());
    const TempDir dir;
    EXPECT_GT(testing::expect_every_kill_recovered(dir.path()), 10);
}

INSTANTIATE_TEST_SUITE_P(RenameWays, KilledFallback, ::testing::ValuesIn(fallbacks),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return std::string(info.param.link_refusal == 0 ? "Link"
                                                                             : "Placeholder");
                         });

// Where the placeholders of a phase are made ahead, a rename failing within the phase leaves
// none of them behind: the run rolls back to the tree it started from.
TEST(RenameWays, APlaceholderWayRunFailingMidPhaseLeavesNoPlaceholder) {
    for (const std::size_t failing : {1, 2}) {  // within phase one, at phase two's first
        SCOPED_TRACE(failing);
        const ScopedSeam seam;
        refuse(fallbacks[1]);
        const TempDir dir;
        const std::string root = testing::make_project(dir.path(), "Halle", testing::with_scans(2));
        const std::vector<std::string> before = testing::project_files(root);
        platform_seam::arm({{platform_seam::Call::rename, "", failing, EIO}});
        EXPECT_EQ(testing::run_cli({"rename", "--yes", root}).status, 1);
        platform_seam::disarm();
        EXPECT_EQ(testing::project_files(root), before);
        EXPECT_FALSE(testing::exists(root + "/.trelvane-lauf.journal"));
    }
}

// A share may answer an error for a rename its server carried out: the new name then holds the
// file, so what stands there must not be removed as the run's empty placeholder.
TEST(RenameWays, ARenameOverAPlaceholderAnsweredWithAnErrorKeepsTheMovedFile) {
    enum class Form { by_folder, over_held_name };
    for (const Form form : {Form::by_folder, Form::over_held_name}) {
        SCOPED_TRACE(static_cast<int>(form));
        const ScopedSeam seam;
        refuse(fallbacks[1]);
        platform_seam::refusals().renamed_but_answered = EIO;
        const TempDir dir;
        testing::write_file(dir.path() + "/1.lsd", "scan");
        const OpenFolder folder = open_folder(dir.path());
        switch (form) {
            case Form::by_folder:
                EXPECT_THROW(rename_no_replace_at(folder, "1.lsd", folder, "Halle_01.lsd"), Error);
                break;
            case Form::over_held_name: {
                HeldNames held({{&folder, "Halle_01.lsd"}});
                EXPECT_THROW(held.rename(folder, "1.lsd", folder, "Halle_01.lsd"), Error);
                break;
            }
        }
        EXPECT_EQ(testing::read_file(dir.path() + "/Halle_01.lsd"), "scan");
    }
}

// On a placeholder disk the new names of a phase (a merge: of a source's copies) are taken
// ahead, so each rename of a scan goes over the run's empty file instead of making and syncing
// its own; elsewhere no name is taken before its rename.
TEST(RenameWays, OnlyThePlaceholderWayTakesThePhasesNamesAhead) {
    struct Run {
        const char* name;
        std::vector<std::string> (*arguments)(const std::string& dir);  // makes its projects
        std::size_t scan_renames;
    };
    const Run runs[] = {
        {"rename",
         [](const std::string& dir) -> std::vector<std::string> {
             return {"rename", "--yes",
                     testing::make_project(dir, "Halle", testing::with_scans(3))};
         },
         12},  // 3 scans and 3 previews, two phases each
        {"merge",
         [](const std::string& dir) -> std::vector<std::string> {
             return {"merge", "--yes", testing::make_project(dir, "Ziel", testing::with_scans(2)),
                     testing::make_project(dir, "Quelle", testing::with_scans(3))};
         },
         6},  // each copy of 3 scans and 3 previews into its name
    };
    for (const Run& run : runs) {
        const TempDir local;
        const std::vector<std::string> reference_run = run.arguments(local.path());
        ASSERT_EQ(testing::run_cli(reference_run).status, 0);
        const std::vector<std::string> reference = testing::project_files(reference_run[2]);
        for (const Way& way : fallbacks) {
            SCOPED_TRACE(std::string(run.name) + ", " + way.name);
            const ScopedSeam seam;
            refuse(way);
            const TempDir dir;
            const std::vector<std::string> arguments = run.arguments(dir.path());
            std::vector<std::string> taken;  // scan renames whose new name stood before them
            std::size_t scan_renames = 0;
            platform_seam::arm({}, nullptr, [&](const platform_seam::RecordedCall& call) {
                if (call.call == platform_seam::Call::rename && !call.path.ends_with(".lsdx") &&
                    call.path.find("/.trelvane") == std::string::npos) {
                    ++scan_renames;
                    if (testing::exists(call.path)) {
                        taken.push_back(call.path);
                    }
                }
            });
            ASSERT_EQ(testing::run_cli(arguments).status, 0);
            platform_seam::disarm();
            EXPECT_EQ(scan_renames, run.scan_renames);
            EXPECT_EQ(taken.size(), way.link_refusal != 0 ? scan_renames : 0u);
            EXPECT_EQ(testing::project_files(arguments[2]), reference);
        }
    }
}

// The probe takes the first way whose in-between state recovery can tell: a link whose two
// names show as two files (SFTP) would leave a stopped rename looking like a copy.
TEST(RenameWays, TheProbeTakesTheFirstWayRecoveryCanTell) {
    struct Case {
        const char* disk;
        int flag_refusal;
        int link_refusal;
        int link_identity;
        RenameWay expected;
    };
    const Case cases[] = {
        {"local", 0, 0, 0, RenameWay::noreplace_flag},
        {"FUSE pass-through", EINVAL, 0, 0, RenameWay::hard_link},
        {"exFAT", EINVAL, EPERM, 0, RenameWay::placeholder},
        {"SMB client", EINVAL, EIO, 0, RenameWay::placeholder},
        {"SFTP", EINVAL, 0, 1, RenameWay::placeholder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        const ScopedSeam seam;
        platform_seam::refusals().noreplace_flag = c.flag_refusal;
        platform_seam::refusals().hard_link = c.link_refusal;
        platform_seam::refusals().link_identity = c.link_identity;
        const TempDir dir;
        EXPECT_EQ(find_rename_way(dir.path()), c.expected);
        forget_rename_ways();  // and again through the folder's descriptor, as runs probe
        EXPECT_EQ(find_rename_way_at(open_folder(dir.path())), c.expected);
        EXPECT_EQ(testing::project_files(dir.path()), std::vector<std::string>{});
    }
}

// A way is kept for the folder found, not for its path: a folder swapped in under the same path
// on a disk that needs another way is probed for its own, and the first keeps its own.
TEST(RenameWays, AFolderSwappedInUnderTheSamePathIsProbedForItsOwnWay) {
    const ScopedSeam seam;
    const TempDir dir;
    const std::string path = dir.path() + "/PointCloud";
    std::filesystem::create_directory(path);
    const OpenFolder first = open_folder(path);
    ASSERT_EQ(find_rename_way_at(first), RenameWay::noreplace_flag);
    std::filesystem::rename(path, dir.path() + "/moved");
    std::filesystem::create_directory(path);
    platform_seam::refusals().noreplace_flag = EINVAL;  // the new folder's disk renames by
    platform_seam::refusals().hard_link = EPERM;        // placeholder

    EXPECT_EQ(find_rename_way(path), RenameWay::placeholder);
    EXPECT_EQ(find_rename_way_at(open_folder(path)), RenameWay::placeholder);
    EXPECT_EQ(find_rename_way_at(first), RenameWay::noreplace_flag);
}

// A program stopped while probing a folder leaves its probe file; recovery takes it away with
// the run's other temporary files.
TEST(RenameWays, RecoveryRemovesProbesAStoppedRunLeft) {
    const ScopedSeam seam;
    const TempDir dir;
    const std::string root = testing::make_project(dir.path(), "Halle", testing::with_scans(1));
    const std::string pointcloud = testing::pointcloud_of(root);
    refuse(fallbacks[0]);
    if (const pid_t child = ::fork(); child == 0) {
        platform_seam::set_half_step_hook([](platform_seam::HalfStep) { ::raise(SIGKILL); });
        testing::run_cli({"rename", "--yes", root});
        ::_exit(0);
    } else {
        ::waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(testing::exists(root + "/.trelvane-lauf.journal"));
    const std::vector<std::string> probes = {root + "/.trelvane-weg-AbCdEf",
                                             pointcloud + "/.trelvane-weg-AbCdEf-neu",
                                             pointcloud + "/.trelvane-name-:"};
    for (const std::string& probe : probes) {
        testing::write_file(probe, "");
    }
    EXPECT_EQ(testing::run_cli({"recover", "--rollback", root}).status, 0);
    for (const std::string& probe : probes) {
        EXPECT_FALSE(testing::exists(probe)) << probe;
    }
    EXPECT_TRUE(testing::exists(pointcloud + "/1.lsd"));
}

// A disk that refuses characters of a new name (exFAT and NTFS ": ? < > \" | *", some FAT
// drivers everything but ASCII): the renaming analysis and run refuse before any change, and a
// merge source fails before its first copy, each naming the file and the disk's answer.
TEST(RenameWays, NamesTheDiskRefusesStopTheRunBeforeAnyChange) {
    const ScopedSeam seam;
    platform_seam::refusals().special_names = EPERM;
    const TempDir dir;
    const std::string root = testing::make_project(dir.path(),
                                                   "Stra\xC3\x9F"
                                                   "e",
                                                   testing::with_scans(2));
    const std::vector<std::string> before = testing::project_files(root);
    const testing::CliRun renamed = testing::run_cli({"rename", "--yes", root});
    EXPECT_EQ(renamed.status, 1);
    EXPECT_NE(renamed.out.find("Stra\xC3\x9F"
                               "e_01.lsd: Name vom Datenträger abgelehnt (Vorgang "
                               "nicht erlaubt)"),
              std::string::npos)
        << renamed.out;
    EXPECT_EQ(testing::project_files(root), before);
    EXPECT_FALSE(testing::exists(root + "/.trelvane-lauf.journal"));

    const std::string target = testing::make_project(dir.path(), "Ziel", testing::with_scans(1));
    const std::string source = testing::make_project(dir.path(), "Quelle", testing::with_scans(1));
    testing::write_file(testing::pointcloud_of(source) +
                            "/Stra\xC3\x9F"
                            "e.lsd",
                        "lsd");
    const std::vector<std::string> target_before = testing::project_files(target);
    const testing::CliRun merged = testing::run_cli({"merge", "--yes", target, source});
    EXPECT_EQ(merged.status, 1);
    EXPECT_NE((merged.out + merged.err)
                  .find("Name vom Datenträger abgelehnt: " + testing::pointcloud_of(target) +
                        "/Stra\xC3\x9F"
                        "e.lsd (Vorgang nicht erlaubt)"),
              std::string::npos)
        << merged.out << merged.err;
    EXPECT_EQ(testing::project_files(target), target_before);
}

// A share client can hold on to a name probe for a while after refusing a name (smbnetfs: EIO
// for the whole share, EBUSY for a file not let go of since its close): the probe is removed
// before the refusal is told, and one the disk holds on to for good is named in it.
TEST(RenameWays, AProbeTheDiskHoldsOnToIsRemovedBeforeTheRefusalOrNamedInIt) {
    const ScopedSeam seam;
    platform_seam::refusals().special_names = EPERM;
    const int tries = 3;
    platform_seam::passing_answer_tries() = tries;
    struct Case {
        const char* label;
        int err;
        std::size_t count;  // refused removals of the probe, more than one wait's tries
    };
    const Case cases[] = {
        {"EIO for a while", EIO, 2 * tries},
        {"EBUSY for a while", EBUSY, 2 * tries},
        {"EIO for good", EIO, SIZE_MAX},
    };
    for (const Case& c : cases) {
        const bool for_good = c.count == SIZE_MAX;
        const TempDir dir;
        const std::string renamed_root = testing::make_project(dir.path(),
                                                               "Stra\xC3\x9F"
                                                               "e",
                                                               testing::with_scans(2));
        const std::string target =
            testing::make_project(dir.path(), "Ziel", testing::with_scans(1));
        const std::string source =
            testing::make_project(dir.path(), "Quelle", testing::with_scans(1));
        testing::write_file(testing::pointcloud_of(source) + "/x:y.lsd", "lsd");
        for (const std::string& root : {renamed_root, target}) {
            SCOPED_TRACE(std::string(c.label) + ", " + root);
            const std::vector<std::string> before = testing::project_files(root);
            platform_seam::arm(
                {{platform_seam::Call::unlink, ".trelvane-name-probe", 0, c.err, false, c.count}});
            const testing::CliRun run = root == target
                                            ? testing::run_cli({"merge", "--yes", target, source})
                                            : testing::run_cli({"rename", "--yes", root});
            platform_seam::disarm();
            EXPECT_EQ(run.status, 1);
            const std::string told = run.out + run.err;
            EXPECT_NE(told.find("Name vom Datenträger abgelehnt"), std::string::npos) << told;
            std::vector<std::string> probes;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (entry.path().filename() == ".trelvane-name-probe") {
                    probes.push_back(entry.path().string());
                }
            }
            EXPECT_EQ(probes.empty(), !for_good);
            for (const std::string& probe : probes) {
                EXPECT_NE(told.find("Prüfdatei kann nicht entfernt werden: " + probe + " (" +
                                    errno_text(c.err) + ")"),
                          std::string::npos)
                    << told;
                std::filesystem::remove(probe);
            }
            if (!for_good) {
                EXPECT_EQ(told.find("Prüfdatei"), std::string::npos) << told;
            }
            EXPECT_EQ(testing::project_files(root), before);
        }
    }
}

}  // namespace
}  // namespace trelvane
