// SPDX-License-Identifier: GPL-3.0-or-later
#include "OnsetFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ios>

namespace {

std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

bool parseTime(std::string_view s, uint32_t& out)
{
    s = trim(s);
    if (s.empty() || s.front() == '-' || s.front() == '+')
        return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool parseStrength(std::string_view s, float& out)
{
    const std::string text(trim(s));
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtof(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(out);
}

// The histogram sums strengths: a huge one overflows it to infinity, and a
// negative or zero one is no onset at all.
bool strengthAllowed(float s)
{
    return s > 0.0f && s <= kMaxOnsetStrength;
}

// A line as it may be shown on a terminal: printable ASCII as it is, every
// other byte as \xNN (a control character could drive the terminal), and no
// more than kShownLength characters of it.
std::string shown(std::string_view text)
{
    constexpr size_t kShownLength = 40;
    std::string out;
    for (size_t i = 0; i < text.size() && i < kShownLength; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (text.size() > kShownLength)
        out += "...";
    return out;
}

enum class LineRead { Line, End, TooLong, Failed };

// Like std::getline, but gives up on a line longer than kMaxOnsetLineLength
// instead of reading it whole (a file without line breaks, /dev/zero). The
// stream buffer is read directly, so its read errors arrive as exceptions
// (a directory, an I/O error) rather than as the stream's state: they come
// back as Failed, with the reason in `why`.
LineRead readLine(std::istream& in, std::string& line, std::string& why)
{
    line.clear();
    std::streambuf* source = in.rdbuf();
    for (;;) {
        std::char_traits<char>::int_type c;
        try {
            errno = 0;
            c = source->sbumpc();
        } catch (const std::ios_base::failure& e) {
            const int code = errno;
            why = code ? std::strerror(code) : e.what();
            return LineRead::Failed;
        }
        if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof()))
            return line.empty() ? LineRead::End : LineRead::Line;
        if (std::char_traits<char>::to_char_type(c) == '\n')
            return LineRead::Line;
        if (line.size() == kMaxOnsetLineLength)
            return LineRead::TooLong;
        line += std::char_traits<char>::to_char_type(c);
    }
}

} // namespace

OnsetFileResult parseOnsets(std::istream& in, uint32_t latestMs)
{
    OnsetFileResult result;
    std::string line;
    for (unsigned number = 1;; ++number) {
        std::string why;
        const LineRead read = readLine(in, line, why);
        if (read == LineRead::End)
            break;
        if (read == LineRead::Failed) {
            result.error = "cannot read line " + std::to_string(number) + ": " + why;
            result.onsets.clear();
            return result;
        }
        if (read == LineRead::TooLong) {
            result.error = "line " + std::to_string(number) + ": longer than " + std::to_string(kMaxOnsetLineLength) +
                           " characters, starting \"" + shown(line) + "\"";
            result.onsets.clear();
            return result;
        }
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        const auto comma = text.find(',');
        OnsetEvent onset{0, 1.0f};
        const bool ok = parseTime(text.substr(0, comma), onset.time) &&
                        (comma == std::string_view::npos || parseStrength(text.substr(comma + 1), onset.strength));
        if (!ok) {
            result.error = "line " + std::to_string(number) +
                           ": expected time_ms (an integer from 0 to 4294967295) or time_ms,strength, got \"" +
                           shown(text) + "\"";
            result.onsets.clear();
            return result;
        }
        if (!strengthAllowed(onset.strength)) {
            result.error = "line " + std::to_string(number) + ": strength " + shown(trim(text.substr(comma + 1))) +
                           " is out of range (above 0 and at most 1000000)";
            result.onsets.clear();
            return result;
        }
        if (onset.time > latestMs) {
            result.error = "line " + std::to_string(number) + ": onset at " + std::to_string(onset.time) +
                           " ms is later than the longest run allowed (" + std::to_string(latestMs) + " ms)";
            result.pastLatest = true;
            result.onsets.clear();
            return result;
        }
        result.onsets.push_back(onset);
    }
    if (in.bad())
        result.error = "read error";
    return result;
}
