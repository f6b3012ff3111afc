#include "panel_test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <utility>

#include <gtest/gtest.h>

WindowLook look_of(const PanelWindow& window) {
    WindowLook look;
    look.caption = window.btn_connect->text();
    look.status = window.lbl_status->text();
    look.status_style = window.lbl_status->styleSheet();
    look.choosers_enabled = window.cmb_resource->isEnabled() && window.cmb_baudrate->isEnabled();
    look.timer_active = window.timer.isActive();
    for (const CustomSpinBox* field : window.spinbox)
        look.fields.push_back({field->minimum(), field->maximum(), field->value(),
                               field->decimals(), field->isEnabled()});
    return look;
}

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
    window.cmb_resource->setEditText(QString::fromStdString(port));
    window.cmb_baudrate->setEditText(baudrate);
    window.btn_connect->click();
}

void click_connect(PanelWindow& window, const rail::sim::PtySimulator& sim,
                   const QString& baudrate) {
    click_connect(window, sim.port_name(), baudrate);
}

void send_and_disconnect(PanelWindow& window, const rail::sim::PtySimulator& sim,
                         const std::vector<std::pair<int, double>>& values) {
    click_connect(window, sim);
    ASSERT_EQ(window.btn_connect->text(), "Disconnect");
    window.timer.stop();
    for (const auto& [channel, volts] : values)
        window.spinbox[channel - 1]->setValue(volts);
    window.refresh_voltage();
    window.btn_connect->click();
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
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
    // The event goes to what lies under the pointer (a field's text, say) and on to its
    // parents, as the pointer's would.
    const QPoint centre = widget->rect().center();
    QWidget* under = widget->childAt(centre);
    QWidget* target = under != nullptr ? under : widget;
    const QPoint at = target->mapFrom(widget, centre);
    QHelpEvent help(QEvent::ToolTip, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &help);
    if (!QToolTip::isVisible())
        return {};
    const QString shown = QToolTip::text();
    return Qt::mightBeRichText(shown) ? QTextDocumentFragment::fromHtml(shown).toPlainText()
                                      : shown;
}

QString accessible_description(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible == nullptr ? QString() : accessible->text(QAccessible::Description);
}
