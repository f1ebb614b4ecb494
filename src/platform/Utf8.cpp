// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Utf8.h"

namespace {

// What nextCodePoint gives for a sequence that is no character.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the sequence at s (before end) and moves s past it. An invalid or
// cut-short sequence gives kInvalid and skips only what was read of it, so
// the next character is found again.
char32_t nextCodePoint(const unsigned char*& s, const unsigned char* end)
{
    const unsigned char c = *s;
    int extra;
    char32_t cp;
    if (c < 0x80) {
        ++s;
        return c;
    } else if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
    } else {
        ++s;
        return kInvalid;
    }
    int i = 1;
    for (; i <= extra; ++i) {
        if (s + i >= end || (s[i] & 0xC0) != 0x80)
            break;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (i <= extra || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        s += (i <= extra) ? i : extra + 1;
        return kInvalid;
    }
    s += extra + 1;
    return cp;
}

} // namespace

std::wstring wideFromUtf8(const char* text)
{
    std::wstring out;
    if (!text)
        return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const auto* end = s + std::char_traits<char>::length(text);
    while (s < end) {
        const char32_t cp = nextCodePoint(s, end);
        out.push_back(cp == kInvalid ? L'\uFFFD' : wchar_t(cp));
    }
    return out;
}

std::string validUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = s + text.size();
    while (s < end) {
        const auto* start = s;
        if (nextCodePoint(s, end) == kInvalid)
            out += "\xEF\xBF\xBD";
        else
            out.append(reinterpret_cast<const char*>(start), size_t(s - start));
    }
    return out;
}
