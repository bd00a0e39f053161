/*
 * Edits a schedule that either repeats after a count of seconds, minutes or hours or runs at
 * listed times of day. SetScheduleKey loads it through RestoreFromValues into the controls and
 * rows_; StoreToValues writes it back, except for the count, which comes in and goes out through
 * Interval. rows_ holds the list and current_ the selected index, or -1 for none; the table only
 * displays them, so a change to the rows ends with RefreshGrid and alActionsUpdate. The radio
 * buttons trigger two actions, each of which enables its own half of the frame and disables the
 * other.
 */
#include "settings_applet/schedule/time_table.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "common/safe_registry.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "platform/base/text.h"
#include "settings_applet/controls/plus_group_box.h"
#include "settings_applet/form/message_dlg.h"
#include "settings_applet/language/lang_utils.h"

namespace halvex::applet {
namespace {

constexpr int kMaxRows = 1440;  // one time per minute of the day

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The tool-bar images: a plus and a minus.
QIcon SignIcon(bool plus) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(QPen(plus ? QColor(0, 128, 0) : QColor(192, 0, 0), 2));
  painter.drawLine(3, 8, 13, 8);
  if (plus) painter.drawLine(8, 3, 8, 13);
  return QIcon(pixmap);
}

// Paints a control's entry area in the given colour role (the window colour for a control in
// use, the button face for one that is not).
void SetFieldColour(QWidget* widget, QPalette::ColorRole role) {
  // Only Base is overwritten, so Window and Button stay intact as sources and the two modes can
  // alternate any number of times. The colour is read for the widget's present state but set for
  // all states, so it also shows while the control is disabled.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, widget->palette().color(role));
  widget->setPalette(palette);
}

}  // namespace

// Pairs each key of the language file with the field it fills, so GetLangStrs can read them all in
// one loop. The strings must match the file's keys letter for letter, the small d of vrstrdelTime
// included. ScheduleKey has no entry, so a change of language leaves it alone.
const std::vector<TimeTableTextKey>& TimeTableTextKeys() {
  static const std::vector<TimeTableTextKey> keys = {
      {"vrstrHour", &TTimeTableTexts::vrstrHour},
      {"vrstrMinute", &TTimeTableTexts::vrstrMinute},
      {"vrstrSecond", &TTimeTableTexts::vrstrSecond},
      {"vrstrNumber", &TTimeTableTexts::vrstrNumber},
      {"vrstrCaption", &TTimeTableTexts::vrstrCaption},
      {"vrstrAddTime", &TTimeTableTexts::vrstrAddTime},
      {"vrstrdelTime", &TTimeTableTexts::vrstrdelTime},
      {"vrstrPattern", &TTimeTableTexts::vrstrPattern},
      {"vrstrPlanned", &TTimeTableTexts::vrstrPlanned},
      {"vrstrRepeat", &TTimeTableTexts::vrstrRepeat},
      {"vrstrEvery", &TTimeTableTexts::vrstrEvery},
      {"vrstrAdd", &TTimeTableTexts::vrstrAdd},
      {"vrstrDel", &TTimeTableTexts::vrstrDel},
      {"vrstrApply", &TTimeTableTexts::vrstrApply},
      {"vrstrCancel", &TTimeTableTexts::vrstrCancel},
      {"vrstrTime", &TTimeTableTexts::vrstrTime},
      {"vrstrNoAccess", &TTimeTableTexts::vrstrNoAccess},
      {"vrstrError", &TTimeTableTexts::vrstrError},
      {"vrstrMSGDelete", &TTimeTableTexts::vrstrMSGDelete},
      {"vrstrAutoStart", &TTimeTableTexts::vrstrAutoStart},
  };
  return keys;
}

TfrmTimetable::TfrmTimetable(QWidget* parent) : QWidget(parent) {
  setObjectName("frmTimetable");

  actAdd = new QAction(this);
  actAdd->setObjectName("actAdd");
  actAdd->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
  actAdd->setShortcutContext(Qt::WindowShortcut);
  actAdd->setIcon(SignIcon(true));
  actDel = new QAction(this);
  actDel->setObjectName("actDel");
  actDel->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
  actDel->setShortcutContext(Qt::WindowShortcut);
  actDel->setIcon(SignIcon(false));
  actSetPlannedActive = new QAction(this);
  actSetPlannedActive->setObjectName("actSetPlannedActive");
  actSetRepeatActive = new QAction(this);
  actSetRepeatActive->setObjectName("actSetRepeatActive");
  addAction(actAdd);
  addAction(actDel);
  connect(actAdd, &QAction::triggered, this, [this] { actAddExecute(); });
  connect(actDel, &QAction::triggered, this, [this] { actDelExecute(); });
  connect(actSetPlannedActive, &QAction::triggered, this, [this] { actSetPlannedActiveExecute(); });
  connect(actSetRepeatActive, &QAction::triggered, this, [this] { actSetRepeatActiveExecute(); });

  auto* outer = new QVBoxLayout(this);
  gbPattern = new TPlusGroupBox(this);
  gbPattern->setObjectName("gbPattern");
  outer->addWidget(gbPattern);
  auto* grid = new QGridLayout(gbPattern);
  grid->setContentsMargins(10, QFontMetrics(gbPattern->font()).height() + 4, 10, 10);

  rbRepeat = new QRadioButton(gbPattern);
  rbRepeat->setObjectName("rbRepeat");
  lblEvery = new QLabel(gbPattern);
  lblEvery->setObjectName("lblEvery");
  seEveryNTime = new QSpinBox(gbPattern);
  seEveryNTime->setObjectName("seEveryNTime");
  seEveryNTime->setRange(1, 86400);
  seEveryNTime->setValue(1);
  seEveryNTime->installEventFilter(this);
  cbRepeatTime = new QComboBox(gbPattern);
  cbRepeatTime->setObjectName("cbRepeatTime");
  // The position of an item is its meaning: 0 seconds, 1 minutes, 2 hours. StoreToValues writes
  // the index as it is and seEveryNTimeChange picks the maximum by it, so the order here and in
  // ApplyTexts must stay the same.
  cbRepeatTime->addItems(
      {Q(TimeTableTexts.vrstrSecond), Q(TimeTableTexts.vrstrMinute), Q(TimeTableTexts.vrstrHour)});
  cbRepeatTime->setCurrentIndex(0);
  rbPlanned = new QRadioButton(gbPattern);
  rbPlanned->setObjectName("rbPlanned");

  auto* repeat_row = new QHBoxLayout;
  repeat_row->addWidget(lblEvery);
  repeat_row->addWidget(seEveryNTime);
  repeat_row->addWidget(cbRepeatTime);
  repeat_row->addStretch(1);
  grid->addWidget(rbRepeat, 0, 0);
  grid->addLayout(repeat_row, 1, 0);
  grid->addWidget(rbPlanned, 2, 0);

  pnlTime = new QWidget(gbPattern);
  pnlTime->setObjectName("pnlTime");
  auto* panel = new QVBoxLayout(pnlTime);
  panel->setContentsMargins(0, 0, 0, 0);
  tbButtons = new QToolBar(pnlTime);
  tbButtons->setObjectName("tbButtons");
  tbtnAddTime = new QToolButton(tbButtons);
  tbtnAddTime->setObjectName("tbtnAddTime");
  // The button takes its text, icon and enabled state from the action, so alActionsUpdate only has
  // to switch the action.
  tbtnAddTime->setDefaultAction(actAdd);
  tbtnDelTime = new QToolButton(tbButtons);
  tbtnDelTime->setObjectName("tbtnDelTime");
  tbtnDelTime->setDefaultAction(actDel);
  tbButtons->addWidget(tbtnAddTime);
  tbButtons->addWidget(tbtnDelTime);
  dbgTime = new QTableWidget(0, 2, pnlTime);
  dbgTime->setObjectName("dbgTime");
  dbgTime->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dbgTime->setSelectionBehavior(QAbstractItemView::SelectRows);
  dbgTime->setSelectionMode(QAbstractItemView::SingleSelection);
  dbgTime->verticalHeader()->setVisible(false);  // the id column numbers the rows
  dbgTime->horizontalHeader()->setStretchLastSection(true);
  // Follows the user's selection into current_. The range check drops the row -1 that the table
  // reports when it has no current cell.
  connect(dbgTime, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
    if (row >= 0 && row < static_cast<int>(rows_.size())) current_ = row;
  });
  panel->addWidget(tbButtons);
  panel->addWidget(dbgTime);
  grid->addWidget(pnlTime, 3, 0);

  chkAutoStart = new QCheckBox(this);
  chkAutoStart->setObjectName("chkAutoStart");
  outer->addWidget(chkAutoStart);

  // The radio buttons run their actions when they become checked.
  connect(rbPlanned, &QRadioButton::toggled, this, [this](bool on) {
    if (on) actSetPlannedActive->trigger();
  });
  connect(rbRepeat, &QRadioButton::toggled, this, [this](bool on) {
    if (on) actSetRepeatActive->trigger();
  });
  connect(seEveryNTime, &QSpinBox::valueChanged, this, [this] { seEveryNTimeChange(); });
  connect(cbRepeatTime, &QComboBox::currentIndexChanged, this, [this] { seEveryNTimeChange(); });

  ApplyTexts();
  // With no rows and neither radio button checked yet, this disables adding and deleting until
  // RestoreFromValues has chosen a mode.
  alActionsUpdate();
}

TfrmTimetable::~TfrmTimetable() = default;

// Adding and deleting have shortcuts that work in the whole window, so they must be switched off
// as well while the schedule is not shown; alActionsUpdate does that from this flag.
void TfrmTimetable::SetScheduleVisible(bool value) {
  schedule_visible_ = value;
  alActionsUpdate();
}

// A blank key keeps the one set before, but the schedule is loaded again in either case, and edits
// not yet stored are lost. Interval must be set before the call, because the loading takes the
// count from it.
void TfrmTimetable::SetScheduleKey(const std::string& key, const std::string& ini_path) {
  if (QString::fromStdString(key).trimmed().size() > 0) TimeTableTexts.ScheduleKey = key;
  ini_path_ = ini_path;
  rows_.clear();
  current_ = -1;
  RestoreFromValues();
}

bool TfrmTimetable::IsPlanned() const { return rbPlanned->isChecked(); }

void TfrmTimetable::RestoreFromValues() {
  TSchedule schedule;
  std::string status;
  // A key that may be read but not written (a form that cannot save) is shown as it is.
  if (!LoadSchedule(schedule, TimeTableTexts.ScheduleKey, status) &&
      !LoadSchedule(schedule, TimeTableTexts.ScheduleKey, status, platform::RegAccess::kRead)) {
    TSchedule fresh;
    DefaultSchedule(fresh);
    schedule = fresh;
  }
  // The count is not taken from the loaded schedule: Interval replaces it, whether the key was
  // read or the defaults stand in.
  schedule.FRepeatEveryTime = static_cast<uint32_t>(Interval);

  chkAutoStart->setChecked(schedule.FIsAutoStart);
  // A radio button reports toggled only when its state changes, and that signal runs the action
  // that enables the right half of the frame. Checking one button unchecks the other, whose signal
  // with false is ignored.
  if (schedule.FTimeTableType == ttPlanned) {
    if (!rbPlanned->isChecked()) rbPlanned->setChecked(true);
  } else if (!rbRepeat->isChecked()) {
    rbRepeat->setChecked(true);
  }
  // The unit goes first because its change sets the maximum of the count. With hours still
  // selected, a count of 3600 seconds would be cut to 24 if it were set before the unit.
  cbRepeatTime->setCurrentIndex(schedule.FRepeatEveryTimeHMS);
  // A count below 1 (or beyond 31 bits) shows as the minimum, one above the unit's most as that.
  seEveryNTime->setValue(static_cast<int32_t>(schedule.FRepeatEveryTime));

  rows_.clear();
  for (const std::string& item : SplitTimeList(schedule.FTimeList)) {
    if (!ListedTimeOfDay(item)) continue;
    // The leading zero makes text order equal to time order: "8:30" would sort after "10:00",
    // while "08:30" comes before it. InsertTime also compares whole texts and relies on this form
    // to find duplicates.
    const std::string time = item.size() == 4 ? "0" + item : item;
    // A time listed twice, with and without its leading zero, is shown once.
    const bool listed = std::any_of(rows_.begin(), rows_.end(), [&](const TimeRow& row) {
      return row.time == item || row.time == time;
    });
    if (listed) continue;
    rows_.push_back({static_cast<int>(rows_.size()) + 1, time});
  }
  SortRows();
  current_ = rows_.empty() ? -1 : 0;
  RefreshGrid();
  alActionsUpdate();
}

// Writes the mode, unit, list and automatic start to the schedule key and returns whether that
// succeeded; on failure it has already shown the reason. The count is not among the values
// written: it goes into Interval, from where the caller has to save it.
bool TfrmTimetable::StoreToValues() {
  bool stored = false;
  int32_t interval = Interval;
  // The rights message is the default because OpenKey can also fail by returning false, without an
  // exception that would bring a text.
  std::string error = TimeTableTexts.vrstrNoAccess;
  try {
    TSafeRegistry registry(platform::RegAccess::kFull);
    if (registry.OpenKey(TimeTableTexts.ScheduleKey, true)) {
      // All four values land together or none does.
      registry.BeginTransaction();
      registry.WriteInteger(kIsAutoStart, chkAutoStart->isChecked() ? 1 : 0);
      // 1 stands for repeating and 0 for planned times; the list is written in both modes, so
      // switching to repeating does not lose it.
      registry.WriteInteger(kScheduleType, rbRepeat->isChecked() ? 1 : 0);
      interval = seEveryNTime->value();
      // A combo box without a selection has the index -1, which is stored as 0, seconds.
      registry.WriteInteger(kRepeatEveryTimeHMS, std::max(0, cbRepeatTime->currentIndex()));
      registry.WriteString(kTimeList, TimeListText());
      registry.CommitTransaction();
      registry.CloseKey();
      stored = true;
    }
  } catch (const platform::RegistryStoreDamaged& e) {
    // Not a matter of rights: the store says it is damaged and where it is.
    error = e.what();
  } catch (const platform::RegistryError&) {
    stored = false;
  }
  if (!stored) {
    QMessageBox box(QMessageBox::Critical, Q(TimeTableTexts.vrstrError), Q(error), QMessageBox::Ok,
                    this);
    box.setObjectName("NoAccessBox");
    FitTitle(box);
    box.exec();
    return false;
  }
  // Interval changes only after the commit, so a failed save leaves the former count in place.
  Interval = interval;
  return true;
}

// Every time gets its own delimiter, the last one too: two rows give "08:00;09:30;", and no rows
// give an empty text.
std::string TfrmTimetable::TimeListText() const {
  std::string text;
  for (const TimeRow& row : rows_) text += row.time + ";";
  return text;
}

void TfrmTimetable::GetLangStrs(const std::string& file_name) {
  // Fallbacks come from a fresh set of texts and not from the current ones; otherwise a key
  // missing in the new language would keep showing the previous language's text.
  const TTimeTableTexts built_in;
  LanguageReader read = language_reader_;
  if (!read) {
    read = [](const std::string& file, const std::string& section, const std::string& key,
              const std::string& fallback) {
      const size_t slash = file.find_last_of('/');
      const std::string dir =
          slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
      return ReadLanguageString(dir, std::string(BaseName(file)), section, key, fallback);
    };
  }
  try {
    for (const TimeTableTextKey& key : TimeTableTextKeys()) {
      TimeTableTexts.*key.text = read(file_name, kScheduleSection, key.key, built_in.*key.text);
    }
  } catch (const std::exception&) {
    // The texts read so far are applied.
  }
  ApplyTexts();
}

void TfrmTimetable::ApplyTexts() {
  // Clearing the combo box loses the selection, so the index is kept and set again. The blocker
  // keeps seEveryNTimeChange from running for the indexes passed through in between.
  const int index = cbRepeatTime->currentIndex();
  {
    const QSignalBlocker blocker(cbRepeatTime);
    cbRepeatTime->clear();
    cbRepeatTime->addItems({Q(TimeTableTexts.vrstrSecond), Q(TimeTableTexts.vrstrMinute),
                            Q(TimeTableTexts.vrstrHour)});
    cbRepeatTime->setCurrentIndex(index);
  }
  dbgTime->setHorizontalHeaderLabels({Q(TimeTableTexts.vrstrNumber), Q(TimeTableTexts.vrstrTime)});
  chkAutoStart->setText(Q(TimeTableTexts.vrstrAutoStart));
  setWindowTitle(Q(TimeTableTexts.vrstrCaption));
  gbPattern->setTitle(Q(TimeTableTexts.vrstrPattern));
  auto caption = [](QAction* action, const std::string& text) {
    action->setText(Q(text));
    action->setToolTip(Q(text));
  };
  caption(actSetRepeatActive, TimeTableTexts.vrstrRepeat);
  caption(actSetPlannedActive, TimeTableTexts.vrstrPlanned);
  caption(actAdd, TimeTableTexts.vrstrAdd);
  caption(actDel, TimeTableTexts.vrstrDel);
  // The radio buttons show their actions' captions and hints.
  rbRepeat->setText(actSetRepeatActive->text());
  rbRepeat->setToolTip(actSetRepeatActive->toolTip());
  rbPlanned->setText(actSetPlannedActive->text());
  rbPlanned->setToolTip(actSetPlannedActive->toolTip());
  lblEvery->setText(Q(TimeTableTexts.vrstrEvery));
}

// Asks for a time in a modal dialog laid out by hand. Returns false on cancel and leaves time
// untouched; on acceptance time is "hh:mm" with leading zeros, the form InsertTime needs.
bool TfrmTimetable::InputTime(const std::string& caption, const std::string& prompt,
                              std::string& time) {
  QDialog dialog(this);
  dialog.setObjectName("InputTimeDialog");
  dialog.setWindowTitle(Q(caption));
  dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  const QFontMetrics metrics(dialog.font());
  // Dialog units of the font: a quarter of the average letter width, an eighth of its height.
  const int average =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52;
  // Multiplying before dividing keeps the fraction: with an average width of 7, 50 units give 350
  // / 4 = 87 pixels, whereas 7 / 4 first would give only 50.
  auto hx = [&](int units) { return units * average / 4; };
  auto vy = [&](int units) { return units * metrics.height() / 8; };
  const int caption_width = metrics.horizontalAdvance(Q(caption));
  const int client_width = caption_width >= 151 ? hx(caption_width) : hx(150);

  auto* label = new QLabel(Q(prompt), &dialog);
  label->setWordWrap(true);
  label->setMaximumWidth(hx(120));
  label->move(hx(8), vy(8));
  // The label wraps at its maximum width, so its height is known only after this call, and the
  // picker and buttons are placed below it. In Qt bottom() is the last row inside a rectangle,
  // hence the + 1 in those positions.
  label->adjustSize();
  auto* picker = new QTimeEdit(QTime::currentTime(), &dialog);
  picker->setObjectName("dtpTime");
  picker->setDisplayFormat("HH:mm");
  picker->setGeometry(hx(8), label->geometry().bottom() + 1 + 5, hx(50),
                      picker->sizeHint().height());
  const int buttons_top = picker->geometry().bottom() + 1 + 15;
  auto* apply = new QPushButton(Q(TimeTableTexts.vrstrApply), &dialog);
  apply->setObjectName("btnApply");
  apply->setDefault(true);
  apply->setGeometry(hx(8), buttons_top, hx(50), vy(14));
  auto* cancel = new QPushButton(Q(TimeTableTexts.vrstrCancel), &dialog);
  cancel->setObjectName("btnCancel");
  cancel->setGeometry(hx(69), buttons_top, hx(50), vy(14));
  connect(apply, &QPushButton::clicked, &dialog, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  // The size must be fixed before the move below, which centres the dialog by half of its own
  // rectangle.
  dialog.setFixedSize(client_width, buttons_top + vy(14) + 13);
  if (QScreen* screen = dialog.screen()) {
    dialog.move(screen->geometry().center() - dialog.rect().center());
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  // The stored list is "hh:mm" with a colon whatever the locale writes.
  time = picker->time().toString("hh:mm").toStdString();
  return true;
}

// Adds a time, keeps the list sorted and makes the new row current; a time already listed changes
// nothing. The id given at first is provisional, since Renumber replaces it. Adding "10:00" to
// "08:00" and "12:00" puts it at index 1 with id 2, and the row is found again by its text because
// sorting has moved it.
void TfrmTimetable::InsertTime(const std::string& time) {
  const bool listed =
      std::any_of(rows_.begin(), rows_.end(), [&](const TimeRow& row) { return row.time == time; });
  if (listed) return;
  rows_.push_back({current_ + 1, time});
  SortRows();
  Renumber();
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].time == time) current_ = static_cast<int>(i);
  }
  RefreshGrid();
  alActionsUpdate();
}

void TfrmTimetable::SetCurrentRow(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  current_ = row;
  dbgTime->selectRow(row);
}

void TfrmTimetable::SortRows() {
  std::stable_sort(rows_.begin(), rows_.end(),
                   [](const TimeRow& a, const TimeRow& b) { return a.time < b.time; });
}

void TfrmTimetable::Renumber() {
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i].id = static_cast<int>(i) + 1;
}

void TfrmTimetable::RefreshGrid() {
  // Resizing the table can move its current cell; without the blocker that would overwrite
  // current_ before it is used below to restore the selection.
  const QSignalBlocker blocker(dbgTime);
  dbgTime->setRowCount(static_cast<int>(rows_.size()));
  for (size_t i = 0; i < rows_.size(); ++i) {
    auto* id = new QTableWidgetItem(QString::number(rows_[i].id));
    id->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    auto* time = new QTableWidgetItem(Q(rows_[i].time));
    time->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // The table owns the items and deletes the one previously in the cell, so nothing has to be
    // freed here.
    dbgTime->setItem(static_cast<int>(i), 0, id);
    dbgTime->setItem(static_cast<int>(i), 1, time);
  }
  if (current_ >= 0) {
    dbgTime->setCurrentCell(current_, 1);
    dbgTime->selectRow(current_);
  }
}

void TfrmTimetable::actAddExecute() {
  std::string time;
  if (InputTime(TimeTableTexts.vrstrAddTime, TimeTableTexts.vrstrTime, time)) InsertTime(time);
}

void TfrmTimetable::actDelExecute() {
  if (current_ < 0 || current_ >= static_cast<int>(rows_.size())) return;
  QMessageBox box(QMessageBox::Question, Q(TimeTableTexts.vrstrdelTime),
                  Q(TimeTableTexts.vrstrMSGDelete), QMessageBox::Ok | QMessageBox::Cancel, this);
  box.setObjectName("DeleteTimeBox");
  FitTitle(box);
  if (box.exec() != QMessageBox::Ok) return;
  rows_.erase(rows_.begin() + current_);
  Renumber();
  // The row after the deleted one becomes current, or the new last row.
  current_ = std::min(current_, static_cast<int>(rows_.size()) - 1);
  RefreshGrid();
  alActionsUpdate();
}

void TfrmTimetable::actSetPlannedActiveExecute() {
  seEveryNTime->setEnabled(false);
  cbRepeatTime->setEnabled(false);
  SetFieldColour(seEveryNTime, QPalette::Button);
  SetFieldColour(cbRepeatTime, QPalette::Button);
  // Enabling or disabling the panel carries the tool bar and the table with it, as they are its
  // children.
  pnlTime->setEnabled(true);
  SetFieldColour(dbgTime, QPalette::Window);
  alActionsUpdate();
}

void TfrmTimetable::actSetRepeatActiveExecute() {
  seEveryNTime->setEnabled(true);
  cbRepeatTime->setEnabled(true);
  SetFieldColour(seEveryNTime, QPalette::Window);
  SetFieldColour(cbRepeatTime, QPalette::Window);
  SetFieldColour(dbgTime, QPalette::Button);
  pnlTime->setEnabled(false);
  alActionsUpdate();
}

// Limits the count to one day in the chosen unit: 86400 seconds, 1440 minutes or 24 hours, with
// seconds also standing for no selection. Switching 3600 from seconds to hours leaves 24, and
// switching back does not bring 3600 back. Lowering the value runs this method once more through
// valueChanged, which sets the same maximum and ends there.
void TfrmTimetable::seEveryNTimeChange() {
  int maximum = 86400;
  if (cbRepeatTime->currentIndex() == 1) maximum = 1440;
  if (cbRepeatTime->currentIndex() == 2) maximum = 24;
  // setMaximum lowers a larger value to the maximum.
  seEveryNTime->setMaximum(maximum);
}

void TfrmTimetable::seEveryNTimeExit() {
  if (seEveryNTime->cleanText().isEmpty()) seEveryNTime->setValue(seEveryNTime->minimum());
}

// Must run after every change of the rows, the mode or the visibility, as nothing else updates the
// two actions. At 1440 rows each minute is listed and adding is switched off.
void TfrmTimetable::alActionsUpdate() {
  const bool planned = rbPlanned->isChecked() && schedule_visible_;
  actDel->setEnabled(!rows_.empty() && planned);
  actAdd->setEnabled(static_cast<int>(rows_.size()) < kMaxRows && planned);
}

bool TfrmTimetable::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the event before the spin box does, while an emptied field is still empty.
  // Left to itself the spin box would bring back its last value instead of the minimum. The event
  // is then passed on as usual.
  if (watched == seEveryNTime && event->type() == QEvent::FocusOut) seEveryNTimeExit();
  return QWidget::eventFilter(watched, event);
}

}  // namespace halvex::applet
