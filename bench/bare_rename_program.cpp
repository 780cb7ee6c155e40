// The least a program can do for what "trelvane-cli rename --yes" does to a generated project:
// the same two-phase renames with names of the same lengths, one expat parse of the LSDX file
// and one safe save (temporary file, fsync, rename). The end-to-end benchmark times it as a
// whole process beside the real tool.

#include <expat.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool rename_two_phase(const std::string& folder, const char* extension, int scans,
                      const std::string& prefix, const std::string& suffix) {
    for (int n = 1; n <= scans; ++n) {
        const std::string from = folder + "/" + std::to_string(n) + extension;
        if (::rename(from.c_str(), (from + suffix).c_str()) != 0) {
            return false;
        }
    }
    const int width = scans >= 100 ? 3 : 2;
    char number[32];
    for (int n = 1; n <= scans; ++n) {
        std::snprintf(number, sizeof number, "%0*d", width, n);
        const std::string from = folder + "/" + std::to_string(n) + extension + suffix;
        const std::string to = folder + "/" + prefix + "_" + number + extension;
        if (::rename(from.c_str(), to.c_str()) != 0) {
            return false;
        }
    }
    return true;
}

bool parse_once(const std::string& bytes) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool parsed =
        XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

bool save_safely(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    return written && ::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

// bench_bare_rename ROOT_NAME POINTCLOUD LSDX SCANS TEMP_STAMP
int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s ROOT_NAME POINTCLOUD LSDX SCANS TEMP_STAMP\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[1];
    const std::string pointcloud = argv[2];
    const std::string lsdx = argv[3];
    const int scans = std::stoi(argv[4]);
    const std::string suffix = std::string("_temp_") + argv[5];

    std::ifstream in(lsdx, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before the save: an SMB server refuses a rename over a file still open.
    in.close();
    const bool done = rename_two_phase(pointcloud, ".lsd", scans, prefix, suffix) &&
                      rename_two_phase(pointcloud + "/Previews", ".png", scans, prefix, suffix) &&
                      parse_once(bytes) && save_safely(lsdx, bytes);
    return done ? 0 : 1;
}
