#include "panel_window.h"

#include "channel_label.h"
#include "channel_scroll_area.h"
#include "plain_tool_tip.h"

#include <command_set.h>
#include <link_error.h>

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
#include <cmath>
#include <iostream>
#include <stdexcept>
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

void report(const std::string& text) {
    std::cerr << "railpanel: " << text << std::endl;
}

QString from_std(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The baud chooser is editable: its text must be a decimal whole number.
long parse_baudrate(const QString& text, const std::string& port_name) {
    bool ok = false;
    const QString trimmed = text.trimmed();
    const long baudrate = trimmed.toLong(&ok, 10);
    if (!ok)
        throw std::invalid_argument("Cannot open " + (port_name.empty() ? "the port" : port_name) +
                                    ": the baud rate \"" + text.toStdString() +
                                    "\" is not a whole number. Enter one such as 115200.");
    return baudrate;
}

// Why the panel cannot drive an identified device: a short text for the status label and a
// sentence for standard error.
struct Refusal {
    QString label;
    std::string detail;
};

std::optional<Refusal> refusal_for(double IDN_voltage, long IDN_channels) {
    if (IDN_channels < 1 || IDN_channels > PanelWindow::channel_count) {
        const std::string count = std::to_string(IDN_channels);
        return Refusal{from_std(count) + " channels (1 to 16 possible)",
                       "it reports " + count +
                           " channels, this panel drives 1 to 16. Use railconsole for it."};
    }
    if (!(IDN_voltage > 0) || !std::isfinite(IDN_voltage)) {
        const QString volts = QString::number(IDN_voltage);
        return Refusal{
            "full scale " + volts + " V (must be a number above 0 V)",
            "it reports a full scale of " + volts.toStdString() +
                " V, which must be a finite number above 0 V. Check its answer to IDN with "
                "railconsole."};
    }
    return std::nullopt;
}

// A set-point as the field of a device with `decimals` decimals shows it, or with as many more
// decimals as it takes to show it exactly (a value sent to an earlier device).
QString setpoint_text(double volts, int decimals) {
    const int most = volts == 0 ? decimals : rail::decimals_for_full_scale(std::abs(volts));
    QString text = QString::number(volts, 'f', decimals);
    for (int more = decimals + 1; more <= most && text.toDouble() != volts; ++more)
        text = QString::number(volts, 'f', more);
    return text;
}

// What a channel's field and label say while disconnected: what the device may still hold
// there. Empty when it holds 0 V, as far as the panel knows.
QString remembered_setpoint_note(double volts, int decimals, PanelWindow::Delivery delivery) {
    using Delivery = PanelWindow::Delivery;
    if (volts == 0 && delivery == Delivery::Sent)
        return {};
    const QString value = setpoint_text(volts, decimals) + " V";
    QString note;
    switch (delivery) {
    case Delivery::Sent:
        note = "Last set-point sent: " + value + " (its answer was not checked). ";
        break;
    case Delivery::SentUnconfirmed:
        note = "Last set-point sent: " + value + " (its answer failed). ";
        break;
    case Delivery::NotSent:
        note = "Last set-point " + value + " was not sent. ";
        break;
    }
    // Only a whole command may have changed the output; otherwise it holds what it had.
    const bool may_hold_it = volts != 0 && delivery != Delivery::NotSent;
    note += may_hold_it ? "The device may still hold it: "
                        : "The device may still hold an earlier set-point: ";
    note += volts != 0 ? "Disconnect sends nothing. The next Connect sends 0 V to this channel."
                       : "Disconnect sends nothing, and the next Connect sends nothing to this "
                         "channel until its value changes.";
    return note;
}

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

    last_voltage.fill(0.0);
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
    QObject::connect(cmb_resource, &QComboBox::currentTextChanged, this,
                     &PanelWindow::fit_port_chooser_to_text);
    fit_port_chooser_to_text();
    fit_channels_to_screen();
}

void PanelWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWindow* handle = windowHandle())
        QObject::connect(handle, &QWindow::screenChanged, this,
                         &PanelWindow::fit_channels_to_screen, Qt::UniqueConnection);
}

void PanelWindow::fit_channels_to_screen() {
    const QScreen* shown_on = screen();
    if (shown_on == nullptr)
        return;
    // The frame is known once a window manager framed the window; until then allow for a
    // title bar.
    const int frame = std::max(frameGeometry().height() - geometry().height(),
                               style()->pixelMetric(QStyle::PM_TitleBarHeight));
    const int available = shown_on->availableGeometry().height() - frame;
    fit_channels_to_height(available);
    if (isVisible() && height() > available)
        resize(width(), available);
}

void PanelWindow::fit_channels_to_height(int available) {
    const QMargins margins = layout()->contentsMargins();
    const int room = available - margins.top() - margins.bottom();
    const int needed =
        std::max(layout_col2->minimumSize().height(), layout_col3->minimumSize().height());
    if (needed <= room) {
        if (channel_area != nullptr)
            stop_scrolling_channels();
        return;
    }
    if (channel_area == nullptr)
        scroll_channels();
    channel_area->setHeightLimit(room);
}

void PanelWindow::scroll_channels() {
    auto* columns = static_cast<QBoxLayout*>(layout());
    // Columns 2 and 3 side by side in the scroll area, spaced as the window spaces columns.
    auto* channels = new QWidget;
    auto* channel_columns = new QHBoxLayout(channels);
    channel_columns->setContentsMargins(QMargins());
    channel_columns->setSpacing(columns->spacing());
    for (QVBoxLayout* column : {layout_col2, layout_col3}) {
        columns->removeItem(column);
        column->setParent(nullptr);
        channel_columns->addLayout(column); // takes the column's widgets along
    }
    channel_area = new ChannelScrollArea(this);
    channel_area->setWidget(channels);
    columns->addWidget(channel_area);
}

void PanelWindow::stop_scrolling_channels() {
    auto* columns = static_cast<QBoxLayout*>(layout());
    for (QVBoxLayout* column : {layout_col2, layout_col3}) {
        channel_area->widget()->layout()->removeItem(column);
        column->setParent(nullptr);
        columns->addLayout(column);
    }
    columns->removeWidget(channel_area);
    delete channel_area;
    channel_area = nullptr;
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
    const BusyCursor busy; // an open or identification may block for seconds
    try {
        if (btn_connect->text() == "Connect")
            connect_device();
        else
            disconnect_device();
    } catch (const std::exception& failure) {
        report(failure.what());
    } catch (...) {
        report("Connect/Disconnect failed for an unknown reason.");
    }
}

void PanelWindow::refresh_resource_list() {
    try {
        const auto names = port.list_ports();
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
    const long baudrate = parse_baudrate(cmb_baudrate->currentText(), port_name);
    port.open(port_name, baudrate); // failures end the handler with the window unchanged

    const auto id = identify();
    if (!id) {
        // Released, so that the port is free for another program while we show "Disconnected".
        port.close();
        report("No identification from the device on " + port_name + " after " +
               std::to_string(identification_attempts) +
               " attempts. Check the port, the baud rate and that the device is on.");
        return;
    }
    const double IDN_voltage = id->full_scale;
    const long IDN_channels = id->channels;
    if (const auto refusal = refusal_for(IDN_voltage, IDN_channels)) {
        port.close();
        // The port named, so the text stays true when a later Connect fails only on stderr.
        refuse_device("Device on " + from_std(port_name) + " not supported:\n" + refusal->label,
                      "The device on " + port_name + " (\"" + IDN +
                          "\") is not supported: " + refusal->detail);
        return;
    }
    show_connected(IDN_voltage, static_cast<int>(IDN_channels), id->unipolar);
}

std::optional<rail::Identification> PanelWindow::identify() {
    for (int attempt = 0; attempt < identification_attempts; ++attempt) {
        try {
            IDN = std::string(rail::trim(port.query(rail::identify_command)));
            return rail::read_identification(IDN);
        } catch (const rail::LinkError&) {
        } catch (const rail::IdentificationError&) {
        }
    }
    return std::nullopt;
}

void PanelWindow::show_connected(double IDN_voltage, int IDN_channels, bool unipolar) {
    lbl_status->setText(QString::fromStdString(IDN));
    lbl_status->setStyleSheet("color: green");
    btn_connect->setText("Disconnect");
    cmb_resource->setEnabled(false);
    cmb_baudrate->setEnabled(false);
    enable_channels(IDN_channels);

    const double low = unipolar ? 0.0 : -IDN_voltage;
    for (int i = 0; i < IDN_channels; ++i)
        spinbox[i]->setRange(low, IDN_voltage);
    const int decimals = rail::decimals_for_full_scale(IDN_voltage);
    for (int i = 0; i < IDN_channels; ++i)
        spinbox[i]->setDecimals(decimals);
    last_decimals = decimals;
    clear_remembered_setpoints();
    device_lost_shown = false;
    timer.start(tick_ms);
}

void PanelWindow::refuse_device(const QString& reason, const std::string& detail) {
    lbl_status->setText(reason);
    lbl_status->setStyleSheet("color: red");
    report(detail);
}

void PanelWindow::disconnect_device() {
    port.close();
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

void PanelWindow::refresh_voltage() {
    try {
        send_changed_setpoints();
        // Asked on every tick, also when nothing was sent: a device that nobody changes a
        // value for may be gone too.
        if (port.device_lost())
            show_device_lost();
    } catch (const std::exception& failure) {
        report(std::string("The set-point tick failed: ") + failure.what());
    } catch (...) {
        report("The set-point tick failed for an unknown reason.");
    }
}

void PanelWindow::send_changed_setpoints() {
    const std::string identifier(rail::first_word(IDN));
    std::optional<BusyCursor> busy; // from the first exchange on: each may wait 0.6 s
    for (int i = 0; i < channel_count; ++i) {
        const double value = spinbox[i]->value();
        const double rounded = value == 0 ? 0.0 : rail::round_significant(value);
        if (rounded == last_voltage[i])
            continue;
        // Stored before the send: a set-point that failed is not repeated until it changes.
        last_voltage[i] = rounded;
        std::string command;
        if (!busy)
            busy.emplace();
        try {
            command = rail::setpoint_command(identifier, i + 1, rounded);
            port.query(command);
        } catch (const std::exception& failure) {
            show_send_failure(i, command, failure);
            return; // later channels are examined on the next tick
        }
        last_delivery[i] = Delivery::Sent;
        clear_send_failure(i);
    }
}

void PanelWindow::show_send_failure(int index, const std::string& command,
                                    const std::exception& failure) {
    // Once the whole line went out the device may have taken the set-point: say only what is
    // known.
    const auto* link_failure = dynamic_cast<const rail::LinkError*>(&failure);
    const bool sent = link_failure != nullptr && link_failure->command_sent();
    const std::string channel = std::to_string(index + 1);
    const std::string message =
        (sent ? "Sent \"" + command + "\" to channel " + channel +
                    ", but its answer failed, so the device may or may not have taken it: "
              : "Could not send \"" + command + "\" to channel " + channel + ": ") +
        failure.what() + " The set-point is sent again once the field changes.";
    report(message);
    last_delivery[index] = sent ? Delivery::SentUnconfirmed : Delivery::NotSent;
    // A few words that fit the column; the cause is in the tooltip.
    lbl_channel[index]->setText(channel_name(index) + (sent ? ": sent?" : ": not sent"));
    lbl_channel[index]->setStyleSheet("color: red");
    lbl_channel[index]->setToolTip(QString::fromStdString(message));
    if (dynamic_cast<const rail::DeviceGoneError*>(&failure))
        show_device_lost();
}

void PanelWindow::clear_send_failure(int index) {
    if (lbl_channel[index]->text() == channel_name(index))
        return;
    lbl_channel[index]->setText(channel_name(index));
    lbl_channel[index]->setStyleSheet(QString());
    lbl_channel[index]->setToolTip(QString());
}

void PanelWindow::show_device_lost() {
    if (device_lost_shown)
        return;
    device_lost_shown = true;
    // The identification stays in view: it tells which device was lost.
    lbl_status->setText(QString::fromStdString(IDN), "device lost: press Disconnect, then Connect");
    lbl_status->setStyleSheet("color: red");
    report("The device on " + port.port_name() +
           " is gone (unplugged, switched off, or its network connection closed). Press "
           "Disconnect, then Connect once it is back.");
}

void PanelWindow::show_remembered_setpoints() {
    for (int i = 0; i < channel_count; ++i)
        set_channel_tool_tip(
            i, remembered_setpoint_note(last_voltage[i], last_decimals, last_delivery[i]));
}

void PanelWindow::clear_remembered_setpoints() {
    for (int i = 0; i < channel_count; ++i)
        set_channel_tool_tip(i, QString());
}

void PanelWindow::set_channel_tool_tip(int index, const QString& text) {
    spinbox[index]->setToolTip(text);
    lbl_channel[index]->setToolTip(text);
}
