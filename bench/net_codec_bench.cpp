// Encode and decode of game-server messages (payload writer/reader plus frame),
// beside a memcpy of the same bytes in the same run: compare the ratio, not the
// absolute figures, which swing with the machine.
//
// Decoding is what the receiving side does with a frame that a read left in its
// receive chunk: the frame decoder hands the payload on as a view of the chunk
// (the read's copy is the only one), and the handler reads the payload (a
// FETCH_CHAT array into one TextList). The yardstick copies the same bytes into a
// buffer that is reused, as memcpy at its best does. "Hot" decodes the same frame
// again and again (it stays in the cache); "cold" walks a pool of copies far
// larger than the last-level cache, so every frame comes from memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bench_table.h"
#include "wire/frame_codec.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace {

using pd::wire::PayloadReader;
using pd::wire::PayloadWriter;
using pd::wire::Tags;

constexpr size_t kColdPoolBytes = 256u << 20;  // well past any last-level cache here (32 MiB)

std::vector<std::string> ChatRecords() {
  std::vector<std::string> records;
  for (int i = 0; i < 100; ++i) {
    records.push_back("2026-12-22 10:" + std::to_string(10 + i % 50) + ":00#Player" +
                      std::to_string(1000 + i) + "#Good luck everyone in today's draw, message " +
                      std::to_string(i) + "#" + std::to_string(50000 + i));
  }
  return records;
}

std::vector<uint8_t> EncodePlayerData(PayloadWriter& w) {
  w.Clear();
  w.WriteInt32(50).WriteString("Lucky Player");
  for (int32_t v : {123456, 12, 40, 7, 2, 1234, 987654, 1, 1, 0, 0, 0}) w.WriteInt32(v);
  return pd::wire::EncodeMessage(Tags::PLAYER_DATA, w.bytes());
}

std::vector<uint8_t> EncodeChat(PayloadWriter& w, const std::vector<std::string>& records) {
  w.Clear();
  w.WriteStringArray(records);
  return pd::wire::EncodeMessage(Tags::FETCH_CHAT, w.bytes());
}

std::vector<uint8_t> ChatFrame() {
  PayloadWriter w;
  return EncodeChat(w, ChatRecords());
}

void Report(benchmark::State& state, size_t bytes) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}

// Copies of `frame` end to end, far more than the caches hold; frames are visited
// in order, so each one has long left the cache when it comes round again. Each
// copy is handed to the decoder as the receive chunk it would have arrived in.
struct ColdPool {
  explicit ColdPool(const std::vector<uint8_t>& frame)
      : size(frame.size()), count(kColdPoolBytes / frame.size()) {
    bytes = std::shared_ptr<uint8_t[]>(new uint8_t[size * count]);
    for (size_t k = 0; k < count; ++k) std::memcpy(bytes.get() + k * size, frame.data(), size);
  }
  std::span<const uint8_t> Frame(size_t k) const {
    return {bytes.get() + (k % count) * size, size};
  }
  pd::wire::ReceiveChunk Chunk(size_t k) const {
    return {std::shared_ptr<uint8_t[]>(bytes, bytes.get() + (k % count) * size), size};
  }
  size_t size;
  size_t count;
  std::shared_ptr<uint8_t[]> bytes;
};

const ColdPool& ChatPool() {
  static const ColdPool pool(ChatFrame());
  return pool;
}

// The receiving side's work on one chat frame as a read left it in a receive
// chunk: the frame decoder (a view, no copy), then the array.
bool DecodeChat(pd::wire::FrameDecoder& d, const pd::wire::ReceiveChunk& chunk) {
  if (!d.Feed(chunk, chunk.capacity)) return false;
  auto f = d.Next();
  if (!f) return false;
  PayloadReader r(f->payload);
  auto records = r.ReadTextList();
  if (!records || records->size() != 100) return false;
  benchmark::DoNotOptimize(records->front().data());
  return true;
}

void BM_PlayerDataEncode(benchmark::State& state) {
  PayloadWriter w;
  size_t bytes = 0;
  for (auto _ : state) {
    auto frame = EncodePlayerData(w);
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  Report(state, bytes);
}

void BM_PlayerDataDecode(benchmark::State& state) {
  PayloadWriter w;
  const auto frame = EncodePlayerData(w);
  pd::wire::FrameDecoder d(16 * 1024 * 1024);
  for (auto _ : state) {
    if (!d.Feed(frame)) {
      state.SkipWithError(d.error().c_str());
      return;
    }
    auto f = d.Next();
    PayloadReader r(f->payload);
    int64_t sum = *r.ReadInt32();
    auto name = r.ReadString();
    for (int i = 0; i < 12; ++i) sum += *r.ReadInt32();
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(name->data());
  }
  Report(state, frame.size());
}

void BM_FetchChatEncode(benchmark::State& state) {
  const auto records = ChatRecords();
  PayloadWriter w;
  size_t bytes = 0;
  for (auto _ : state) {
    auto frame = EncodeChat(w, records);
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  Report(state, bytes);
}

void BM_FetchChatDecode(benchmark::State& state) {
  const auto frame = ChatFrame();
  // The chunk a read filled; the frame's view of it is gone after each decode.
  pd::wire::ReceiveChunk chunk = pd::wire::ReceiveChunk::Make(frame.size());
  std::memcpy(chunk.bytes.get(), frame.data(), frame.size());
  pd::wire::FrameDecoder d(16 * 1024 * 1024);
  for (auto _ : state) {
    if (!DecodeChat(d, chunk)) {
      state.SkipWithError("the chat frame did not decode");
      return;
    }
  }
  Report(state, frame.size());
}

void BM_FetchChatDecodeCold(benchmark::State& state) {
  const ColdPool& pool = ChatPool();
  pd::wire::FrameDecoder d(16 * 1024 * 1024);
  size_t k = 0;
  for (auto _ : state) {
    if (!DecodeChat(d, pool.Chunk(k++))) {
      state.SkipWithError("the chat frame did not decode");
      return;
    }
  }
  Report(state, pool.size);
}

// The yardstick: the same bytes copied into a buffer that is kept, the least a
// receiving side must do with them.
void Memcpy(benchmark::State& state, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> copy(frame.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  Report(state, frame.size());
}

void BM_PlayerDataMemcpy(benchmark::State& state) {
  PayloadWriter w;
  Memcpy(state, EncodePlayerData(w));
}

void BM_FetchChatMemcpy(benchmark::State& state) {
  Memcpy(state, ChatFrame());
}

void BM_FetchChatMemcpyCold(benchmark::State& state) {
  const ColdPool& pool = ChatPool();
  std::vector<uint8_t> copy(pool.size);
  size_t k = 0;
  for (auto _ : state) {
    auto from = pool.Frame(k++);
    std::memcpy(copy.data(), from.data(), from.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  Report(state, pool.size);
}

BENCHMARK(BM_PlayerDataEncode);
BENCHMARK(BM_PlayerDataDecode);
BENCHMARK(BM_PlayerDataMemcpy);
BENCHMARK(BM_FetchChatEncode);
BENCHMARK(BM_FetchChatDecode);
BENCHMARK(BM_FetchChatMemcpy);
BENCHMARK(BM_FetchChatDecodeCold);
BENCHMARK(BM_FetchChatMemcpyCold);

// Decode speed as a share of memcpy's: memcpy's time over decode's.
void PrintDecodeFigure(const pd::bench::CollectingReporter& r, const char* temperature,
                       const std::string& decode, const std::string& memcpy_name) {
  auto d = r.Seconds(decode);
  auto m = r.Seconds(memcpy_name);
  if (!d || !m || *d <= 0) return;
  const double share = 100.0 * *m / *d;
  char ratio[64];
  std::snprintf(ratio, sizeof ratio, "%.0f %% of memcpy", share);
  char outcome[64];
  if (share >= 40) {
    std::snprintf(outcome, sizeof outcome, "met");
  } else {
    std::snprintf(outcome, sizeof outcome, "%.0f points short", 40 - share);
  }
  pd::bench::PrintTableLine(std::string("FETCH_CHAT decode, 100 records, 17 KB, ") + temperature,
                            pd::bench::FormatSeconds(*d),
                            "memcpy into a reused buffer " + pd::bench::FormatSeconds(*m), ratio,
                            ">= 40 % of memcpy", outcome);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  pd::bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintDecodeFigure(reporter, "hot", "BM_FetchChatDecode", "BM_FetchChatMemcpy");
  PrintDecodeFigure(reporter, "cold", "BM_FetchChatDecodeCold", "BM_FetchChatMemcpyCold");
  return 0;
}
