// Tree builder throughput against raw expat on the same ~10 MB feature-set document.
//
//   build/bench/config/config_bench
//
// Prints both throughputs, their ratio (builder / expat; the target is at least 0.5) and the
// process's peak resident memory. BM_BuilderVsExpat runs the two in turn on each iteration
// and is the figure to read on a busy machine.

#include <benchmark/benchmark.h>
#include <expat.h>
#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <map>
#include <string>

#include "common/FunConfigReader.h"

namespace {

constexpr int kSections = 10000;

// 10,000 profile-like sections, each with attributes, nested elements, some text and an
// embedded element; about 1 KB per section.
const std::string& Document() {
  // Built by the first caller and shared by the benchmarks after that. Each calls Document()
  // before its loop, so generating the text is never timed.
  static const std::string doc = [] {
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QXFunConfig Version=\"2.1\">\n";
    d.reserve(11 * 1000 * 1000);
    char buf[1200];
    for (int i = 0; i < kSections; ++i) {
      // The index in the tag name keeps the section names distinct. The ids cycle every 4096
      // sections: i = 4097 gives CopyFile="1" and a Usb VendorID of 0x1001. snprintf cuts anything
      // beyond buf without an error, which would lose the closing tag and leave the XML malformed,
      // so enlarge buf if the template grows.
      std::snprintf(
          buf, sizeof(buf),
          "  <PairingWizard%d Enabled=\"1\" LabelName=\"TAVELO_%05d\" TestLabel=\"true\" "
          "CopyFile=\"%d\" AppName=\"Tavelo.app\"\n"
          "      Description=\"Presentation dongle %d for the meeting room, paired receiver\">\n"
          "    <!-- USB identifiers of the dongle and the interfaces it exposes -->\n"
          "    <Usb VendorID=\"0x%04x\" ProductID=\"0x%04x\" Serial=\"SN-%08d\">\n"
          "      <Interface Class=\"8\" SubClass=\"6\" Protocol=\"80\"/>\n"
          "      <Interface Class=\"3\" SubClass=\"0\" Protocol=\"0\"/>\n"
          "    </Usb>\n"
          "    <Wifi Required=\"1\" Band=\"5GHz\" Ssid=\"Tavelo-%d\" Security=\"WPA2\"/>\n"
          "    <Hid VendorID=\"0x%04x\" ProductID=\"0x%04x\" Usage=\"keyboard\"/>\n"
          "    <Notes>Profile %d for the meeting room dongle &amp; its receiver. Plug the dongle in,\n"
          "      wait for the volume to mount and the application starts on its own.</Notes>\n"
          "    <Script _Value_=\"embedded\" Lang=\"sh\">\n"
          "      <step n=\"1\">mount</step><step n=\"2\">copy</step><step n=\"3\">launch</step>\n"
          "    </Script>\n"
          "    <Display Width=\"1920\" Height=\"1080\" Refresh=\"60\" Mode=\"extend\">\n"
          "      <Resolution Name=\"FHD\" Scale=\"1.0\"/><Resolution Name=\"4K\" Scale=\"2.0\"/>\n"
          "    </Display>\n"
          "  </PairingWizard%d>\n",
          i, i, i % 2, i, 0x1000 + i % 4096, 0x2000 + i % 4096, i, i, 0x3000 + i % 4096,
          0x4000 + i % 4096, i, i);
      d += buf;
    }
    d += "</QXFunConfig>\n";
    return d;
  }();
  return doc;
}

// A high-water mark for the whole process: it never falls, so a value read after one benchmark
// also covers the document and whatever ran earlier.
double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// Empty handlers still make expat gather names, attributes and text and call back for them, so the
// baseline includes that work but builds no tree.
void StartHandler(void*, const XML_Char*, const XML_Char**) {}
void EndHandler(void*, const XML_Char*) {}
void TextHandler(void*, const XML_Char*, int) {}

void BM_RawExpat(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, StartHandler, EndHandler);
    XML_SetCharacterDataHandler(parser, TextHandler);
    // The whole document goes in as one final chunk. expat takes the length as an int, so the
    // document has to stay below 2 GiB.
    if (XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK) {
      state.SkipWithError("expat rejected the document");
    }
    // A parser is spent after its final chunk, so creating and freeing one belongs to every timed
    // iteration.
    XML_ParserFree(parser);
  }
  // From this total the library derives bytes_per_second, the counter RatioReporter looks up.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void BM_ParseConfig(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    // Creating the reader and handing it the text stay off the clock; only ParseConfig() is timed.
    state.PauseTiming();
    auto reader = std::make_unique<FunConfigReader>();
    reader->setXMLContent(doc);
    state.ResumeTiming();
    if (!reader->ParseConfig()) state.SkipWithError("the builder rejected the document");
    state.PauseTiming();
    // Checked with the timer stopped: a fast parse that dropped sections must not count as a
    // result.
    if (reader->m_pConfig()->size() != static_cast<std::size_t>(kSections)) {
      state.SkipWithError("wrong number of sections");
    }
    reader.reset();  // releasing the tree is not part of the parse
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

// CPU time of the calling thread only; time spent waiting for a processor does not count.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Both parsers in turn on each iteration, timed by this thread's CPU clock, so a busy machine
// slows both alike and the ratio stays meaningful.
void BM_BuilderVsExpat(benchmark::State& state) {
  const std::string& doc = Document();
  double expat_seconds = 0, builder_seconds = 0;
  for (auto _ : state) {
    double t0 = ThreadCpuSeconds();
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, StartHandler, EndHandler);
    XML_SetCharacterDataHandler(parser, TextHandler);
    XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1);
    XML_ParserFree(parser);
    // Parser creation and release are included here, as in BM_RawExpat.
    expat_seconds += ThreadCpuSeconds() - t0;

    auto reader = std::make_unique<FunConfigReader>();
    reader->setXMLContent(doc);
    // The clock restarts after setXMLContent(), and the reader is destroyed after the sum is
    // taken, so neither is charged to the builder.
    t0 = ThreadCpuSeconds();
    benchmark::DoNotOptimize(reader->ParseConfig());
    builder_seconds += ThreadCpuSeconds() - t0;
  }
  const double bytes = static_cast<double>(doc.size()) * static_cast<double>(state.iterations());
  state.counters["expat_MBps"] = bytes / expat_seconds / 1e6;
  state.counters["builder_MBps"] = bytes / builder_seconds / 1e6;
  // Both sides parse the same bytes, so the throughput ratio is the inverse ratio of the times:
  // 1.0 s for expat and 1.6 s for the builder give 0.625.
  state.counters["ratio"] = expat_seconds / builder_seconds;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

BENCHMARK(BM_RawExpat)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseConfig)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BuilderVsExpat)->Unit(benchmark::kMillisecond)->MinTime(4.0);

// Google Benchmark 1.8 replaced a run's error_occurred flag with skipped (errors are one
// kind of skip); the library has no version macro, so ask the type which it has.
template <class Run>
bool RunFailed(const Run& run) {
  if constexpr (requires { run.skipped; }) {
    return static_cast<bool>(run.skipped);
  } else {
    return run.error_occurred;
  }
}

// Console output plus the builder/expat throughput ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.run_type != Run::RT_Iteration || RunFailed(run)) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) m_throughput[run.run_name.function_name] = it->second;
    }
    ConsoleReporter::ReportRuns(reports);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto expat = m_throughput.find("BM_RawExpat");
    const auto builder = m_throughput.find("BM_ParseConfig");
    if (expat == m_throughput.end() || builder == m_throughput.end()) return;
    std::printf("raw expat: %.1f MB/s, ParseConfig: %.1f MB/s, ratio builder/expat: %.2f "
                "(target >= 0.50), peak RSS: %.1f MiB\n",
                expat->second / 1e6, builder->second / 1e6, builder->second / expat->second,
                PeakRssMiB());
  }

 private:
  // Bytes per second by benchmark function name. BM_BuilderVsExpat sets no byte count, so it has
  // no entry here.
  std::map<std::string, double> m_throughput;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize() has removed the flags it knows from argv, so whatever is left is a mistake and
  // stops the run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
