#pragma once

#include <QAbstractSpinBox>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QScrollArea>

// Holds the channel columns on a screen too low for them: the area asks for their width and
// the scroll bar's, and for no more height than the limit; the columns scroll, and a field
// that takes the focus is scrolled into view. The wheel over a field without the keyboard
// focus scrolls the area instead of stepping the field.
class ChannelScrollArea : public QScrollArea {
    Q_OBJECT

  public:
    explicit ChannelScrollArea(QWidget* parent = nullptr);
    ~ChannelScrollArea() override;
    ChannelScrollArea(const ChannelScrollArea&) = delete;
    ChannelScrollArea& operator=(const ChannelScrollArea&) = delete;

    // Holds `columns`; the wheel over a field in them scrolls unless the field has the focus.
    void setColumns(QWidget* columns);

    // The most height the area may ask for, in pixels.
    void setHeightLimit(int pixels);
    int heightLimit() const { return height_limit; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Scrolls `child`, a widget in the columns, into view.
    void showWhole(QWidget* child);
    // `content` fitted under the height limit, with room for the scroll bar when it does not fit.
    QSize limited(QSize content) const;

    int height_limit = QWIDGETSIZE_MAX;
    // The fields in the columns, with the focus policy they had before.
    QList<QPair<QPointer<QAbstractSpinBox>, Qt::FocusPolicy>> fields;
};
