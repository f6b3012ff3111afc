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
    if (volts == 0 && (delivery == Delivery::Acknowledged || delivery == Delivery::None))
        return {};
    const QString value = setpoint_text(volts, decimals) + " V";
    QString note;
    switch (delivery) {
    case Delivery::None:
    case Delivery::Acknowledged:
        note = "Last set-point sent: " + value + " (acknowledged). ";
        break;
    case Delivery::Unanswered:
        note = "Last set-point sent: " + value + " (no answer came). ";
        break;
    case Delivery::OtherAnswer:
        note = "Last set-point sent: " + value + " (not acknowledged). ";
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
    // A set-point not acknowledged is sent again on the next connection, a 0 V too.
    note += "Disconnect sends nothing. The next Connect sends 0 V to this channel.";
    return note;
}
