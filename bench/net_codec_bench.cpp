// Encode and decode of game-server messages (payload writer/reader plus frame),
// beside a memcpy of the same bytes in the same run: compare the ratio, not the
// absolute figures, which swing with the machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "wire/frame_codec.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace {

using pd::net::PayloadReader;
using pd::net::PayloadWriter;
using pd::net::Tags;

std::vector<std::string> ChatRecords() {
  std::vector<std::string> records;
  for (int i = 0; i < 100; ++i) {
    records.push_back("2026-12-22 10:" + std::to_string(10 + i % 50) + ":00#Player" + std::to_string(1000 + i) +
                      "#Good luck everyone in today's draw, message " + std::to_string(i) + "#" +
                      std::to_string(50000 + i));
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

void Report(benchmark::State& state, size_t bytes) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["frame_bytes"] = static_cast<double>(bytes);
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
  for (auto _ : state) {
    pd::wire::FrameDecoder d(16 * 1024 * 1024);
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
  PayloadWriter w;
  const auto frame = EncodeChat(w, ChatRecords());
  for (auto _ : state) {
    pd::wire::FrameDecoder d(16 * 1024 * 1024);
    if (!d.Feed(frame)) {
      state.SkipWithError(d.error().c_str());
      return;
    }
    auto f = d.Next();
    PayloadReader r(f->payload);
    auto records = r.ReadStringArray();
    benchmark::DoNotOptimize(records->data());
  }
  Report(state, frame.size());
}

// The yardstick: copying the same frame bytes into a fresh buffer, as the
// receive path must at the least.
void Memcpy(benchmark::State& state, const std::vector<uint8_t>& frame) {
  for (auto _ : state) {
    std::vector<uint8_t> copy(frame.size());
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
  PayloadWriter w;
  Memcpy(state, EncodeChat(w, ChatRecords()));
}

BENCHMARK(BM_PlayerDataEncode);
BENCHMARK(BM_PlayerDataDecode);
BENCHMARK(BM_PlayerDataMemcpy);
BENCHMARK(BM_FetchChatEncode);
BENCHMARK(BM_FetchChatDecode);
BENCHMARK(BM_FetchChatMemcpy);

}  // namespace

BENCHMARK_MAIN();
