/*
 * Builds the text of an LSDX project in memory, so that a benchmark can have one of a chosen size
 * without reading a file. The UUIDs are computed from small seeds, never drawn at random. The loop
 * carries the current cluster's UUID from scan to scan: each scan names it as parent, and each
 * cluster names the registration.
 */
#include "bench/sample_lsdx.h"

#include <cstdint>
#include <cstdio>

namespace {

// Deterministic UUID text, so that every run measures the same bytes.
std::string uuid_text(std::uint64_t seed) {
    std::uint64_t a = seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
    std::uint64_t b = (a ^ (a >> 29)) * 0xBF58476D1CE4E5B9ULL;
    // The text takes 39 bytes: 36 for the UUID, two braces and the terminating null.
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-4%03x-8%03x-%012llx}",
                  static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xFFFF),
                  static_cast<unsigned>(a & 0xFFF), static_cast<unsigned>((b >> 52) & 0xFFF),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return text;
}

}  // namespace

// A project file as the point-cloud application writes it: one registration, a cluster per
// 50 scans, each scan with its two file references, indented with spaces.
std::string make_sample_lsdx(int scans) {
    std::string text =
        "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE LSDX>\n<LSDX version=\"4.0\">\n"
        "  <Project name=\"Werkhalle Süd\" created=\"2025-11-03T08:15:00\" units=\"m\">\n"
        "    <Description>Benchmark project</Description>\n  </Project>\n  <Elements>\n";
    const std::string registration = uuid_text(0);
    text += "    <Element type=\"registration\" uuid=\"" + registration +
            "\" parents=\"\" name=\"Registration\" />\n";
    std::string cluster;
    for (int n = 1; n <= scans; ++n) {
        // True for scans 1, 51, 101 and so on, so the first scan already has a cluster; scan 51
        // opens "Cluster 2" (51 / 50 + 1).
        if ((n - 1) % 50 == 0) {
            // The offset keeps cluster seeds apart from the registration's 0 and from scan numbers
            // up to a million.
            cluster = uuid_text(1000000 + n);
            text += "    <Element type=\"cluster\" uuid=\"" + cluster + "\" parents=\"" +
                    registration + "\" name=\"Cluster " + std::to_string(n / 50 + 1) + "\" />\n";
        }
        const std::string number = std::to_string(n);
        text += "    <Element type=\"scan\" uuid=\"" + uuid_text(n) + "\" parents=\"" + cluster +
                "\" name=\"" + number + "\">\n      <References>\n        <FilePath type=\"lsd\">" +
                number + ".lsd</FilePath>\n        <FilePath type=\"preview\">Previews/" + number +
                ".png</FilePath>\n      </References>\n    </Element>\n";
    }
    return text + "  </Elements>\n</LSDX>";
}
