// Parsing a large manifest into the FileSet, next to pugixml's parse alone of
// the same text, in alternating runs:
//
//   manifest_bench [entries] [runs]
//
// Prints the median time of each and the ratio of the medians, twice. Each
// run is a whole use, from the bytes to freed memory: pugixml loads and frees
// its document; ParseManifest reads the body from its stream into a set that
// is then freed. Both start from the bytes in memory: pugixml from a string,
// ParseManifest from the stream the download filled (refilled, untimed,
// before each run: the parse uses it up).
//
// Warm heap: the two alternate, so both take their memory from a heap that
// the other has grown; this compares the parsers' own work. Cold heap: the
// heap's free memory goes back to the system before each parse, so each
// takes its tens of megabytes page by page, as the launcher's one parse per
// start does. On a virtual machine those page faults can cost more than the
// parse itself and vary with the host's load; run one after the other
// without either measure, earlier figures of this ratio went from 3x to 7x.
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "BenchManifest.h"
#include "file_utils.h"

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double CpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The runs of one parser on one kind of heap: elapsed time, the processor
// time it took (user and system, page faults included; a loaded machine
// stretches the former far more than the latter) and the page faults, each a
// fresh page of memory.
struct Runs {
  std::vector<double> wall, cpu, faults;

  template <class F>
  void Measure(F&& f) {
    const long faultsBefore = MinorFaults();
    const double cpuBefore = CpuMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    f();
    const auto end = std::chrono::steady_clock::now();
    cpu.push_back(CpuMilliseconds() - cpuBefore);
    faults.push_back(static_cast<double>(MinorFaults() - faultsBefore));
    wall.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::string xml = MakeBenchManifest(entries, true);

  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

  size_t parsedEntries = 0;
  size_t setSize = 0;
  const auto pugixmlOnly = [&] {
    pugi::xml_document doc;
    if (!doc.load_string(xml.c_str(), pugi::parse_default)) std::abort();
    parsedEntries = static_cast<size_t>(std::distance(doc.document_element().begin(), doc.document_element().end()));
  };
  // The body is in memory before the parse, as the download left it, just as
  // pugixml's text is; the parse uses it up, so it is filled again, untimed,
  // before each run.
  TMemoryStream body;
  const auto download = [&] {
    body.Clear();
    body.Write(xml.data(), xml.size());
    body.SetPosition(0);
  };
  const auto full = [&] {
    FileSet files;
    File self;
    if (!ParseManifest(body, files, self)) std::abort();
    setSize = files.size();
  };
  Runs warmPugixml, warmFull, coldPugixml, coldFull;
  for (int run = 0; run < runs; ++run) {
    warmPugixml.Measure(pugixmlOnly);
    download();
    warmFull.Measure(full);
  }
  for (int run = 0; run < runs; ++run) {
    malloc_trim(0);
    coldPugixml.Measure(pugixmlOnly);
    download();
    malloc_trim(0);
    coldFull.Measure(full);
  }

  std::printf("manifest: %d entries, %.1f MB; medians of %d runs\n", entries, static_cast<double>(xml.size()) / 1e6,
              runs);
  std::printf("                             warm heap             cold heap\n");
  std::printf("                            elapsed      cpu      elapsed      cpu   page faults\n");
  const auto row = [](const char* name, const Runs& warm, const Runs& cold) {
    std::printf("%-27s %6.1f ms %6.1f ms   %6.1f ms %6.1f ms   %6.0f\n", name, Median(warm.wall), Median(warm.cpu),
                Median(cold.wall), Median(cold.cpu), Median(cold.faults));
  };
  row("pugixml parse alone:", warmPugixml, coldPugixml);
  row("ParseManifest into FileSet:", warmFull, coldFull);
  std::printf("ratio:                      %6.2fx    %6.2fx     %6.2fx    %6.2fx   (goal: cold heap at most 2x)\n",
              Median(warmFull.wall) / Median(warmPugixml.wall), Median(warmFull.cpu) / Median(warmPugixml.cpu),
              Median(coldFull.wall) / Median(coldPugixml.wall), Median(coldFull.cpu) / Median(coldPugixml.cpu));
  std::printf("(%zu nodes, %zu entries in the set)\n", parsedEntries, setSize);
  return 0;
}
