#pragma once

#include <QObject>
#include <QString>

class QPoint;
class QWidget;

// Shows `text` as a tooltip at `global_pos` for `widget`, exactly as written: the toolkit would
// otherwise render a text that looks like markup (a device's answer, a message quoting it) as
// rich text. Spaces and line breaks are kept; long lines wrap.
void show_plain_tool_tip(const QPoint& global_pos, const QString& text, QWidget* widget);

// The markup show_plain_tool_tip hands to the toolkit for `text`.
QString plain_tool_tip_markup(const QString& text);

// Installed on widgets (installEventFilter), shows their tooltips with show_plain_tool_tip.
class PlainToolTips : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
