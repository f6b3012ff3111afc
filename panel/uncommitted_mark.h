#pragma once

#include <QPalette>
#include <QString>

class QWidget;

// Marks a field whose text is not yet its value: the note as its tooltip and as its
// accessible description (read by screen readers), and a tinted background (not a font
// change, which would change the field's size and move the window's layout while typing). Taking
// the mark away puts back what it replaced.
class UncommittedMark {
  public:
    explicit UncommittedMark(QWidget* field) : field_(field) {}

    // Shows `note`, or takes the mark away when `note` is empty.
    void show(const QString& note);
    bool shown() const { return !note_.isEmpty(); }
    // Gives `palette`, which the field's style is about to draw with, the same cacheKey() for
    // the same colours every time. The style keeps its pictures of the field in QPixmapCache
    // under that key, and QWidget::setPalette makes a new key at every mark, so each mark
    // added pictures instead of finding the last ones (memory grew with every typed number).
    void keep_cache_key(QPalette& palette) const;

  private:
    void put_on();
    void take_off();

    QWidget* field_;
    QString note_;
    QString tool_tip_before_;
    QString description_before_;
    bool had_own_palette_ = false;
    QPalette palette_before_;
    // The last palettes drawn with, marked and not: the keys the style's pictures are under.
    mutable QPalette drawn_marked_;
    mutable QPalette drawn_plain_;
};
