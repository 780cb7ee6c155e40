#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace trelvane {

using Clock = std::chrono::system_clock;

// All stamps are in local time.
std::string file_stamp(Clock::time_point t = Clock::now());   // %Y%m%d_%H%M%S
std::string temp_stamp(Clock::time_point t = Clock::now());   // %Y%m%d%H%M%S
std::string clock_stamp(Clock::time_point t = Clock::now());  // %H:%M:%S
// Recognising stamps in names the tool made: a run of digits (a temp stamp), and a file stamp
// alone or with "_{n}" added where a name with that stamp was taken.
bool is_digits(std::string_view text);
bool is_numbered_file_stamp(std::string_view text);

// "2026-01-14 09:05:03,123": date, time and truncated milliseconds of a log line.
std::string log_line_stamp(Clock::time_point t = Clock::now());

// The date and time of the last whole second formatted; local time changes only on whole
// seconds, so lines written within one second share them. Formatting the local time costs more
// than writing the line.
struct LogStampCache {
    std::int64_t second = std::numeric_limits<std::int64_t>::min();
    std::string date_time;  // "2026-01-14 09:05:03"
};
// Appends log_line_stamp(t) to line, through the cache.
void append_log_line_stamp(std::string& line, Clock::time_point t, LogStampCache& cache);

}  // namespace trelvane
