/*
 * Finds the window's controls through Qt's object tree and drives them as a user would, for tests
 * that compare what the window shows with the bytes a simulated device received. The lookups carry
 * everything else: click_connect fills the choosers and presses the button, look_of gathers the
 * visible state into one comparable value, and tick calls refresh_voltage by hand. A missing
 * control found by accessible name is reported as a test failure, while lookups by type or object
 * name just give null. A test that ticks by hand stops the window's timer first, or its ticks
 * would mix with the test's.
 */
#include "panel_test_support.h"

#include <channel_scroll_area.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

namespace {

template <typename Widget>
Widget* named(const PanelWindow& window, const QString& accessible_name) {
    // The first match wins, so a second control of the same kind and name would go unnoticed.
    for (Widget* widget : window.findChildren<Widget*>())
        if (widget->accessibleName() == accessible_name)
            return widget;
    // Recorded before null is returned, so the log names the missing control even if the caller
    // then dereferences the null.
    ADD_FAILURE() << "no control named " << accessible_name.toStdString();
    return nullptr;
}

// Searches depth first and returns the innermost layout, the one with an item that is the widget
// itself. Items that are widgets or spacers have no inner layout; the null check at the top turns
// them into a miss.
QLayout* layout_in(QLayout* layout, const QWidget* widget) {
    if (layout == nullptr)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget)
            return layout;
        if (QLayout* inner = layout_in(item->layout(), widget))
            return inner;
    }
    return nullptr;
}

} // namespace

QPushButton* connect_button(const PanelWindow& window) {
    // Searches by type alone, which relies on the window holding a single push button.
    return window.findChild<QPushButton*>();
}

QComboBox* port_chooser(const PanelWindow& window) {
    return named<QComboBox>(window, "Serial port");
}

QComboBox* baudrate_chooser(const PanelWindow& window) {
    return named<QComboBox>(window, "Baud rate");
}

ElidedLabel* status_label(const PanelWindow& window) {
    return window.findChild<ElidedLabel*>("status");
}

QLabel* logo_label(const PanelWindow& window) {
    return window.findChild<QLabel*>("logo");
}

std::array<CustomSpinBox*, PanelWindow::channel_count> fields_of(const PanelWindow& window) {
    std::array<CustomSpinBox*, PanelWindow::channel_count> fields{};
    for (CustomSpinBox* field : window.findChildren<CustomSpinBox*>()) {
        const QString name = field->accessibleName();
        // "Ch12 voltage" gives "Ch12", then "12", then 12, which lands at index 11. Text that is
        // no number becomes 0, which the range check below rejects.
        const int channel = name.section(' ', 0, 0).mid(2).toInt();
        if (name.endsWith(" voltage") && channel >= 1 && channel <= PanelWindow::channel_count)
            fields[channel - 1] = field;
    }
    // The array started out all null, so an entry still null here is a channel that no field's
    // name claimed.
    for (const CustomSpinBox* field : fields)
        EXPECT_NE(field, nullptr) << "a channel field has no name";
    return fields;
}

std::array<QLabel*, PanelWindow::channel_count> channel_labels(const PanelWindow& window) {
    const auto fields = fields_of(window);
    std::array<QLabel*, PanelWindow::channel_count> labels{};
    for (QLabel* label : window.findChildren<QLabel*>()) {
        const auto field = std::find(fields.begin(), fields.end(), label->buddy());
        // The null check matters when a field is missing: its null entry in the array would match
        // any label without a buddy.
        if (label->buddy() != nullptr && field != fields.end())
            labels[field - fields.begin()] = label;
    }
    for (const QLabel* label : labels)
        EXPECT_NE(label, nullptr) << "a channel field has no label";
    return labels;
}

ChannelScrollArea* channel_area(const PanelWindow& window) {
    return window.findChild<ChannelScrollArea*>();
}

QLayout* layout_holding(const QWidget* widget) {
    // The widget needs a parent, since the search starts at the parent's own layout; a parent
    // without a layout gives null.
    return layout_in(widget->parentWidget()->layout(), widget);
}

QTimer* tick_timer(const PanelWindow& window) {
    return window.findChild<QTimer*>("tick");
}

std::array<double, PanelWindow::channel_count> remembered_values(const PanelWindow& window) {
    std::array<double, PanelWindow::channel_count> values{};
    for (int i = 0; i < PanelWindow::channel_count; ++i)
        values[i] = window.session().last_sent(i).volts;
    return values;
}

WindowLook look_of(const PanelWindow& window) {
    WindowLook look;
    look.caption = connect_button(window)->text();
    look.status = status_label(window)->text();
    look.status_style = status_label(window)->styleSheet();
    // One disabled chooser is enough to make this false.
    look.choosers_enabled =
        port_chooser(window)->isEnabled() && baudrate_chooser(window)->isEnabled();
    look.timer_active = tick_timer(window)->isActive();
    for (const CustomSpinBox* field : fields_of(window))
        look.fields.push_back({field->minimum(), field->maximum(), field->value(),
                               field->decimals(), field->isEnabled()});
    return look;
}

// GoogleTest finds this overload by its argument type and uses it to show both looks when a
// comparison fails.
void PrintTo(const WindowLook& look, std::ostream* out) {
    *out << "{caption \"" << look.caption.toStdString() << "\", status \""
         << look.status.toStdString() << "\" (" << look.status_style.toStdString() << "), choosers "
         << (look.choosers_enabled ? "enabled" : "disabled") << ", timer "
         << (look.timer_active ? "running" : "stopped") << ", fields";
    for (const FieldLook& field : look.fields)
        *out << " [" << field.minimum << ".." << field.maximum << " =" << field.value << " /"
             << field.decimals << (field.enabled ? "" : " disabled") << "]";
    *out << "}";
}

void click_connect(PanelWindow& window, const std::string& port, const QString& baudrate) {
    port_chooser(window)->setEditText(QString::fromStdString(port));
    baudrate_chooser(window)->setEditText(baudrate);
    // The click runs the window's handler before it returns, so both texts must be in place by now
    // and callers can check the outcome on the next line.
    connect_button(window)->click();
}

void click_connect(PanelWindow& window, const rail::sim::PtySimulator& sim,
                   const QString& baudrate) {
    click_connect(window, sim.port_name(), baudrate);
}

void send_and_disconnect(PanelWindow& window, const rail::sim::PtySimulator& sim,
                         const std::vector<std::pair<int, double>>& values) {
    click_connect(window, sim);
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(connect_button(window)->text(), "Disconnect");
    tick_timer(window)->stop();
    // Channels count from 1 here and fields from 0: {3, 1.5} sets the field at index 2.
    for (const auto& [channel, volts] : values)
        fields_of(window)[channel - 1]->setValue(volts);
    window.refresh_voltage();
    connect_button(window)->click();
}

std::string tick(PanelWindow& window, rail::sim::PtySimulator& sim, std::size_t lines,
                 std::chrono::milliseconds more_within) {
    // Without this, bytes from connecting or an earlier tick would be returned as well.
    sim.clear();
    window.refresh_voltage();
    sim.wait_for_lines(lines);
    // Waits for a line that should not come, so a correct tick spends the whole extra time here. A
    // surplus line ends up in the returned bytes and spoils the caller's comparison.
    if (more_within.count() > 0)
        sim.wait_for_lines(lines + 1, more_within);
    return sim.raw();
}

std::string quiet_tick(PanelWindow& window) {
    // GoogleTest allows one capture of standard error at a time, so the caller must not have one
    // running.
    testing::internal::CaptureStderr();
    window.refresh_voltage();
    return testing::internal::GetCapturedStderr();
}

GarblingDevice::GarblingDevice(Answers which, rail::sim::DeviceConfig config,
                               rail::sim::Reply garbled)
    : which_(which), model_(std::make_shared<rail::sim::DeviceModel>(std::move(config))),
      garbled_(std::move(garbled)) {}

rail::sim::PtySimulator::Responder GarblingDevice::responder() const {
    // The lambda shares the model and the counter with this object, so later calls of garble()
    // reach a responder already handed to a simulator, and the responder may outlive the object.
    return [which = which_, model = model_, garbled = garbled_,
            left = left_](const std::string& line) {
        // Asked before the choice to garble, so the model takes the set-point even when its answer
        // is replaced.
        rail::sim::Reply reply = model->respond(line);
        const bool picked =
            which == Answers::every_line || line.find(" SET03 ") != std::string::npos;
        if (!picked)
            return reply;
        // Each garbled answer takes one from the counter: after garble(2) it goes 2, 1, 0 and the
        // third answer is the real one. A failed exchange reloads the count and tries again, so a
        // garble(0) made meanwhile is seen. The value every_one is written back unchanged and
        // never runs out.
        for (int count = left->load(); count > 0;)
            if (left->compare_exchange_weak(count, count == every_one ? count : count - 1))
                return garbled;
        return reply;
    };
}

rail::sim::PtySimulator::Responder answering(std::string answer) {
    return [answer = std::move(answer)](const std::string& line) {
        if (line == "IDN")
            return rail::sim::Reply{answer + "\r"};
        return rail::sim::Reply{"\x06\r"};
    };
}

std::string with_crs(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + '\r';
    return bytes;
}

QString hover(QWidget* widget) {
    // Hiding takes effect after a delay; without the wait, a tooltip left from an earlier hover
    // could be read as this widget's.
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
    // The event goes to what lies under the pointer (a field's text, say) and on to its
    // parents, as the pointer's would.
    const QPoint centre = widget->rect().center();
    QWidget* under = widget->childAt(centre);
    QWidget* target = under != nullptr ? under : widget;
    // The event carries its position in the receiver's coordinates, so the centre is mapped into
    // the child that gets it.
    const QPoint at = target->mapFrom(widget, centre);
    QHelpEvent help(QEvent::ToolTip, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &help);
    if (!QToolTip::isVisible())
        return {};
    const QString shown = QToolTip::text();
    // Plain text is returned as it is, since reading it as HTML would fold its line breaks into
    // spaces.
    return Qt::mightBeRichText(shown) ? QTextDocumentFragment::fromHtml(shown).toPlainText()
                                      : shown;
}

QString accessible_description(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible == nullptr ? QString() : accessible->text(QAccessible::Description);
}
