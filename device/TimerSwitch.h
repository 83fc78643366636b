// Internal to the device support "ContextTimer": its bo records, the
// switches (enable, distribution) and the reset, and a switch's value given
// before iocInit (devContextTimer.cpp says what a user sees of them).
//
// A value given to a switch is applied, or replaced by a write, under one
// lock, so that a later write always wins; the functions here take that
// lock themselves.
#ifndef INC_tickwise_TimerSwitch_H
#define INC_tickwise_TimerSwitch_H

#include <string>

#include <boRecord.h>

#include "TimerLink.h"

namespace tickwise {
namespace device {
namespace contextTimer {

// The bo's init_record and write_bo.
long initBo(boRecord *prec);
long writeBo(boRecord *prec);

// At iocInit, once the leaders are known: each value given to a switch
// before iocInit reaches the timers of its name, or waits for the readings
// of that name to find one.
void applyGivenAtInit();

// Before a reading: the waiting switches of the reader's timer, applied if
// their timer has appeared.
void applyWaitingSwitches(const TimerLink &reader);

// For the dbior report: what a value given to the switch before iocInit
// that still waits says ("  (1 given before iocInit waits for the timer)"),
// or empty.
std::string givenWaitingNote(const TimerLink &link);

}  // namespace contextTimer
}  // namespace device
}  // namespace tickwise

#endif
