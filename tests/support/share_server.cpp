/*
 * Starts a private sshd or smbd on a loopback port and mounts its shared folder through a client,
 * so that tests can work on a network share. The constructor picks the port, writes keys or
 * passwords and configuration into a folder of its own, starts the daemon and waits until it
 * accepts connections. mount() comes after that and returns the path where the files are seen, or
 * an empty string with the reason in failure_. The destructor unmounts first and then stops the
 * daemon through its pid file.
 */
#include "tests/support/share_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "project/file_descriptor.h"
#include "tests/support/shell_command.h"
#include "tests/support/temp_dir.h"

namespace trelvane::testing {

namespace {

// The share's name stands in smb.conf and in the client's paths, the user in the name map and in
// the client's login; server and client must agree on both.
constexpr const char* share_name = "projekte";
constexpr const char* share_user = "vermesser";

// A port the kernel has just handed out on loopback, free again when this returns. Another
// program could take it in between; the server then fails to start and the test says so.
int free_loopback_port() {
    // The address leaves sin_port at 0, which makes the kernel choose a port at bind; getsockname
    // then reads the choice back. Closing the descriptor on return frees it for the server.
    const FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (!socket.valid() ||
        ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The constructor takes 0 as "no port", a number that bind never reports for a bound
        // socket.
        return 0;
    }
    return ntohs(address.sin_port);
}

// Connects and hangs up at once; a refused connection just means that the server is not listening
// yet.
bool accepts_connections(int port) {
    const FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return socket.valid() &&
           ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

// Polls ready every 50 ms for up to the given time.
template <typename Ready>
bool wait_until(Ready ready, std::chrono::milliseconds longest) {
    // The condition is tested before the clock, so it runs at least once and a condition that
    // already holds costs no sleep. The time is checked only between calls, so a slow call can
    // overrun it.
    const auto end = std::chrono::steady_clock::now() + longest;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A fresh password for one run: letters and digits only, so it needs no quoting anywhere.
std::string throwaway_password() {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string password;
    for (int i = 0; i < 24; ++i) {
        password += alphabet[pick(device)];
    }
    return password;
}

// A file only its owner may read: keys, passwords and the client's configuration.
void write_private_file(const std::string& path, const std::string& text) {
    write_file(path, text);
    ::chmod(path.c_str(), 0600);
}

std::string first_line(const std::string& text) {
    // Without a line break find returns npos, and substr then keeps the whole text.
    return text.substr(0, text.find('\n'));
}

}  // namespace

ShareServer::ShareServer(ShareProtocol protocol, const std::string& work_folder)
    : protocol_(protocol),
      folder_(work_folder + (protocol == ShareProtocol::sftp ? "/sftp-server" : "/smb-server")),
      shared_(work_folder + "/share") {
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(shared_);
    port_ = free_loopback_port();
    if (port_ == 0) {
        failure_ = "no free loopback port";
        return;
    }
    const bool started = protocol == ShareProtocol::sftp ? start_sftp() : start_smb();
    // The daemons go to the background, so a successful start command does not yet mean an open
    // port. When the start failed, the wait is skipped and failure_ keeps the more exact reason.
    if (started &&
        !wait_until([&] { return accepts_connections(port_); }, std::chrono::seconds(10))) {
        failure_ = "the server does not listen on port " + std::to_string(port_);
    }
}

ShareServer::~ShareServer() {
    // The share goes first, while its server still answers; a client whose server has vanished can
    // hang.
    unmount();
    std::ifstream pid_in(pid_file_);
    pid_t pid = 0;
    // Without a pid file the read fails and nothing is signalled. The lower bound matters because
    // kill takes 0 as the caller's whole process group and -1 as every process it may signal, and
    // 1 is init.
    if (pid_in >> pid && pid > 1) {
        ::kill(pid, SIGTERM);
    }
}

bool ShareServer::start_sftp() {
    for (const char* program : {"/usr/sbin/sshd", "/usr/lib/openssh/sftp-server"}) {
        if (::access(program, X_OK) != 0) {
            failure_ = std::string(program) +
                       " is missing (Debian package openssh-server, installed by "
                       "scripts/install-deps.sh)";
            return false;
        }
    }
    // Two key pairs without passphrase: host_key proves the server to the client, user_key the
    // client to the server. An empty passphrase lets sshfs log in with nobody there to type one.
    const ShellResult keys =
        run_shell("ssh-keygen -q -t ed25519 -N \"\" -f " + folder_ + "/host_key && ssh-keygen -q " +
                  "-t ed25519 -N \"\" -f " + folder_ + "/user_key");
    if (keys.status != 0) {
        failure_ = "ssh-keygen failed: " + keys.output;
        return false;
    }
    write_private_file(folder_ + "/authorized_keys", read_file(folder_ + "/user_key.pub"));
    write_private_file(folder_ + "/known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " +
                                                     read_file(folder_ + "/host_key.pub"));
    // Must be the path given as PidFile below, as the destructor finds the daemon only through it.
    pid_file_ = folder_ + "/sshd.pid";
    // Login is by key alone, and as root, which prohibit-password still allows with a key.
    // StrictModes is off because sshd would otherwise refuse authorized_keys when a folder above
    // it is writable by others, as a temporary folder's parent may be.
    write_file(folder_ + "/sshd_config",
               "Port " + std::to_string(port_) +
                   "\nListenAddress 127.0.0.1\n"
                   "HostKey " +
                   folder_ +
                   "/host_key\n"
                   "AuthorizedKeysFile " +
                   folder_ +
                   "/authorized_keys\n"
                   "PidFile " +
                   pid_file_ +
                   "\n"
                   "PubkeyAuthentication yes\nPasswordAuthentication no\n"
                   "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                   "UsePAM no\nStrictModes no\n"
                   "Subsystem sftp /usr/lib/openssh/sftp-server\n");
    // sshd refuses to start without its privilege separation folder, which only the service
    // start of Debian's package makes.
    const ShellResult started = run_shell("mkdir -p /run/sshd && /usr/sbin/sshd -f " + folder_ +
                                          "/sshd_config -E " + folder_ + "/sshd.log");
    if (started.status != 0) {
        failure_ = "sshd did not start: " + started.output;
        return false;
    }
    return true;
}

bool ShareServer::start_smb() {
    for (const char* program : {"/usr/sbin/smbd", "/usr/bin/smbpasswd"}) {
        if (::access(program, X_OK) != 0) {
            failure_ = std::string(program) +
                       " is missing (Debian package samba, installed by scripts/install-deps.sh)";
            return false;
        }
    }
    // These are the folders that smb.conf names below, so smbd keeps its state here and apart from
    // a Samba installed on the machine.
    for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "log"}) {
        std::filesystem::create_directories(folder_ + "/" + sub);
    }
    pid_file_ = folder_ + "/pid/smbd.pid";
    // smbd wants a system account behind every share user: the share user stands for the
    // test's own account, so that no account is added to the system.
    write_file(folder_ + "/users.map", std::string("root = ") + share_user + "\n");
    // The client logs in as share_user, the name map turns that into root, and so "valid users"
    // and the password entry below both name root.
    write_file(folder_ + "/smb.conf",
               "[global]\n"
               "  smb ports = " +
                   std::to_string(port_) +
                   "\n"
                   "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
                   "  server role = standalone server\n  disable netbios = yes\n"
                   "  private dir = " +
                   folder_ +
                   "/private\n"
                   "  lock directory = " +
                   folder_ +
                   "/lock\n"
                   "  state directory = " +
                   folder_ +
                   "/state\n"
                   "  cache directory = " +
                   folder_ +
                   "/cache\n"
                   "  pid directory = " +
                   folder_ +
                   "/pid\n"
                   "  ncalrpc dir = " +
                   folder_ +
                   "/ncalrpc\n"
                   "  log file = " +
                   folder_ +
                   "/log/smbd.log\n"
                   "  passdb backend = tdbsam:" +
                   folder_ +
                   "/private/passdb.tdb\n"
                   "  username map = " +
                   folder_ +
                   "/users.map\n"
                   "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n"
                   "  disable spoolss = yes\n"
                   "[" +
                   share_name +
                   "]\n"
                   "  path = " +
                   shared_ + "\n  read only = no\n  valid users = root\n");
    password_ = throwaway_password();
    // With -s smbpasswd reads the new password and its repetition from standard input, hence the
    // same line twice. Going through a file keeps it off the command line.
    write_private_file(folder_ + "/password", password_ + "\n" + password_ + "\n");
    // The -c option points smbpasswd at this smb.conf, so the entry lands in the passdb under
    // folder_ that smbd reads.
    const ShellResult user =
        run_shell("smbpasswd -c " + folder_ + "/smb.conf -s -a root < " + folder_ + "/password");
    if (user.status != 0) {
        failure_ = "the share user could not be made: " + user.output;
        return false;
    }
    // With -D smbd goes to the background and the command returns; the constructor then waits for
    // the port.
    const ShellResult started = run_shell("/usr/sbin/smbd -s " + folder_ + "/smb.conf -D");
    if (started.status != 0) {
        failure_ = "smbd did not start: " + started.output;
        return false;
    }
    return true;
}

std::string ShareServer::mount(const std::string& mount_point) {
    if (!running()) {
        return {};
    }
    std::filesystem::create_directories(mount_point);
    const std::string place =
        protocol_ == ShareProtocol::sftp ? mount_sftp(mount_point) : mount_smb(mount_point);
    // Keeps the mount point and not the returned place, which can be a folder inside it that
    // umount would not accept.
    if (!place.empty()) {
        mounted_at_ = mount_point;
    }
    return place;
}

std::string ShareServer::mount_sftp(const std::string& mount_point) {
    if (!has_program("sshfs")) {
        failure_ = "sshfs is missing (Debian package sshfs, installed by scripts/install-deps.sh)";
        return {};
    }
    const ShellResult mounted =
        run_shell("sshfs -F /dev/null -p " + std::to_string(port_) + " -o IdentityFile=" + folder_ +
                  "/user_key,IdentitiesOnly=yes,UserKnownHostsFile=" + folder_ +
                  "/known_hosts,StrictHostKeyChecking=yes,BatchMode=yes root@127.0.0.1:" + shared_ +
                  " " + mount_point);
    if (mounted.status != 0) {
        failure_ = "sshfs could not mount the share: " + mounted.output;
        return {};
    }
    return mount_point;
}

std::string ShareServer::mount_smb(const std::string& mount_point) {
    write_private_file(folder_ + "/credentials",
                       std::string("username=") + share_user + "\npassword=" + password_ + "\n");
    // The kernel's client is tried first. Its failure is no error yet, as smbnetfs follows; its
    // output is kept for the message in case that is missing too.
    const ShellResult kernel =
        run_shell("mount -t cifs //127.0.0.1/" + std::string(share_name) + " " + mount_point +
                  " -o port=" + std::to_string(port_) + ",credentials=" + folder_ + "/credentials");
    if (kernel.status == 0) {
        // Tells unmount() which command fits, and MountedDisk::through_kernel() which kind of
        // client serves the share.
        kernel_client_ = true;
        return mount_point;
    }
    if (!has_program("smbnetfs")) {
        failure_ = "the kernel's cifs client cannot mount here (" + first_line(kernel.output) +
                   ") and smbnetfs is missing (Debian package smbnetfs, installed by "
                   "scripts/install-deps.sh)";
        return {};
    }
    // smbnetfs reads its configuration and the share's password from $HOME/.smb; a host given
    // with its port reaches a server that does not listen on the usual one.
    const std::string home = folder_ + "/client";
    write_private_file(home + "/.smb/smb.conf", "[global]\n  client min protocol = SMB2\n");
    write_private_file(home + "/.smb/smbnetfs.conf", std::string("auth \"") + share_user + "\" \"" +
                                                         password_ +
                                                         "\"\nuse_libsecret \"false\"\n");
    ::chmod((home + "/.smb").c_str(), 0700);
    const ShellResult mounted =
        run_shell("HOME=" + home + " smbnetfs " + mount_point +
                  " -o use_libsecret=false,log_file=" + folder_ + "/log/smbnetfs.log");
    const std::string place =
        mount_point + "/127.0.0.1:" + std::to_string(port_) + "/" + share_name;
    // A successful start only says that smbnetfs is mounted; the share's folder appears once the
    // server has been reached. The error_code overload turns a failed lookup into "not yet"
    // instead of an exception.
    if (mounted.status != 0 || !wait_until(
                                   [&] {
                                       std::error_code error;
                                       return std::filesystem::is_directory(place, error);
                                   },
                                   std::chrono::seconds(20))) {
        failure_ = "smbnetfs could not mount the share: " + mounted.output;
        // smbnetfs is mounted although the share never showed up. mount() records only successes,
        // so the mount point is noted here for the destructor to unmount.
        if (mounted.status == 0) {
            mounted_at_ = mount_point;
        }
        return {};
    }
    return place;
}

void ShareServer::unmount() {
    if (mounted_at_.empty()) {
        return;
    }
    // The lazy forms detach at once even when files are still open. Without the kernel client the
    // mount is a FUSE one, where umount is the second try if fusermount3 fails or is not
    // installed.
    run_shell(kernel_client_ ? "umount -l " + mounted_at_
                             : "fusermount3 -u -z " + mounted_at_ + " || umount -l " + mounted_at_);
    // Makes a further call do nothing, so the destructor may follow an earlier unmount().
    mounted_at_.clear();
}

}  // namespace trelvane::testing
