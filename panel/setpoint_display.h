#pragma once

#include "setpoint_poller.h"

#include <QString>

// The decimals of a channel field for a device of `full_scale` volts: six significant digits
// at full scale, but never more decimals than the set-point command carries (six), so that the
// device gets exactly the value the field shows.
int field_decimals(double full_scale);

// A set-point as the field of a device with `decimals` decimals shows it, or with as many more
// decimals as it takes to show it exactly (a value sent to an earlier device).
QString setpoint_text(double volts, int decimals);

// What a channel's field and label say while disconnected: what the device may still hold
// there, after a last set-point of `volts` that went as `delivery` says. Empty when it holds
// 0 V, as far as the panel knows.
QString remembered_setpoint_note(double volts, int decimals, Delivery delivery);
