// The parsers pause every few hundred lines or tokens so that a large
// configuration cannot monopolise a processor. The unit tests feed such
// configurations on purpose; the pauses would only make them slow.
#include "util/CToolUtil.h"

namespace {
void NoSleep(uint32_t) {}
const bool kNoThrottle = (zvk::CToolUtil::SetSleepHookForTest(&NoSleep), true);
} // namespace
