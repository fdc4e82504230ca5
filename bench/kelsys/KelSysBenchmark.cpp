// Figures of the system library: logging cost with the level off and on,
// text conversions, comparisons, wildcard matching and number texts.
#include <KelSys/DebugLog.h>
#include <KelSys/NumberText.h>
#include <KelSys/TextFunctions.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace KelSys;

namespace {

// A disabled log call must cost at most this fraction of an enabled one.
constexpr double kRequiredLogSpeedup = 20.0;
// Set by BM_DebugLogDisabledSpeedup when it misses the goal. main turns it into exit status 1,
// because a benchmark skipped with an error does not change what RunSpecifiedBenchmarks returns.
bool gGoalMissed = false;

// Every call has the same shape: three format arguments, a fixed source path and this file's line.
// The level decides whether the call is filtered, and i keeps the integer argument changing.
void LogThreeArguments(int level, int i) {
    DebugLog::Log("Vessa", level, "Vessa/Private/Source/Database", __LINE__,
                  "job %s in queue %d at %f", "J-000123", i, 0.5);
}

void BM_DebugLogDisabled(benchmark::State& state) {
    // With the level at Error and Trace messages, every call is filtered. The null sink means that
    // even a call that got through would write nothing.
    DebugLog::LogToNowhere();
    DebugLog::SetLevel(DebugLog::kLevelError);
    int i = 0;
    for (auto _ : state) LogThreeArguments(DebugLog::kLevelTrace, ++i);
    DebugLog::LogToStderr();
}
BENCHMARK(BM_DebugLogDisabled);

void BM_DebugLogEnabledNullSink(benchmark::State& state) {
    // With the level at Trace and Trace messages, each call is formatted, but the sink discards
    // the text, so output cost is left out.
    DebugLog::LogToNowhere();
    DebugLog::SetLevel(DebugLog::kLevelTrace);
    int i = 0;
    for (auto _ : state) LogThreeArguments(DebugLog::kLevelTrace, ++i);
    DebugLog::LogToStderr();
    DebugLog::SetLevel(DebugLog::kDefaultLevel);
}
BENCHMARK(BM_DebugLogEnabledNullSink);

double NanosecondsPerCall(int level, int calls) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) LogThreeArguments(level, i);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Average cost per call: total time divided by calls, so calls must be above zero. For
    // example, 200,000 calls in 4 ms give 20 ns.
    return std::chrono::duration<double, std::nano>(elapsed).count() / calls;
}

// Measures both sides in one run and reports the ratio; missing the goal
// fails the benchmark program.
void BM_DebugLogDisabledSpeedup(benchmark::State& state) {
    constexpr int kCalls = 200000;
    DebugLog::LogToNowhere();
    double disabled = 0;
    double enabled = 0;
    // Each of the 3 iterations overwrites both figures, so the counters show only the last one.
    for (auto _ : state) {
        DebugLog::SetLevel(DebugLog::kLevelError);
        disabled = NanosecondsPerCall(DebugLog::kLevelTrace, kCalls);
        DebugLog::SetLevel(DebugLog::kLevelTrace);
        enabled = NanosecondsPerCall(DebugLog::kLevelTrace, kCalls);
    }
    DebugLog::SetLevel(DebugLog::kDefaultLevel);
    DebugLog::LogToStderr();
    // Guards against dividing by a zero measurement. For example, enabled 400 ns and disabled 15
    // ns give about 26.7, which passes; disabled 25 ns gives 16, which fails.
    double speedup = enabled / (disabled > 0 ? disabled : 1e-9);
    state.counters["disabled_ns"] = disabled;
    state.counters["enabled_ns"] = enabled;
    state.counters["speedup"] = speedup;
    state.counters["required_speedup"] = kRequiredLogSpeedup;
    if (speedup < kRequiredLogSpeedup) {
        gGoalMissed = true;
        state.SkipWithError("a disabled log call is not 20 times cheaper than an enabled one");
    }
}
BENCHMARK(BM_DebugLogDisabledSpeedup)->Iterations(3)->Unit(benchmark::kMillisecond);

// Repeats the four pieces in turn until the text holds at least length bytes, so the result can
// overshoot length by part of one piece.
std::string SampleUTF8(size_t length) {
    std::string text;
    const char* pieces[] = {"Auftrag ", "\xC3\xA4\xC3\xB6\xC3\xBC ", "\xE2\x82\xAC ",
                            "\xF0\x9F\x98\x80 "};
    for (size_t i = 0; text.size() < length; ++i) text += pieces[i % 4];
    return text;
}

void BM_UTF8ToUni16(benchmark::State& state) {
    std::string text = SampleUTF8(static_cast<size_t>(state.range(0)));
    // One unit per input byte plus a terminator is enough, because no UTF-8 sequence yields more
    // UTF-16 units than it has bytes.
    std::vector<uni16char> buffer(text.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(UTF8ToUni16Char(text.c_str(), buffer.data(), buffer.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UTF8ToUni16)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_Uni16ToUTF8(benchmark::State& state) {
    uni16string text = FromUTF8(SampleUTF8(static_cast<size_t>(state.range(0))));
    // Three bytes per UTF-16 unit plus a terminator covers the worst case; a surrogate pair's two
    // units yield only four bytes.
    std::vector<char> buffer(3 * text.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Uni16CharToUTF8(text.c_str(), buffer.data(), buffer.size()));
    }
    // Counted as input bytes, at two per UTF-16 unit.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_Uni16ToUTF8)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_CompareCaseInsensitive(benchmark::State& state) {
    // The two strings differ in letter case throughout and in the last digit, so a
    // case-insensitive compare must scan to the end before it decides.
    uni16string a = u"Production Queue \u00C4 Digital 0001";
    uni16string b = u"production queue \u00E4 digital 0002";
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Uni16CharCompareWithOptions(a.c_str(), b.c_str(), kCompareCaseInsensitive));
    }
}
BENCHMARK(BM_CompareCaseInsensitive);

// "*a*a...*b" (30 stars) against "aaa...ab": every piece is placed once.
void BM_WildcardManyStars(benchmark::State& state) {
    uni16string pattern;
    // Thirty "*a" pieces followed by "*b" make a 62-unit pattern.
    for (int i = 0; i < 30; ++i) pattern += u"*a";
    pattern += u"*b";
    uni16string text(static_cast<size_t>(state.range(0)), u'a');
    // The final 'b' is what lets the text match.
    text.back() = u'b';
    for (auto _ : state) benchmark::DoNotOptimize(CompareWithWildcards(text, pattern));
    state.SetComplexityN(state.range(0));
}
// The sizes are 100, 1,000, 10,000 and 100,000; Complexity() lets the library fit the growth
// curve.
BENCHMARK(BM_WildcardManyStars)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

// A long piece that almost matches everywhere ("*aaa...ab*" against "aaa..."):
// the worst case, time proportional to text length times piece length.
void BM_WildcardNearMiss(benchmark::State& state) {
    // The piece of 29 'a' and one 'b' has 30 units and never matches a text made only of 'a', so
    // every start position is tried. At 100,000 units that is up to about 3 million unit
    // comparisons, and oN is declared because the piece length is fixed.
    uni16string pattern = u"*" + uni16string(29, u'a') + u"b*";
    uni16string text(static_cast<size_t>(state.range(0)), u'a');
    for (auto _ : state) benchmark::DoNotOptimize(CompareWithWildcards(text, pattern));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WildcardNearMiss)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);

void BM_NumberTextRoundTrip(benchmark::State& state) {
    double value = 1234.56789;
    for (auto _ : state) {
        // Formats the value and reads it back, timing both directions together.
        std::string text = NumberText::FormatDouble(value);
        benchmark::DoNotOptimize(NumberText::ReadDouble(text));
    }
}
BENCHMARK(BM_NumberTextRoundTrip);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Unknown leftover flags end the program with status 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gGoalMissed) {
        std::fprintf(stderr, "bench_kelsys: speed goal missed (see BM_DebugLogDisabledSpeedup)\n");
        return 1;
    }
    return 0;
}
