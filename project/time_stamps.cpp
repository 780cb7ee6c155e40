#include "project/time_stamps.h"

#include <ctime>

namespace trelvane {

namespace {

// Floored rather than truncated, so that times before 1970 fall in the right second too.
std::chrono::time_point<Clock, std::chrono::seconds> whole_second(Clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t);
}

std::tm local_time(Clock::time_point t) {
    const std::time_t seconds = Clock::to_time_t(whole_second(t));
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

std::string format_time(Clock::time_point t, const char* format) {
    const std::tm parts = local_time(t);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, length);
}

}  // namespace

std::string file_stamp(Clock::time_point t) {
    return format_time(t, "%Y%m%d_%H%M%S");
}

std::string temp_stamp(Clock::time_point t) {
    return format_time(t, "%Y%m%d%H%M%S");
}

std::string clock_stamp(Clock::time_point t) {
    return format_time(t, "%H:%M:%S");
}

std::string log_line_stamp(Clock::time_point t) {
    const auto millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t - whole_second(t)).count());
    std::string stamp = format_time(t, "%Y-%m-%d %H:%M:%S");
    stamp += ',';
    stamp += static_cast<char>('0' + millis / 100);
    stamp += static_cast<char>('0' + millis / 10 % 10);
    stamp += static_cast<char>('0' + millis % 10);
    return stamp;
}

}  // namespace trelvane
