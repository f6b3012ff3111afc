#include "elided_label.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

constexpr int tooltip_line_chars = 80;

// The first `count` lines of `text`; `more` tells whether any line follows them.
QStringList first_lines(const QString& text, int count, bool& more) {
    QStringList lines;
    qsizetype start = 0;
    while (lines.size() < count) {
        const qsizetype end = text.indexOf('\n', start);
        if (end < 0) {
            lines << text.mid(start);
            more = false;
            return lines;
        }
        lines << text.mid(start, end - start);
        start = end + 1;
    }
    more = true;
    return lines;
}

// The whole text with long lines broken, so that the tooltip fits a screen's width.
QString broken_into_lines(const QString& text) {
    QString result;
    result.reserve(text.size() + text.size() / tooltip_line_chars);
    qsizetype column = 0;
    for (const QChar c : text) {
        if (c == '\n') {
            column = 0;
        } else if (column == tooltip_line_chars) {
            result += '\n';
            column = 0;
        }
        if (c != '\n')
            ++column;
        result += c;
    }
    return result;
}

} // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText); // a device's answer is shown as it stands, never as markup
}

int ElidedLabel::widestLineWidth() const {
    bool more = false;
    const QFontMetricsF metrics(font()); // elision compares the unrounded width
    double widest = 0;
    for (const QString& line : first_lines(text(), max_lines, more))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return static_cast<int>(std::ceil(widest));
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    int limit = metrics.averageCharWidth() * max_line_chars;
    if (const QScreen* shown_on = screen())
        limit = std::min(limit, shown_on->availableGeometry().width() / 2);
    bool more = false;
    const auto lines = static_cast<int>(first_lines(text(), max_lines, more).size());
    const QMargins margins = contentsMargins();
    return {std::min(widestLineWidth(), limit) + margins.left() + margins.right() + 2 * margin(),
            lines * metrics.lineSpacing() + margins.top() + margins.bottom() + 2 * margin()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return sizeHint(); // the window grows to show a text up to the bounded width, as a QLabel's
}

int ElidedLabel::textWidth() const {
    return contentsRect().width() - 2 * margin();
}

QString ElidedLabel::shownText(int width) const {
    bool more = false;
    QStringList lines = first_lines(text(), max_lines, more);
    if (more)
        lines.last() += QChar(0x2026); // an ellipsis: lines follow that are not shown
    const QFontMetrics metrics(font());
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideMiddle, width); // keeps both ends in view
    return lines.join('\n');
}

bool ElidedLabel::isElided() const {
    return shownText(textWidth()) != text();
}

bool ElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), broken_into_lines(text()), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          shownText(area.width()), foregroundRole());
}
