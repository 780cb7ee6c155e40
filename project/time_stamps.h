#pragma once

#include <chrono>
#include <string>

namespace trelvane {

using Clock = std::chrono::system_clock;

// All stamps are in local time.
std::string file_stamp(Clock::time_point t = Clock::now());   // %Y%m%d_%H%M%S
std::string temp_stamp(Clock::time_point t = Clock::now());   // %Y%m%d%H%M%S
std::string clock_stamp(Clock::time_point t = Clock::now());  // %H:%M:%S
// "2026-01-14 09:05:03,123": date, time and truncated milliseconds of a log line.
std::string log_line_stamp(Clock::time_point t = Clock::now());

}  // namespace trelvane
