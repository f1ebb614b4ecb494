// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line contract of ritmolino-analyse: arguments, exit codes,
// error messages, onset list parsing and feeding order.

#include "AnalyseTool.h"
#include "OfflineAnalysis.h"
#include "OnsetFile.h"
#include "RunCommand.h"
#include "support/SynthesizedAudio.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

using nlohmann::json;

namespace {



// Exit code 2 is kept for arguments the tool refuses, apart from the 1 for input it cannot read.
// The test creates none of the files it names, so the refusal has to come from the arguments
// themselves.
TEST(AnalyseCommand, BadArgumentsExitWithUsage)
{
    // The empty string stands for a missing input and "a.txt b.txt" for one too many. 0 and 13 lie
    // just outside the accepted meters, and nan is refused although it does parse as a
    // floating-point number.
    for (const char* args : {"", "--format xml x.txt", "--rate 0 --onsets x.txt", "--bogus x.txt",
                             "--duration-ms -5 x.txt", "a.txt b.txt", "--beats-per-bar 0 x.txt",
                             "--beats-per-bar 13 x.txt", "--beats-per-bar four x.txt",
                             "--beats-per-bar 3.5 x.txt", "--beats-per-bar automatic x.txt", "--lead-ms -1 x.wav",
                             "--lead-ms nan x.wav"}) {
        const CommandResult r = analyse(args);
        EXPECT_EQ(r.exitCode, 2) << args;
        EXPECT_FALSE(r.err.empty()) << args;
    }
    // Help that was asked for is a success and goes to standard output, unlike the complaint about
    // bad arguments, which goes to standard error.
    const CommandResult help = analyse("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--onsets"), std::string::npos);
    EXPECT_NE(help.out.find("strength above 0 and at most 1e6"), std::string::npos) << help.out;
}

TEST(AnalyseCommand, UnreadableInputNamesTheFileAndTheReason)
{
    TempFile text(".txt");
    text.write("1000\n2000,0.5\nhello\n");
    // 2e38 still fits a float (the largest is about 3.4e38), so it is the range check that has to
    // refuse it, not the number parsing.
    TempFile strong(".txt");
    strong.write("1000\n2000,2e38\n");
    // A well-formed file, so the sample rate is the only thing left to refuse.
    TempFile lowRate(".wav");
    ASSERT_TRUE(testsupport::writeFloatWav(lowRate.path, std::vector<float>(8000, 0.25f), 8000));
    struct Case {
        std::string args;
        std::string file;
        std::string reason;
    } cases[] = {
        {"--onsets /nonexistent/taps.txt", "/nonexistent/taps.txt", "No such file"},
        {"/nonexistent/take.wav", "/nonexistent/take.wav", "No such file"},
        {"--onsets " + text.path, text.path, "line 3"},
        {"--onsets " + strong.path, strong.path, "line 2: strength 2e38 is out of range"},
        {text.path, text.path, "cannot decode"}, // a text file is no audio file
        {lowRate.path, lowRate.path, "unsupported sample rate 8000 Hz (supported: 11025 to 768000)"},
        // A directory opens like a file and fails only when read.
        {"--onsets /tmp", "/tmp", "Is a directory"},
        {"/tmp", "/tmp", "Is a directory"},
        // Reading the first page of a process's memory, never mapped, fails.
        {"--onsets /proc/self/mem", "/proc/self/mem", "line 1: Input/output error"},
    };
    for (const Case& k : cases) {
        const CommandResult r = analyse(k.args);
        EXPECT_EQ(r.exitCode, 1) << k.args;
        // A failed run leaves standard output empty, so a caller reading the report never gets
        // half of one.
        EXPECT_TRUE(r.out.empty()) << k.args;
        EXPECT_NE(r.err.find(k.file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(k.reason), std::string::npos) << r.err;
        // Exactly one line break: the whole message stays on a single line, whichever layer the
        // reason came from.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(AnalyseCommand, VersionAndHelpAnswerWithoutAnInput)
{
    // The input is normally required, yet these succeed without one: taps.txt is never created,
    // and --onsets is a plain switch that takes no value, so it does not swallow --version.
    for (const char* args : {"--version", "--version taps.txt", "--onsets --version"}) {
        const CommandResult r = analyse(args);
        EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.err;
        // The version is joined to the text as adjacent string literals, so RITMOLINO_VERSION must
        // be defined as a quoted string.
        EXPECT_EQ(r.out, "ritmolino-analyse " RITMOLINO_VERSION "\n") << args;
        EXPECT_EQ(r.err, "") << args;
    }

    // Every option, with its values or range, and what the exit codes mean.
    const CommandResult help = analyse("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    // These ranges are spelled out as the help prints them. Changing a limit or adding a choice in
    // the tool means changing the text here as well.
    for (const char* part : {"--help", "--version", "--format TEXT:{text,json}", "--trace", "--onsets",
                             "time_ms from 0 to 86400000", "--rate INT:INT in [11025 - 768000]",
                             "--duration-ms UINT:UINT in [0 - 86400000]", "--tracker TEXT:{classic,enhanced}",
                             "--gain-db FLOAT:FLOAT in [-20 - 40]", "--auto-gain",
                             "--lead-ms FLOAT:FLOAT in [0 - 86400000]", "INPUT",
                             "Exit status:", "0  the report was written", "1  the input could not be read",
                             "2  bad arguments"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
}

// Limits are treated as bad arguments (exit code 2) even when the offending value is inside the
// list: 4294967295 fits the 32-bit time and parses, but lies beyond the 24 h (86400000 ms) the
// tool accepts.
TEST(AnalyseCommand, RequestsBeyondTheToolsLimitsAreRefusedWithAReason)
{
    // Each of these once ran for hours or ran out of memory, or gave a
    // meaningless result; `timeout` turns a hang into a failure.
    struct Case {
        std::string name;
        std::string onsetList; // written to a file and passed with --onsets when not empty
        std::string args;
        int exitCode;
        std::string reason;
    } cases[] = {
        {"a duration past 24 h", "", "--onsets --duration-ms 99999999999999 ONSETS", 2, "86400000"},
        {"a duration just past 24 h", "1000\n", "--onsets --duration-ms 86400001 ONSETS", 2, "86400000"},
        {"an onset at the end of the 32-bit clock", "1000\n4294967295\n", "--onsets ONSETS", 2,
         "line 2: onset at 4294967295 ms"},
        {"an onset just past 24 h", "86400001\n", "--onsets ONSETS", 2, "line 1"},
        // A 3 kHz high-pass needs a rate well above 6 kHz: the lowest the program offers.
        {"an onset rate of 6000 Hz", "", "--onsets --rate 6000 ONSETS", 2, "11025"},
        {"an onset rate just below 11025 Hz", "", "--onsets --rate 11024 ONSETS", 2, "11025"},
        {"a lead before an onset list, whose times are its own", "", "--onsets --lead-ms 100 ONSETS", 2,
         "--lead-ms applies to audio"},
    };
    for (const Case& k : cases) {
        TempFile list(".txt");
        // A case without a list of its own gets one valid onset, so that only its arguments can be
        // the reason for the refusal.
        list.write(k.onsetList.empty() ? "1000\n" : k.onsetList);
        std::string args = k.args;
        // The search is case-sensitive and so passes over the --onsets option; 6 is the length of
        // the placeholder. Each case must contain ONSETS, since replacing at a position that was
        // not found throws.
        args.replace(args.find("ONSETS"), 6, list.path);
        // When the two minutes run out, GNU timeout ends with 124, which matches no expected exit
        // code, so a hang shows up as a failed case.
        const CommandResult r = runCommand("timeout 120 " + std::string(ANALYSE_TOOL) + " " + args);
        EXPECT_EQ(r.exitCode, k.exitCode) << k.name << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << k.name;
        EXPECT_NE(r.err.find(k.reason), std::string::npos) << k.name << "\n" << r.err;
    }
}

// On Linux each write to /dev/full fails with "No space left on device". Buffered output may meet
// that error only when it is flushed, so the tool has to check after its last flush, not just
// after printing.
TEST(AnalyseCommand, AReportThatCannotBeWrittenIsAnErrorInEitherFormat)
{
    TempFile taps(".txt");
    taps.write("500\n1000\n");
    for (const char* format : {"text", "json"}) {
        const CommandResult r = analyse("--format " + std::string(format) + " --onsets " + taps.path + " >/dev/full");
        EXPECT_EQ(r.exitCode, 1) << format;
        EXPECT_NE(r.err.find("cannot write the report: No space left on device"), std::string::npos)
            << format << "\n" << r.err;
    }
}

TEST(AnalyseCommand, AFileNameThatIsNotUtf8GivesValidJsonWithAReplacementCharacter)
{
    // The dot is no hexadecimal digit, so it ends the escape and \xe9 stays a single byte.
    // Followed by a plain ASCII dot, that byte is not valid UTF-8.
    TempFile wav("-caf\xe9.wav"); // Latin-1
    ASSERT_TRUE(testsupport::writeFloatWav(wav.path, std::vector<float>(4096, 0.0f), 44100));
    // Quoted because the command goes through a shell, and the name holds a byte outside ASCII.
    const CommandResult r = analyse("--format json " + shellQuote(wav.path));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json j;
    ASSERT_NO_THROW(j = json::parse(r.out)) << r.out;
    // Cutting 5 bytes removes ".wav" and the one Latin-1 byte before it. The three bytes put in
    // its place are U+FFFD in UTF-8, so one bad byte becomes one replacement character.
    const std::string expected = wav.path.substr(0, wav.path.size() - 5) + "\xef\xbf\xbd.wav";
    EXPECT_EQ(j["input"], expected);
}

TEST(AnalyseCommand, TheTextSummaryNamesALongInputInFull)
{
    // 200 letters are long enough to show up any shortening of the name, yet leave room under the
    // usual limit of 255 bytes for a file name.
    TempFile taps("-" + std::string(200, 'a') + ".txt");
    taps.write("500\n1000\n");
    const CommandResult r = analyse("--onsets " + taps.path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), taps.path + " (onsets, 44100 Hz, 474 blocks, 2 onsets)");
}

TEST(AnalyseCommand, TheTextSummaryCountsWhatTheChosenTrackerMeasures)
{
    // The classic chain counts its onsets; the enhanced tracker has none to
    // count (it weighs the spectral flux of every frame), so it says so
    // rather than "0 onsets", and its reasons for finding no tempo are its own.
    Recording clicks(testsupport::hiHatTrack(44100, 120.0, 6.0));
    // One second of silence: 44100 / 1024 = 43.07, and only whole blocks count, hence 43. The six
    // seconds of clicks give 264600 / 1024 = 258.4, hence 258.
    Recording silence(std::vector<float>(44100, 0.0f));
    struct Case {
        std::string args;
        std::string header;  // after the file name
        std::string tempo;   // part of the tempo line
    } cases[] = {
        {clicks.path, " (audio, 44100 Hz, 258 blocks, ", " BPM (tracked "},
        {"--tracker enhanced " + clicks.path, " (audio, 44100 Hz, 258 blocks, enhanced tracker: spectral flux)",
         " BPM (tracked "},
        {"--tracker enhanced " + silence.path, " (audio, 44100 Hz, 43 blocks, enhanced tracker: spectral flux)",
         "Tempo: none found (no rhythm; the input is silent)"},
    };
    for (const Case& k : cases) {
        const CommandResult r = analyse(k.args);
        ASSERT_EQ(r.exitCode, 0) << k.args << "\n" << r.err;
        // The path is the last word of the arguments. Without a space rfind gives npos, and npos +
        // 1 wraps to 0, so the whole string is taken. This holds only while temporary paths
        // contain no spaces.
        const std::string path = k.args.substr(k.args.rfind(' ') + 1);
        const std::string first = r.out.substr(0, r.out.find('\n'));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(first.rfind(path + k.header, 0), 0u) << first;
        // The leading space keeps counts such as "10 onsets" from matching.
        EXPECT_EQ(first.find(" 0 onsets"), std::string::npos) << first;
        EXPECT_NE(r.out.find(k.tempo), std::string::npos) << r.out;
    }
    // The table stops before the classic tracker's count, as its value is not fixed here; this run
    // only checks that the header ends with one.
    const CommandResult classic = analyse(clicks.path);
    EXPECT_NE(classic.out.find(" onsets)\n"), std::string::npos) << classic.out;
}

// 500 samples do not fill one block of 1024, so the report is written with no blocks at all and
// the exit code stays 0.
TEST(AnalyseCommand, ARecordingShorterThanOneBlockIsNoError)
{
    TempFile wav(".wav");
    ASSERT_TRUE(testsupport::writeFloatWav(wav.path, std::vector<float>(500, 0.25f), 44100));
    const CommandResult r = analyse("--format json " + wav.path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["blocks"], 0);
    EXPECT_EQ(j["mode"], "audio");
    EXPECT_FALSE(j.contains("trace"));
}

TEST(AnalyseCommand, RunLengthFollowsTheLastOnsetOrTheDuration)
{
    TempFile empty(".txt");
    // A comment and a blank line make a valid list with no onsets. The run then lasts 10 s, as
    // there is no last onset to count from.
    empty.write("# nothing\n\n");
    TempFile taps(".txt");
    taps.write("500\n1000,0.8\n");
    struct Case {
        std::string args;
        // The run ends with the first block whose end reaches the target. With taps up to 1000 ms
        // the target is 11000 ms: 473 blocks of 1024 samples at 44100 Hz end at 10983 ms, 474 at
        // 11006 ms. At 48000 Hz a block is 21.33 ms, so 10 s take 469.
        int blocks;
    } cases[] = {
        {"--onsets " + empty.path, 431},                    // 10 s at 44100 Hz: first block at or past 10000 ms
        {"--onsets " + taps.path, 474},                     // last onset + 10 s
        {"--onsets --duration-ms 1000 " + taps.path, 44},   //
        {"--onsets --rate 48000 " + empty.path, 469},       //
    };
    for (const Case& k : cases) {
        const CommandResult r = analyse("--format json " + k.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(json::parse(r.out)["blocks"], k.blocks) << k.args;
    }
}

// A lead puts the audio later on the simulated clock, each block stamped
// where a live clock would read its end; no lead keeps the plain stamps.
TEST(AnalyseCommand, ALeadMovesTheBlockStampsAsALiveStreamOpeningLater)
{
    TempFile wav(".wav");
    ASSERT_TRUE(testsupport::writeFloatWav(wav.path, std::vector<float>(8 * 1024, 0.0f), 44100));
    // Block ends lie at 23.22, 46.44 and 69.66 ms and are cut to whole milliseconds. The lead is
    // added before the cut: 100.4 + 69.66 = 170.06 gives 170, whereas a lead cut to 100 first
    // would give 169.
    for (const auto& [lead, stamps] : {std::pair<std::string, std::vector<uint32_t>>{"", {23, 46, 69}},
                                       {"--lead-ms 0 ", {23, 46, 69}},
                                       {"--lead-ms 100.4 ", {123, 146, 170}}}) {
        const CommandResult r = analyse("--format json --trace " + lead + wav.path);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<uint32_t> seen;
        const json report = json::parse(r.out);
        for (const json& row : report["trace"])
            if (seen.size() < 3)
                seen.push_back(row[0].get<uint32_t>());
        EXPECT_EQ(seen, stamps) << lead;
    }
}

// An onset list of taps every 500 ms from 0.5 to 8 s.
void writeSteadyTaps(TempFile& taps)
{
    std::string text;
    // 16 taps, a steady 120 BPM.
    for (int t = 500; t <= 8000; t += 500)
        text += std::to_string(t) + "\n";
    taps.write(text);
}

// The report keeps its old form unless bars are asked for or the enhanced
// tracker, which places them, runs: then "downbeats" lists the beats
// published as beat 1 (same form as "beats") and each trace row ends with the
// beat in the bar and the bar count.
TEST(AnalyseCommand, DownbeatsAreReportedWhenAskedForOrWithTheEnhancedTracker)
{
    TempFile taps(".txt");
    writeSteadyTaps(taps);
    const json plain = analyseJson("--trace --onsets " + taps.path);
    EXPECT_FALSE(plain.contains("downbeats"));
    EXPECT_FALSE(plain.contains("beats_per_bar"));
    // The trace row has a fixed number of columns that readers index by position, so the two bar
    // columns may only be appended, and only when bars are reported.
    EXPECT_EQ(plain["trace"][0].size(), 8u);

    const json bars = analyseJson("--trace --beats-per-bar 3 --onsets " + taps.path);
    EXPECT_EQ(plain["beats"], bars["beats"]) << "bars change no beat";
    EXPECT_EQ(bars["beats_per_bar"], 3);
    const json& beats = bars["beats"];
    const json& downbeats = bars["downbeats"];
    ASSERT_GE(beats.size(), 9u);
    // Division rounded up, since a bar that has only begun still has its downbeat: 9 beats give 3,
    // 10 beats give 4.
    ASSERT_EQ(downbeats.size(), (beats.size() + 2) / 3);
    for (size_t i = 0; i < downbeats.size(); ++i)
        EXPECT_EQ(downbeats[i], beats[3 * i]) << i; // counted from the first beat
    int beatsInTrace = 0;
    for (const json& row : bars["trace"]) {
        ASSERT_EQ(row.size(), 10u);
        // Column 7 is 1 in a row where a beat falls. The fourth beat, with beatsInTrace at 3, must
        // read beat 3 % 3 + 1 = 1 of bar 3 / 3 + 1 = 2.
        if (row[7] == 1) {
            EXPECT_EQ(row[8], beatsInTrace % 3 + 1);
            EXPECT_EQ(row[9], beatsInTrace / 3 + 1);
            ++beatsInTrace;
        }
    }
    EXPECT_EQ(size_t(beatsInTrace), beats.size());

    // A bar of one beat means no bars: the key is present because the option was given, but its
    // list is empty.
    const json none = analyseJson("--beats-per-bar 1 --onsets " + taps.path);
    EXPECT_EQ(none["downbeats"], json::array());

    // No --beats-per-bar here: the enhanced tracker reports bars unasked, and in four. Which beat
    // it picks as the first is left open, so the downbeats are only required to be among the
    // beats.
    const Recording loop(testsupport::barLoop(44100, 120.0, 12.0, 4, 0));
    const json enhanced = analyseJson("--tracker enhanced " + loop.path);
    EXPECT_EQ(enhanced["beats_per_bar"], 4);
    ASSERT_FALSE(enhanced["downbeats"].empty());
    for (const json& d : enhanced["downbeats"])
        EXPECT_NE(std::find(enhanced["beats"].begin(), enhanced["beats"].end(), d), enhanced["beats"].end());
}

// With --beats-per-bar auto the enhanced tracker reports the meter it found
// and its downbeats; the classic one counts four from its first beat.
TEST(AnalyseCommand, AMeterToBeFoundIsReportedAsFound)
{
    const Recording waltz(testsupport::barLoop(44100, 120.0, 24.0, 3, 0));
    const json enhanced = analyseJson("--tracker enhanced --beats-per-bar auto " + waltz.path);
    EXPECT_EQ(enhanced["beats_per_bar"], 3);
    const json& beats = enhanced["beats"];
    const json& downbeats = enhanced["downbeats"];
    ASSERT_GE(downbeats.size(), 4u);
    // Positions of the downbeats in the list of beats, so that the distance between two of them is
    // the bar length in beats.
    std::vector<size_t> at;
    for (const json& d : downbeats) {
        const auto found = std::find(beats.begin(), beats.end(), d);
        ASSERT_NE(found, beats.end());
        at.push_back(size_t(found - beats.begin()));
    }
    // Only the last three gaps are checked, leaving the tracker the earlier part of the recording
    // to find the meter. The four downbeats required above keep at[i - 1] within the vector.
    for (size_t i = at.size() - 3; i < at.size(); ++i)
        EXPECT_EQ(at[i] - at[i - 1], 3u) << "downbeat " << i;

    TempFile taps(".txt");
    writeSteadyTaps(taps);
    const json counted = analyseJson("--beats-per-bar auto --onsets " + taps.path);
    EXPECT_EQ(counted["beats_per_bar"], 4);
    ASSERT_GE(counted["beats"].size(), 9u);
    for (size_t i = 0; i < counted["downbeats"].size(); ++i)
        EXPECT_EQ(counted["downbeats"][i], counted["beats"][4 * i]) << i;
}

TEST(AnalyseCommand, TextSummaryShowsTempoConfidencesAndBeats)
{
    TempFile taps(".txt");
    std::string text;
    for (int t = 1000; t <= 20000; t += 500)
        text += std::to_string(t) + "\n";
    taps.write(text);
    const CommandResult r = analyse("--onsets " + taps.path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // "Tempo: 1" asks for a figure starting with 1, as the 500 ms taps (120 BPM) should give,
    // without fixing its decimals; "Tempo: none found" does not match it.
    for (const char* part : {"Tempo: 1", "TDC", "TC", "SC", "Beats: "})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST(OnsetFile, ParsesTimesAndStrengthsAndRejectsTheRest)
{
    struct Case {
        const char* text;
        bool ok;
        // What must come back: nothing for a refused list, and strength 1 where a line gives only
        // a time. Without a latest time passed in, the whole 32-bit range is accepted, so
        // 4294967295 is kept and 4294967296 is refused.
        std::vector<std::pair<uint32_t, float>> onsets;
    } cases[] = {
        {"12\n", true, {{12, 1.0f}}},
        {"# header\n\n 12 , 0.5 \r\n4294967295,2\n", true, {{12, 0.5f}, {4294967295u, 2.0f}}},
        {"-1\n", false, {}},
        {"4294967296\n", false, {}},
        {"1.5\n", false, {}},
        {"12,abc\n", false, {}},
        {"12,nan\n", false, {}},
        {"12,\n", false, {}},
        {"12,0.5,3\n", false, {}},
        // Strengths: above 0 and at most 1e6.
        {"12,1e6\n13,1e-30\n", true, {{12, 1e6f}, {13, 1e-30f}}},
        {"12,2e38\n", false, {}},
        {"12,1000001\n", false, {}},
        {"12,inf\n", false, {}},
        {"12,0\n", false, {}},
        {"12,-0\n", false, {}},
        {"12,-1\n", false, {}},
    };
    for (const Case& k : cases) {
        std::istringstream in(k.text);
        const OnsetFileResult r = parseOnsets(in);
        EXPECT_EQ(r.error.empty(), k.ok) << k.text << " -> " << r.error;
        // Must stop the test on a mismatch, since the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(r.onsets.size(), k.onsets.size()) << k.text;
        for (size_t i = 0; i < k.onsets.size(); ++i) {
            EXPECT_EQ(r.onsets[i].time, k.onsets[i].first);
            EXPECT_EQ(r.onsets[i].strength, k.onsets[i].second);
        }
    }
}

TEST(OnsetFile, ErrorsQuoteTheLineShortenedAndWithControlCharactersEscaped)
{
    struct Case {
        std::string name;
        std::string text;
        // The quote is cut after 40 characters of input. In the strength case those are "0." and
        // 38 zeros, and the value itself, 1e-61, is below the smallest float and becomes 0, which
        // is out of range.
        std::string error;
    } cases[] = {
        {"a terminal escape", "1000\n\x1b]0;owned\x07\n",
         "line 2: expected time_ms (an integer from 0 to 4294967295) or time_ms,strength, got "
         "\"\\x1b]0;owned\\x07\""},
        {"a long line", std::string(100, 'x') + "\n",
         "line 1: expected time_ms (an integer from 0 to 4294967295) or time_ms,strength, got \"" +
             std::string(40, 'x') + "...\""},
        {"a long strength that rounds to 0", "5,0." + std::string(60, '0') + "1\n",
         "line 1: strength 0." + std::string(38, '0') + "... is out of range (above 0 and at most 1000000)"},
        {"a line past the longest allowed", "1000\n" + std::string(5000, '1') + "\n",
         "line 2: longer than 4096 characters, starting \"" + std::string(40, '1') + "...\""},
        {"zero bytes without a line break", std::string(10000, '\0'),
         "line 1: longer than 4096 characters, starting \"" + [] {
             // The cut counts input bytes before escaping: 40 zero bytes are quoted as 40 groups
             // of four characters, 160 in all.
             std::string s;
             for (int i = 0; i < 40; ++i)
                 s += "\\x00";
             return s;
         }() + "...\""},
    };
    for (const Case& k : cases) {
        std::istringstream in(k.text);
        const OnsetFileResult r = parseOnsets(in);
        EXPECT_EQ(r.error, k.error) << k.name;
        // One bad line discards the whole list, including the valid 1000 that precedes it in some
        // of the cases.
        EXPECT_TRUE(r.onsets.empty()) << k.name;
    }
}

TEST(AnalyseCommand, AnEndlessOnsetFileFailsAtOnce)
{
    // /dev/zero gives bytes without end and never a line break, so only the cap on the line length
    // stops the reading. It has to apply while the line is being read, not once it is complete.
    const CommandResult r = runCommand("timeout 120 " + std::string(ANALYSE_TOOL) + " --onsets /dev/zero");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("/dev/zero: line 1: longer than 4096 characters"), std::string::npos) << r.err;
}

TEST(OnsetFile, AReadErrorIsAnErrorNotTheEndOfTheList)
{
    // A directory opens as a file; reading it fails with EISDIR.
    std::ifstream directory("/tmp");
    // Opening succeeds, so the error can only surface at the first read. Taken for an end of file,
    // it would look like a valid empty list.
    ASSERT_TRUE(directory.is_open());
    OnsetFileResult r;
    ASSERT_NO_THROW(r = parseOnsets(directory));
    EXPECT_EQ(r.error, "cannot read line 1: Is a directory");
    EXPECT_TRUE(r.onsets.empty());
}

TEST(OnsetFile, TimesUpToTheLatestAllowedAreKeptAndLaterOnesRefused)
{
    std::istringstream last("1000\n86400000\n");
    // The second argument is the latest time allowed, itself included: 86400000 is kept, 86400001
    // is not.
    const OnsetFileResult kept = parseOnsets(last, 86400000);
    EXPECT_TRUE(kept.error.empty()) << kept.error;
    EXPECT_EQ(kept.onsets.size(), 2u);

    std::istringstream late("1000\n86400001\n");
    const OnsetFileResult refused = parseOnsets(late, 86400000);
    // A separate flag marks a time past the limit, so a caller can tell it from a malformed line
    // without reading the error text.
    EXPECT_TRUE(refused.pastLatest);
    EXPECT_TRUE(refused.onsets.empty());
    EXPECT_EQ(refused.error.rfind("line 2: ", 0), 0u) << refused.error;
}

TEST(OfflineAnalysis, OnsetsAreFedInTheirBlockInFileOrder)
{
    // 20 and 5 are both due in the first block (23 ms): fed as listed. 100 waits
    // for its block; 7 comes after it in the file but is fed before it.
    const std::vector<OnsetEvent> onsets = {{20, 1}, {5, 1}, {100, 1}, {7, 1}};
    AnalysisOptions options;
    options.durationMs = 200;
    const AnalysisReport r = analyseOnsets("x", onsets, options);
    ASSERT_EQ(r.onsets.size(), 4u);
    // Sorting by time would give 5, 7, 20, 100; within a block the file order stands instead. At
    // 44100 Hz the fourth block ends at 92 ms and the fifth at 116 ms, so 100 is held back until
    // the fifth.
    const uint32_t order[] = {20, 5, 7, 100};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(r.onsets[i].time, order[i]);
    // Block 0 is stamped with its end, not its start: 1024 / 44100 s is 23.2 ms, cut to 23.
    EXPECT_EQ(blockTimeMs(0, 44100), 23u);
}

} // namespace
