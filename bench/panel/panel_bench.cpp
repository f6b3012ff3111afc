// What a tick of railpanel's poller costs: with nothing changed it must not touch the line;
// with all 16 channels changed it should cost little more than 16 bare exchanges.
#include "panel_window.h"

#include <command_set.h>
#include <pty_simulator.h>
#include <serial_port.h>

#include <QApplication>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A window connected to an immediately answering simulator, its timer stopped so that only
// the benchmark runs ticks.
struct ConnectedWindow {
    ConnectedWindow() {
        window.cmb_resource->setEditText(QString::fromStdString(sim.port_name()));
        window.btn_connect->click();
        window.timer.stop();
        sim.clear();
    }
    bool connected() const { return window.btn_connect->text() == "Disconnect"; }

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
        for (CustomSpinBox* field : panel.window.spinbox)
            field->setValue(volts);
        panel.sim.clear();
        state.ResumeTiming();
        panel.window.refresh_voltage();
    }
    if (panel.sim.lines().size() != PanelWindow::channel_count)
        state.SkipWithError("the last tick did not send exactly 16 set-points");
    state.SetItemsProcessed(state.iterations() * PanelWindow::channel_count);
}
BENCHMARK(BM_TickSixteenChanged)->Unit(benchmark::kMicrosecond);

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
BENCHMARK(BM_SixteenBareExchanges)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
