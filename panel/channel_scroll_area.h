#pragma once

#include <QScrollArea>

// Holds the channel columns. As long as they fit within the height limit, the area asks for
// exactly the room the columns ask for and shows no scroll bar, so the window looks as it
// would without it; on a screen too low for them, the columns scroll and a field that takes
// the focus is scrolled into view.
class ChannelScrollArea : public QScrollArea {
    Q_OBJECT

  public:
    explicit ChannelScrollArea(QWidget* parent = nullptr);

    // The most height the area may ask for, in pixels.
    void setHeightLimit(int pixels);
    int heightLimit() const { return height_limit; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool viewportEvent(QEvent* event) override;

  private:
    // Scrolls `child`, a widget in the columns, into view.
    void showWhole(QWidget* child);
    // `content` fitted under the height limit, with room for the scroll bar when it does not fit.
    QSize limited(QSize content) const;

    int height_limit = QWIDGETSIZE_MAX;
};
