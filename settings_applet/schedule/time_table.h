// TfrmTimetable: the schedule page of the settings form.
//
// Shows the export schedule of the schedule key (common/schedule.h): planned (a list of times
// of day) or repeating (every N seconds, minutes or hours), and the auto-start flag. The repeat
// count N is not kept in the schedule key but in the setting `Interval`: the form sets the
// frame's Interval before SetScheduleKey, and StoreToValues hands the edited count back in it
// for the applet to write with the other settings. Texts come from the SCHEDULE section of the
// language file (ReadLanguageString unless another reader is installed); missing texts are the
// built-in Russian ones. Lives on the GUI thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/schedule.h"

class QAction;
class QComboBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QCheckBox;
class QTableWidget;
class QToolBar;
class QToolButton;

namespace halvex::applet {

class TPlusGroupBox;

// Reads one text of a language file: (file name, section, key, default) -> the text, the
// default when the file, section or key is missing. May throw; the texts read so far are kept.
using LanguageReader =
    std::function<std::string(const std::string& file_name, const std::string& section,
                              const std::string& key, const std::string& default_text)>;

// The frame's texts: the schedule key and the SCHEDULE keys of the language file.
struct TTimeTableTexts {
  std::string ScheduleKey = "SOFTWARE\\Halvex\\";
  std::string vrstrHour = "ч.";
  std::string vrstrMinute = "мин.";
  std::string vrstrSecond = "сек.";
  std::string vrstrNumber = "№";
  std::string vrstrCaption = "Расписание";
  std::string vrstrAddTime = "Добавление времени выполнения";
  std::string vrstrdelTime = "Удаление времени выполнения";
  std::string vrstrPattern = "  Тип повторений  ";
  std::string vrstrPlanned = "По расписанию";
  std::string vrstrRepeat = "Периодично";
  std::string vrstrEvery = "Повторять каждую (-ый)";
  std::string vrstrAdd = "Добавить";
  std::string vrstrDel = "Удалить";
  std::string vrstrApply = "Принять";
  std::string vrstrCancel = "Отмена";
  std::string vrstrTime = "Время";
  std::string vrstrNoAccess = "Нет прав записи в системный реестр!";
  std::string vrstrError = "Ошибка";
  std::string vrstrMSGDelete = "Удалить?";
  std::string vrstrAutoStart = "Выполнить при старте службы, несмотря на расписание";
};

// The SCHEDULE keys in the order the default language file lists them, with pointers into a
// TTimeTableTexts (for writing the default file and for reading).
struct TimeTableTextKey {
  const char* key;
  std::string TTimeTableTexts::*text;
};
const std::vector<TimeTableTextKey>& TimeTableTextKeys();

class TfrmTimetable : public QWidget {
  Q_OBJECT

 public:
  // One row of the list of times.
  struct TimeRow {
    int id = 0;
    std::string time;
  };

  explicit TfrmTimetable(QWidget* parent = nullptr);
  ~TfrmTimetable() override;

  // Repeat count N: set by the form before loading, taken from the spin edit by StoreToValues.
  int32_t Interval = 0;

  // The schedule page is the active page: add and delete work only then.
  bool ScheduleVisible() const { return schedule_visible_; }
  void SetScheduleVisible(bool value);

  // A key that is not blank becomes the schedule key; ini_path is kept, unused. Then loads.
  void SetScheduleKey(const std::string& key, const std::string& ini_path);
  const std::string& ScheduleKey() const { return TimeTableTexts.ScheduleKey; }

  // Loads the schedule key into the controls (the default schedule when it cannot be read;
  // loading never reports).
  void RestoreFromValues();
  // Writes IsAutoStart, ScheduleType, RepeatEveryTimeHMS and TimeList into the schedule key
  // (at once, all or nothing) and the spin edit's count into Interval. Without the right to
  // open or create the key: the no-access message box, nothing written, Interval unchanged,
  // false.
  bool StoreToValues();

  // Reads the SCHEDULE section of file_name (a full path) and applies the texts.
  void SetLanguageReader(LanguageReader reader) { language_reader_ = std::move(reader); }
  void GetLangStrs(const std::string& file_name);

  // Asks for a time of day in a modal dialog; on OK `time` := "hh:mm" and true.
  bool InputTime(const std::string& caption, const std::string& prompt, std::string& time);
  // Adds `time` unless the list holds it; the rows are renumbered 1..N in time order.
  void InsertTime(const std::string& time);

  // The list of times in the grid's order (ascending by text).
  const std::vector<TimeRow>& Rows() const { return rows_; }
  int CurrentRow() const { return current_; }
  void SetCurrentRow(int row);
  bool IsPlanned() const;
  // The value TimeList gets: every time followed by ";".
  std::string TimeListText() const;

  TTimeTableTexts TimeTableTexts;

  // Components, owned by the frame (object names as here).
  TPlusGroupBox* gbPattern;
  QRadioButton* rbRepeat;
  QLabel* lblEvery;
  QSpinBox* seEveryNTime;
  QComboBox* cbRepeatTime;
  QRadioButton* rbPlanned;
  QWidget* pnlTime;
  QToolBar* tbButtons;
  QToolButton* tbtnAddTime;
  QToolButton* tbtnDelTime;
  QTableWidget* dbgTime;
  QCheckBox* chkAutoStart;
  QAction* actAdd;
  QAction* actDel;
  QAction* actSetPlannedActive;
  QAction* actSetRepeatActive;

  // Handlers.
  void actAddExecute();
  void actDelExecute();
  void actSetPlannedActiveExecute();
  void actSetRepeatActiveExecute();
  void seEveryNTimeChange();
  void seEveryNTimeExit();
  void alActionsUpdate();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyTexts();
  void SortRows();
  void Renumber();
  void RefreshGrid();

  bool schedule_visible_ = false;
  std::string ini_path_;
  LanguageReader language_reader_;
  std::vector<TimeRow> rows_;
  int current_ = -1;
};

}  // namespace halvex::applet
