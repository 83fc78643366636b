// Internal to libtickwise: how the profile's count N is named and what it
// defaults to, alike for the profile, its C entry point and its shell
// command.
#ifndef INC_tickwise_ContextTimerProfile_H
#define INC_tickwise_ContextTimerProfile_H

namespace tickwise {

const char *const profileCommand = "ShowContextTimerProfile";
const char *const profileArgument = "N (the number of timers)";
const int defaultProfileTimers = 20;

}  // namespace tickwise

#endif  // INC_tickwise_ContextTimerProfile_H
