// What a tick of railpanel's poller costs: with nothing changed it must not touch the line;
// with all 16 channels changed it should cost little more than 16 bare exchanges. The
// repetitions of those two are interleaved and the summary gives the ratio of their medians.
#include "panel_window.h"

#include <bench_support.h>
#include <command_set.h>
#include <pty_simulator.h>
#include <serial_port.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// A window connected to an immediately answering simulator, its timer stopped so that only
// the benchmark runs ticks. Its controls are found as a user finds them.
struct ConnectedWindow {
    ConnectedWindow() {
        window.findChild<QComboBox*>()->setEditText(QString::fromStdString(sim.port_name()));
        window.findChild<QPushButton*>()->click();
        window.findChild<QTimer*>("tick")->stop();
        sim.clear();
    }
    bool connected() const { return window.findChild<QPushButton*>()->text() == "Disconnect"; }

    rail::sim::PtySimulator sim;
    PanelWindow window;
};

void BM_TickNothingChanged(benchmark::State& state) {
    ConnectedWindow panel;
    if (!panel.connected()) {
        state.SkipWithError("could not connect to the simulator");
        return;
    }
    for ([[maybe_unused]] auto _ : state)
        panel.window.refresh_voltage();
    if (!panel.sim.raw().empty())
        state.SkipWithError("a tick without changes sent something");
}
BENCHMARK(BM_TickNothingChanged);

void BM_TickSixteenChanged(benchmark::State& state) {
    ConnectedWindow panel;
    if (!panel.connected()) {
        state.SkipWithError("could not connect to the simulator");
        return;
    }
    double volts = 1;
    for ([[maybe_unused]] auto _ : state) {
        state.PauseTiming();
        volts = volts >= 400 ? 1 : volts + 1;
        for (CustomSpinBox* field : panel.window.findChildren<CustomSpinBox*>())
            field->setValue(volts);
        panel.sim.clear();
        state.ResumeTiming();
        panel.window.refresh_voltage();
    }
    if (panel.sim.lines().size() != PanelWindow::channel_count)
        state.SkipWithError("the last tick did not send exactly 16 set-points");
    state.SetItemsProcessed(state.iterations() * PanelWindow::channel_count);
}
BENCHMARK(BM_TickSixteenChanged)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->MinTime(0.1)
    ->ReportAggregatesOnly(true);

void BM_SixteenBareExchanges(benchmark::State& state) {
    rail::sim::PtySimulator sim;
    rail::SerialPort port;
    port.open(sim.port_name());
    double volts = 1;
    for ([[maybe_unused]] auto _ : state) {
        state.PauseTiming();
        volts = volts >= 400 ? 1 : volts + 1;
        sim.clear();
        state.ResumeTiming();
        for (int channel = 1; channel <= PanelWindow::channel_count; ++channel)
            benchmark::DoNotOptimize(port.query(rail::setpoint_command("KZSIM", channel, volts)));
    }
    state.SetItemsProcessed(state.iterations() * PanelWindow::channel_count);
}
BENCHMARK(BM_SixteenBareExchanges)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->MinTime(0.1)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The tick and the bare exchanges are compared: their repetitions interleaved.
    if (!rail::bench::initialize_interleaved(argc, argv))
        return 1;
    rail::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& f = reporter.figures;
    const auto tick = f.find("BM_TickSixteenChanged");
    const auto bare = f.find("BM_SixteenBareExchanges");
    if (tick != f.end() && bare != f.end() && bare->second.seconds > 0) {
        std::printf("\nSummary\n");
        std::printf("  tick with 16 changed channels: %.0f us (median)\n",
                    tick->second.seconds * 1e6);
        std::printf("  16 bare exchanges:             %.0f us (median)\n",
                    bare->second.seconds * 1e6);
        std::printf("  ratio tick/bare: %.2fx\n", tick->second.seconds / bare->second.seconds);
    }
    return 0;
}
