// Ctrl+R on long lines: one search key with four lines of 100 Ki characters in the history,
// when the text is found near the start of the oldest line and when it is not found at all.
// Each key must answer well within 50 ms (a search key is a plain scan of each line).
#include "history_search.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using rail::console::HistorySearch;
using rail::console::TypedHistory;

constexpr std::size_t long_line = std::size_t{100} * 1024;

TypedHistory four_long_lines() {
    TypedHistory history(1000);
    for (int i = 0; i < 4; ++i) {
        std::wstring line(long_line, L'a');
        for (std::size_t at = 0; at < line.size(); at += 7)
            line[at] = L"KZT SET01 "[at % 10];
        if (i == 0)
            line.replace(10, 3, L"xyz"); // only here, near the oldest line's start
        history.add(std::move(line));
    }
    return history;
}

// `text` typed one character at a time after Ctrl+R; the time is per character.
void search_keys(benchmark::State& state, const std::wstring& text, bool found) {
    const TypedHistory history = four_long_lines();
    for ([[maybe_unused]] auto _ : state) {
        HistorySearch search(history, L"", 0);
        for (const wchar_t character : text)
            search.type(character);
        if (search.failed() == found) {
            state.SkipWithError("the search found what it should not, or missed it");
            break;
        }
        benchmark::DoNotOptimize(search.cursor());
    }
    // items_per_second: search keys answered per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SearchKeyNotFound(benchmark::State& state) {
    search_keys(state, L"zzz", false);
}
BENCHMARK(BM_SearchKeyNotFound)->Unit(benchmark::kMillisecond);

void BM_SearchKeyFoundInTheOldestLine(benchmark::State& state) {
    search_keys(state, L"xyz", true);
}
BENCHMARK(BM_SearchKeyFoundInTheOldestLine)->Unit(benchmark::kMillisecond);

} // namespace
