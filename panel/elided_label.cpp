#include "elided_label.h"

#include "plain_tool_tip.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QScreen>
#include <QStringList>
#include <QStyle>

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

// `text` broken at spaces into lines of at most `width` pixels; a word wider than that stands
// on a line of its own.
QStringList wrapped(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + ' ' + word;
        if (line.isEmpty() || metrics.horizontalAdvance(longer) <= width) {
            line = longer;
        } else {
            lines << line;
            line = word;
        }
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

int widest_word_width(const QString& text, const QFontMetrics& metrics) {
    int widest = 0;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

} // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText); // a device's answer is shown as it stands, never as markup
}

void ElidedLabel::setText(const QString& text) {
    ending_.clear();
    QLabel::setText(text);
}

void ElidedLabel::setText(const QString& text, const QString& ending) {
    ending_ = ending;
    QLabel::setText(ending.isEmpty() ? text : text + '\n' + ending);
}

QString ElidedLabel::mainText() const {
    return ending_.isEmpty() ? text() : text().chopped(ending_.size() + 1);
}

QStringList ElidedLabel::endingLines(int width) const {
    return wrapped(ending_, QFontMetrics(font()), width);
}

int ElidedLabel::widestLineWidth() const {
    bool more = false;
    const QFontMetricsF metrics(font()); // elision compares the unrounded width
    double widest = 0;
    for (const QString& line : first_lines(mainText(), max_lines, more))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return static_cast<int>(std::ceil(widest));
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    int limit = metrics.averageCharWidth() * max_line_chars;
    if (const QScreen* shown_on = screen())
        limit = std::min(limit, shown_on->availableGeometry().width() / 2);
    bool more = false;
    int lines = static_cast<int>(first_lines(mainText(), max_lines, more).size());
    // The ending never widens the label beyond what the text takes, but for a word of it.
    const int width =
        std::max(std::min(widestLineWidth(), limit), widest_word_width(ending_, metrics));
    lines += static_cast<int>(endingLines(width).size());
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right() + 2 * margin(),
            lines * metrics.lineSpacing() + margins.top() + margins.bottom() + 2 * margin()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return sizeHint(); // the window grows to show a text up to the bounded width, as a QLabel's
}

int ElidedLabel::textWidth() const {
    return contentsRect().width() - 2 * margin();
}

QString ElidedLabel::shownText() const {
    QStringList lines{shownText(textWidth())};
    if (!ending_.isEmpty())
        lines << endingLines(textWidth());
    return lines.join('\n');
}

QString ElidedLabel::shownText(int width) const {
    bool more = false;
    QStringList lines = first_lines(mainText(), max_lines, more);
    if (more)
        lines.last() += QChar(0x2026); // an ellipsis: lines follow that are not shown
    const QFontMetrics metrics(font());
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideMiddle, width); // keeps both ends in view
    return lines.join('\n');
}

bool ElidedLabel::isElided() const {
    return shownText(textWidth()) != mainText();
}

bool ElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
        const auto* help = static_cast<QHelpEvent*>(event);
        show_plain_tool_tip(help->globalPos(), broken_into_lines(text()), this);
        return true;
    }
    if (event->type() == QEvent::ToolTip && !toolTip().isEmpty()) {
        show_plain_tool_tip(static_cast<QHelpEvent*>(event)->globalPos(), toolTip(), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          shownText(), foregroundRole());
}
