#include "uncommitted_mark.h"

#include <QColor>
#include <QWidget>

namespace {

// A light amber, the colour of "pending" that still reads well with the normal text colour.
const QColor uncommitted_background(0xff, 0xe9, 0xa8);

} // namespace

void UncommittedMark::show(const QString& note) {
    if (note == note_)
        return;
    const bool was_shown = shown();
    // Stored first: the field hears of every change made here and asks again.
    note_ = note;
    if (!was_shown)
        put_on();
    if (note_.isEmpty()) {
        take_off();
        return;
    }
    field_->setToolTip(note_);
    field_->setAccessibleDescription(note_);
}

void UncommittedMark::put_on() {
    tool_tip_before_ = field_->toolTip();
    description_before_ = field_->accessibleDescription();
    had_own_palette_ = field_->testAttribute(Qt::WA_SetPalette);
    palette_before_ = field_->palette();

    QPalette tinted = field_->palette();
    tinted.setColor(QPalette::Active, QPalette::Base, uncommitted_background);
    tinted.setColor(QPalette::Inactive, QPalette::Base, uncommitted_background);
    field_->setPalette(tinted);
}

void UncommittedMark::take_off() {
    field_->setToolTip(tool_tip_before_);
    field_->setAccessibleDescription(description_before_);
    // An empty palette inherits everything from the parent again.
    field_->setPalette(had_own_palette_ ? palette_before_ : QPalette());
}

void UncommittedMark::keep_cache_key(QPalette& palette) const {
    QPalette& drawn = shown() ? drawn_marked_ : drawn_plain_;
    if (!(palette == drawn)) { // compares the colours, not the keys
        drawn = palette;
        return;
    }
    const QPalette::ColorGroup group = palette.currentColorGroup();
    palette = drawn;
    palette.setCurrentColorGroup(group);
}
