#include "tests/support/traced_run.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>

#include "tests/support/cli_program.h"

extern char** environ;

namespace trelvane::testing {

namespace {

// What a change call names: a path argument, a descriptor argument, or a path relative to a
// descriptor (the *at calls; with a null path the call is on the descriptor itself).
enum class Names { path, descriptor, at_path };

struct ChangeCall {
    long number;
    const char* name;
    Names names;
    int argument;  // the index of the path or descriptor argument
};

// Calls with a source and a target are listed by the target: renameat has its new path at index 3,
// copy_file_range its output descriptor at index 2. The plain path calls stand under an #ifdef
// because some architectures, such as aarch64, have only the *at forms.
const ChangeCall change_calls[] = {
    {SYS_write, "write", Names::descriptor, 0},
    {SYS_pwrite64, "pwrite64", Names::descriptor, 0},
    {SYS_writev, "writev", Names::descriptor, 0},
    {SYS_pwritev, "pwritev", Names::descriptor, 0},
    {SYS_pwritev2, "pwritev2", Names::descriptor, 0},
    {SYS_copy_file_range, "copy_file_range", Names::descriptor, 2},
    {SYS_sendfile, "sendfile", Names::descriptor, 0},
    {SYS_ftruncate, "ftruncate", Names::descriptor, 0},
    {SYS_fallocate, "fallocate", Names::descriptor, 0},
    {SYS_fchmod, "fchmod", Names::descriptor, 0},
    {SYS_fchown, "fchown", Names::descriptor, 0},
    {SYS_renameat, "renameat", Names::at_path, 3},
    {SYS_renameat2, "renameat2", Names::at_path, 3},
    {SYS_linkat, "linkat", Names::at_path, 3},
    {SYS_symlinkat, "symlinkat", Names::at_path, 2},
    {SYS_unlinkat, "unlinkat", Names::at_path, 1},
    {SYS_mkdirat, "mkdirat", Names::at_path, 1},
    {SYS_fchmodat, "fchmodat", Names::at_path, 1},
    {SYS_fchownat, "fchownat", Names::at_path, 1},
    {SYS_utimensat, "utimensat", Names::at_path, 1},
    {SYS_truncate, "truncate", Names::path, 0},
#ifdef SYS_rename
    {SYS_rename, "rename", Names::path, 1},
    {SYS_link, "link", Names::path, 1},
    {SYS_symlink, "symlink", Names::path, 1},
    {SYS_unlink, "unlink", Names::path, 0},
    {SYS_rmdir, "rmdir", Names::path, 0},
    {SYS_mkdir, "mkdir", Names::path, 0},
    {SYS_chmod, "chmod", Names::path, 0},
    {SYS_chown, "chown", Names::path, 0},
    {SYS_lchown, "lchown", Names::path, 0},
#endif
};

const ChangeCall* change_call(long number) {
    for (const ChangeCall& call : change_calls) {
        if (call.number == number) {
            return &call;
        }
    }
    return nullptr;
}

// A string in the traced program's memory, read page by page so that a read never runs past
// the mapping it lies in.
std::string read_string(pid_t pid, std::uint64_t address) {
    std::string text;
    constexpr std::uint64_t page = 4096;
    while (text.size() < 65536) {
        char buffer[page];
        // Reads up to the next page boundary: at address 8176 that is 4096 - 4080 = 16 bytes, and
        // whole pages from there on.
        const std::uint64_t length = page - address % page;
        iovec local{buffer, length};
        iovec remote{reinterpret_cast<void*>(address), length};
        const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        // A failed read ends the string with what has been collected so far, possibly nothing.
        if (got <= 0) {
            break;
        }
        const std::string_view piece(buffer, static_cast<std::size_t>(got));
        const std::size_t end = piece.find('\0');
        text += piece.substr(0, end);
        if (end != std::string_view::npos) {
            break;
        }
        address += static_cast<std::uint64_t>(got);
    }
    return text;
}

// The traced program's environment: ours, with the sanitizer's leak check off.
std::vector<std::string> traced_environment() {
    std::vector<std::string> environment;
    // LeakSanitizer does not work in a traced process. The caller's options are kept in front,
    // separated by a colon, because the last setting of an option wins: "ASAN_OPTIONS=a=1" becomes
    // "ASAN_OPTIONS=a=1:detect_leaks=0".
    std::string asan = "ASAN_OPTIONS=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("ASAN_OPTIONS=")) {
            asan = std::string(variable) + ":";
        } else {
            environment.emplace_back(variable);
        }
    }
    environment.push_back(asan + "detect_leaks=0");
    return environment;
}

// The child's exit status when tracing or the filter cannot be set up. The traced program could
// end with the same number, so run_traced also looks at whether any change was seen.
constexpr int no_tracing_status = 126;

#if defined(__x86_64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t native_arch = 0;
#endif

// The calls the tracer needs to see: the change calls, and opens and closes to know what each
// descriptor names. The program runs freely through every other call, so that tracing costs
// little beyond them.
std::vector<sock_filter> traced_calls_filter() {
    std::vector<long> numbers{SYS_openat, SYS_openat2, SYS_close};
#ifdef SYS_open
    numbers.insert(numbers.end(), {SYS_open, SYS_creat});
#endif
    for (const ChangeCall& call : change_calls) {
        numbers.push_back(call.number);
    }
    std::vector<sock_filter> filter{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // Past the checks that follow and the allowing return, to the tracing one.
        const auto to_trace = static_cast<std::uint8_t>(numbers.size() - i);
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(numbers[i]),
                                  to_trace, 0));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    return filter;
}

// Follows the stopped child to its end, or to the change it is to be killed before.
class Tracer {
  public:
    Tracer(pid_t pid, std::optional<std::size_t> kill_before)
        : pid_(pid), kill_before_(kill_before) {}

    // The child must be stopped when this starts. TRACESYSGOOD sets bit 0x80 in the signal of
    // system call stops, which tells them from real traps, and EXITKILL keeps the program from
    // outliving the tracer.
    TracedRun follow() {
        ::ptrace(
            PTRACE_SETOPTIONS, pid_, nullptr,
            PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC | PTRACE_O_TRACESECCOMP);
        int request = PTRACE_CONT;
        // The first resume passes 0, which drops the SIGSTOP the child raised on itself.
        int signal = 0;
        while (true) {
            ::ptrace(static_cast<__ptrace_request>(request), pid_, nullptr, signal);
            request = PTRACE_CONT;
            signal = 0;
            int status = 0;
            if (::waitpid(pid_, &status, 0) != pid_) {
                throw std::runtime_error("waitpid on the traced program failed");
            }
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                run_.status = exit_status(status);
                return run_;
            }
            const int stop = WSTOPSIG(status);
            __ptrace_syscall_info info{};
            // A seccomp event stop shows SIGTRAP in the low bits and the event number above; it
            // comes at the call's entry, before anything has been done.
            if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
                if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) > 0 &&
                    info.op == PTRACE_SYSCALL_INFO_SECCOMP) {
                    if (on_entry(static_cast<long>(info.seccomp.nr), info.seccomp.args)) {
                        return run_;
                    }
                    // An open's descriptor is known once it returns.
                    request = opening_ ? PTRACE_SYSCALL : PTRACE_CONT;
                }
            } else if (stop == (SIGTRAP | 0x80)) {
                // After PTRACE_SYSCALL the next system call stop is the open's return. Only a
                // successful one gives a descriptor, and a reused number replaces its old path.
                if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) > 0 &&
                    info.op == PTRACE_SYSCALL_INFO_EXIT && opening_ && !info.exit.is_error) {
                    descriptors_[static_cast<int>(info.exit.rval)] = *opening_;
                }
                opening_.reset();
            } else if (stop != SIGTRAP && stop != SIGSTOP) {
                signal = stop;  // the program's own signal goes on to it
            }
        }
    }

  private:
    // On a traced call's entry; true once the program has been killed in its place.
    bool on_entry(long number, const std::uint64_t* args) {
        opening_.reset();
        if (number == SYS_close) {
            descriptors_.erase(static_cast<int>(args[0]));
            return false;
        }
        if (number == SYS_openat2) {
            // Only folders are opened so; no change, but later calls name files by them.
            opening_ = at_path(args[0], read_string(pid_, args[1]));
            return false;
        }
        if (number == SYS_openat || is_plain_open(number)) {
            const bool at = number == SYS_openat;
            const std::string given = read_string(pid_, args[at ? 1 : 0]);
            const std::string path = at ? at_path(args[0], given) : given;
            const int flags = static_cast<int>(args[at ? 2 : 1]);
            opening_ = path;
            return (flags & (O_CREAT | O_TRUNC)) != 0 && change("open", path);
        }
        const ChangeCall* call = change_call(number);
        if (call == nullptr) {
            return false;
        }
        const std::uint64_t argument = args[call->argument];
        if (call->names == Names::descriptor || (call->names == Names::at_path && argument == 0)) {
            const int fd = static_cast<int>(call->names == Names::descriptor ? argument : args[0]);
            const auto found = descriptors_.find(fd);
            // Pipes, the standard streams and the like are no files of the run.
            return found != descriptors_.end() && change(call->name, found->second);
        }
        const std::string given = read_string(pid_, argument);
        const std::string path =
            call->names == Names::at_path ? at_path(args[call->argument - 1], given) : given;
        if (is_rename(number)) {
            const std::string from = number == rename_number
                                         ? read_string(pid_, args[0])
                                         : at_path(args[0], read_string(pid_, args[1]));
            follow_rename(from, path);
        }
        return change(call->name, path);
    }

    // A path given relative to a folder descriptor, joined to the path that folder was opened
    // by, so that a run acting by open folders and bare names shows the same paths.
    std::string at_path(std::uint64_t folder, const std::string& path) const {
        const int fd = static_cast<int>(folder);
        if (path.starts_with('/') || fd == AT_FDCWD) {
            return path;
        }
        const auto found = descriptors_.find(fd);
        return found == descriptors_.end() ? path : found->second + "/" + path;
    }

#ifdef SYS_rename
    static constexpr long rename_number = SYS_rename;
#else
    static constexpr long rename_number = -1;
#endif

    static bool is_rename(long number) {
        return number == rename_number || number == SYS_renameat || number == SYS_renameat2;
    }

    // A descriptor opened under a temporary name writes to the file under its new name.
    void follow_rename(const std::string& from, const std::string& to) {
        for (auto& [fd, path] : descriptors_) {
            if (path == from) {
                path = to;
            }
        }
    }

    static bool is_plain_open(long number) {
#ifdef SYS_open
        return number == SYS_open || number == SYS_creat;
#else
        (void)number;
        return false;
#endif
    }

    bool change(const char* call, const std::string& path) {
        // With kill_before = 2 two changes are recorded and the third is never carried out, as the
        // program is still stopped at its entry. An index the run does not reach lets it end by
        // itself.
        if (kill_before_ && run_.changes.size() == *kill_before_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            run_.killed = true;
            return true;
        }
        run_.changes.push_back({call, path});
        return false;
    }

    pid_t pid_;
    std::optional<std::size_t> kill_before_;
    std::optional<std::string> opening_;  // the path of the open in progress
    std::map<int, std::string> descriptors_;
    TracedRun run_;
};

}  // namespace

TracedRun run_traced(const std::vector<std::string>& command,
                     std::optional<std::size_t> kill_before) {
    // The strings, pointer arrays and the filter are built before the fork, because allocating in
    // the child is not async-signal-safe; program points into filter, which must stay alive and
    // unchanged.
    std::vector<std::string> arguments = command;
    std::vector<std::string> environment = traced_environment();
    const std::vector<char*> argv = argv_of(arguments);
    const std::vector<char*> envp = argv_of(environment);
    std::vector<sock_filter> filter = traced_calls_filter();
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Without privileges the kernel accepts a filter only after PR_SET_NO_NEW_PRIVS.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 ||
            ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            ::_exit(no_tracing_status);
        }
        ::raise(SIGSTOP);
        // Installed after the stop, so the tracer has set its options before the first filtered
        // call.
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            ::_exit(no_tracing_status);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit in place of the stop means that PTRACE_TRACEME or the first prctl was refused.
    if (WIFEXITED(status)) {
        throw std::runtime_error("the program cannot be traced here");
    }
    TracedRun run = Tracer(pid, kill_before).follow();
    if (run.status == no_tracing_status && run.changes.empty()) {
        throw std::runtime_error("the program's system calls cannot be filtered here");
    }
    return run;
}

bool tracing_available() {
    // Probed in a child because a process cannot take back its own PTRACE_TRACEME and
    // no_new_privs; the static keeps the answer for later calls.
    static const bool available = [] {
        if (native_arch == 0) {
            return false;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            const bool traced = ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 &&
                                ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                                ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, nullptr) != 0 &&
                                errno == EFAULT;  // filters are supported, this one is missing
            ::_exit(traced ? 0 : no_tracing_status);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }();
    return available;
}

}  // namespace trelvane::testing
