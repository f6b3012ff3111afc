#pragma once

#include <QLabel>

class QEvent;
class QPaintEvent;

// A plain-text label that never asks for more than a few lines of a bounded width, however
// long its text: a line that does not fit is shown with its middle elided, and hovering shows
// the whole text. text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT

  public:
    static constexpr int max_lines = 3;
    static constexpr int max_line_chars = 60; // in average character widths

    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // True when the text cannot be shown whole at the label's present width.
    bool isElided() const;
    // The lines as shown when `width` pixels are available.
    QString shownText(int width) const;
    int widestLineWidth() const;
    int textWidth() const; // width available inside the margins
};
