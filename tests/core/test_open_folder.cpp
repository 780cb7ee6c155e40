// The folder layer: folders opened once, every step by a bare name in them. A folder swapped
// for a link after it was opened must not steer a step out of it.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "project/errors.h"
#include "project/folder_files.h"
#include "project/open_folder.h"
#include "project/platform_seam.h"
#include "project/run_folders.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedSeam;
using testing::TempDir;
using testing::write_file;

// One link planted at "P/via" and whether opening it beneath P may succeed.
struct BeneathCase {
    const char* name;
    const char* link_target;  // "P/via" links there; "@" marks an absolute target in the tree
    LinksBeneath links;
    bool opens;
};

// P holds the folder "inner"; "outside" stands beside P.
constexpr BeneathCase beneath_cases[] = {
    {"relative link inside", "inner", LinksBeneath::allowed, true},
    {"absolute link inside", "@P/inner", LinksBeneath::allowed, true},
    {"relative link out", "../outside", LinksBeneath::allowed, false},
    {"absolute link out", "@outside", LinksBeneath::allowed, false},
    {"link inside where no link is allowed", "inner", LinksBeneath::refused, false},
};

// Runs each case twice, once with openat2 available and once with it reported as missing, since
// both ways must draw the same border around P.
TEST(OpenFolder, OpensBeneathOnlyWhatStaysBeneathWithAndWithoutOpenat2) {
    const ScopedSeam seam;
    for (const int openat2_refusal : {0, ENOSYS}) {
        platform_seam::refusals().openat2 = openat2_refusal;
        for (const BeneathCase& c : beneath_cases) {
            SCOPED_TRACE(std::string(c.name) + (openat2_refusal != 0 ? ", no openat2" : ""));
            const TempDir dir;
            fs::create_directories(dir / "P/inner");
            fs::create_directories(dir / "outside");
            const std::string target = c.link_target;
            // For "@" the rest is joined to the temporary folder and gives an absolute target. Any
            // other text goes into the link as it stands and is resolved from P, so "../outside"
            // means the folder beside P.
            fs::create_directory_symlink(target.starts_with('@') ? dir / target.substr(1) : target,
                                         dir / "P/via");
            const OpenFolder root = open_folder(dir / "P");
            const BeneathResult opened = open_beneath(root, "via", c.links);
            EXPECT_EQ(opened.folder.valid(), c.opens) << opened.err;
            EXPECT_EQ(opened.err == 0, c.opens);
            // Climbs out by dots alone, without a link: from inner up to P and on to its parent.
            // It must fail whichever link rule applies.
            EXPECT_EQ(open_beneath(root, "inner/../..", c.links).err != 0, true);
        }
    }
}

// Opens a folder, moves it away, puts a link to a decoy at its old path and then runs each kind of
// step. The results must appear in the moved folder, whichever way the rename without replacing is
// done.
TEST(OpenFolder, StepsStayInTheOpenedFolderAfterItWasSwappedForALink) {
    const ScopedSeam seam;
    // The errno selects the way: 0 leaves renameat2 working, EINVAL refuses its no-replace flag so
    // that a hard link is used, and EPERM refuses the hard link as well, which leaves the
    // placeholder.
    const std::vector<std::pair<const char*, int>> ways = {
        {"renameat2", 0}, {"link", EINVAL}, {"placeholder", EPERM}};
    for (const auto& [way, refusal] : ways) {
        SCOPED_TRACE(way);
        // Clears the refusals of the previous way, which would otherwise still apply.
        platform_seam::reset();
        if (refusal != 0) {
            platform_seam::refusals().noreplace_flag = EINVAL;
        }
        if (refusal == EPERM) {
            platform_seam::refusals().hard_link = EPERM;
        }
        const TempDir dir;
        write_file(dir / "P/PC/1.lsd", "scan");
        write_file(dir / "decoy/1.lsd", "decoy");
        // Must be opened before the swap: the open folder stays tied to the directory itself,
        // while its path leads to the decoy afterwards.
        const OpenFolder folder = open_folder(dir / "P/PC");
        fs::rename(dir / "P/PC", dir / "P/moved");
        fs::create_directory_symlink(dir / "decoy", dir / "P/PC");

        rename_no_replace_at(folder, "1.lsd", folder, "P_01.lsd");
        // The rename has just freed this name, so the write creates a new file beside P_01.lsd.
        write_file_atomically_at(folder, "1.lsd", "saved");
        // A name that is not there counts as removed and gives 0, not ENOENT.
        EXPECT_EQ(remove_at_or_errno(folder, "absent"), 0);
        create_folder_at(folder, "Previews");
        sync_file_system(folder);

        EXPECT_TRUE(fs::is_directory(dir / "P/moved/Previews"));
        EXPECT_EQ(read_file(dir / "P/moved/P_01.lsd"), "scan");
        EXPECT_EQ(read_file(dir / "P/moved/1.lsd"), "saved");
        EXPECT_EQ(read_file(dir / "decoy/1.lsd"), "decoy");
        // The decoy still has its single entry, so neither the renamed file nor Previews was
        // created through the link.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "decoy"), {}), 1);
    }
}

TEST(OpenFolder, NamesThatWouldLeaveTheFolderAreRefusedBeforeAnyCall) {
    const TempDir dir;
    write_file(dir / "P/a", "a");
    write_file(dir / "decoy", "decoy");
    const OpenFolder folder = open_folder(dir / "P");
    // Covers climbing out directly and by way of a missing folder, the two dot names and the empty
    // name. None of them is a bare file name.
    for (const char* name : {"../decoy", "x/../../decoy", "..", ".", ""}) {
        SCOPED_TRACE(name);
        // The bad name is the target here while the source is valid, so the refusal comes from the
        // new name.
        EXPECT_THROW(rename_no_replace_at(folder, "a", folder, name), Error);
        EXPECT_THROW(remove_at_or_errno(folder, name), Error);
        EXPECT_THROW(write_file_atomically_at(folder, name, "x"), Error);
        EXPECT_THROW(create_folder_at(folder, name), Error);
    }
    EXPECT_EQ(read_file(dir / "decoy"), "decoy");
    EXPECT_EQ(read_file(dir / "P/a"), "a");
}

// A folder already there counts as made; anything else at the name, a link to a folder
// included, is never taken for it.
TEST(OpenFolder, AFolderIsMadeByNameOnlyWhereNothingButAFolderStands) {
    // What stands at the name beforehand and the errno expected from making the folder, 0 meaning
    // that a folder is there afterwards.
    struct Case {
        const char* name;
        void (*plant)(const fs::path& at, const fs::path& outside);
        int err;
    };
    const Case cases[] = {
        {"nothing there", [](const fs::path&, const fs::path&) {}, 0},
        {"a folder there", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
         0},
        {"a file there", [](const fs::path& at, const fs::path&) { write_file(at, "f"); }, EEXIST},
        {"a link to a folder there",
         [](const fs::path& at, const fs::path& outside) {
             fs::create_directory_symlink(outside, at);
         },
         EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        fs::create_directories(dir / "P");
        fs::create_directories(dir / "outside");
        c.plant(dir / "P/Previews", dir / "outside");
        const OpenFolder folder = open_folder(dir / "P");
        EXPECT_EQ(create_folder_at_or_errno(folder, "Previews"), c.err);
        // symlink_status does not follow links, so a link to a folder is not mistaken for a
        // folder.
        EXPECT_EQ(fs::is_directory(fs::symlink_status(dir / "P/Previews")), c.err == 0);
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
    }
}

TEST(OpenFolder, OwnFilesAreNeverWrittenOrReadThroughALinkPlantedAtTheirName) {
    const TempDir dir;
    fs::create_directories(dir / "P");
    write_file(dir / "decoy", "decoy");
    const OpenFolder folder = open_folder(dir / "P");
    // The link leads to an existing file outside the folder, so following it by mistake would show
    // in the decoy's content.
    fs::create_symlink(dir / "decoy", dir / "P/own");
    EXPECT_THROW(write_file_atomically_at(folder, "own", "x"), Error);
    EXPECT_THROW(read_file_at(folder, "own"), Error);
    FileDescriptor fd;
    bool seeks = false;
    // Opening an existing file reports the link itself as ELOOP; for the exclusive creation below
    // any error will do.
    EXPECT_EQ(open_appending_at_or_errno(folder, "own", fd, seeks), ELOOP);
    EXPECT_EQ(open_writing_at_or_errno(folder, "own", fd), ELOOP);
    EXPECT_NE(create_exclusive_at_or_errno(folder, "own", fd), 0);

    // Planted between the staging and the commit: refused, and the staged file is gone again.
    fs::remove(dir / "P/own");
    {
        // The inner block ends the staged file's life before the folder is counted, so its cleanup
        // has run by then.
        StagedFileAt staged(folder, "own", "x");
        staged.sync();
        fs::create_symlink(dir / "decoy", dir / "P/own");
        EXPECT_THROW(staged.commit(), Error);
    }
    EXPECT_EQ(read_file(dir / "decoy"), "decoy");
    // The one entry left is the planted link; a staged file left behind would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "P"), {}), 1);
}

// Steps work on bare names in an open folder, but the seam must still be told full paths, or rules
// armed by path would not match them.
TEST(OpenFolder, TheSeamSeesEveryStepByItsJoinedPath) {
    const ScopedSeam seam;
    const TempDir dir;
    write_file(dir / "P/a", "a");
    const OpenFolder folder = open_folder(dir / "P");
    std::vector<platform_seam::RecordedCall> calls;
    // Makes the rename to b fail with EIO while recording the calls, which shows that the rule
    // matches the joined path. The list must stay alive until the seam is disarmed.
    platform_seam::arm({{platform_seam::Call::rename, "/P/b", 0, EIO}}, &calls);
    EXPECT_THROW(rename_no_replace_at(folder, "a", folder, "b"), Error);
    write_file_atomically_at(folder, "c", "c");
    EXPECT_EQ(remove_at_or_errno(folder, "a"), 0);
    platform_seam::disarm();
    std::vector<std::string> paths;
    for (const platform_seam::RecordedCall& call : calls) {
        paths.push_back(call.path);
    }
    // One entry for the failed rename to b, three on c and one on the folder P for the atomic
    // write, and one for the removal of a.
    const std::vector<std::string> expected = {dir / "P/b", dir / "P/c", dir / "P/c",
                                               dir / "P/c", dir / "P",   dir / "P/a"};
    EXPECT_EQ(paths, expected);
}

TEST(OpenFolder, NamesTheDiskRefusesAreProbedThroughTheFolderAndNoProbeStays) {
    const ScopedSeam seam;
    const TempDir dir;
    fs::create_directories(dir / "P");
    const OpenFolder folder = open_folder(dir / "P");
    // The second name has a non-ASCII letter written as its two UTF-8 bytes. The literal is split
    // because a hex escape would take in the "e" that follows.
    const std::vector<std::string> names = {"plain_01.lsd",
                                            "Stra\xC3\x9F"
                                            "e_01.lsd"};
    EXPECT_FALSE(probe_new_names_at(folder, names).refused);
    // With special names refused the plain one still passes, so the probe must name the second
    // entry and its errno.
    platform_seam::refusals().special_names = EPERM;
    const NamesProbed probed = probe_new_names_at(folder, names);
    ASSERT_TRUE(probed.refused);
    EXPECT_EQ(probed.refused->name, names[1]);
    EXPECT_EQ(probed.refused->err, EPERM);
    EXPECT_TRUE(probed.left.empty());
    // Neither the accepted probe nor the refused one may leave a file behind.
    EXPECT_TRUE(fs::is_empty(dir / "P"));
}

TEST(RunFolders, APieceLeadingOutOfTheRootIsRefusedAndOneStayingInsideOpens) {
    const TempDir dir;
    fs::create_directories(dir / "P/Real/Previews");
    fs::create_directories(dir / "outside");
    write_file(dir / "P/Real/P.lsdx", "x");
    // A relative link that stays inside P, so the point-cloud folder may be opened through it.
    fs::create_directory_symlink("Real", dir / "P/PointCloud");
    const RunFolders inside =
        open_run_folders({dir / "P", dir / "P/PointCloud", dir / "P/PointCloud/Previews",
                          dir / "P/PointCloud/P.lsdx"});
    // The folder keeps the path it was asked for, through the link, and not the resolved one under
    // Real. Paths written that way can then be matched to it below.
    EXPECT_EQ(inside.folder(ProjectFolder::previews).path(), dir / "P/PointCloud/Previews");
    EXPECT_EQ(entry_of(inside, dir / "P/PointCloud/1.lsd").folder, &inside.pointcloud);
    // A path in a folder that is not part of the run gives an empty result.
    EXPECT_FALSE(locate(inside, dir / "P/other/1.lsd"));

    // Removes the link itself; Real and its files stay. The next link has the same name but leads
    // out of P.
    fs::remove(dir / "P/PointCloud");
    fs::create_directory_symlink(dir / "outside", dir / "P/PointCloud");
    try {
        open_run_folders({dir / "P", dir / "P/PointCloud", std::nullopt, {}});
        // Reached when nothing was thrown, which would otherwise let the test pass without a
        // check.
        ADD_FAILURE() << "a point-cloud folder leading out was opened";
    } catch (const Error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Der PointCloud-Ordner ist ein Verweis"))
            << error.what();
    }
}

}  // namespace
}  // namespace trelvane
