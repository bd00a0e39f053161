#include "common/settings.h"

namespace halvex {

bool SettingFlagOn(int32_t value) { return value == 1; }

}  // namespace halvex
