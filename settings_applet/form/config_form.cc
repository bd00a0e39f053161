// The settings form: construction of its pages and controls, the side bar, the enabling rules,
// the closing check and the message dialog. The database page's operations are in
// config_form_database.cc, the folder pickers in config_form_folders.cc, the services page in
// config_form_services.cc.
#include "settings_applet/form/config_form.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <climits>
#include <exception>

#include "common/database_logon.h"
#include "common/settings.h"
#include "platform/database/session.h"
#include "platform/registry/registry.h"
#include "settings_applet/controls/date_time_selector.h"
#include "settings_applet/controls/plus_check_box.h"
#include "settings_applet/controls/plus_group_box.h"
#include "settings_applet/controls/zorvat_edit.h"
#include "settings_applet/form/lamp_shape.h"
#include "settings_applet/form/radio_group.h"
#include "settings_applet/form/registry_rights_error.h"
#include "settings_applet/form/side_bar.h"
#include "settings_applet/schedule/time_table.h"

namespace halvex::applet {
namespace {

// Both are positions in pcTabs, which follow the order in which BuildPageArea adds the sheets:
// TabSheet8 is page 7 and TabSheet6 is page 5. They are not positions in the side bar, where the
// same two pages are items 3 and 6.
constexpr int kSchedulePage = 7;
constexpr int kServicesPage = 5;

// Hands back the pointer it was given with its own type, so that a control can be created, named
// and assigned to its member in one expression without a cast.
template <typename T>
T* Named(T* object, const char* name) {
  object->setObjectName(name);
  return object;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption) {
  return Named(new QLabel(QString::fromUtf8(caption), parent), name);
}

TPlusGroupBox* MakeGroup(QWidget* parent, const char* name, const char* caption) {
  return Named(new TPlusGroupBox(QString::fromUtf8(caption), parent), name);
}

// A TZorvatEdit in text mode, or in number mode (right aligned) with its design text.
TZorvatEdit* MakeEdit(QWidget* parent, const char* name, int max_length) {
  TZorvatEdit* edit = Named(new TZorvatEdit(parent), name);
  edit->setMaxLength(max_length);
  return edit;
}

// The length limit is set before the text, because a QLineEdit cuts a text longer than its limit.
// The design text is put in by setText, which does not pass through the key filter, so it must
// itself be a number that fits.
TZorvatEdit* MakeNumberEdit(QWidget* parent, const char* name, int max_length,
                            const char* design_text) {
  TZorvatEdit* edit = MakeEdit(parent, name, max_length);
  edit->SetEditMode(teNumber);
  edit->setText(design_text);
  return edit;
}

// Works on a copy of the widget's own palette, so its other colours stay. Setting the role without
// a colour group covers the active, inactive and disabled states alike, which lets a disabled edit
// show the colour too.
void SetBaseColor(QWidget* widget, const QColor& color) {
  QPalette pal = widget->palette();
  pal.setColor(QPalette::Base, color);
  widget->setPalette(pal);
}

QColor ButtonFace() { return QApplication::palette().color(QPalette::Button); }

// A page whose only child is a group box filling it.
QVBoxLayout* FillPage(QWidget* page, QWidget* group) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(group);
  return layout;
}

}  // namespace

// The order of the steps matters. BuildPageArea creates the sheets that BuildPages fills;
// SetUpNumberHints and TagCombos search the finished form for its controls, so a control added
// after them would be missed. The default seams are set before FinishCreation, so that on_create
// can replace them.
TfmConfig::TfmConfig(QWidget* parent, const std::function<void(TfmConfig&)>& on_create)
    : THalvexBaseForm(parent) {
  SetUpWindow();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  BuildBanner(root);
  BuildPageArea(root);
  BuildButtonPanel(root);
  BuildPages();
  SetUpNumberHints();
  FillSideBar();
  StartServicesTimer();
  TagCombos();
  SetDefaultSeams();
  FinishCreation(on_create);
}

void TfmConfig::SetUpWindow() {
  setObjectName("fmConfig");
  setWindowTitle(QString::fromUtf8("Настройка Halvex Mervo Utils"));
  // CustomizeWindowHint drops the default title bar buttons, so each one wanted has to be named.
  // The maximize button is left out, in keeping with the fixed size.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(false);
  setFixedSize(561, 541);  // a single border: not resizable
  // The base form's action stays, without its shortcut.
  actCtrlDelBlock->setShortcut(QKeySequence());
}

void TfmConfig::SetUpNumberHints() {
  // The search goes through all levels of children, so a number edit is found in whichever group
  // it sits. The edit must already be in teNumber, as MakeNumberEdit leaves it. Each edit keeps
  // its own copy of the hint, so after a change of Texts the hints have to be set again.
  for (TZorvatEdit* edit : findChildren<TZorvatEdit*>()) {
    if (edit->EditMode() == teNumber)
      edit->SetRefusalHint(QString::fromStdString(Texts.rstrNumberOnly));
  }
  // The spin box refuses what is no number through its own check; it says so the same way.
  connect(seHttpPort->findChild<QLineEdit*>(), &QLineEdit::inputRejected, this, [this] {
    // showText expects screen coordinates; the point (0, height) is the lower left corner of the
    // spin box, so the hint appears just under it.
    QToolTip::showText(seHttpPort->mapToGlobal(QPoint(0, seHttpPort->height())),
                       QString::fromStdString(Texts.rstrNumberOnly), seHttpPort);
  });
}

void TfmConfig::SetLanguageLocale(const QLocale& locale) {
  setLocale(locale);
  // The drop-down of the date is a window of its own: it is told too.
  dtsTrnDate->setLocale(locale);
  if (QCalendarWidget* calendar = dtsTrnDate->calendarWidget()) calendar->setLocale(locale);
}

void TfmConfig::BuildBanner(QVBoxLayout* root) {
  StaticText3 = MakeLabel(this, "StaticText3",
                          "Для того, чтобы изменения вступили в силу, требуется перезапуск служб.");
  StaticText3->setAlignment(Qt::AlignCenter);
  StaticText3->setWordWrap(true);
  // A label does not paint its background by itself. Without this the Window colour set below
  // would not be seen.
  StaticText3->setAutoFillBackground(true);
  QPalette pal = StaticText3->palette();
  pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::ToolTipBase));
  StaticText3->setPalette(pal);
  root->addWidget(StaticText3);
}

void TfmConfig::BuildPageArea(QVBoxLayout* root) {
  auto* middle = new QHBoxLayout();
  // The stretch of 1 gives the spare height to the page area; the banner above and the button
  // panel below keep the height they need.
  root->addLayout(middle, 1);
  sbTabs = Named(new TSideBar(this), "sbTabs");
  sbTabs->setFixedWidth(115);
  middle->addWidget(sbTabs);
  pcTabs = Named(new QStackedWidget(this), "pcTabs");
  middle->addWidget(pcTabs, 1);
  // The array holds the addresses of the members, so that one loop can create the sheets and fill
  // the members in. The index is one less than the number in the name: i = 5 makes TabSheet6 at
  // page 5. Changing this order means changing the page constants and the page numbers in
  // FillSideBar.
  QWidget** sheets[] = {&TabSheet1, &TabSheet2, &TabSheet3, &TabSheet4,
                        &TabSheet5, &TabSheet6, &TabSheet7, &TabSheet8};
  for (int i = 0; i < 8; ++i) {
    *sheets[i] = new QWidget(pcTabs);
    (*sheets[i])->setObjectName(QString("TabSheet%1").arg(i + 1));
    pcTabs->addWidget(*sheets[i]);
  }
}

void TfmConfig::BuildButtonPanel(QVBoxLayout* root) {
  auto* bottom = Named(new QFrame(this), "pnlButtons");
  auto* bottom_layout = new QHBoxLayout(bottom);
  bottom_layout->addStretch(1);
  btnOK = Named(new QPushButton(QString::fromUtf8("Сохранить"), bottom), "btnOK");
  btnCancel = Named(new QPushButton(QString::fromUtf8("Отменить"), bottom), "btnCancel");
  // Buttons in a QDialog are auto-default unless told otherwise, and one with the focus would then
  // take Enter over from btConnect, which is the dialog's default button.
  btnOK->setAutoDefault(false);
  btnCancel->setAutoDefault(false);
  bottom_layout->addWidget(btnOK);
  bottom_layout->addWidget(btnCancel);
  root->addWidget(bottom);
  // Neither button closes the form directly. QDialog's accept and reject both end in the virtual
  // done, so the closing checks and the saving there are passed on either way.
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmConfig::BuildPages() {
  BuildDatabasePage();
  BuildExportPage();
  BuildJournalPage();
  BuildImportPage();
  BuildMailPage();
  BuildServicesPage();
  BuildLanguagePage();
  BuildSchedulePage();
}

void TfmConfig::FillSideBar() {
  struct SideItem {
    const char* caption;
    int page;
  };
  // The side bar has its own order, so each item carries the index of its page as data and
  // sbTabsItemClick looks it up. Item 3, the schedule, holds 7, so a click on it opens TabSheet8.
  constexpr SideItem kItems[] = {{"БД", 0},         {"Импорт", 3},  {"Экспорт", 1},
                                 {"Расписание", 7}, {"Журналы", 2}, {"Эл. почта", 4},
                                 {"Службы", 5},     {"Язык", 6}};
  for (const SideItem& item : kItems) sbTabs->AddItem(QString::fromUtf8(item.caption), item.page);
  // The 6 is the item's position in the list above, not its page, which is 5. It has to be
  // adjusted when items are inserted or moved before it.
  sbTabs->SetItemHint(6, QString::fromUtf8("Управление службами Mervo"));
  connect(sbTabs, &TSideBar::ItemClick, this,
          [this](int item) { Handle([this, item] { sbTabsItemClick(item); }); });
  // The stack signals only a real change of page, so TabSheet6Show runs on arriving at the
  // services page and not on a second click while it is already open.
  connect(pcTabs, &QStackedWidget::currentChanged, this, [this](int page) {
    if (page == kServicesPage) Handle([this] { TabSheet6Show(); });
  });
}

void TfmConfig::StartServicesTimer() {
  // The timer runs from construction on, whichever page is open, and ticks once a second as soon
  // as an event loop is running. The destructor stops it.
  tmrServices = Named(new QTimer(this), "tmrServices");
  tmrServices->setInterval(1000);
  connect(tmrServices, &QTimer::timeout, this, [this] { Handle([this] { tmrServicesTimer(); }); });
  tmrServices->start();
}

void TfmConfig::TagCombos() {
  // Every combo box of the form carries its Tag; only the price combos have one above 0.
  for (QComboBox* combo : findChildren<QComboBox*>()) {
    // The test for an existing Tag keeps the values 1 to 8 that BuildPriceGroup gave the price
    // combos; without it they would all become 0. This therefore has to run after the pages are
    // built.
    if (!combo->property("Tag").isValid()) combo->setProperty("Tag", 0);
  }
}

void TfmConfig::SetDefaultSeams() {
  // Asks for a folder, starting in the given one. The dialog gives an empty string when the user
  // cancels, which is turned into nullopt so that a caller can tell "no choice" from a path.
  SelectFolder = [this](const std::string& start,
                        const std::string& title) -> std::optional<std::string> {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QString::fromStdString(title), QString::fromStdString(start),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::ReadOnly);
    if (folder.isEmpty()) return std::nullopt;
    return folder.toStdString();
  };
  // The registry is opened anew at each call, so the logon is the one stored at that moment.
  // OpenKey is tried first and read-only access only when it fails; when both fail the result is a
  // default DatabaseLogon rather than an exception.
  ReadDatabaseLogon = [] {
    platform::Registry registry(platform::RegAccess::kFull);
    // Full access lets an account value still kept as text be converted; read-only will do.
    if (!registry.OpenKey(SettingsKey, false) && !registry.OpenKeyReadOnly(SettingsKey)) {
      return DatabaseLogon();
    }
    return halvex::ReadDatabaseLogon(registry);
  };
}

void TfmConfig::FinishCreation(const std::function<void(TfmConfig&)>& on_create) {
  // FormCreate: the base form's step ran in its constructor; then the test session, then the
  // language choice of the applet module.
  TestSession = std::make_unique<platform::db::Session>();
  // The shared units' boxes use the texts of the language in force; once the form is gone,
  // the built-in ones.
  InstallMessageBoxHook([form = QPointer<TfmConfig>(this)] {
    return form ? form->Texts.dialog : TMessageDlgTexts();
  });
  // Comes last, so that the callback meets a complete form: the controls, the seams, the test
  // session and the message box hook are all in place. An empty function is allowed and skipped.
  if (on_create) on_create(*this);
}

TfmConfig::~TfmConfig() {
  // FormDestroy: the timer must not fire into a half-destroyed form, nor a service command end
  // into it.
  tmrServices->stop();
  // The body of the destructor runs while the members and child controls still exist; they go only
  // after it. What could still call into the form has to be ended here, and the test session is
  // released after that.
  StopServiceCommands();
  TestSession.reset();
}

void TfmConfig::BuildDatabasePage() {
  pgboxConfig = MakeGroup(TabSheet1, "pgboxConfig", "  Параметры соединения с БД  ");
  FillPage(TabSheet1, pgboxConfig);
  auto* grid = new QGridLayout(pgboxConfig);

  laOraHome = MakeLabel(pgboxConfig, "laOraHome", "Oracle Homes");
  cbClientHome = Named(new QComboBox(pgboxConfig), "cbClientHome");
  cbClientHome->addItems({"Default", "Home0", "Home1", "Home2", "Home3", "Home4", "Home5"});
  cbClientHome->setCurrentIndex(0);
  // The signal activated comes only from a choice of the user. Setting the index in code, as on
  // the line above, does not run cbClientHomeChange, so code that needs its effect has to call it.
  connect(cbClientHome, &QComboBox::activated, this,
          [this](int) { Handle([this] { cbClientHomeChange(); }); });

  laServerName = MakeLabel(pgboxConfig, "laServerName", "Сервер БД");
  cbServerName = Named(new QComboBox(pgboxConfig), "cbServerName");
  // Editable, so that a stored name that is not among the home's names is shown and kept.
  cbServerName->setEditable(true);
  // Without this, Enter in the editable box would add the typed text to the list, where it would
  // stand among the names offered.
  cbServerName->setInsertPolicy(QComboBox::NoInsert);
  connect(cbServerName, &QComboBox::editTextChanged, this, [this](const QString& text) {
    // Setting the text signals a change again, so this runs a second time; it then finds the text
    // already in capitals and returns, which ends the recursion. Setting it also moves the cursor
    // to the end: with "b" typed into "AC" the text is "AbC" and the cursor at 2, and without
    // putting it back the next key would land after the "C".
    const QString upper = text.toUpper();
    if (upper == text) return;
    QLineEdit* line = cbServerName->lineEdit();
    const int cursor = line->cursorPosition();
    line->setText(upper);
    line->setCursorPosition(cursor);
  });

  laShema = MakeLabel(pgboxConfig, "laShema", "Схема соединения с БД");
  edShema = Named(new QLineEdit(pgboxConfig), "edShema");
  edShema->setMaxLength(30);
  // Unlike a choice in the homes' box, textChanged also fires when code sets the text, so
  // edShemaChange has to cope with being called while the field is filled by the program.
  connect(edShema, &QLineEdit::textChanged, this, [this] { Handle([this] { edShemaChange(); }); });

  btConnect =
      Named(new QPushButton(QString::fromUtf8("Проверить соединение"), pgboxConfig), "btConnect");
  btConnect->setDefault(true);  // Enter runs the test
  ConnectClick(btConnect, &TfmConfig::btConnectClick);
  shRed = Named(new TShape(pgboxConfig), "shRed");
  shYellow = Named(new TShape(pgboxConfig), "shYellow");
  shGreen = Named(new TShape(pgboxConfig), "shGreen");
  // The lamps start in the colour of the buttons, so that none looks lit before a connection has
  // been tested.
  for (TShape* lamp : {shRed, shYellow, shGreen}) lamp->SetBrushColor(ButtonFace());

  grid->addWidget(laOraHome, 0, 0);
  grid->addWidget(cbClientHome, 0, 1);
  grid->addWidget(laServerName, 1, 0);
  grid->addWidget(cbServerName, 1, 1);
  grid->addWidget(laShema, 2, 0);
  grid->addWidget(edShema, 2, 1);
  auto* test_row = new QHBoxLayout();
  test_row->addWidget(btConnect);
  test_row->addWidget(shRed);
  test_row->addWidget(shYellow);
  test_row->addWidget(shGreen);
  test_row->addStretch(1);
  grid->addLayout(test_row, 3, 0, 1, 2);
  // Row 4 holds no control and takes all the spare height, which keeps the fields together at the
  // top of the group.
  grid->setRowStretch(4, 1);
}

// Builds a path field with its pick and clear buttons and stores the three controls through the
// member addresses in `parts`, which must not be null. The edit is read-only, so a path gets into
// it only from code, such as the two handlers. The controls are children of the returned row,
// which belongs to `parent`.
QWidget* TfmConfig::MakeFolderField(QWidget* parent, const FolderFieldParts& parts) {
  // The fields are unpacked by position, so the brace lists at the calls must keep the order
  // names, member addresses, handlers, with edit, pick and clear in that order within the first
  // two.
  const auto& [edit_name, pick_name, clear_name, edit, pick, clear, on_pick, on_clear] = parts;
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  *edit = Named(new QLineEdit(row), edit_name);
  (*edit)->setReadOnly(true);
  SetBaseColor(*edit, ButtonFace());
  *pick = Named(new QToolButton(row), pick_name);
  (*pick)->setText("...");
  (*pick)->setToolTip(QString::fromStdString(Texts.rstrDirSelect));
  *clear = Named(new QToolButton(row), clear_name);
  (*clear)->setText("X");
  (*clear)->setToolTip(QString::fromUtf8(kDefaultFolderHint));
  layout->addWidget(*edit, 1);
  layout->addWidget(*pick);
  layout->addWidget(*clear);
  ConnectClick(*pick, on_pick);
  ConnectClick(*clear, on_clear);
  return row;
}

// The common way to attach a button: the handler runs inside Handle, so an exception from it is
// shown instead of escaping into Qt. The form as context ends the connection when it is destroyed.
void TfmConfig::ConnectClick(QAbstractButton* button, void (TfmConfig::*handler)()) {
  connect(button, &QAbstractButton::clicked, this,
          [this, handler] { Handle([this, handler] { (this->*handler)(); }); });
}

void TfmConfig::BuildExportPage() {
  pgbExport = MakeGroup(TabSheet2, "pgbExport", "  Экспорт (OUT)  ");
  FillPage(TabSheet2, pgbExport);
  auto* layout = new QVBoxLayout(pgbExport);
  layout->addWidget(BuildExchangeMethod(pgbExport));
  layout->addLayout(BuildWorkFolderRow(pgbExport));
  layout->addLayout(BuildTransactionDateRow(pgbExport));
  // The two choices one above the other, the prices beside them.
  auto* choice_row = new QHBoxLayout();
  choice_row->addLayout(BuildDataChoices(pgbExport));
  choice_row->addWidget(BuildPriceGroup(pgbExport));
  layout->addLayout(choice_row);
  layout->addStretch(1);
}

QWidget* TfmConfig::BuildExchangeMethod(QWidget* page) {
  rgTypeChange = Named(new TRadioGroup(page), "rgTypeChange");
  rgTypeChange->setTitle(QString::fromUtf8("  Способ обмена  "));
  // The order counts: rgTypeChangeClick takes index 0 for the exchange folder and any other index
  // for e-mail. The folder row and the address edit are added below with the matching indexes 0
  // and 1.
  rgTypeChange->SetItems({QString::fromUtf8("Каталог обмена"), "E-mail"});
  QWidget* sharing = MakeFolderField(
      rgTypeChange,
      {"edSharingFolder", "btnSharingOpen", "btnSharingClear", &edSharingFolder, &btnSharingOpen,
       &btnSharingClear, &TfmConfig::btnSharingOpenClick, &TfmConfig::btnSharingClearClick});
  edSharingFolder->setMaxLength(255);
  // The two buttons stay off until rgTypeChangeClick finds the folder chosen. It has to run once
  // after the stored choice is put in for the buttons and the address edit to agree with it.
  btnSharingOpen->setEnabled(false);
  btnSharingClear->setEnabled(false);
  rgTypeChange->AddControl(sharing, 0);
  edSMTPGet = MakeEdit(rgTypeChange, "edSMTPGet", 255);
  rgTypeChange->AddControl(edSMTPGet, 1);
  connect(rgTypeChange, &TRadioGroup::Clicked, this,
          [this] { Handle([this] { rgTypeChangeClick(); }); });
  return rgTypeChange;
}

QLayout* TfmConfig::BuildWorkFolderRow(QWidget* page) {
  auto* row = new QHBoxLayout();
  Label1 = MakeLabel(page, "Label1", "Рабочий каталог");
  row->addWidget(Label1);
  row->addWidget(MakeFolderField(page, {"edFolderExport", "bbtnFolderExport",
                                        "bbtnFolderExportClear", &edFolderExport, &bbtnFolderExport,
                                        &bbtnFolderExportClear, &TfmConfig::bbtnFolderExportClick,
                                        &TfmConfig::bbtnFolderExportClearClick}),
                 1);
  return row;
}

QLayout* TfmConfig::BuildTransactionDateRow(QWidget* page) {
  auto* row = new QHBoxLayout();
  laTrnDate = MakeLabel(page, "laTrnDate", "Выгружать транзакции с");
  dtsTrnDate = Named(new TDateTimeSelector(page), "dtsTrnDate");
  dtsTrnDate->SetFormat("dd.MM.yyyy HH:mm:ss");
  row->addWidget(laTrnDate);
  row->addWidget(dtsTrnDate, 1);
  return row;
}

QLayout* TfmConfig::BuildDataChoices(QWidget* page) {
  auto* choices = new QVBoxLayout();
  rgSourceData = Named(new TRadioGroup(page), "rgSourceData");
  rgSourceData->setTitle(QString::fromUtf8("  Источник данных  "));
  rgSourceData->SetItems(
      {"Mervo", "Tesvar", QString::fromUtf8("Mervo и Tesvar"), QString::fromUtf8("Бонус клуб")});
  rgClientType = Named(new TRadioGroup(page), "rgClientType");
  rgClientType->setTitle(QString::fromUtf8("  Типы клиентов  "));
  rgClientType->SetItems(
      {QString::fromUtf8("Фирмы"), QString::fromUtf8("Частные лица"), QString::fromUtf8("Все")});
  choices->addWidget(rgSourceData);
  choices->addWidget(rgClientType);
  return choices;
}

QWidget* TfmConfig::BuildPriceGroup(QWidget* page) {
  pgbPrices = MakeGroup(page, "pgbPrices", "  Цены (Mervo)  ");
  auto* prices = new QGridLayout(pgbPrices);
  laSchemaName = MakeLabel(pgbPrices, "laSchemaName", "Схема обслуживания");
  laPriceSelect = MakeLabel(pgbPrices, "laPriceSelect", "По ценам");
  for (QLabel* head : {laSchemaName, laPriceSelect}) {
    QFont bold = head->font();
    bold.setBold(true);
    head->setFont(bold);
  }
  prices->addWidget(laSchemaName, 0, 0);
  prices->addWidget(laPriceSelect, 0, 1);
  // One row of the price table. `combo` and `label` are the addresses of the form's members to
  // fill; `label` is looked at only when `label_name` is not null. `selection` indexes the two
  // texts added to each combo: 0 by terminal, 1 by converting.
  struct PriceCombo {
    int tag;
    const char* combo_name;
    const char* label_name;  // null: no label
    const char* caption;
    int selection;
    QComboBox** combo;
    QLabel** label;
  };
  const PriceCombo kPrices[] = {
      {1, "cbPriceEK", "laPriceEK", "ЭК", 1, &cbPriceEK, &laPriceEK},
      {2, "cbPriceLSP", "laPriceLSP", "ЛСП", 1, &cbPriceLSP, &laPriceLSP},
      {3, "cbPriceLS", "laPriceLS", "ЛС", 1, &cbPriceLS, &laPriceLS},
      {4, "cbPriceEKFC", "laPriceEKFC", "ЭКФЦ", 1, &cbPriceEKFC, &laPriceEKFC},
      {5, "cbPriceLPCT", "laPriceLPCT", "ЛПЦТ", 0, &cbPriceLPCT, &laPriceLPCT},
      {6, "cbPriceEKP", nullptr, "", 1, &cbPriceEKP, nullptr},
      {7, "cbPriceLFC", "laPriceLFC", "ЛФЦ", 1, &cbPriceLFC, &laPriceLFC},
      {8, "cbPriceLSC", "laPriceLSC", "ЛСК", 1, &cbPriceLSC, &laPriceLSC},
  };
  // Row 0 holds the headings. The row advances only for a combo that is shown, so the hidden
  // cbPriceEKP leaves no gap: cbPriceLPCT is in row 5 and cbPriceLFC, although seventh in the
  // table, in row 6.
  int row = 1;
  for (const PriceCombo& price : kPrices) {
    QComboBox* combo = Named(new QComboBox(pgbPrices), price.combo_name);
    // The item texts are copied from Texts as it is now; a later change of Texts does not reach
    // the items by itself.
    combo->addItems({QString::fromStdString(Texts.rstrByTerminal),
                     QString::fromStdString(Texts.rstrByConverting)});
    combo->setCurrentIndex(price.selection);
    combo->setProperty("Tag", price.tag);
    *price.combo = combo;
    if (price.label == nullptr) {
      combo->setVisible(false);  // takes part in reading and writing all the same
      continue;
    }
    *price.label = MakeLabel(pgbPrices, price.label_name, price.caption);
    prices->addWidget(*price.label, row, 0);
    prices->addWidget(combo, row, 1);
    ++row;
  }
  return pgbPrices;
}

void TfmConfig::BuildJournalPage() {
  pgboxFolder = MakeGroup(TabSheet3, "pgboxFolder", "  Каталоги журналов:  ");
  FillPage(TabSheet3, pgboxFolder);
  auto* layout = new QVBoxLayout(pgboxFolder);
  laFolderIn = MakeLabel(pgboxFolder, "laFolderIn", "запись данных в Mervo");
  layout->addWidget(laFolderIn);
  layout->addWidget(MakeFolderField(
      pgboxFolder,
      {"edFolderIn", "bbtnFolderIn", "bbtnFolderInClear", &edFolderIn, &bbtnFolderIn,
       &bbtnFolderInClear, &TfmConfig::bbtnFolderInClick, &TfmConfig::bbtnFolderInClearClick}));
  Label2 = MakeLabel(pgboxFolder, "Label2", "прием данных по эл. почте");
  layout->addWidget(Label2);
  layout->addWidget(MakeFolderField(
      pgboxFolder,
      {"edImportLog", "bbtnImportLog", "bbtnImportLogClear", &edImportLog, &bbtnImportLog,
       &bbtnImportLogClear, &TfmConfig::bbtnImportLogClick, &TfmConfig::bbtnImportLogClearClick}));
  laFolderOut = MakeLabel(pgboxFolder, "laFolderOut", "передача данных в Halvex");
  layout->addWidget(laFolderOut);
  layout->addWidget(MakeFolderField(
      pgboxFolder,
      {"edFolderOut", "bbtnFolderOut", "bbtnFolderOutClear", &edFolderOut, &bbtnFolderOut,
       &bbtnFolderOutClear, &TfmConfig::bbtnFolderOutClick, &TfmConfig::bbtnFolderOutClearClick}));
  chbExtendedLogs = Named(new QCheckBox(QString::fromUtf8("Расширенные журналы"), pgboxFolder),
                          "chbExtendedLogs");
  layout->addWidget(chbExtendedLogs);
  layout->addStretch(1);
}

void TfmConfig::BuildImportPage() {
  PlusGroupBox1 = MakeGroup(TabSheet4, "PlusGroupBox1", "  Импорт  ");
  FillPage(TabSheet4, PlusGroupBox1);
  auto* layout = new QVBoxLayout(PlusGroupBox1);

  gbEmailImport = MakeGroup(PlusGroupBox1, "gbEmailImport", "Прием файлов по почте");
  auto* mail = new QVBoxLayout(gbEmailImport);
  auto* interval = new QHBoxLayout();
  Label4 = MakeLabel(gbEmailImport, "Label4", "Интервал - 1 раз в");
  // The design interval of 86400 seconds is 24 × 3600, once a day. Seven characters allow at most
  // 9999999.
  zorvatedIntervalMervoInSrvc =
      MakeNumberEdit(gbEmailImport, "zorvatedIntervalMervoInSrvc", 7, "86400");
  Label5 = MakeLabel(gbEmailImport, "Label5", "секунд");
  interval->addWidget(Label4);
  interval->addWidget(zorvatedIntervalMervoInSrvc);
  interval->addWidget(Label5);
  interval->addStretch(1);
  mail->addLayout(interval);
  Label3 = MakeLabel(gbEmailImport, "Label3", "Каталог импорта из файла");
  mail->addWidget(Label3);
  mail->addWidget(MakeFolderField(
      gbEmailImport, {"edFolderImport", "bbtnFolderImport", "bbtnFolderImportClear",
                      &edFolderImport, &bbtnFolderImport, &bbtnFolderImportClear,
                      &TfmConfig::bbtnFolderImportClick, &TfmConfig::bbtnFolderImportClearClick}));
  layout->addWidget(gbEmailImport);

  gbHttpServer = MakeGroup(PlusGroupBox1, "gbHttpServer", "Прием данных по HTTP");
  auto* http = new QHBoxLayout(gbHttpServer);
  lblHttpPort = MakeLabel(gbHttpServer, "lblHttpPort", "Порт входящих подключений");
  seHttpPort = Named(new QSpinBox(gbHttpServer), "seHttpPort");
  // Without bounds, so that a stored port is shown as it is; OK refuses one out of range.
  seHttpPort->setRange(INT_MIN, INT_MAX);
  // The value has to follow the range: a QSpinBox starts with a range of 0 to 99 and would cut a
  // larger port to 99.
  seHttpPort->setValue(kDefaultHTTPMervoServerPort);
  http->addWidget(lblHttpPort);
  http->addWidget(seHttpPort);
  http->addStretch(1);
  layout->addWidget(gbHttpServer);
  layout->addStretch(1);
}

void TfmConfig::BuildMailPage() {
  // This page holds three groups, so it cannot use FillPage, which puts a single group on a page;
  // the margins are the same as there so that the pages look alike.
  auto* layout = new QVBoxLayout(TabSheet5);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(BuildSmtpGroup(TabSheet5));
  layout->addWidget(BuildPop3Group(TabSheet5));
  layout->addWidget(BuildRetryGroup(TabSheet5));
  layout->addStretch(1);
}

QWidget* TfmConfig::BuildSmtpGroup(QWidget* page) {
  gbSMTP = MakeGroup(page, "gbSMTP", "  SMTP  ");
  auto* smtp = new QGridLayout(gbSMTP);
  Label6 = MakeLabel(gbSMTP, "Label6", "Сервер исходящей почты");
  edSMTPServer = MakeEdit(gbSMTP, "edSMTPServer", 255);
  Label7 = MakeLabel(gbSMTP, "Label7", "Порт");
  edSMTPPort = MakeNumberEdit(gbSMTP, "edSMTPPort", 10, "25");
  // Has to come before gbAuthentication is placed in the grid below, since it is the call that
  // creates that group and the check box connected at the end.
  BuildAuthenticationGroup(gbSMTP);
  Label10 = MakeLabel(gbSMTP, "Label10", "Адрес отправителя");
  edSMTPSender = MakeEdit(gbSMTP, "edSMTPSender", 255);
  smtp->addWidget(Label6, 0, 0);
  smtp->addWidget(edSMTPServer, 0, 1);
  smtp->addWidget(Label7, 0, 2);
  smtp->addWidget(edSMTPPort, 0, 3);
  smtp->addWidget(gbAuthentication, 1, 0, 1, 4);
  smtp->addWidget(Label10, 2, 0);
  smtp->addWidget(edSMTPSender, 2, 1, 1, 3);
  ConnectClick(chbUseAuthentication, &TfmConfig::chbUseAuthenticationClick);
  return gbSMTP;
}

// The login and password, enabled by the check in the group's frame.
void TfmConfig::BuildAuthenticationGroup(QWidget* smtp_group) {
  gbAuthentication = MakeGroup(smtp_group, "gbAuthentication", "");
  auto* auth = new QGridLayout(gbAuthentication);
  chbUseAuthentication =
      Named(new TPlusCheckBox(QString::fromUtf8("Использовать аутентфикацию"), gbAuthentication),
            "chbUseAuthentication");
  Label8 = MakeLabel(gbAuthentication, "Label8", "Пользователь");
  // The edit limits characters, while CheckAccountText limits windows-1251 bytes. For a text that
  // can be converted each character is one byte, so both limits meet at the same length.
  edSMTPLogin = MakeEdit(gbAuthentication, "edSMTPLogin", kMaxAccountValueLength);
  Label9 = MakeLabel(gbAuthentication, "Label9", "Пароль");
  edSMTPPass = MakeEdit(gbAuthentication, "edSMTPPass", kMaxAccountValueLength);
  edSMTPPass->setEchoMode(QLineEdit::Password);
  // The login and password begin disabled; chbUseAuthenticationClick enables and colours them
  // together, according to the check.
  edSMTPLogin->setEnabled(false);
  edSMTPPass->setEnabled(false);
  auth->addWidget(chbUseAuthentication, 0, 0, 1, 2);
  auth->addWidget(Label8, 1, 0);
  auth->addWidget(edSMTPLogin, 1, 1);
  auth->addWidget(Label9, 2, 0);
  auth->addWidget(edSMTPPass, 2, 1);
}

QWidget* TfmConfig::BuildPop3Group(QWidget* page) {
  gbPOP3 = MakeGroup(page, "gbPOP3", "  POP3  ");
  auto* pop3 = new QGridLayout(gbPOP3);
  Label13 = MakeLabel(gbPOP3, "Label13", "Сервер входящей почты");
  edPOP3Server = MakeEdit(gbPOP3, "edPOP3Server", 255);
  Label14 = MakeLabel(gbPOP3, "Label14", "Порт");
  edPOP3Port = MakeNumberEdit(gbPOP3, "edPOP3Port", 10, "110");
  Label15 = MakeLabel(gbPOP3, "Label15", "Пользователь");
  edPOP3Login = MakeEdit(gbPOP3, "edPOP3Login", kMaxAccountValueLength);
  Label16 = MakeLabel(gbPOP3, "Label16", "Пароль");
  edPOP3Pass = MakeEdit(gbPOP3, "edPOP3Pass", kMaxAccountValueLength);
  edPOP3Pass->setEchoMode(QLineEdit::Password);
  Label11 = MakeLabel(gbPOP3, "Label11", "Адрес получателя");
  edPOP3Get = MakeEdit(gbPOP3, "edPOP3Get", 255);
  pop3->addWidget(Label13, 0, 0);
  pop3->addWidget(edPOP3Server, 0, 1);
  pop3->addWidget(Label14, 0, 2);
  pop3->addWidget(edPOP3Port, 0, 3);
  pop3->addWidget(Label15, 1, 0);
  pop3->addWidget(edPOP3Login, 1, 1, 1, 3);
  pop3->addWidget(Label16, 2, 0);
  pop3->addWidget(edPOP3Pass, 2, 1, 1, 3);
  pop3->addWidget(Label11, 3, 0);
  pop3->addWidget(edPOP3Get, 3, 1, 1, 3);
  return gbPOP3;
}

QWidget* TfmConfig::BuildRetryGroup(QWidget* page) {
  pgbTimeOut = MakeGroup(page, "pgbTimeOut", " В случае ошибки  ");
  auto* retry = new QHBoxLayout(pgbTimeOut);
  Label18 = MakeLabel(pgbTimeOut, "Label18", "повторять через");
  zorvatedTimeOutInterval = MakeNumberEdit(pgbTimeOut, "zorvatedTimeOutInterval", 7, "90");
  Label19 = MakeLabel(pgbTimeOut, "Label19", "сек. не более");
  zorvatedTimeOutCount = MakeNumberEdit(pgbTimeOut, "zorvatedTimeOutCount", 7, "3");
  // The condition gets the value the text would have after the key, not the key itself: "1" with a
  // "0" typed behind it is judged as 10. The design text "3" was set before the condition and is
  // not judged.
  zorvatedTimeOutCount->SetOnValueCondition(
      [this](double value, bool& accept) { zorvatedTimeOutCountValueCondition(value, accept); });
  Label20 = MakeLabel(pgbTimeOut, "Label20", "раз");
  retry->addWidget(Label18);
  retry->addWidget(zorvatedTimeOutInterval);
  retry->addWidget(Label19);
  retry->addWidget(zorvatedTimeOutCount);
  retry->addWidget(Label20);
  retry->addStretch(1);
  return pgbTimeOut;
}

void TfmConfig::BuildServicesPage() {
  PlusGroupBox2 = MakeGroup(TabSheet6, "PlusGroupBox2", "  Службы  ");
  FillPage(TabSheet6, PlusGroupBox2);
  auto* layout = new QGridLayout(PlusGroupBox2);
  // One service with its label and three buttons. The arrays `names`, `buttons` and `handlers` run
  // in parallel with kCaptions: index 0 starts, 1 pauses, 2 stops. An entry put in another order
  // would place a handler under the wrong caption.
  struct Row {
    const char* label_name;
    const char* caption;
    const char* panel_name;
    const char* names[3];
    QLabel** label;
    QPushButton** buttons[3];
    void (TfmConfig::*handlers[3])();
  };
  const Row kRows[] = {
      {"Label12",
       "Передача данных в Halvex\nsrvHalvexExport_Out:",
       "pnlOut",
       {"btnOutStart", "btnOutPause", "btnOutStop"},
       &Label12,
       {&btnOutStart, &btnOutPause, &btnOutStop},
       {&TfmConfig::btnOutStartClick, &TfmConfig::btnOutPauseClick, &TfmConfig::btnOutStopClick}},
      {"Label17",
       "Прием данных по эл. почте\nHalvexMervoInService:",
       "pnlInSrvc",
       {"btnInSrvcStart", "btnInSrvcPause", "btnInSrvcStop"},
       &Label17,
       {&btnInSrvcStart, &btnInSrvcPause, &btnInSrvcStop},
       {&TfmConfig::btnInSrvcStartClick, &TfmConfig::btnInSrvcPauseClick,
        &TfmConfig::btnInSrvcStopClick}},
      {"lblMervoHttpServer",
       "Прием данных по http\nHalvex Mervo HTTP Server:",
       "pnlHttpServer",
       {"btnHttpServerStart", "btnHttpServerPause", "btnHttpServerStop"},
       &lblMervoHttpServer,
       {&btnHttpServerStart, &btnHttpServerPause, &btnHttpServerStop},
       {&TfmConfig::btnHttpServerStartClick, &TfmConfig::btnHttpServerPauseClick,
        &TfmConfig::btnHttpServerStopClick}},
  };
  const char* const kCaptions[] = {"Запуск", "Пауза", "Стоп"};
  int row = 0;
  for (const Row& r : kRows) {
    *r.label = MakeLabel(PlusGroupBox2, r.label_name, r.caption);
    // A language file holds a row's caption on one line: it wraps, so that the caption and the
    // buttons beside it both fit the page.
    (*r.label)->setWordWrap(true);
    auto* panel = Named(new QFrame(PlusGroupBox2), r.panel_name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* buttons = new QHBoxLayout(panel);
    for (int i = 0; i < 3; ++i) {
      QPushButton* button =
          Named(new QPushButton(QString::fromUtf8(kCaptions[i]), panel), r.names[i]);
      // The button has a fixed width, which can cut a long caption; the tooltip gives it in full.
      button->setToolTip(button->text());
      button->setAutoDefault(false);
      button->setFixedWidth(64);
      ConnectClick(button, r.handlers[i]);
      buttons->addWidget(button);
      *r.buttons[i] = button;
    }
    layout->addWidget(*r.label, row, 0);
    layout->addWidget(panel, row, 1);
    ++row;
  }
  // After the loop `row` is 3, the first free row; it takes the spare height, so the services stay
  // at the top of the group.
  layout->setRowStretch(row, 1);
  // Called only now because the loop above is what fills the label and button members.
  SetUpServiceRows();
}

void TfmConfig::BuildLanguagePage() {
  PlusGroupBox3 = MakeGroup(TabSheet7, "PlusGroupBox3", "Язык");
  FillPage(TabSheet7, PlusGroupBox3);
  auto* layout = new QGridLayout(PlusGroupBox3);
  lblLanguage = MakeLabel(PlusGroupBox3, "lblLanguage", "Выбор языка");
  cbLanguage = Named(new QComboBox(PlusGroupBox3), "cbLanguage");
  // Only a choice of the user is a language change; filling the list is none.
  connect(cbLanguage, &QComboBox::activated, this, [this](int index) {
    Handle([this, index] {
      // The callback may be left unset, and calling an empty std::function would throw. The index
      // is the position in cbLanguage, so whoever fills the list has to know its order.
      if (OnLanguageChange) OnLanguageChange(index);
    });
  });
  layout->addWidget(lblLanguage, 0, 0);
  layout->addWidget(cbLanguage, 0, 1);
  layout->setRowStretch(1, 1);
  layout->setColumnStretch(1, 1);
}

void TfmConfig::BuildSchedulePage() {
  gbExportOut = MakeGroup(TabSheet8, "gbExportOut", "  Расписание экспорта  ");
  FillPage(TabSheet8, gbExportOut);
  auto* layout = new QVBoxLayout(gbExportOut);
  // The timetable does more than fill its page: the side bar handler, the closing check and two
  // messages of the form use it too, so it must exist before the form is shown.
  frmTimetable = Named(new TfrmTimetable(gbExportOut), "frmTimetable");
  layout->addWidget(frmTimetable);
}

// ---- Show, side bar, closing ------------------------------------------------------------------

void TfmConfig::showEvent(QShowEvent* event) {
  // A spontaneous show event comes from the window system, for example when a minimized window is
  // restored. FormShow is skipped for it, as it would throw the user back to the first page and
  // reset the connection state.
  THalvexBaseForm::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TfmConfig::FormShow() {
  pcTabs->setCurrentIndex(0);
  ShowConnectState(false);
  FillClientHomes();
  // The item is selected before its handler is called, because sbTabsItemClick takes the page from
  // its argument but the highlighted image from SelectedItem. The direct call brings page, images
  // and timetable into step.
  sbTabs->SetSelectedItem(0);
  sbTabsItemClick(0);
  if (read_only_ && !read_only_said_) {
    // Set before the message is shown, so that a form hidden and shown again does not repeat it.
    read_only_said_ = true;
    // Over the form once it is on the screen.
    QTimer::singleShot(0, this, [this] {
      ShowMessageDlg(frmTimetable->TimeTableTexts.vrstrNoAccess, TMsgDlgType::mtWarning, mbOK);
    });
  }
}

void TfmConfig::SetReadOnly(bool read_only) {
  read_only_ = read_only;
  // Only saving is blocked here; the message about it is left to FormShow. For it to appear at the
  // first show, the flag has to be set before that.
  btnOK->setEnabled(!read_only);
}

void TfmConfig::sbTabsItemClick(int item) {
  // Goes from the side bar's position to the page's: item 6 gives page 5, and the change of page
  // then runs TabSheet6Show. The timetable is told after the switch, since the test reads the page
  // now current; item 3 gives page 7 and so true.
  pcTabs->setCurrentIndex(sbTabs->ItemCustomData(item));
  frmTimetable->SetScheduleVisible(pcTabs->currentIndex() == kSchedulePage);
  for (int i = 0; i < sbTabs->ItemCount(); ++i) {
    sbTabs->SetItemLargeImage(i, i == sbTabs->SelectedItem() ? 1 : 0);
  }
}

bool TfmConfig::FormCloseQuery(int result) {
  // Only saving can be held back, and only when a schedule is switched on without a single row.
  // Cancelling passes whatever the timetable holds.
  if (result == QDialog::Accepted && frmTimetable->IsPlanned() && frmTimetable->Rows().empty()) {
    ShowMessageDlg(Texts.rstrScheduleCannotBeEmpty, TMsgDlgType::mtWarning, mbOK);
    return false;
  }
  return true;
}

// Every way of closing the dialog through accept or reject comes here, the title bar's close
// button included, as a reject. With OK the steps are the schedule check, the number ranges, the
// account values and then OnAccept; the first that fails ends the call, and without the base
// class's done the dialog stays open. Cancel skips all but the first.
void TfmConfig::done(int result) {
  if (!FormCloseQuery(result)) return;
  if (result == QDialog::Accepted) {
    // The form stays open, with every edit, until what OK confirms is saved.
    if (!CheckNumberRanges() || !CheckAccountValues()) return;
    try {
      // OnAccept does the saving. Returning false keeps the form open without a message from here,
      // while an exception is explained by ShowSaveFailure. When no callback is set, the form
      // simply closes as accepted.
      if (OnAccept && !OnAccept()) return;
    } catch (const std::exception& e) {
      ShowSaveFailure(e);
      return;
    }
  }
  THalvexBaseForm::done(result);
}

void TfmConfig::ShowSaveFailure(const std::exception& error) {
  // The exception's own text is the fallback, replaced for the two kinds that can be explained in
  // the user's language. The casts look at the object's real type, so the exception must arrive by
  // reference, as done catches it.
  std::string text = error.what();
  if (const auto* refused = dynamic_cast<const ESettingsNotWritable*>(&error)) {
    QStringList settings;
    for (const std::string& key : refused->keys()) {
      // The mail keys are shown by a readable name and other keys as they are, each followed by
      // its registry path in brackets so that it can be found in the registry editor.
      const std::string& name = key == MervoSmtpKey   ? Texts.rstrSMTPSettingsName
                                : key == MervoPop3Key ? Texts.rstrPOP3SettingsName
                                                      : key;
      settings << QString::fromStdString(name + " [" + RegistryEditorKeyPath(key) + "]");
    }
    // The list takes the place of the %1 marker in the text, so a translation has to keep that
    // marker. Two refused keys appear there as "name [path], name [path]".
    text = QString::fromStdString(Texts.rstrSettingsNotWritable)
               .arg(settings.join(QStringLiteral(", ")))
               .toStdString();
  } else if (dynamic_cast<const ENoRegistryRights*>(&error) != nullptr) {
    text = frmTimetable->TimeTableTexts.vrstrNoAccess;
  }
  ShowMessageDlg(text, TMsgDlgType::mtError, mbOK);
}

// ---- Enabling rules ---------------------------------------------------------------------------

void TfmConfig::rgTypeChangeClick() {
  // In folder exchange the address edit becomes read-only and grey instead of disabled, so its
  // text can still be selected and copied. The colour must follow the state, as read-only alone
  // does not change how the edit looks.
  const bool by_folder = rgTypeChange->ItemIndex() == 0;
  btnSharingOpen->setEnabled(by_folder);
  btnSharingClear->setEnabled(by_folder);
  edSMTPGet->setReadOnly(by_folder);
  SetBaseColor(edSMTPGet, by_folder ? ButtonFace() : QColor(Qt::white));
}

void TfmConfig::chbUseAuthenticationClick() {
  // Reads the state from the check instead of getting it passed, so it can be called at any time.
  // A check set with setChecked does not signal a click; after that this has to be called
  // directly.
  const bool on = chbUseAuthentication->Checked();
  for (TZorvatEdit* edit : {edSMTPLogin, edSMTPPass}) {
    edit->setEnabled(on);
    SetBaseColor(edit, on ? QColor(Qt::white) : ButtonFace());
  }
}

void TfmConfig::zorvatedTimeOutCountValueCondition(double value, bool& accept) {
  // Only the upper limit is judged, and a value equal to it passes. A value below kMinTimeOutCount
  // is accepted here, since a number being typed may still grow, although the message names both
  // ends of the range.
  accept = !(value > kMaxTimeOutCount);
  // A refused key says why.
  if (!accept) {
    ShowMessageDlg(
        OutOfRangeMessage(Texts.rstrTimeOutCountName, kMinTimeOutCount, kMaxTimeOutCount),
        TMsgDlgType::mtWarning, mbOK);
  }
}

// Runs the handler at once, not queued. After an exception the rest of the handler is skipped and
// nothing it already did is undone, so a handler has to leave the form usable at each point where
// it can throw.
void TfmConfig::Handle(const std::function<void()>& handler) {
  // What a handler does not catch must not reach Qt's event loop: it is shown, and the form
  // stays open.
  try {
    handler();
  } catch (const std::exception& e) {
    ShowMessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
  }
}

// Opens the box over this form with the button texts of the language now in Texts, and returns the
// result of MessageDlg for callers that ask a question.
int TfmConfig::ShowMessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) {
  return MessageDlg(this, msg, type, buttons, Texts.dialog);
}

}  // namespace halvex::applet
