// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Utf8.h"

#include <gtest/gtest.h>

// Checks two conversions, wideFromUtf8 to wide text and validUtf8 to repaired UTF-8, against
// tables of input and expected output; both put U+FFFD where bytes form no valid sequence.
TEST(Utf8, DecodesValidAndReplacesInvalidSequences)
{
    struct Case {
        const char* in;
        std::wstring out;
    } cases[] = {
        {"USB Audio", L"USB Audio"},
        {"Caf\xc3\xa9 \xe2\x99\xaa", L"Caf\u00e9 \u266a"},
        {"bad\xff", L"bad\uFFFD"},
        {"cut\xc3", L"cut\uFFFD"},         // truncated at the end
        {"\xc0\xaf", L"\uFFFD\uFFFD"},     // overlong form of '/'
        {"\xed\xa0\x80x", L"\uFFFDx"},     // surrogate
        {"\xf0\x9f\x8e\xb9", L"\U0001F3B9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wideFromUtf8(c.in), c.out) << c.in;
    // A null pointer must be accepted and give empty text.
    EXPECT_EQ(wideFromUtf8(nullptr), L"");
}

TEST(Utf8, RepairedTextKeepsValidSequencesAndReplacesEachInvalidOne)
{
    struct Case {
        // A std::string, since the last case holds a NUL that would end a C string: its 5 bytes
        // become 7, as the bad ff grows to the three bytes of U+FFFD.
        std::string in;
        std::string out;
    } cases[] = {
        {"take.wav", "take.wav"},
        {"Caf\xc3\xa9 \xe2\x99\xaa \xef\xbf\xbd.wav", "Caf\xc3\xa9 \xe2\x99\xaa \xef\xbf\xbd.wav"},
        {"Caf\xe9.wav", "Caf\xef\xbf\xbd.wav"}, // Latin-1
        {"cut\xc3", "cut\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80x", "\xef\xbf\xbdx"},
        {std::string("nul\0\xff", 5), std::string("nul\0\xef\xbf\xbd", 7)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
}
