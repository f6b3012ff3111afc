#include "plain_tool_tip.h"

#include <QPoint>
#include <QToolTip>

QString plain_tool_tip_markup(const QString& text) {
    return "<p style=\"white-space: pre-wrap\">" + text.toHtmlEscaped() + "</p>";
}

void show_plain_tool_tip(const QPoint& global_pos, const QString& text, QWidget* widget) {
    QToolTip::showText(global_pos, plain_tool_tip_markup(text), widget);
}
