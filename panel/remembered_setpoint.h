#pragma once

#include "setpoint_poller.h"

#include <QString>

// A set-point as the field of a device with `decimals` decimals shows it, or with as many more
// decimals as it takes to show it exactly (a value sent to an earlier device).
QString setpoint_text(double volts, int decimals);

// What a channel's field and label say while disconnected: what the device may still hold
// there, after a last set-point of `volts` that went as `delivery` says. Empty when it holds
// 0 V, as far as the panel knows.
QString remembered_setpoint_note(double volts, int decimals, Delivery delivery);
