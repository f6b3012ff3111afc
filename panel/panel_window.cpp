#include "panel_window.h"

#include "channel_label.h"
#include "panel_report.h"
#include "plain_tool_tip.h"
#include "remembered_setpoint.h"
#include "stale_press_filter.h"

#include <command_set.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr int logo_width = 100;
// The port chooser widens to show a typed address whole, up to this many average characters.
constexpr int port_chooser_max_chars = 48;

// Shows the busy cursor over the program's windows while it lives. It processes no events, so
// no tick can run meanwhile; leaving the scope restores the cursor on every way out.
class BusyCursor {
  public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

QString channel_name(int index) {
    return "Ch" + QString::number(index + 1);
}

} // namespace

PanelWindow::PanelWindow(QWidget* parent) : QWidget(parent) {
    QObject::connect(&timer, &QTimer::timeout, this, &PanelWindow::refresh_voltage);
    // Compiled in: window managers that match no desktop file show it too.
    setWindowIcon(QIcon(":/icons/railpanel.png"));

    auto* columns = new QHBoxLayout(this);
    layout_col1 = new QVBoxLayout;
    layout_col2 = new QVBoxLayout;
    layout_col3 = new QVBoxLayout;
    columns->addLayout(layout_col1);
    columns->addLayout(layout_col2);
    columns->addLayout(layout_col3);

    // Created with the window as parent in this order, which is also the Tab order.
    cmb_resource = new CustomComboBox(this);
    // Editable, so that a typed path reaches ports the system does not list. What is typed is
    // what opens: no completion (/dev/ttyUSB1 must not become a listed /dev/ttyUSB10, nor
    // match another case) and Enter does not add the text to the list.
    cmb_resource->setEditable(true);
    cmb_resource->setCompleter(nullptr);
    cmb_resource->setInsertPolicy(QComboBox::NoInsert);
    QObject::connect(cmb_resource, &CustomComboBox::pressed, this,
                     &PanelWindow::refresh_resource_list);
    refresh_resource_list();

    cmb_baudrate = new QComboBox(this);
    cmb_baudrate->setEditable(true);
    cmb_baudrate->addItems({"9600", "19200", "115200", "230400", "1000000"});
    cmb_baudrate->setCurrentIndex(cmb_baudrate->findText("115200"));

    btn_connect = new QPushButton("Connect", this);
    QObject::connect(btn_connect, &QPushButton::clicked, this, &PanelWindow::connect);

    lbl_status = new ElidedLabel("Disconnected", this);
    lbl_status->setStyleSheet("color: red");

    img_logo = new QLabel(this);
    const QPixmap logo("Logo.png");
    if (!logo.isNull())
        img_logo->setPixmap(logo.scaledToWidth(logo_width));

    auto* port_label = new QLabel("Serial Port \n(USB device)", this);
    auto* baudrate_label = new QLabel("Baudrate", this);
    layout_col1->addWidget(port_label);
    layout_col1->addWidget(cmb_resource);
    layout_col1->addWidget(baudrate_label);
    layout_col1->addWidget(cmb_baudrate);
    layout_col1->addWidget(btn_connect);
    layout_col1->addWidget(lbl_status);
    layout_col1->addStretch();
    layout_col1->addWidget(img_logo);

    auto* plain_tool_tips = new PlainToolTips(this); // a message may quote the device's answer
    for (int i = 0; i < channel_count; ++i) {
        QVBoxLayout* column = i < channel_count / 2 ? layout_col2 : layout_col3;
        lbl_channel[i] = new ChannelLabel(channel_name(i), this);
        spinbox[i] = new CustomSpinBox(this);
        lbl_channel[i]->installEventFilter(plain_tool_tips);
        spinbox[i]->installEventFilter(plain_tool_tips);
        column->addWidget(lbl_channel[i]);
        column->addWidget(spinbox[i]);
    }
    cmb_resource->installEventFilter(plain_tool_tips); // a typed name is shown as typed
    enable_channels(0);
    name_for_screen_readers(port_label, baudrate_label);
    press_connect_on_enter();
    stale_presses = new StalePressFilter(
        btn_connect,
        {cmb_resource, cmb_baudrate, cmb_resource->lineEdit(), cmb_baudrate->lineEdit()}, this);
    QObject::connect(cmb_resource, &QComboBox::currentTextChanged, this,
                     &PanelWindow::fit_port_chooser_to_text);
    fit_port_chooser_to_text();
    channel_columns = std::make_unique<ChannelColumns>(this, columns, layout_col2, layout_col3);
    channel_columns->fit_to_screen();
}

void PanelWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWindow* handle = windowHandle())
        QObject::connect(handle, &QWindow::screenChanged, this,
                         &PanelWindow::fit_channels_to_screen, Qt::UniqueConnection);
}

void PanelWindow::enable_channels(int count) {
    for (int i = 0; i < channel_count; ++i)
        spinbox[i]->setEnabled(i < count);
}

void PanelWindow::name_for_screen_readers(QLabel* port_label, QLabel* baudrate_label) {
    // Without names the choosers are read out by their current text and the fields not at all.
    // The button is named by its caption, Connect or Disconnect, which is what it does.
    port_label->setBuddy(cmb_resource);
    baudrate_label->setBuddy(cmb_baudrate);
    // On Linux the toolkit reads a chooser's text as its name and its label through the buddy,
    // so the text field inside carries the name as well.
    for (auto [chooser, name] : {std::pair<QComboBox*, QString>{cmb_resource, "Serial port"},
                                 std::pair<QComboBox*, QString>{cmb_baudrate, "Baud rate"}}) {
        chooser->setAccessibleName(name);
        chooser->lineEdit()->setAccessibleName(name);
    }
    for (int i = 0; i < channel_count; ++i) {
        lbl_channel[i]->setBuddy(spinbox[i]);
        spinbox[i]->setAccessibleName(channel_name(i) + " voltage");
    }
}

void PanelWindow::press_connect_on_enter() {
    for (QComboBox* chooser : {static_cast<QComboBox*>(cmb_resource), cmb_baudrate})
        QObject::connect(chooser->lineEdit(), &QLineEdit::returnPressed, btn_connect,
                         &QPushButton::click);
    // Outside a dialog a push button takes only Space; an auto-default one takes Enter as well.
    btn_connect->setAutoDefault(true);
}

void PanelWindow::fit_port_chooser_to_text() {
    const QString text = cmb_resource->currentText();
    cmb_resource->setToolTip(text);
    const QFontMetrics metrics(cmb_resource->font());
    const int text_width = std::min(metrics.horizontalAdvance(text),
                                    metrics.averageCharWidth() * port_chooser_max_chars);
    QStyleOptionComboBox option;
    option.initFrom(cmb_resource);
    option.editable = true;
    // The same room around the text that the chooser gives its entries.
    const QSize wanted = cmb_resource->style()->sizeFromContents(
        QStyle::CT_ComboBox, &option, QSize(text_width, metrics.height()), cmb_resource);
    // Never below what the chooser asks for by itself: an explicit minimum overrides that.
    cmb_resource->setMinimumWidth(
        std::max(wanted.width(), cmb_resource->minimumSizeHint().width()));
}

void PanelWindow::connect() {
    const QString caption = btn_connect->text();
    {
        const BusyCursor busy; // an open or identification may block for seconds
        try {
            if (caption == "Connect")
                connect_device();
            else
                disconnect_device();
        } catch (const std::exception& failure) {
            report(failure.what());
        } catch (...) {
            report("Connect/Disconnect failed for an unknown reason.");
        }
    }
    // Presses queued meanwhile were made on the caption before: they must not act on this one.
    if (btn_connect->text() != caption)
        stale_presses->caption_changed();
}

void PanelWindow::refresh_resource_list() {
    try {
        const auto names = connection.port.list_ports();
        cmb_resource->clear();
        for (const auto& name : names)
            cmb_resource->addItem(QString::fromStdString(name));
    } catch (const std::exception& failure) {
        cmb_resource->clear();
        report(failure.what());
    }
}

void PanelWindow::connect_device() {
    const std::string port_name = cmb_resource->currentText().toStdString();
    const ConnectOutcome outcome = connection.connect(port_name, cmb_baudrate->currentText());
    if (outcome.refusal)
        refuse_device(outcome.refusal->label, outcome.refusal->detail);
    if (!outcome.device)
        return;
    const rail::Identification& id = *outcome.device;
    show_connected(id.full_scale, static_cast<int>(id.channels), id.unipolar);
}

void PanelWindow::show_connected(double IDN_voltage, int IDN_channels, bool unipolar) {
    lbl_status->setText(QString::fromStdString(connection.IDN));
    lbl_status->setStyleSheet("color: green");
    btn_connect->setText("Disconnect");
    cmb_resource->setEnabled(false);
    cmb_baudrate->setEnabled(false);
    enable_channels(IDN_channels);

    const double low = unipolar ? 0.0 : -IDN_voltage;
    for (int i = 0; i < IDN_channels; ++i)
        spinbox[i]->setRange(low, IDN_voltage);
    const int decimals = field_decimals(IDN_voltage);
    for (int i = 0; i < IDN_channels; ++i)
        spinbox[i]->setDecimals(decimals);
    last_decimals = decimals;
    clear_remembered_setpoints();
    trouble_shown = Trouble::None;
    device_lost_reported = false;
    poller.new_connection();
    timer.start(tick_ms);
}

void PanelWindow::refuse_device(const QString& reason, const std::string& detail) {
    lbl_status->setText(reason);
    lbl_status->setStyleSheet("color: red");
    report(detail);
}

void PanelWindow::disconnect_device() {
    connection.close();
    if (const std::string& dropped = connection.undelivered(); !dropped.empty())
        report(dropped);
    cmb_resource->setEnabled(true);
    cmb_baudrate->setEnabled(true);
    btn_connect->setText("Connect");
    lbl_status->setText("Disconnected");
    lbl_status->setStyleSheet("color: red");
    for (CustomSpinBox* field : spinbox)
        field->setRange(0, 0);
    for (CustomSpinBox* field : spinbox)
        field->setDecimals(1);
    enable_channels(0);
    timer.stop();
    // A failure mark speaks of the device just released.
    for (int i = 0; i < channel_count; ++i)
        clear_send_failure(i);
    show_remembered_setpoints();
}

void PanelWindow::fit_channels_to_screen() {
    channel_columns->fit_to_screen();
}

SetpointPoller::Values PanelWindow::field_values() const {
    SetpointPoller::Values values{};
    for (int i = 0; i < channel_count; ++i)
        values[i] = spinbox[i]->value();
    return values;
}

void PanelWindow::refresh_voltage() {
    try {
        std::optional<BusyCursor> busy; // from the first exchange on: each may wait 0.6 s
        const TickReport tick =
            poller.refresh_voltage(field_values(), connection.IDN, [&busy] { busy.emplace(); });
        for (const int index : tick.delivered)
            clear_send_failure(index);
        if (tick.failure)
            show_send_failure(*tick.failure);
        // Asked on every tick, also when nothing was sent: a device that nobody changes a
        // value for may be gone too.
        if (connection.port.device_lost())
            show_device_lost();
    } catch (const std::exception& failure) {
        report(std::string("The set-point tick failed: ") + failure.what());
    } catch (...) {
        report("The set-point tick failed for an unknown reason.");
    }
}

void PanelWindow::show_send_failure(const SendFailure& failure) {
    report(failure.message);
    const int index = failure.index;
    // A few words that fit the column; the cause is in the tooltip.
    lbl_channel[index]->setText(channel_name(index) + (failure.sent ? ": sent?" : ": not sent"));
    lbl_channel[index]->setStyleSheet("color: red");
    lbl_channel[index]->setToolTip(QString::fromStdString(failure.message));
    if (failure.device_gone)
        show_device_lost();
    if (failure.cut)
        show_sending_stopped();
}

void PanelWindow::clear_send_failure(int index) {
    if (lbl_channel[index]->text() == channel_name(index))
        return;
    lbl_channel[index]->setText(channel_name(index));
    lbl_channel[index]->setStyleSheet(QString());
    lbl_channel[index]->setToolTip(QString());
}

void PanelWindow::show_device_lost() {
    if (device_lost_reported)
        return;
    device_lost_reported = true;
    report("The device on " + connection.port.port_name() +
           " is gone (unplugged, switched off, or its network connection closed). Press "
           "Disconnect, then Connect once it is back.");
    if (trouble_shown != Trouble::None)
        return;
    trouble_shown = Trouble::DeviceLost;
    // The identification stays in view: it tells which device was lost.
    lbl_status->setText(QString::fromStdString(connection.IDN),
                        "device lost: press Disconnect, then Connect");
    lbl_status->setStyleSheet("color: red");
}

void PanelWindow::show_sending_stopped() {
    if (trouble_shown != Trouble::None)
        return;
    trouble_shown = Trouble::SendingStopped;
    lbl_status->setText(QString::fromStdString(connection.IDN),
                        "sending stopped: the device may hold part of a command. Check its "
                        "set-points, then press Disconnect and Connect");
    lbl_status->setStyleSheet("color: red");
}

void PanelWindow::show_remembered_setpoints() {
    for (int i = 0; i < channel_count; ++i)
        set_channel_tool_tip(i, remembered_setpoint_note(poller.last_voltage[i], last_decimals,
                                                         poller.last_delivery[i]));
}

void PanelWindow::clear_remembered_setpoints() {
    for (int i = 0; i < channel_count; ++i)
        set_channel_tool_tip(i, QString());
}

void PanelWindow::set_channel_tool_tip(int index, const QString& text) {
    spinbox[index]->setToolTip(text);
    lbl_channel[index]->setToolTip(text);
}
