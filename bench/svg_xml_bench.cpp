// Reading a clock face into the XML tree and cutting it into layers, on an 80 KB face of our own
// that this file builds: an export-style drawing with a document type declaration, millimetre
// sizes, a viewBox, 47 gradients, a dial with ticks and numerals drawn as long paths, three hands,
// a glass and the clock metadata at the end. The reads run beside pugixml reading the same text in
// the same run (pugixml is linked into this benchmark only), with the heap peak of each read.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/src/embedded.hpp"
#include "core/src/svg/processor.hpp"
#include "core/src/svg/xml.hpp"

using namespace tessavane::core::svg;

// ---- heap accounting ------------------------------------------------------------------------------
// Every operator new of this program and every pugixml allocation is counted, so the peak of live
// heap bytes during one read is known for both readers alike.

namespace {

std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;

void* counted_malloc(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p) {
        live_bytes += malloc_usable_size(p);
        peak_bytes = std::max(peak_bytes, live_bytes);
    }
    return p;
}

// Not inlined into the callers of operator delete, where the compiler would take free() for the
// partner of a new expression.
[[gnu::noinline]] void counted_free(void* p) {
    if (!p) return;
    live_bytes -= std::min(live_bytes, malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = counted_malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }

namespace {

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// A path of `points` cubic segments around (cx, cy), the way drawing programs write them.
std::string path_data(double cx, double cy, double r, int points, unsigned seed) {
    std::string d = "M" + number(cx + r) + " " + number(cy);
    for (int i = 0; i < points; ++i) {
        seed = seed * 1103515245u + 12345u;
        double j = static_cast<double>(seed % 1000) / 1000.0;
        d += "c" + number(j * 12.5) + "," + number(-j * 7.25) + " " + number(j * 30.0) + "," + number(j * 4.0) + " " +
             number(40.0 - j) + "," + number(j * 9.0 - 3.0);
    }
    return d + "z";
}

std::string build_face(std::size_t target_size) {
    std::string s;
    s.reserve(target_size + 4096);
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n";
    s += "<!-- Creator: a drawing program -->\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" xml:space=\"preserve\" width=\"68.9792mm\" height=\"68.9792mm\" "
         "version=\"1.1\"\n style=\"shape-rendering:geometricPrecision; text-rendering:geometricPrecision; "
         "image-rendering:optimizeQuality; fill-rule:evenodd; clip-rule:evenodd\"\n"
         "viewBox=\"0 0 6897.92 6897.92\"\n xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n";
    s += " <defs>\n  <style type=\"text/css\">\n   <![CDATA[\n    .fil0 {fill:#33CC33}\n    .str0 "
         "{stroke:#1FA81F;stroke-width:7.62}\n   ]]>\n  </style>\n";
    for (int g = 0; g < 47; ++g) {
        bool radial = g % 3 == 0;
        s += radial ? "  <radialGradient id=\"id" + std::to_string(g) + "\" gradientUnits=\"userSpaceOnUse\" cx=\"3448.96\" cy=\"3448.96\" r=\"" +
                          number(1000 + g * 40) + "\" fx=\"3448.96\" fy=\"3448.96\">\n"
                    : "  <linearGradient id=\"id" + std::to_string(g) + "\" gradientUnits=\"userSpaceOnUse\" x1=\"" +
                          number(100.0 * g) + "\" y1=\"0\" x2=\"" + number(100.0 * g + 500) + "\" y2=\"6897.92\">\n";
        for (int k = 0; k < 4; ++k) {
            s += "   <stop offset=\"" + number(k / 3.0) + "\" style=\"stop-opacity:1; stop-color:#" +
                 (k % 2 ? std::string("33CC33") : std::string("1FA81F")) + "\"/>\n";
        }
        s += radial ? "  </radialGradient>\n" : "  </linearGradient>\n";
    }
    s += " </defs>\n <g id=\"Layer_x0020_1\">\n  <metadata id=\"CorelCorpID_0Corel-Layer\"/>\n";
    s += "  <g id=\"dial\">\n   <circle fill=\"url(#id0)\" cx=\"3448.96\" cy=\"3448.96\" r=\"3400\"/>\n";
    s += "   <g id=\"face\">\n    <g id=\"logo\">\n     <path class=\"fil0\" d=\"" + path_data(3448, 2400, 200, 40, 7) + "\"/>\n    </g>\n";
    // Ticks and numerals fill the face up to the target size, leaving room for what follows.
    unsigned seed = 1;
    int tick = 0;
    while (s.size() + 4400 < target_size) {
        s += "    <path fill=\"url(#id" + std::to_string(1 + tick % 46) + ")\" d=\"" +
             path_data(3448 + 3000 * ((tick % 7) / 7.0), 3448 - 3000 * ((tick % 5) / 5.0), 40, 6 + tick % 5, seed++) +
             "\"/>\n";
        ++tick;
    }
    s += "   </g>\n  </g>\n";
    s += "  <g id=\"second_hand\">\n   <path id=\"second_hand_11\" fill=\"#33CC33\" d=\"" + path_data(3440, 4965, 20, 20, 11) + "\"/>\n  </g>\n";
    s += "  <circle id=\"second_axis\" fill=\"none\" cx=\"3440.32\" cy=\"4965.22\" r=\"1\"/>\n";
    s += "  <g id=\"hour_hand\">\n   <path id=\"hour_hand_9\" fill=\"url(#id44)\" d=\"" + path_data(3448, 3448, 60, 24, 9) + "\"/>\n  </g>\n";
    s += "  <g id=\"minute_hand\">\n   <path id=\"minute_hand_10\" fill=\"url(#id45)\" d=\"" + path_data(3448, 3448, 50, 24, 10) + "\"/>\n  </g>\n";
    s += "  <g id=\"glass\">\n   <path fill=\"url(#id46)\" fill-opacity=\"0.3\" d=\"" + path_data(3448, 1800, 1500, 16, 12) + "\"/>\n  </g>\n";
    s += " </g>\n <metadata>\n  <tessavane size=\"$size\">\n"
         "   <option name=\"glass\" value=\"true\"/>\n   <option name=\"seconds\" value=\"true\"/>\n"
         "   <option name=\"color\" value=\"#33cc33\"/>\n   <show id=\"glass\" value=\"$glass\"/>\n"
         "   <show id=\"second_hand\" value=\"$seconds\"/>\n"
         "   <tint id=\"second_hand hour_hand minute_hand\" from=\"#33cc33\" value=\"$color\"/>\n"
         "   <rotate id=\"second_hand\" center=\"second_axis\" angle=\"$second * 6\"/>\n"
         "   <rotate id=\"hour_hand\" center-x=\"3448.96\" center-y=\"3448.96\" angle=\"$hour * 30 + $minute * 0.5\"/>\n"
         "   <rotate id=\"minute_hand\" center-x=\"3448.96\" center-y=\"3448.96\" angle=\"$minute * 6\"/>\n"
         "  </tessavane>\n </metadata>\n</svg>\n";
    return s;
}

const std::string& face() {
    static const std::string text = build_face(81595);
    return text;
}

void BM_ReadFace(benchmark::State& state) {
    const std::string& text = face();
    for (auto _ : state) {
        auto doc = xml::Document::parse(text);
        if (!doc) state.SkipWithError(doc.error().message.c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["face_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadFace)->Unit(benchmark::kMicrosecond);

void BM_SplitLayers(benchmark::State& state) {
    const std::string& text = face();
    const std::vector<std::string> exact = {"second_hand", "hour_hand", "minute_hand"};
    const std::vector<std::string> prefixes;
    const std::vector<ElementRef> refs = {{false, "second_hand"}, {false, "hour_hand"}, {false, "minute_hand"}};
    for (auto _ : state) {
        auto layers = split_layers(text, exact, prefixes, refs);
        if (!layers || layers->size() != 4) state.SkipWithError("the split failed");
        benchmark::DoNotOptimize(layers);
    }
}
BENCHMARK(BM_SplitLayers)->Unit(benchmark::kMicrosecond);

// The same two on the built-in face, for comparison with the drawing built above.
void BM_ReadBuiltinFace(benchmark::State& state) {
    auto text = tessavane::embedded::find("builtin-clock.svg");
    if (!text) {
        state.SkipWithError("no built-in face");
        return;
    }
    for (auto _ : state) {
        auto doc = xml::Document::parse(*text);
        if (!doc) state.SkipWithError(doc.error().message.c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.counters["face_bytes"] = static_cast<double>(text->size());
}
BENCHMARK(BM_ReadBuiltinFace)->Unit(benchmark::kMicrosecond);

void BM_SplitBuiltinFace(benchmark::State& state) {
    auto text = tessavane::embedded::find("builtin-clock.svg");
    if (!text) {
        state.SkipWithError("no built-in face");
        return;
    }
    const std::vector<std::string> exact = {"second_hand", "hour_hand", "minute_hand"};
    const std::vector<std::string> prefixes;
    const std::vector<ElementRef> refs = {{false, "second_hand"}, {false, "hour_hand"}, {false, "minute_hand"}};
    for (auto _ : state) {
        auto layers = split_layers(*text, exact, prefixes, refs);
        if (!layers || layers->size() != 4) state.SkipWithError("the split failed");
        benchmark::DoNotOptimize(layers);
    }
}
BENCHMARK(BM_SplitBuiltinFace)->Unit(benchmark::kMicrosecond);

// ---- side by side with pugixml --------------------------------------------------------------------
// The same texts read by both: the built-in face and drawings of about 60 KB, 600 KB and 6 MB built
// as above (bytes_per_second across the sizes shows the growth). pugixml is asked for the tree ours
// builds (declaration, document type, comments, processing instructions and blank text kept);
// the "default" rows use its default options, which drop those.

enum class Peer { Ours, Pugixml, PugixmlDefault };

const std::string& document_of(std::int64_t size) {
    static std::string sized[3];
    if (size == 0) {
        static const std::string builtin = [] {
            auto text = tessavane::embedded::find("builtin-clock.svg");
            return text ? std::string(*text) : std::string();
        }();
        return builtin;
    }
    std::string& text = sized[size <= 60'000 ? 0 : size <= 600'000 ? 1 : 2];
    if (text.empty()) text = build_face(static_cast<std::size_t>(size));
    return text;
}

// Reads the text once; false when the reader refuses it.
bool read_with(Peer peer, const std::string& text) {
    if (peer == Peer::Ours) {
        auto doc = xml::Document::parse(text);
        benchmark::DoNotOptimize(doc);
        return doc.has_value();
    }
    const unsigned options = peer == Peer::Pugixml ? pugi::parse_full | pugi::parse_ws_pcdata : pugi::parse_default;
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    benchmark::DoNotOptimize(doc);
    return static_cast<bool>(result);
}

void read_side_by_side(benchmark::State& state, Peer peer) {
    const std::string& text = document_of(state.range(0));
    if (text.empty()) {
        state.SkipWithError("no text");
        return;
    }
    for (auto _ : state) {
        if (!read_with(peer, text)) {
            state.SkipWithError("the text does not read");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    // One more read with the heap peak taken (the text's own copy counts for both readers).
    const auto allocate = pugi::get_memory_allocation_function();
    const auto deallocate = pugi::get_memory_deallocation_function();
    pugi::set_memory_management_functions(counted_malloc, counted_free);
    const std::size_t before = live_bytes;
    peak_bytes = live_bytes;
    read_with(peer, text);
    pugi::set_memory_management_functions(allocate, deallocate);
    state.counters["text_KB"] = static_cast<double>(text.size()) / 1e3;
    state.counters["peak_MiB"] = static_cast<double>(peak_bytes - before) / (1024.0 * 1024.0);
}

void BM_PeerRead_Ours(benchmark::State& state) { read_side_by_side(state, Peer::Ours); }
void BM_PeerRead_Pugixml(benchmark::State& state) { read_side_by_side(state, Peer::Pugixml); }
void BM_PeerRead_PugixmlDefault(benchmark::State& state) { read_side_by_side(state, Peer::PugixmlDefault); }
// Argument 0 is the built-in face; the others are the drawing's size in bytes. The readers take
// turns on each text, so that a change of the machine's pace over the run touches both alike.
[[maybe_unused]] const bool registered_peer_reads = [] {
    for (const std::int64_t size : {0, 60'000, 600'000, 6'000'000}) {
        benchmark::RegisterBenchmark("BM_PeerRead_Ours", BM_PeerRead_Ours)->Arg(size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_PeerRead_Pugixml", BM_PeerRead_Pugixml)->Arg(size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_PeerRead_PugixmlDefault", BM_PeerRead_PugixmlDefault)
            ->Arg(size)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
