#pragma once

#include "channel_columns.h"
#include "custom_combo_box.h"
#include "custom_spin_box.h"
#include "elided_label.h"
#include "panel_session.h"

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

// railpanel's one window: it shows the session with the device (PanelSession, which holds the
// program's `port`, `IDN` and `last_voltage`) and its widgets change it. A click on the button
// connects or disconnects; while connected, every tick of `timer` has the session send the
// changed set-points.
class PanelWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int channel_count = PanelSession::channel_count;
    static constexpr int tick_ms = 300;

    explicit PanelWindow(QWidget* parent = nullptr);

    // The button's handler: connects when the caption is "Connect", disconnects otherwise.
    // (Hides QObject::connect inside this class.)
    void connect();
    // Refills the port chooser with the ports the system offers now.
    void refresh_resource_list();
    // The tick: the session sends what changed in the fields; the window shows how it went.
    void refresh_voltage();

    // What the window shows, for those who watch it without a screen (tests).
    const PanelSession& session() const { return session_; }
    // The program's port, for a watchdog that ends a hung exchange.
    rail::SerialPort& port() { return session_.port(); }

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
    // The fields take the range and decimals of the device just connected.
    void shape_fields(const rail::Identification& device);
    // The fields are locked at 0; their tooltips tell what the device may still hold.
    void lock_fields();
    // The caption, the choosers, the status label and the channel labels show the session's
    // state. Sets only what changed, so that a tick that changes nothing costs nothing.
    void show_state();
    void show_status(const QString& text, const QString& ending, const QString& style);
    void show_channel_label(int index);
    // The decimals of the fields for the device last connected.
    int last_decimals() const;

    PanelSession session_;
    QTimer timer;

    CustomComboBox* cmb_resource = nullptr;
    QComboBox* cmb_baudrate = nullptr;
    QPushButton* btn_connect = nullptr;
    ElidedLabel* lbl_status = nullptr; // shows a long identification answer elided
    QLabel* img_logo = nullptr;
    std::array<QLabel*, channel_count> lbl_channel{}; // "Ch1" ... "Ch16"; red after a failed send
    std::array<CustomSpinBox*, channel_count> spinbox{};

    QVBoxLayout* layout_col1 = nullptr;
    QVBoxLayout* layout_col2 = nullptr;
    QVBoxLayout* layout_col3 = nullptr;
    std::unique_ptr<ChannelColumns> channel_columns;
    StalePressFilter* stale_presses = nullptr;
};
