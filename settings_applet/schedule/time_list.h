// The list of planned times as the schedule key stores it ("hh:mm;hh:mm;"), read by the same
// rules as the export service reads it (common/schedule.h): items end at ";" or at a blank, a
// quoted item may hold either, a final ";" gives a last empty item; an item is a time when it
// followed by ":00" reads as a time of day (h[:m[:s]], hours to 23, minutes and seconds to 59).
#pragma once

#include <string>
#include <vector>

namespace halvex::applet {

std::vector<std::string> SplitTimeList(const std::string& text);
bool IsTimeOfDay(const std::string& text);

}  // namespace halvex::applet
