#include "panel_window.h"

#include "channel_label.h"
#include "panel_report.h"
#include "plain_tool_tip.h"
#include "setpoint_display.h"
#include "stale_press_filter.h"

#include <command_set.h>

#include <QComboBox>
#include <QDateTime>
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
#include <chrono>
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

QString time_of_day(std::chrono::system_clock::time_point time) {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(since_epoch.count()).toString("HH:mm:ss");
}

QString channel_name(int index) {
    return "Ch" + QString::number(index + 1);
}

} // namespace

PanelWindow::PanelWindow(QWidget* parent) : QWidget(parent) {
    timer.setParent(this);
    timer.setObjectName("tick");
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
    lbl_status->setObjectName("status");
    lbl_status->setStyleSheet("color: red");

    img_logo = new QLabel(this);
    img_logo->setObjectName("logo");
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
        const auto names = session_.list_ports();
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
    if (session_.connect(port_name, cmb_baudrate->currentText())) {
        shape_fields(*session_.device());
        timer.start(tick_ms);
    }
    show_state();
}

void PanelWindow::shape_fields(const rail::Identification& device) {
    const int channels = static_cast<int>(device.channels);
    enable_channels(channels);
    const double low = device.unipolar ? 0.0 : -device.full_scale;
    for (int i = 0; i < channels; ++i)
        spinbox[i]->setRange(low, device.full_scale);
    const int decimals = field_decimals(device.full_scale);
    for (int i = 0; i < channels; ++i)
        spinbox[i]->setDecimals(decimals);
    for (CustomSpinBox* field : spinbox)
        field->setToolTip(QString());
}

void PanelWindow::disconnect_device() {
    session_.disconnect();
    lock_fields();
    timer.stop();
    show_state();
}

void PanelWindow::lock_fields() {
    for (CustomSpinBox* field : spinbox)
        field->setRange(0, 0);
    for (CustomSpinBox* field : spinbox)
        field->setDecimals(1);
    enable_channels(0);
    // While disconnected, a field's tooltip tells what the device may still hold there.
    for (int i = 0; i < channel_count; ++i) {
        const SentSetpoint& last = session_.last_sent(i);
        spinbox[i]->setToolTip(
            remembered_setpoint_note(last.volts, last_decimals(), last.delivery));
    }
}

int PanelWindow::last_decimals() const {
    const auto& device = session_.device();
    return device ? field_decimals(device->full_scale) : 1;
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
        session_.tick(field_values(), [&busy] { busy.emplace(); });
    } catch (const std::exception& failure) {
        report(std::string("The set-point tick failed: ") + failure.what());
    } catch (...) {
        report("The set-point tick failed for an unknown reason.");
    }
    show_state();
}

void PanelWindow::show_state() {
    const bool connected = session_.connected();
    const QString caption = connected ? "Disconnect" : "Connect";
    if (btn_connect->text() != caption)
        btn_connect->setText(caption);
    cmb_resource->setEnabled(!connected);
    cmb_baudrate->setEnabled(!connected);

    // The identification stays in view under a trouble: it tells which device it concerns.
    const QString IDN = QString::fromStdString(session_.IDN());
    switch (session_.state()) {
    case PanelSession::State::Disconnected:
        show_status(session_.refusal() ? session_.refusal()->label : "Disconnected", {},
                    "color: red");
        break;
    case PanelSession::State::Connected:
        show_status(IDN, {}, "color: green");
        break;
    case PanelSession::State::NotAnswering:
        show_status(IDN,
                    "has not answered since " + time_of_day(session_.not_answering_since()) +
                        ": set-points may be applied late or not at all",
                    "color: red");
        break;
    case PanelSession::State::DeviceLost:
        show_status(IDN, "device lost: press Disconnect, then Connect", "color: red");
        break;
    case PanelSession::State::SendingStopped:
        show_status(IDN,
                    "sending stopped: the device may hold part of a command. Check its "
                    "set-points, then press Disconnect and Connect",
                    "color: red");
        break;
    }
    for (int i = 0; i < channel_count; ++i)
        show_channel_label(i);
}

void PanelWindow::show_status(const QString& text, const QString& ending, const QString& style) {
    const QString whole = ending.isEmpty() ? text : text + "\n" + ending;
    if (lbl_status->text() != whole)
        lbl_status->setText(text, ending);
    if (lbl_status->styleSheet() != style)
        lbl_status->setStyleSheet(style);
}

void PanelWindow::show_channel_label(int index) {
    QLabel* label = lbl_channel[index];
    QString text = channel_name(index);
    QString style;
    QString tool_tip;
    if (const auto& failure = session_.send_failure(index)) {
        // A few words that fit the column; the cause is in the tooltip.
        text += failure->sent ? ": sent?" : ": not sent";
        style = "color: red";
        tool_tip = QString::fromStdString(failure->message);
    } else if (!session_.connected()) {
        // What the device may still hold there.
        const SentSetpoint& last = session_.last_sent(index);
        tool_tip = remembered_setpoint_note(last.volts, last_decimals(), last.delivery);
    }
    if (label->text() != text)
        label->setText(text);
    if (label->styleSheet() != style)
        label->setStyleSheet(style);
    if (label->toolTip() != tool_tip)
        label->setToolTip(tool_tip);
}
