// The keys of the language files with their default Russian texts and what each one sets on
// the settings form. One row per key, in the order in which the default file lists them.
//
// default_text is what the default Russian file holds (written in double quotes); the
// built-in text, which stands in for a key or file that cannot be read, is builtin_text when
// given, else default_text. Targets are found on the form by object name.
#pragma once

#include <array>
#include <string>

#include "settings_applet/language/lang_utils.h"

namespace halvex::applet {

enum class LangTargetKind {
  kNone = 0,
  kCaption,          // caption of the named control (label, button, group box, check box)
  kHint,             // hint (tool tip) of the named control
  kCaptionAndHint,   // both
  kItem,             // item `index` of the named radio group or combo box
  kSideBarItem,      // item `index` of the side bar
  kSideBarItemHint,  // hint of item `index` of the side bar
  kFormCaption,      // the caption of the settings form, then FormCaption
  kPriceItem,        // item `index` of each of the seven visible price combo boxes
  kText,             // a text of the form kept for later use (messages, dialog texts)
  kRefusalHint,      // the hint the named number edit shows when it refuses a character
  kSchedule,         // read by the schedule frame from its own section
};

struct LangTarget {
  LangTargetKind kind = LangTargetKind::kNone;
  const char* name = nullptr;
  int index = 0;
};

struct LangKeyRow {
  const char* section;
  const char* key;
  const char* default_text;
  const char* builtin_text;  // nullptr: the same as default_text
  bool in_default_file;
  LangTarget targets[8];

  std::string BuiltinText() const { return builtin_text != nullptr ? builtin_text : default_text; }
};

// Every key of WORDS and SCHEDULE, in table order.
const LangKeyRow* LangKeyRows();
int LangKeyRowCount();

// The language name written into the default file's TITLE.
inline constexpr char kRussianLangName[] = "Русский";

// The control-panel entry's own defaults when no language file gives its texts.
inline constexpr char kAppletNameDefault[] = "Halvex Mervo Utils settings";
inline constexpr char kAppletInfoDefault[] = "Halvex Mervo Utils configuration utility";

// The seven price combo boxes whose items carry language texts (the hidden eighth does not).
inline constexpr const char* kVisiblePriceCombos[] = {"cbPriceEK",   "cbPriceLSP",  "cbPriceLS",
                                                      "cbPriceEKFC", "cbPriceLPCT", "cbPriceLFC",
                                                      "cbPriceLSC"};

}  // namespace halvex::applet
