// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Utf8.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(wideFromUtf8(nullptr), L"");
}
