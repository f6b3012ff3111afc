#pragma once

#include <QLabel>

class QEvent;
class QPaintEvent;

// A plain-text label that never asks for more than a few lines of a bounded width, however
// long its text: a line that does not fit is shown with its middle elided, and hovering shows
// the whole text, as plain text. text() stays the whole text.
//
// A text may have an ending: lines of their own under it that are never elided and never
// widen the label; they are broken at spaces to the width the text takes.
class ElidedLabel : public QLabel {
    Q_OBJECT

  public:
    static constexpr int max_lines = 3;
    static constexpr int max_line_chars = 60; // in average character widths

    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // Shows `text` with no ending. (Hides QLabel::setText: call it on the ElidedLabel.)
    void setText(const QString& text);
    // Shows `text` and under it `ending`; text() is both, joined by a line break.
    void setText(const QString& text, const QString& ending);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The lines as the label shows them at its present width, the ending's included.
    QString shownText() const;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // True when the text cannot be shown whole at the label's present width.
    bool isElided() const;
    // The text without its ending.
    QString mainText() const;
    // The lines of the text (not its ending) as shown when `width` pixels are available.
    QString shownText(int width) const;
    // The ending broken into lines of at most `width` pixels where its words allow.
    QStringList endingLines(int width) const;
    int widestLineWidth() const;
    int textWidth() const; // width available inside the margins

    QString ending_;
};
