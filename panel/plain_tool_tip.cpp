/*
 * Shows tooltips as literal text: the event filter catches a widget's tooltip event, and the text
 * is escaped and wrapped in markup before Qt displays it.
 */
#include "plain_tool_tip.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPoint>
#include <QToolTip>
#include <QWidget>

QString plain_tool_tip_markup(const QString& text) {
    return "<p style=\"white-space: pre-wrap\">" + text.toHtmlEscaped() + "</p>";
}

void show_plain_tool_tip(const QPoint& global_pos, const QString& text, QWidget* widget) {
    QToolTip::showText(global_pos, plain_tool_tip_markup(text), widget);
}

bool PlainToolTips::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::ToolTip || widget == nullptr || widget->toolTip().isEmpty())
        return QObject::eventFilter(watched, event);
    show_plain_tool_tip(static_cast<QHelpEvent*>(event)->globalPos(), widget->toolTip(), widget);
    // Stops the event here; passed on, it would let the widget show its own tooltip.
    return true;
}
