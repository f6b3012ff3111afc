#include "setpoint_display.h"

#include <command_set.h>

#include <algorithm>
#include <cmath>

namespace {

// The set-point command writes the value with this many decimals.
constexpr int command_decimals = 6;

} // namespace

int field_decimals(double full_scale) {
    return std::min(rail::decimals_for_full_scale(full_scale), command_decimals);
}

QString setpoint_text(double volts, int decimals) {
    const int most = volts == 0 ? decimals : rail::decimals_for_full_scale(std::abs(volts));
    QString text = QString::number(volts, 'f', decimals);
    for (int more = decimals + 1; more <= most && text.toDouble() != volts; ++more)
        text = QString::number(volts, 'f', more);
    return text;
}

QString remembered_setpoint_note(double volts, int decimals, Delivery delivery) {
    if (volts == 0 && delivery == Delivery::Sent)
        return {};
    const QString value = setpoint_text(volts, decimals) + " V";
    QString note;
    switch (delivery) {
    case Delivery::Sent:
        note = "Last set-point sent: " + value + " (its answer was not checked). ";
        break;
    case Delivery::SentUnconfirmed:
        note = "Last set-point sent: " + value + " (its answer failed). ";
        break;
    case Delivery::NotSent:
        note = "Last set-point " + value + " was not sent. ";
        break;
    }
    // Only a whole command may have changed the output; otherwise it holds what it had.
    const bool may_hold_it = volts != 0 && delivery != Delivery::NotSent;
    note += may_hold_it ? "The device may still hold it: "
                        : "The device may still hold an earlier set-point: ";
    note += volts != 0 ? "Disconnect sends nothing. The next Connect sends 0 V to this channel."
                       : "Disconnect sends nothing, and the next Connect sends nothing to this "
                         "channel until its value changes.";
    return note;
}
