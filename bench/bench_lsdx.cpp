/*
 * Times three passes over generated LSDX text: expat alone with no handlers set, the core's parse
 * into a document, and the core's serialization back to text. All three take their input from one
 * cache keyed by scan count, so for a given size they work on identical bytes and their throughput
 * figures can be compared directly. The text is generated before the timed loops begin, so its
 * cost stays out of the results.
 */
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdint>
#include <map>
#include <string>

#include "bench/sample_lsdx.h"
#include "project/lsdx_document.h"

namespace {

// The cache is static and map nodes do not move on insertion, so the returned reference stays
// valid while texts of other sizes are added. There is no lock around it, so callers must stay on
// one thread.
const std::string& document_bytes(int scans) {
    static std::map<int, std::string> cache;
    auto found = cache.find(scans);
    if (found == cache.end()) {
        found = cache.emplace(scans, make_sample_lsdx(scans)).first;
    }
    return found->second;
}

void BM_ExpatBareParse(benchmark::State& state) {
    const std::string& bytes = document_bytes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        // The whole text goes in as one final chunk, so its size must fit in an int.
        const auto status =
            XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
        benchmark::DoNotOptimize(status);
        // Freed before the status is looked at, so that a refused document leaves no parser
        // behind.
        XML_ParserFree(parser);
        if (status != XML_STATUS_OK) {
            state.SkipWithError("expat refused the document");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ParseLsdx(benchmark::State& state) {
    const std::string& bytes = document_bytes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        trelvane::LsdxDocument document = trelvane::parse_lsdx(bytes, "bench.lsdx");
        benchmark::DoNotOptimize(document.root.children.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_SerializeLsdx(benchmark::State& state) {
    const std::string& bytes = document_bytes(static_cast<int>(state.range(0)));
    const trelvane::LsdxDocument document = trelvane::parse_lsdx(bytes, "bench.lsdx");
    // The generated text already follows the saving rules, so a save gives it back unchanged.
    if (trelvane::serialize_lsdx(document) != bytes) {
        state.SkipWithError("the saved bytes differ from the loaded ones");
        return;
    }
    for (auto _ : state) {
        const std::string out = trelvane::serialize_lsdx(document);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void scan_counts(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_ExpatBareParse)->Apply(scan_counts);
BENCHMARK(BM_ParseLsdx)->Apply(scan_counts);
BENCHMARK(BM_SerializeLsdx)->Apply(scan_counts);

BENCHMARK_MAIN();
