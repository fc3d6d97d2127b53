// What remembering costs when a host opens a folder: the listing of 20,000 files loaded and sorted,
// without the state store and with it (the items' identifiers made, their states looked up in a state
// database of 100,000 recorded items, the next up found), alternately in the same iterations so that
// the machine's other load touches both. Run by scripts/bench-state.sh.
//
// Cases: few of the folder's files recorded (200, as in a folder partly watched), and every one of them.
#include "listing_gen.h"
#include "state.h"

#include <benchmark/benchmark.h>
#include <tarvek.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using tarvek_cli::ItemKey;
using tarvek_cli::ItemState;
using tarvek_cli::StateStore;

constexpr std::size_t FOLDER_ITEMS = 20000;
constexpr std::size_t RECORDED = 100000;

std::string json_text(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A temporary folder for the databases, removed at the end of the process.
struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvek-bench-state-XXXXXX";
        if (mkdtemp(pattern.data())) dir = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

Scratch &scratch() {
    static Scratch instance;
    return instance;
}

const std::string &listing() {
    static const std::string text = tarvek_bench::make_listing(FOLDER_ITEMS, tarvek_bench::NameOrder::Random);
    return text;
}

bool load_and_sort() {
    tarvek_set_backend_id(tarvek_bench::BENCH_BACKEND_ID);
    tarvek_set_folder_path(tarvek_bench::BENCH_FOLDER_PATH);
    return tarvek_load_listing(listing().c_str()) == TARVEK_STATUS_OK &&
           tarvek_sort(TARVEK_SORT_NATURAL, 0) == TARVEK_STATUS_OK && tarvek_count() >= 0;
}

// The presented items' keys, as a host makes them to look their states up.
std::vector<ItemKey> keys() {
    std::vector<ItemKey> items(static_cast<std::size_t>(tarvek_count()));
    char id[16];
    for (std::int32_t i = 0; i < tarvek_count(); ++i) {
        ItemKey &item = items[static_cast<std::size_t>(i)];
        if (tarvek_item_id(i, id, sizeof id) == TARVEK_STATUS_OK) item.id = id;
        item.name = tarvek_name(i);
        item.size = tarvek_size(i);
    }
    return items;
}

// A state database of RECORDED items: `known` files of the benchmarked folder (every so many of its
// presented files), the others in folders of their own, imported in one document.
// `known` becomes the number of the folder's files recorded.
std::string make_database(std::size_t &known, std::string &error) {
    std::string file = (scratch().dir / ("state-" + std::to_string(known) + ".db")).string();
    if (!load_and_sort()) {
        error = tarvek_last_error();
        return "";
    }
    std::vector<ItemKey> items = keys();
    std::string key = tarvek_cli::folder_resume_key();
    std::string doc = R"({"format":"tarvek-state","version":1,"items":[)";
    if (known > items.size()) known = items.size();
    std::size_t step = known ? items.size() / known : 1;
    std::size_t written = 0;
    for (std::size_t i = 0; i < items.size() && written < known; i += step, ++written) {
        if (written) doc += ',';
        doc += "{\"id\":" + json_text(items[i].id) + ",\"name\":" + json_text(items[i].name) +
               ",\"size\":" + std::to_string(items[i].size) + ",\"position\":" + std::to_string(100 + i % 500) +
               ",\"duration\":1500,\"last_played_ms\":" + std::to_string(1000000 + i) + ",\"folder\":\"" +
               key + "\"}";
    }
    for (std::size_t i = written; i < RECORDED; ++i) {
        doc += ",{\"id\":\"" + std::to_string(3000000000u + i) + "\",\"name\":\"Another Show " + std::to_string(i / 20) +
               " S01E" + std::to_string(i % 20) + " 1080p.mkv\",\"size\":" + std::to_string(700000000 + i) +
               ",\"played\":true,\"play_count\":1,\"duration\":1500,\"last_played_ms\":" + std::to_string(i) +
               ",\"folder\":\"F" + std::to_string(i / 20) + "\"}";
    }
    doc += "]}";
    known = written;
    if (std::filesystem::exists(file)) return file;
    StateStore store;
    std::string notice;
    if (!store.open(file, notice, error) || !store.import_json(doc, error)) return "";
    return file;
}

double seconds_of(const std::function<void()> &work) {
    Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One iteration: the folder opened without remembering, then with it; the iteration's time is the
// extra time remembering takes, and both times are counters.
void bm_remember(benchmark::State &state, std::size_t known) {
    std::string error;
    std::string file = make_database(known, error);
    StateStore store;
    std::string notice;
    if (file.empty() || !store.open(file, notice, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double off_total = 0, on_total = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        double off = seconds_of([&] { load_and_sort(); });
        std::vector<ItemState> states;
        double on = seconds_of([&] {
            load_and_sort();
            store.lookup(tarvek_cli::folder_resume_key(), tarvek_cli::PresentedItems(), states, error);
            benchmark::DoNotOptimize(tarvek_cli::next_up(states));
        });
        found = 0;
        for (const ItemState &s : states) found += s.known;
        off_total += off;
        on_total += on;
        state.SetIterationTime(on - off > 0 ? on - off : 0);
    }
    if (found != known) state.SkipWithError("the lookup did not find every recorded item of the folder");
    state.counters["off_ms"] = benchmark::Counter(off_total * 1000, benchmark::Counter::kAvgIterations);
    state.counters["on_ms"] = benchmark::Counter(on_total * 1000, benchmark::Counter::kAvgIterations);
    state.counters["known"] = static_cast<double>(found);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (scratch().dir.empty()) {
        std::fprintf(stderr, "bench_state: no temporary folder\n");
        return 1;
    }
    for (std::size_t known : {std::size_t{200}, FOLDER_ITEMS}) {
        benchmark::RegisterBenchmark(("remember/20000_files/" + std::to_string(known) + "_known").c_str(), bm_remember,
                                     known)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
