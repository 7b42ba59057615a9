// Arbitrary bytes as an event log file: opened, read forwards, backwards and
// by record number, and every record printed, narrow and wide. No fault, no
// failed internal check, and a read never hands out a record shorter than
// the fixed part.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "logtools/vodeziza/eventfiler.h"
#include "logtools/vodeziza/recordtext.h"

using namespace qk::vodeziza;

namespace {
std::uint32_t Length(const std::uint8_t* r) {
  return std::uint32_t{r[0]} | std::uint32_t{r[1]} << 8 | std::uint32_t{r[2]} << 16 | std::uint32_t{r[3]} << 24;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/event_file_fuzzer." + std::to_string(::getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  static MessageSources sources(false);
  EventFiler filer;
  if (filer.Open(path) != 0) return 0;
  const std::uint8_t* record = nullptr;
  std::uint32_t newest = 0;
  for (int i = 0; i < 10000 && filer.Read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, &record) == 0; ++i) {
    if (Length(record) < kMinRecordLength) std::abort();
    newest = std::uint32_t{record[8]} | std::uint32_t{record[9]} << 8;
    for (std::uint32_t system : {2u, kNativeLoggerSystem}) {
      RecordText(record, Length(record), false, system, sources, {});
      RecordText(record, Length(record), true, system, sources, {true, true});
    }
  }
  for (int i = 0; i < 10000 && filer.Read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, &record) == 0; ++i)
    if (Length(record) < kMinRecordLength) std::abort();
  filer.Read(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, newest, &record);
  filer.Close();
  return 0;
}
