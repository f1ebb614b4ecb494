// SPDX-License-Identifier: GPL-3.0-or-later
// The OSC target grammar, one character at a time. See OscUrl.h.

#include "sync/OscUrl.h"

#include <string_view>

namespace {

constexpr std::string_view kScheme = "osc.udp://";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<OscUrl> parseOscUrl(const std::string& url)
{
    const std::string_view text(url);
    if (text.substr(0, kScheme.size()) != kScheme)
        return std::nullopt;
    std::string_view rest = text.substr(kScheme.size());

    // The host ends at the port's colon; an IPv6 address is bracketed, since
    // it holds colons itself.
    OscUrl out;
    size_t end = 0;
    if (!rest.empty() && rest.front() == '[') {
        end = 1;
        while (end < rest.size() && (isHex(rest[end]) || rest[end] == ':' || rest[end] == '.'))
            ++end;
        if (end == 1 || end >= rest.size() || rest[end] != ']')
            return std::nullopt;
        out.host = std::string(rest.substr(1, end - 1));
        ++end;
    } else {
        while (end < rest.size() && rest[end] != '/' && rest[end] != ':' && rest[end] != '[' && rest[end] != ']' &&
               !isSpace(rest[end]))
            ++end;
        if (end == 0)
            return std::nullopt;
        out.host = std::string(rest.substr(0, end));
    }
    if (end >= rest.size() || rest[end] != ':')
        return std::nullopt;
    rest = rest.substr(end + 1);

    size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[digits]))
        ++digits;
    if (digits == 0 || digits > 5)
        return std::nullopt;
    long number = 0;
    for (size_t i = 0; i < digits; ++i)
        number = number * 10 + (rest[i] - '0');
    if (number < 1 || number > 65535)
        return std::nullopt;
    out.port = std::string(rest.substr(0, digits));
    rest = rest.substr(digits);

    // Anything may follow in the path except a line break.
    if (!rest.empty() && rest.front() != '/')
        return std::nullopt;
    if (rest.find_first_of("\n\r") != std::string_view::npos)
        return std::nullopt;
    return out;
}
