#include "journal/journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "project/file_io.h"
#include "project/paths.h"

namespace trelvane {

namespace {

constexpr const char* write_failure = "Laufjournal kann nicht geschrieben werden";

std::string folder_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

int sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

void unlink_and_sync(const std::string& path, const std::string& root) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw_file_error("Laufjournal kann nicht entfernt werden", path, errno);
    }
    if (const int err = sync_folder(root.empty() ? "." : root); err != 0) {
        throw_file_error("Laufjournal kann nicht entfernt werden", path, err);
    }
}

}  // namespace

std::string journal_path(const std::string& project_root) {
    return join_path(project_root, journal_file_name);
}

std::string journal_exists_message(const std::string& path) {
    return "Im Projekt liegt das Journal eines unterbrochenen Laufs: " + path +
           "\nNichts wurde geändert. Stellen Sie den Lauf zuerst wieder her (Zurückrollen oder "
           "Abschließen), zum Beispiel mit \"trelvane-cli recover\".";
}

JournalExistsError::JournalExistsError(const std::string& journal_path)
    : Error(journal_exists_message(journal_path)) {}

JournalWriter::JournalWriter(std::string project_root, const JournalPlan& plan)
    : root_(std::move(project_root)), path_(journal_path(root_)) {
    const std::string text = format_journal_plan(plan, root_);
    std::string temp = join_path(root_, std::string(journal_file_name) + ".tmp-XXXXXX");
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC | O_APPEND);
    if (fd < 0) {
        throw_file_error(write_failure, path_, errno);
    }
    int err = write_all(fd, text);
    if (err == 0 && ::fsync(fd) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw_file_error(write_failure, path_, err);
    }
    try {
        rename_no_replace(temp, path_);
    } catch (const Error&) {
        const bool taken = entry_exists(path_);
        ::close(fd);
        ::unlink(temp.c_str());
        if (taken) {
            throw JournalExistsError(path_);
        }
        throw;
    }
    fd_ = fd;
    if (const int sync_err = sync_folder(folder_part(path_)); sync_err != 0) {
        throw_file_error(write_failure, path_, sync_err);
    }
}

JournalWriter::~JournalWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void JournalWriter::append(const std::string& records) {
    if (fd_ < 0) {
        throw Error("Laufjournal ist bereits entfernt: " + path_);
    }
    int err = write_all(fd_, records);
    if (err == 0 && ::fdatasync(fd_) != 0) {
        err = errno;
    }
    if (err != 0) {
        throw_file_error(write_failure, path_, err);
    }
}

void JournalWriter::mark(JournalMark mark) {
    append(format_journal_mark(mark));
}

void JournalWriter::add_source(const JournalSource& source) {
    append(format_journal_source(sources_, source, root_));
    ++sources_;
}

void JournalWriter::mark_source_done(std::size_t index) {
    append(format_journal_source_done(index));
}

void JournalWriter::mark_lsdx_target(const ContentFingerprint& fingerprint) {
    append(format_journal_lsdx_target(fingerprint));
}

void JournalWriter::remove() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    unlink_and_sync(path_, folder_part(path_));
}

bool has_run_journal(const std::string& project_root) {
    return entry_exists(journal_path(project_root));
}

std::optional<RunJournal> read_run_journal(const std::string& project_root) {
    const std::string path = journal_path(project_root);
    if (!entry_exists(path)) {
        return std::nullopt;
    }
    return parse_journal(read_whole_file(path), project_root, path);
}

void remove_run_journal(const std::string& project_root) {
    const std::string path = journal_path(project_root);
    unlink_and_sync(path, folder_part(path));
}

void sync_folder_of(const std::string& path) {
    const std::string folder = folder_part(path);
    if (const int err = sync_folder(folder); err != 0) {
        throw_file_error("Ordner kann nicht synchronisiert werden", folder, err);
    }
}

}  // namespace trelvane
