#pragma once

#include <string>

namespace trelvane::testing {

// A file server of the test's own on loopback, so that a share can be mounted as survey teams
// mount theirs: sshd serving SFTP (Debian's sftp-server), or smbd serving SMB. Each listens on
// a free loopback port with a configuration, keys and a password made for this one run in
// work_folder, and stops when the object goes. Needs root (sshd, smbd and mounts).
enum class ShareProtocol { sftp, smb };

class ShareServer {
  public:
    ShareServer(ShareProtocol protocol, const std::string& work_folder);
    ~ShareServer();
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    bool running() const { return failure_.empty(); }
    // Why the server is not running (a missing program, or what it answered).
    const std::string& failure() const { return failure_; }

    // Mounts the share at mount_point (sshfs; the kernel's cifs client or else smbnetfs) and
    // returns the folder that shows the share's root, or an empty text with failure() set.
    std::string mount(const std::string& mount_point);
    // Unmounts lazily what mount() mounted.
    void unmount();
    // Whether mount() mounted through the kernel's client (cifs), not a FUSE one.
    bool kernel_client() const { return kernel_client_; }

  private:
    bool start_sftp();
    bool start_smb();
    std::string mount_sftp(const std::string& mount_point);
    std::string mount_smb(const std::string& mount_point);

    ShareProtocol protocol_;
    std::string folder_;  // the server's own files: configuration, keys, logs, pid file
    std::string shared_;  // the folder the share serves
    std::string pid_file_;
    int port_ = 0;
    std::string mounted_at_;
    std::string password_;  // the share user's, made for this run (SMB)
    bool kernel_client_ = false;
    std::string failure_;
};

}  // namespace trelvane::testing
