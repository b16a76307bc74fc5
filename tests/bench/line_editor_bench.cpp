// The cost of editing a line on the virtual platform: keys one by one (a
// screen update per key), keys arriving together (groups of 16), and edits
// near the start of a full line (the tail rewritten each time).

#include <benchmark/benchmark.h>

#include <string>

#include "support/TestMachine.h"

namespace torva {
namespace {

void typeLine(benchmark::State& state, bool together) {
  const std::string line(255, 'x');
  for (auto _ : state) {
    TestMachine m;
    m.console.screen.clearScreen();
    if (together) {
      m.machine.keys.type(line);
    } else {
      for (const char c : line) m.machine.keys.type(std::string(1, c));
    }
    m.machine.keys.type("\r");
    benchmark::DoNotOptimize(m.console.keyboard.editLine());
  }
  state.SetItemsProcessed(state.iterations() * 255);
}

void BM_TypeKeysOneByOne(benchmark::State& state) { typeLine(state, false); }
void BM_TypeKeysTogether(benchmark::State& state) { typeLine(state, true); }

void BM_InsertAtTheStartOfAFullLine(benchmark::State& state) {
  for (auto _ : state) {
    TestMachine m;
    m.console.screen.clearScreen();
    m.machine.keys.type(std::string(200, 'x'));
    m.machine.keys.press({KeyPress::extended(71), KeyPress::extended(82)});  // Home, Ins
    for (int i = 0; i < 55; ++i) m.machine.keys.type("y");
    m.machine.keys.type("\r");
    benchmark::DoNotOptimize(m.console.keyboard.editLine());
  }
  state.SetItemsProcessed(state.iterations() * 55);
}

BENCHMARK(BM_TypeKeysOneByOne);
BENCHMARK(BM_TypeKeysTogether);
BENCHMARK(BM_InsertAtTheStartOfAFullLine);

}  // namespace
}  // namespace torva

BENCHMARK_MAIN();
