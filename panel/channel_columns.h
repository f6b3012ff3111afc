#pragma once

class ChannelScrollArea;
class QBoxLayout;
class QVBoxLayout;
class QWidget;

// The window's two channel columns, fitted to the height the screen offers: while the window
// would be too tall, they scroll side by side in a ChannelScrollArea; while it fits, they stand
// in the window's own row of columns.
class ChannelColumns {
  public:
    // `row` is `window`'s layout, holding `left` and `right` as its last two items.
    ChannelColumns(QWidget* window, QBoxLayout* row, QVBoxLayout* left, QVBoxLayout* right);
    ChannelColumns(const ChannelColumns&) = delete;
    ChannelColumns& operator=(const ChannelColumns&) = delete;

    // Fits the window to the height its screen has to offer.
    void fit_to_screen();
    // Lets the columns scroll when the window would need more than `available` pixels of
    // height, and puts them back into the window when it would not.
    void fit_to_height(int available);

    // The scroll area that holds the columns; none while the window fits.
    ChannelScrollArea* area() const { return area_; }

  private:
    void scroll();
    void stop_scrolling();

    QWidget* window_;
    QBoxLayout* row_;
    QVBoxLayout* left_;
    QVBoxLayout* right_;
    ChannelScrollArea* area_ = nullptr;
};
