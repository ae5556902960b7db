// The GS1 reader's throughput on the payload mix of python/bench/gs1_compare.py:
// bracketed and scanner element strings and Digital Link URIs, per quarter.
// Each iteration reads one payload.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tevora/gs1.hpp"
#include "tevora/gs1_fields.hpp"

namespace {

std::string with_check_digit(std::string thirteen) {
  int sum = 0;
  for (std::size_t i = 0; i < thirteen.size(); ++i)
    sum += (thirteen[i] - '0') * (i % 2 == 0 ? 3 : 1);
  thirteen.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return thirteen;
}

std::string number(std::mt19937_64& rng, std::uint64_t below, std::size_t width = 0) {
  std::string text = std::to_string(rng() % below);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

std::string two_digits(std::uint64_t value) {
  return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// 16,384 payloads of one form (0 to 3), or of all four mixed (4): too many
// for the branch predictor to learn.
std::vector<std::string> make_payloads(std::uint64_t form) {
  std::mt19937_64 rng(2026);
  std::vector<std::string> out;
  while (out.size() < (1U << 14)) {
    const std::string gtin = with_check_digit("0" + number(rng, 1000000000000, 12));
    const std::string lot = "L" + number(rng, 1000000);
    const std::string expiry =
        std::to_string(24 + rng() % 11) + two_digits(1 + rng() % 12) + two_digits(1 + rng() % 28);
    const std::string serial = "S" + number(rng, 100000000);
    const std::uint64_t roll = rng() % 4;
    switch (form < 4 ? form : roll) {
      case 0:
        out.push_back("(01)" + gtin + "(17)" + expiry + "(10)" + lot);
        break;
      case 1:
        out.push_back("]C101" + gtin + "17" + expiry + "10" + lot +
                      "\x1d"
                      "21" +
                      serial);
        break;
      case 2:
        out.push_back("]d201" + gtin + "3103" + number(rng, 1000000, 6) + "10" + lot);
        break;
      default:
        out.push_back("https://id.gs1.org/01/" + gtin + "/10/" + lot + "?17=" + expiry);
    }
  }
  return out;
}

const std::vector<std::string>& payloads(std::int64_t form) {
  static const std::vector<std::vector<std::string>> forms = [] {
    std::vector<std::vector<std::string>> out;
    for (std::uint64_t f = 0; f < 5; ++f) out.push_back(make_payloads(f));
    return out;
  }();
  return forms[static_cast<std::size_t>(form)];
}

template <typename Fn>
void run(benchmark::State& state, Fn fn) {
  const std::vector<std::string>& cells = payloads(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(cells[i]));
    i = (i + 1) & (cells.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_gs1_read(benchmark::State& state) {
  run(state, [](std::string_view cell) { return tevora::gs1::read(cell); });
}
// The argument: 0 bracketed, 1 ]C1 with a GS, 2 ]d2, 3 Digital Link, 4 the mix.
BENCHMARK(BM_gs1_read)->DenseRange(0, 4);

void BM_gs1_read_and_fields(benchmark::State& state) {
  run(state, [](std::string_view cell) {
    return tevora::gs1::decode_fields(tevora::gs1::read(cell), 2026);
  });
}
BENCHMARK(BM_gs1_read_and_fields)->Arg(4);

}  // namespace
