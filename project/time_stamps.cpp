/*
 * Turns clock times into local-time text for file names and log lines, and checks whether text has
 * the shape of such a stamp. The formatters go through one path: floor to the second, convert to
 * local time, then strftime. Log lines add milliseconds and reuse the formatted second from a
 * cache the caller owns.
 */
#include "project/time_stamps.h"

#include <algorithm>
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
    // strftime returns 0 when the text does not fit, which would give an empty string; the formats
    // used here need 19 characters at most for a four-digit year.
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
    LogStampCache cache;
    std::string stamp;
    append_log_line_stamp(stamp, t, cache);
    return stamp;
}

void append_log_line_stamp(std::string& line, Clock::time_point t, LogStampCache& cache) {
    const auto second = whole_second(t);
    const std::int64_t second_count = second.time_since_epoch().count();
    // Testing for inequality also refreshes the text when the clock is set back. The second is
    // stored after the text, so a throw while formatting leaves the cache due for another try.
    if (second_count != cache.second) {
        cache.date_time = format_time(t, "%Y-%m-%d %H:%M:%S");
        cache.second = second_count;
    }
    const auto millis =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t - second).count());
    // Flooring keeps millis within 0 to 999, so three digits are enough: 7 becomes "007".
    line += cache.date_time;
    line += ',';
    line += static_cast<char>('0' + millis / 100);
    line += static_cast<char>('0' + millis / 10 % 10);
    line += static_cast<char>('0' + millis % 10);
}

bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_numbered_file_stamp(std::string_view text) {
    constexpr std::size_t stamp_size = 15;  // %Y%m%d_%H%M%S
    // The size test comes first because the index and both substr calls rely on it.
    // "20260114_090503_2" passes, while a trailing "_" without digits does not.
    if (text.size() < stamp_size || text[8] != '_' || !is_digits(text.substr(0, 8)) ||
        !is_digits(text.substr(9, 6))) {
        return false;
    }
    const std::string_view rest = text.substr(stamp_size);
    return rest.empty() || (rest.front() == '_' && is_digits(rest.substr(1)));
}

}  // namespace trelvane
