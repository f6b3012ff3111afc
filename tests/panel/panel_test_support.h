#pragma once

#include "panel_window.h"

class ChannelScrollArea;
class QComboBox;
class QLabel;
class QLayout;
class QPushButton;
class QTimer;

#include <pty_simulator.h>

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// What a user sees of one channel field.
struct FieldLook {
    double minimum = 0;
    double maximum = 0;
    double value = 0;
    int decimals = 0;
    bool enabled = false; // takes input (and a Tab stop)
    bool operator==(const FieldLook&) const = default;
};

// What a user sees of the window, and whether it ticks.
struct WindowLook {
    QString caption;
    QString status;
    QString status_style;
    bool choosers_enabled = false;
    bool timer_active = false;
    std::vector<FieldLook> fields;
    bool operator==(const WindowLook&) const = default;
};

// The window's controls, found as a user finds them: by their kind, their names and the labels
// beside them.
QPushButton* connect_button(const PanelWindow& window);
QComboBox* port_chooser(const PanelWindow& window);     // named "Serial port"
QComboBox* baudrate_chooser(const PanelWindow& window); // named "Baud rate"
ElidedLabel* status_label(const PanelWindow& window);
QLabel* logo_label(const PanelWindow& window);
// The fields, channel 1 first, by their names "Ch1 voltage" ... "Ch16 voltage".
std::array<CustomSpinBox*, PanelWindow::channel_count> fields_of(const PanelWindow& window);
// The labels "Ch1" ... "Ch16" above them, whose buddies they are.
std::array<QLabel*, PanelWindow::channel_count> channel_labels(const PanelWindow& window);
// The scroll area the channel columns stand in while the window is too tall; none while it fits.
ChannelScrollArea* channel_area(const PanelWindow& window);
// The layout that holds `widget` (a column of the window, say).
QLayout* layout_holding(const QWidget* widget);
// The 300 ms timer whose ticks send the set-points; a test stops it to tick by hand.
QTimer* tick_timer(const PanelWindow& window);

// The value last sent to each channel, as the session remembers it.
std::array<double, PanelWindow::channel_count> remembered_values(const PanelWindow& window);

WindowLook look_of(const PanelWindow& window);
void PrintTo(const WindowLook& look, std::ostream* out);

// A field locked at 0 with one decimal, disabled, as after start-up and after a disconnect.
inline constexpr FieldLook locked_field{0, 0, 0, 1, false};

// Types `port` (a device path or a network address) into the port chooser and the baud rate
// into its chooser, then clicks the button.
void click_connect(PanelWindow& window, const std::string& port,
                   const QString& baudrate = "115200");
// The same for the simulator's path.
void click_connect(PanelWindow& window, const rail::sim::PtySimulator& sim,
                   const QString& baudrate = "115200");

// Connects to `sim`, sends `values` (channel, volts) in one tick and disconnects again, so that
// the device may still hold them. The window's timer sends nothing meanwhile.
void send_and_disconnect(PanelWindow& window, const rail::sim::PtySimulator& sim,
                         const std::vector<std::pair<int, double>>& values);

// Runs one tick of `window`, whose timer the test stopped, and returns exactly the bytes `sim`
// received during it, once the `lines` lines the tick should send came in (a loaded machine may
// keep the simulator from reading a line before the link's time limit). With `more_within`, a
// line more is waited for that long, so that one sent by mistake shows.
std::string tick(PanelWindow& window, rail::sim::PtySimulator& sim, std::size_t lines,
                 std::chrono::milliseconds more_within = {});
// Runs one tick of `window` and returns what it wrote to standard error.
std::string quiet_tick(PanelWindow& window);

// A correct device as configured whose answers a test garbles: while it garbles, the answer to each
// set-point for channel 3 (or to every line) is replaced by `garbled`, by default the byte 0xB5,
// which no device sends. The device takes the set-point all the same.
class GarblingDevice {
  public:
    enum class Answers { channel_3, every_line };
    static constexpr int every_one = INT_MAX;

    explicit GarblingDevice(Answers which = Answers::channel_3, rail::sim::DeviceConfig config = {},
                            rail::sim::Reply garbled = {"\xB5\r"});
    // Garbles the next `count` such answers (every one from now on by default); 0 stops.
    void garble(int count = every_one) { *left_ = count; }
    rail::sim::PtySimulator::Responder responder() const;

  private:
    Answers which_;
    std::shared_ptr<rail::sim::DeviceModel> model_;
    rail::sim::Reply garbled_;
    std::shared_ptr<std::atomic<int>> left_ = std::make_shared<std::atomic<int>>(0);
};

// A device that answers IDN with `answer` (a CR is added) and everything else with ACK.
rail::sim::PtySimulator::Responder answering(std::string answer);

// Every byte the simulator received, as the lines it should have been: each with its CR.
std::string with_crs(const std::vector<std::string>& lines);

// What a user reads on hovering `widget`: the text of the tooltip shown (markup rendered as the
// tooltip renders it), empty when none shows.
QString hover(QWidget* widget);

// What a screen reader reads as `widget`'s description.
QString accessible_description(QWidget* widget);

// The output baud rate the line of the tty at `path` is set to.
long line_speed(const std::string& path);
