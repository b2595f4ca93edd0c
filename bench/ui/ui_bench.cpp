// Time to build one frame's drawing list for each screen, to compare with the 16 ms between two
// frames of the window's timer.
#include <benchmark/benchmark.h>

#include <string>

#include "ui/screens.h"
#include "ui/status_window_logic.h"

namespace {

// The same online-state content for every screen benchmark, so the screens differ only in the
// window state that prepare sets.
MainScreenView View() {
    MainScreenView view;
    view.headline = "Circuit de Spa-Francorchamps";
    view.lapTime = "2:17.342";
    view.lapCount = "Lap: 7";
    view.serviceState = kServiceOnline;
    view.statusLine = L"Online";
    return view;
}

// Sets up the window state once and lets prepare switch on the screen under test; each timed
// iteration is then one animation step plus one frame build.
void BuildFrames(benchmark::State& bench, void (*prepare)(StatusWindowState&)) {
    StatusWindowState state;
    InitializeStatusWindowState(state);
    prepare(state);
    const MainScreenView view = View();
    DrawList ops;
    for (auto _ : bench) {
        AdvanceAnimation(state);
        BuildFrame(state, view, kStatusWindowWidth, kStatusWindowHeight, ops);
        // Keeps the built list observable, so the frame build cannot be optimised away.
        benchmark::DoNotOptimize(ops.data());
    }
    // Reports the list's size after the last iteration.
    bench.counters["ops"] = static_cast<double>(ops.size());
}

void BM_MainScreen(benchmark::State& s) {
    BuildFrames(s, [](StatusWindowState&) {});
}
void BM_SettingsSpinner(benchmark::State& s) {
    BuildFrames(s, [](StatusWindowState& st) {
        st.showSettings = true;
        st.verifying = true;
    });
}
void BM_KeyEntryLongKey(benchmark::State& s) {
    BuildFrames(s, [](StatusWindowState& st) {
        st.showSettings = true;
        st.showKeyEntry = true;
        st.keyInput = std::string(64, 'k');
    });
}
// 1 << 20 gives 1,048,576 characters, to time a frame whose key field holds a very large paste.
void BM_KeyEntryHugePaste(benchmark::State& s) {
    BuildFrames(s, [](StatusWindowState& st) {
        st.showKeyEntry = true;
        st.keyInput = std::string(1 << 20, 'k');
    });
}

BENCHMARK(BM_MainScreen);
BENCHMARK(BM_SettingsSpinner);
BENCHMARK(BM_KeyEntryLongKey);
BENCHMARK(BM_KeyEntryHugePaste);

}  // namespace
