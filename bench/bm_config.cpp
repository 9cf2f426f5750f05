// Load and save of a large configuration (100 collections of 50 sounds), against nlohmann-json's
// own dump of the same data; and the collection service's whole read and change of a small one.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "collection/collection_service.h"
#include "collection/collection_utils.h"
#include "collection/id_generator.h"
#include "config/config.h"
#include "config/file_system.h"
#include "bench_support.h"

namespace {

using namespace quenlark;

// Builds 100 × 50 = 5000 sounds. The names and numbers are the same on each call, but the IDs come
// from the generators, so data that must agree has to be derived from one returned object, as
// Fixture does for its text and json.
config::Config MakeConfig() {
  config::Config cfg;
  cfg.Audio.SampleRate = 44100;
  for (int c = 0; c < 100; ++c) {
    config::Collection col;
    col.ID = collection::GenerateCollectionID();
    // The ampersand is one of the characters the writer escapes, so the ordinary data has an
    // escape in each collection name too; BM_EncodeEscapes takes this much further.
    col.Name = fmt::format("Collection {} & friends", c);
    col.SoundWaveColor = "#FFFFFFFF";
    col.ProgressBarColor = "#3399FFCC";
    // Sounds starts without a list, so one must be created before the push_back below. ToJson
    // dereferences it without asking, and relies on this too.
    col.Sounds.emplace();
    for (int s = 0; s < 50; ++s) {
      config::Sound snd;
      snd.ID = collection::GenerateSoundID();
      snd.Label = fmt::format("Sound {}", s);
      snd.File = fmt::format("sounds/collection_{}/sound_{}.mp3", c, s);
      snd.Loop = s % 3 == 0;
      snd.MultiShoot = s % 5 == 0;
      // Runs from 0.19 (s = 20: 0.25 - 0.06) to 1.0 (s = 7: 1.0 - 0), which gives the number
      // formatting and parsing varied fractions instead of one repeated value.
      snd.Volume = (s % 4 + 1) * 0.25 - (s % 7) * 0.01;
      snd.Position = s;
      snd.BackgroundColor = s % 2 ? "#202020FF" : "";
      snd.TextColor = "#FFFFFFFF";
      col.Sounds->push_back(std::move(snd));
    }
    cfg.Collections.push_back(std::move(col));
  }
  return cfg;
}

// The ordered variant keeps keys in insertion order, where plain nlohmann::json would sort them,
// so the order of the assignments here is the order of the dumped text.
nlohmann::ordered_json ToJson(const config::Config& cfg) {
  nlohmann::ordered_json j;
  j["audio"]["sampleRate"] = cfg.Audio.SampleRate;
  // Set explicitly because a value never assigned is null: with no collections the dump would
  // otherwise show null in place of an empty array.
  j["collections"] = nlohmann::ordered_json::array();
  for (const auto& c : cfg.Collections) {
    nlohmann::ordered_json jc;
    jc["id"] = c.ID;
    jc["name"] = c.Name;
    jc["sounds"] = nlohmann::ordered_json::array();
    for (const auto& s : *c.Sounds) {
      nlohmann::ordered_json js;
      js["id"] = s.ID;
      js["label"] = s.Label;
      js["file"] = s.File;
      js["loop"] = s.Loop;
      js["multi_shoot"] = s.MultiShoot;
      js["volume"] = s.Volume;
      // Zero is left out, so the first sound of each collection has no position key and the other
      // 49 do.
      if (s.Position != 0) js["position"] = s.Position;
      js["background_color"] = s.BackgroundColor;
      js["text_color"] = s.TextColor;
      js["progress_bar_color"] = s.ProgressBarColor;
      js["soundwave_color"] = s.SoundWaveColor;
      jc["sounds"].push_back(std::move(js));
    }
    jc["soundwave_color"] = c.SoundWaveColor;
    jc["progress_bar_color"] = c.ProgressBarColor;
    jc["text_color"] = c.TextColor;
    jc["background_color"] = c.BackgroundColor;
    j["collections"].push_back(std::move(jc));
  }
  return j;
}

struct Fixture {
  // Members are initialised in the order they are declared: text and json both read cfg, so it has
  // to stay above them. The constructor body then needs text and fs ready to write the file.
  config::Config cfg = MakeConfig();
  std::string text = *config::EncodeConfigJSON(cfg);
  nlohmann::ordered_json json = ToJson(cfg);
  std::string dir;
  std::string path;
  std::unique_ptr<config::FileSystemInterface> fs = config::NewFileSystem();

  Fixture() {
    // mkdtemp replaces the X characters in place, so the template must be a writable string and
    // not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenlark-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    path = dir + "/config.json";
    (void)fs->WriteFile(path, text);
  }
  ~Fixture() {
    // The error_code overload reports failure without throwing, and an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Built on the first call, which each benchmark makes before its timed loop, and destroyed at
// exit, so the temporary directory outlives all the runs that share it.
Fixture& Data() {
  static Fixture f;
  return f;
}

void BM_Load(benchmark::State& state) {
  auto& f = Data();
  for (auto _ : state) {
    auto cfg = collection::LoadCollectionConfig(f.path, *f.fs);
    if (!cfg) state.SkipWithError(cfg.error().message().c_str());
    benchmark::DoNotOptimize(cfg);
  }
  // Uses the size of the encoded text, as the other benchmarks on this data do, so their byte
  // rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

// Starts from the text in memory, so its distance from BM_Load shows the cost of going through the
// file.
void BM_Decode(benchmark::State& state) {
  auto& f = Data();
  for (auto _ : state) {
    auto cfg = config::DecodeConfigJSON(f.text);
    benchmark::DoNotOptimize(cfg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

// Writes to the same path BM_Load reads, from the configuration that file was first made from.
void BM_Save(benchmark::State& state) {
  auto& f = Data();
  for (auto _ : state) {
    auto ok = collection::SaveCollectionConfig(f.cfg, f.path, *f.fs);
    if (!ok) state.SkipWithError(ok.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_Encode(benchmark::State& state) {
  auto& f = Data();
  for (auto _ : state) {
    auto text = config::EncodeConfigJSON(f.cfg);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

// Texts made mostly of escapes, whose encoded size the writer's first estimate does not cover.
void BM_EncodeEscapes(benchmark::State& state) {
  // A copy, because Data() is shared and the edits below would otherwise change what the other
  // benchmarks measure.
  config::Config cfg = Data().cfg;
  for (auto& c : cfg.Collections) {
    c.Name = std::string(200, '&');
    // "Sound 7" grows from 7 to 49 characters before escaping: two brackets and 40 control
    // characters are added.
    for (auto& s : *c.Sounds) s.Label = "<" + s.Label + std::string(40, '\x01') + ">";
  }
  // The escaped text is much longer than the fixture's, so the rate needs its own size, measured
  // once outside the timed loop.
  std::size_t bytes = config::EncodeConfigJSON(cfg)->size();
  for (auto _ : state) {
    auto text = config::EncodeConfigJSON(cfg);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Baselines: nlohmann-json on the same data.
void BM_NlohmannDump(benchmark::State& state) {
  auto& f = Data();
  for (auto _ : state) {
    std::string text = f.json.dump(2);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  auto& f = Data();
  for (auto _ : state) {
    // Builds a full document tree, unlike BM_NlohmannSaxOnly, which isolates the parsing.
    auto j = nlohmann::json::parse(f.text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

// nlohmann-json's lexer and parser alone, handing every value to a handler that keeps nothing.
struct DiscardingSax {
  // Returning true tells the parser to go on. sax_parse checks at compile time that all these
  // handlers exist, even binary, which JSON text never triggers.
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(int64_t) { return true; }
  bool number_unsigned(uint64_t) { return true; }
  bool number_float(double, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  // Returning false makes sax_parse give back false on malformed input instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

void BM_NlohmannSaxOnly(benchmark::State& state) {
  auto& f = Data();
  DiscardingSax sax;
  for (auto _ : state) {
    bool ok = nlohmann::json::sax_parse(f.text.begin(), f.text.end(), &sax);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

// One collection of ten sounds, as a new user's file holds: what each call costs beside the
// read and write themselves (the lock, the look for a copy an interrupted save left).
struct SmallFixture {
  std::string dir;
  std::string path;
  std::unique_ptr<collection::CollectionService> svc;
  config::Sound sound;
  SmallFixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenlark-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    path = dir + "/config.json";
    config::Config cfg = MakeConfig();
    cfg.Collections.resize(1);
    // A fixed ID in place of the generated one, so BM_ServiceChangeSmall can name the collection.
    cfg.Collections[0].ID = "a";
    cfg.Collections[0].Sounds->resize(10);
    // The copy keeps its generated ID, so an update sent with it refers to a sound already in the
    // file.
    sound = (*cfg.Collections[0].Sounds)[0];
    (void)config::NewFileSystem()->WriteFile(path, *config::EncodeConfigJSON(cfg));
    svc = collection::NewCollectionService(path);
  }
  ~SmallFixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

SmallFixture& Small() {
  static SmallFixture f;
  return f;
}

void BM_ServiceReadSmall(benchmark::State& state) {
  auto& f = Small();
  for (auto _ : state) {
    auto cols = f.svc->GetCollections();
    if (!cols) state.SkipWithError(cols.error().message().c_str());
    benchmark::DoNotOptimize(cols);
  }
}

void BM_ServiceChangeSmall(benchmark::State& state) {
  auto& f = Small();
  int i = 0;
  for (auto _ : state) {
    // Alternates between "Sound 0" and "Sound 1", so successive updates carry a different label of
    // the same length and the file's size stays steady.
    f.sound.Label = fmt::format("Sound {}", i++ % 2);
    auto ok = f.svc->UpdateSound("a", f.sound);
    if (!ok) state.SkipWithError(ok.error().message().c_str());
  }
}

// Nine repetitions reduced to aggregates such as mean, median and deviation, so one noisy run
// stands out less.
#define QUENLARK_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true)
QUENLARK_BENCH(BM_Load);
QUENLARK_BENCH(BM_Decode);
QUENLARK_BENCH(BM_Save);
QUENLARK_BENCH(BM_Encode);
QUENLARK_BENCH(BM_EncodeEscapes);
QUENLARK_BENCH(BM_NlohmannDump);
QUENLARK_BENCH(BM_NlohmannParse);
QUENLARK_BENCH(BM_NlohmannSaxOnly);
// Registered without the macro because these calls on a small file are reported in microseconds.
BENCHMARK(BM_ServiceReadSmall)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ServiceChangeSmall)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // Each save logs an Info record; keep the log out of the measurement.
  return quenlark::bench::RunWithLogLevel(argc, argv, "error", false);
}
