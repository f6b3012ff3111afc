#pragma once

#include "custom_combo_box.h"
#include "custom_spin_box.h"
#include "elided_label.h"

#include <serial_port.h>

#include <QTimer>
#include <QWidget>

#include <array>
#include <exception>
#include <optional>
#include <string>

class ChannelScrollArea;
class QComboBox;
class QLabel;
class QPushButton;
class QShowEvent;
class QVBoxLayout;

namespace rail {
struct Identification;
}

// railpanel's one window and all of the program's state: the serial port, the device's
// identification, the 16 channel fields and the values last sent to them. A click on the
// button connects or disconnects; while connected, every tick of `timer` sends the changed
// set-points.
class PanelWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int channel_count = 16;
    static constexpr int tick_ms = 300;
    static constexpr int identification_attempts = 2;

    explicit PanelWindow(QWidget* parent = nullptr);

    // The button's handler: connects when the caption is "Connect", disconnects otherwise.
    // (Hides QObject::connect inside this class.)
    void connect();
    // Refills the port chooser with the ports the system offers now.
    void refresh_resource_list();
    // The tick: sends a set-point for every channel whose rounded value differs from the one
    // last sent, channel 1 first; a failed exchange ends the tick at that channel.
    void refresh_voltage();

    rail::SerialPort port;
    std::string IDN; // trimmed identification answer of the last attempt
    QTimer timer;

    CustomComboBox* cmb_resource = nullptr;
    QComboBox* cmb_baudrate = nullptr;
    QPushButton* btn_connect = nullptr;
    ElidedLabel* lbl_status = nullptr; // shows a long identification answer elided
    QLabel* img_logo = nullptr;
    std::array<QLabel*, channel_count> lbl_channel{}; // "Ch1" ... "Ch16"; red after a failed send
    std::array<CustomSpinBox*, channel_count> spinbox{};
    std::array<double, channel_count> last_voltage{};

    // How the last set-point of each channel went, for what its tooltips say once disconnected.
    enum class Delivery {
        Sent,            // the whole command went out and the exchange ended without a failure
        SentUnconfirmed, // the whole command went out, but its answer failed
        NotSent,         // the command did not go out (whole)
    };
    std::array<Delivery, channel_count> last_delivery{};
    int last_decimals = 1; // the fields' decimals for the device last connected

    QVBoxLayout* layout_col1 = nullptr;
    QVBoxLayout* layout_col2 = nullptr;
    QVBoxLayout* layout_col3 = nullptr;
    // Holds columns 2 and 3 while the window is too tall for its screen; none while it fits.
    ChannelScrollArea* channel_area = nullptr;

    // Lets the channel columns scroll when the window would need more than `available` pixels
    // of height, and puts them back into the window when it would not.
    void fit_channels_to_height(int available);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Fits the window to the height its screen has to offer (fit_channels_to_height).
    void fit_channels_to_screen();
    void scroll_channels();
    void stop_scrolling_channels();
    // Fields 1 to `count` take input; the others are locked at 0 and out of the Tab order.
    void enable_channels(int count);
    void name_for_screen_readers(QLabel* port_label, QLabel* baudrate_label);
    // Enter in either chooser's text, or on the focused button, presses the button.
    void press_connect_on_enter();
    // Widens the port chooser to its whole text, within reason; its tooltip shows it whole.
    void fit_port_chooser_to_text();
    void connect_device();
    void disconnect_device();
    void send_changed_setpoints();
    std::optional<rail::Identification> identify();
    // IDN_voltage and IDN_channels are the full scale and channel count the device reported.
    void show_connected(double IDN_voltage, int IDN_channels, bool unipolar);
    void refuse_device(const QString& reason, const std::string& detail);
    void show_send_failure(int index, const std::string& command, const std::exception& failure);
    void clear_send_failure(int index);
    // The status label tells that the connected device is gone, until Disconnect.
    void show_device_lost();
    // While disconnected, the tooltips of a channel's field and label tell what the device may
    // still hold there.
    void show_remembered_setpoints();
    void clear_remembered_setpoints();
    void set_channel_tool_tip(int index, const QString& text);

    bool device_lost_shown = false;
};
