#pragma once

#include "channel_columns.h"
#include "custom_combo_box.h"
#include "custom_spin_box.h"
#include "device_connection.h"
#include "elided_label.h"
#include "setpoint_poller.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <string>

class ChannelScrollArea;
class StalePressFilter;
class QComboBox;
class QLabel;
class QPushButton;
class QShowEvent;
class QVBoxLayout;

// railpanel's one window: its widgets, the connection (with the program's `port` and `IDN`)
// and the poller (with `last_voltage`). A click on the button connects or disconnects; while
// connected, every tick of `timer` has the poller send the changed set-points.
class PanelWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int channel_count = SetpointPoller::channel_count;
    static constexpr int tick_ms = 300;

    explicit PanelWindow(QWidget* parent = nullptr);

    // The button's handler: connects when the caption is "Connect", disconnects otherwise.
    // (Hides QObject::connect inside this class.)
    void connect();
    // Refills the port chooser with the ports the system offers now.
    void refresh_resource_list();
    // The tick: the poller sends what changed in the fields; the window shows how it went.
    void refresh_voltage();

    DeviceConnection connection;            // holds `port` and `IDN`
    SetpointPoller poller{connection.port}; // holds `last_voltage`
    QTimer timer;

    CustomComboBox* cmb_resource = nullptr;
    QComboBox* cmb_baudrate = nullptr;
    QPushButton* btn_connect = nullptr;
    ElidedLabel* lbl_status = nullptr; // shows a long identification answer elided
    QLabel* img_logo = nullptr;
    std::array<QLabel*, channel_count> lbl_channel{}; // "Ch1" ... "Ch16"; red after a failed send
    std::array<CustomSpinBox*, channel_count> spinbox{};
    int last_decimals = 1; // the fields' decimals for the device last connected

    QVBoxLayout* layout_col1 = nullptr;
    QVBoxLayout* layout_col2 = nullptr;
    QVBoxLayout* layout_col3 = nullptr;
    // Holds columns 2 and 3 while the window is too tall for its screen; none while it fits.
    ChannelScrollArea* channel_area() const { return channel_columns->area(); }

    // Lets the channel columns scroll when the window would need more than `available` pixels
    // of height, and puts them back into the window when it would not.
    void fit_channels_to_height(int available) { channel_columns->fit_to_height(available); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Fits the window to the height its screen has to offer (ChannelColumns).
    void fit_channels_to_screen();
    // The current values of the 16 fields, channel 1 first.
    SetpointPoller::Values field_values() const;
    // Fields 1 to `count` take input; the others are locked at 0 and out of the Tab order.
    void enable_channels(int count);
    void name_for_screen_readers(QLabel* port_label, QLabel* baudrate_label);
    // Enter in either chooser's text, or on the focused button, presses the button.
    void press_connect_on_enter();
    // Widens the port chooser to its whole text, within reason; its tooltip shows it whole.
    void fit_port_chooser_to_text();
    void connect_device();
    void disconnect_device();
    // IDN_voltage and IDN_channels are the full scale and channel count the device reported.
    void show_connected(double IDN_voltage, int IDN_channels, bool unipolar);
    void refuse_device(const QString& reason, const std::string& detail);
    void show_send_failure(const SendFailure& failure);
    void clear_send_failure(int index);
    // The status label tells that the connected device is gone, until Disconnect.
    void show_device_lost();
    // The status label tells that a command did not go out whole and sending stopped, until
    // Disconnect.
    void show_sending_stopped();
    // While disconnected, the tooltips of a channel's field and label tell what the device may
    // still hold there.
    void show_remembered_setpoints();
    void clear_remembered_setpoints();
    void set_channel_tool_tip(int index, const QString& text);

    std::unique_ptr<ChannelColumns> channel_columns;
    StalePressFilter* stale_presses = nullptr;
    // What the status label shows beside the identification while connected: the first of the
    // two troubles stays until Disconnect.
    enum class Trouble { None, DeviceLost, SendingStopped };
    Trouble trouble_shown = Trouble::None;
    bool device_lost_reported = false;
};
