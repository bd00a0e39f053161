// TfmConfig: the settings dialog of the applet. A side bar selects one of eight pages (database
// connection, export, journal folders, import, mail, services, language, schedule); the applet
// module puts the stored settings into the controls before the dialog is shown and reads them
// back after OK. The form itself owns the limits and enabling rules of its controls, the folder
// pickers with their writability test, the client homes and server names, the database
// connection test, the closing check, the services page and the message dialog of all of it.
//
// Every control carries its design name as QObject::objectName (findChild<...>("edServerName")),
// and is also a public member of that name. Combo boxes carry the dynamic property "Tag" (an
// int; the price combos 1..8, every other one 0).
//
// Seams set by the applet module: OnCreate (language choice during creation), OnSaveSettings
// (the start buttons of the services page save every setting shown), OnLanguageChange (the
// language combo), OnAccept (OK saves), InstallPath (default folder). Tests replace SelectFolder
// and the message boxes (message_dlg.h).
//
// Threads: the GUI thread only; the connection test blocks it. The service commands run off it,
// one thread per row of the services page, joined before the form goes.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/database_logon.h"
#include "settings_applet/form/config_form_texts.h"
#include "settings_applet/form/halvex_base_form.h"
#include "settings_applet/form/message_dlg.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLocale;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace halvex::platform::db {
class Session;
}

namespace halvex::applet {

class TDateTimeSelector;
class TfrmTimetable;
class TPlusCheckBox;
class TPlusGroupBox;
class TRadioGroup;
class TShape;
class TSideBar;
class TZorvatEdit;
struct TServiceCommandResult;

// Makes the default exchange folder (common/sharing_folder.h) when it is missing; a failure is
// left for the folder's next use to show.
void CreateDefaultSharingFolder();

class TfmConfig : public THalvexBaseForm {
  Q_OBJECT

 public:
  // Builds the form (FormCreate). on_create, when given, runs last: the language choice and
  // ApplyLanguage of the applet module. An exception from it ends the creation.
  explicit TfmConfig(QWidget* parent = nullptr,
                     const std::function<void(TfmConfig&)>& on_create = {});
  ~TfmConfig() override;  // FormDestroy

  // ---- Seams -------------------------------------------------------------------------------
  // Saves every setting shown (not the schedule); throws on failure. Run by the start buttons.
  std::function<void()> OnSaveSettings;
  // Saves what OK confirms, once the closing check and the number ranges have passed: true when
  // saved, false when it has shown why not. What it throws is shown over the form
  // (ShowSaveFailure). The form closes only when it saved.
  std::function<bool()> OnAccept;
  // The user chose entry `index` of cbLanguage (cbLanguageChange of the language handling).
  std::function<void(int index)> OnLanguageChange;
  // The folder dialog: starts at `start` (no selection when it does not exist) with `title`
  // above the tree; nullopt when cancelled. Default: QFileDialog::getExistingDirectory.
  std::function<std::optional<std::string>(const std::string& start, const std::string& title)>
      SelectFolder;
  // The logon of the connection test. Default: DBUserName and DBPassword of the settings key.
  std::function<DatabaseLogon()> ReadDatabaseLogon;

  // ---- Fields ------------------------------------------------------------------------------
  std::unique_ptr<platform::db::Session> TestSession;  // the session of the connection test
  std::string LangDir;                                 // the language folder, ending in "/"
  std::string LangFile;                                // the language file in use
  std::any LangList;        // the language files found (the language handling's list type)
  int Interval = 86400;     // repeat count of the schedule, handed to frmTimetable on show
  std::string InstallPath;  // installation folder: the default of every folder field
  TConfigFormTexts Texts;   // messages and box texts (language texts)

  // ---- Operations --------------------------------------------------------------------------
  // Runs when the dialog is shown: page 0, red lamp, homes and server names, schedule page
  // loaded, side-bar item 0 selected.
  void FormShow();
  // False when a close with `result` must be refused (OK with a planned schedule and no times;
  // the message has been shown).
  bool FormCloseQuery(int result);
  // True when every number field holds a value its reader can use (common/settings.h) and
  // its digits can show; else names the first that does not in a message, shows its page with
  // the field focused, false.
  bool CheckNumberRanges();
  // True when every login and password can be stored as an account value (at most 250
  // characters, each one windows-1251 holds); else the same as CheckNumberRanges.
  bool CheckAccountValues();
  // Shows a failed save over the form in its error box: the no-rights errors in the form's
  // language (with the settings that cannot be written), any other with its own text.
  void ShowSaveFailure(const std::exception& error);
  // The locale of the form's language, which its dates follow (the month and day names of
  // the date drop-down).
  void SetLanguageLocale(const QLocale& locale);
  // Read-only: the settings are shown (and the connection can be tested) but cannot be saved;
  // OK is disabled, and the form says so once when it is first shown.
  void SetReadOnly(bool read_only);
  bool ReadOnly() const { return read_only_; }

  void sbTabsItemClick(int item);
  void FillClientHomes();
  void FillServerNames();
  void cbClientHomeChange();
  void btConnectClick();
  void edShemaChange();
  void ShowConnectState(bool busy);

  void bbtnFolderInClick();
  void bbtnFolderOutClick();
  void bbtnImportLogClick();
  void bbtnFolderImportClick();
  void bbtnFolderExportClick();
  void btnSharingOpenClick();
  void bbtnFolderInClearClick();
  void bbtnFolderOutClearClick();
  void bbtnImportLogClearClick();
  void bbtnFolderImportClearClick();
  void bbtnFolderExportClearClick();
  void btnSharingClearClick();
  // True when a file can be created in folder; else shows rstrSelectDirisReadOnly.
  bool FolderIsWritable(const std::string& folder);

  void rgTypeChangeClick();
  void chbUseAuthenticationClick();
  void zorvatedTimeOutCountValueCondition(double value, bool& accept);

  int ShowMessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons);

  // Services page.
  void UpdateOutButtons(int state);
  void UpdateInSrvcButtons(int state);
  void UpdateHttpServerButtons(int state);
  void btnOutStartClick();
  void btnOutPauseClick();
  void btnOutStopClick();
  void btnInSrvcStartClick();
  void btnInSrvcPauseClick();
  void btnInSrvcStopClick();
  void btnHttpServerStartClick();
  void btnHttpServerPauseClick();
  void btnHttpServerStopClick();
  void TabSheet6Show();
  void tmrServicesTimer();
  // A start, pause or stop runs on one of the rows (its outcome not yet shown).
  bool ServiceCommandsRunning() const;

  // ---- Controls ----------------------------------------------------------------------------
  QLabel* StaticText3;  // banner
  TSideBar* sbTabs;
  QStackedWidget* pcTabs;  // pages TabSheet1 .. TabSheet8 (index + 1)
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QWidget* TabSheet3;
  QWidget* TabSheet4;
  QWidget* TabSheet5;
  QWidget* TabSheet6;
  QWidget* TabSheet7;
  QWidget* TabSheet8;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QTimer* tmrServices;

  // Page 0: database connection.
  TPlusGroupBox* pgboxConfig;
  QLabel* laOraHome;
  QComboBox* cbClientHome;
  QLabel* laServerName;
  QComboBox* cbServerName;
  QLabel* laShema;
  QLineEdit* edShema;
  QPushButton* btConnect;
  TShape* shRed;
  TShape* shYellow;
  TShape* shGreen;

  // Page 1: export.
  TPlusGroupBox* pgbExport;
  TRadioGroup* rgTypeChange;
  QLineEdit* edSharingFolder;
  QToolButton* btnSharingOpen;
  QToolButton* btnSharingClear;
  TZorvatEdit* edSMTPGet;
  QLabel* Label1;
  QLineEdit* edFolderExport;
  QToolButton* bbtnFolderExport;
  QToolButton* bbtnFolderExportClear;
  QLabel* laTrnDate;
  TDateTimeSelector* dtsTrnDate;
  TRadioGroup* rgSourceData;
  TRadioGroup* rgClientType;
  TPlusGroupBox* pgbPrices;
  QLabel* laSchemaName;
  QLabel* laPriceSelect;
  QLabel* laPriceEK;
  QLabel* laPriceLSP;
  QLabel* laPriceLS;
  QLabel* laPriceEKFC;
  QLabel* laPriceLPCT;
  QLabel* laPriceLFC;
  QLabel* laPriceLSC;
  QComboBox* cbPriceEK;    // Tag 1
  QComboBox* cbPriceLSP;   // Tag 2
  QComboBox* cbPriceLS;    // Tag 3
  QComboBox* cbPriceEKFC;  // Tag 4
  QComboBox* cbPriceLPCT;  // Tag 5
  QComboBox* cbPriceEKP;   // Tag 6, hidden
  QComboBox* cbPriceLFC;   // Tag 7
  QComboBox* cbPriceLSC;   // Tag 8

  // Page 2: journal folders.
  TPlusGroupBox* pgboxFolder;
  QLabel* laFolderIn;
  QLineEdit* edFolderIn;
  QToolButton* bbtnFolderIn;
  QToolButton* bbtnFolderInClear;
  QLabel* Label2;
  QLineEdit* edImportLog;
  QToolButton* bbtnImportLog;
  QToolButton* bbtnImportLogClear;
  QLabel* laFolderOut;
  QLineEdit* edFolderOut;
  QToolButton* bbtnFolderOut;
  QToolButton* bbtnFolderOutClear;
  QCheckBox* chbExtendedLogs;

  // Page 3: import.
  TPlusGroupBox* PlusGroupBox1;
  TPlusGroupBox* gbEmailImport;
  QLabel* Label4;
  TZorvatEdit* zorvatedIntervalMervoInSrvc;
  QLabel* Label5;
  QLabel* Label3;
  QLineEdit* edFolderImport;
  QToolButton* bbtnFolderImport;
  QToolButton* bbtnFolderImportClear;
  TPlusGroupBox* gbHttpServer;
  QLabel* lblHttpPort;
  QSpinBox* seHttpPort;

  // Page 4: mail.
  TPlusGroupBox* gbSMTP;
  QLabel* Label6;
  TZorvatEdit* edSMTPServer;
  QLabel* Label7;
  TZorvatEdit* edSMTPPort;
  TPlusGroupBox* gbAuthentication;  // holds the login and password; its frame holds the check
  TPlusCheckBox* chbUseAuthentication;
  QLabel* Label8;
  TZorvatEdit* edSMTPLogin;
  QLabel* Label9;
  TZorvatEdit* edSMTPPass;
  QLabel* Label10;
  TZorvatEdit* edSMTPSender;
  TPlusGroupBox* gbPOP3;
  QLabel* Label13;
  TZorvatEdit* edPOP3Server;
  QLabel* Label14;
  TZorvatEdit* edPOP3Port;
  QLabel* Label15;
  TZorvatEdit* edPOP3Login;
  QLabel* Label16;
  TZorvatEdit* edPOP3Pass;
  QLabel* Label11;
  TZorvatEdit* edPOP3Get;
  TPlusGroupBox* pgbTimeOut;
  QLabel* Label18;
  TZorvatEdit* zorvatedTimeOutInterval;
  QLabel* Label19;
  TZorvatEdit* zorvatedTimeOutCount;
  QLabel* Label20;

  // Page 5: services.
  TPlusGroupBox* PlusGroupBox2;
  QLabel* Label12;             // export service row
  QLabel* Label17;             // mail intake service row
  QLabel* lblMervoHttpServer;  // HTTP intake service row
  QPushButton* btnOutStart;
  QPushButton* btnOutPause;
  QPushButton* btnOutStop;
  QPushButton* btnInSrvcStart;
  QPushButton* btnInSrvcPause;
  QPushButton* btnInSrvcStop;
  QPushButton* btnHttpServerStart;
  QPushButton* btnHttpServerPause;
  QPushButton* btnHttpServerStop;

  // Page 6: language.
  TPlusGroupBox* PlusGroupBox3;
  QLabel* lblLanguage;
  QComboBox* cbLanguage;

  // Page 7: schedule.
  TPlusGroupBox* gbExportOut;
  TfrmTimetable* frmTimetable;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  // The steps of the constructor, in their order.
  void SetUpWindow();
  void BuildBanner(QVBoxLayout* root);
  void BuildPageArea(QVBoxLayout* root);  // the side bar and the eight pages
  void BuildButtonPanel(QVBoxLayout* root);
  void BuildPages();
  void SetUpNumberHints();  // the refusal hints of the number fields
  void FillSideBar();
  void StartServicesTimer();
  void TagCombos();
  void SetDefaultSeams();
  // FormCreate of the form itself: the test session, the message-box hook, then on_create.
  void FinishCreation(const std::function<void(TfmConfig&)>& on_create);

  void BuildDatabasePage();
  void BuildExportPage();
  // The parts of the export page, top to bottom; each returns what the page lays out.
  QWidget* BuildExchangeMethod(QWidget* page);
  QLayout* BuildWorkFolderRow(QWidget* page);
  QLayout* BuildTransactionDateRow(QWidget* page);
  QLayout* BuildDataChoices(QWidget* page);  // the data source and the client types
  QWidget* BuildPriceGroup(QWidget* page);
  void BuildJournalPage();
  void BuildImportPage();
  void BuildMailPage();
  // The groups of the mail page, top to bottom.
  QWidget* BuildSmtpGroup(QWidget* page);
  void BuildAuthenticationGroup(QWidget* smtp_group);
  QWidget* BuildPop3Group(QWidget* page);
  QWidget* BuildRetryGroup(QWidget* page);
  void BuildServicesPage();
  void BuildLanguagePage();
  void BuildSchedulePage();
  // A folder field: the read-only edit, its pick and default buttons, and their handlers.
  struct FolderFieldParts {
    const char* edit_name;
    const char* pick_name;
    const char* clear_name;
    QLineEdit** edit;
    QToolButton** pick;
    QToolButton** clear;
    void (TfmConfig::*on_pick)();
    void (TfmConfig::*on_clear)();
  };
  // Makes the parts of a folder field, laid out in a row, and binds its buttons.
  QWidget* MakeFolderField(QWidget* parent, const FolderFieldParts& parts);
  // A click of `button` runs `handler` through Handle.
  void ConnectClick(QAbstractButton* button, void (TfmConfig::*handler)());
  // Pick: the dialog, then (for the working and exchange folders) the sameness check against
  // `other`, then the writability test.
  void PickFolder(QLineEdit* field, QLineEdit* other);
  // A row of the services page: its service, the updater and the buttons of its row, and the
  // thread of the command that runs for it (busy until its outcome is shown).
  struct ServiceRow {
    const char* service = nullptr;
    void (TfmConfig::*update)(int) = nullptr;
    std::array<QPushButton*, 3> buttons{};
    std::jthread command;
    bool busy = false;
    void Set(const char* service_name, void (TfmConfig::*updater)(int),
             std::array<QPushButton*, 3> row_buttons);
  };
  void SetUpServiceRows();
  // Start, pause or stop of one row's service off the window's thread, with the row's buttons
  // off; ServiceCommandDone then shows a failure and sets the buttons by the resulting state.
  void RunServiceCommand(ServiceRow& row, int command);
  void ServiceCommandDone(ServiceRow& row, int command, const TServiceCommandResult& result);
  // Start: the settings shown are saved first (nothing starts when that fails).
  void StartService(ServiceRow& row);
  // Ends the waits of the running commands and joins their threads.
  void StopServiceCommands();
  // Runs an event handler; an error it raises is shown in the application's error box.
  void Handle(const std::function<void()>& handler);
  // The message of a number out of its range, named by `name`.
  std::string OutOfRangeMessage(const std::string& name, int32_t least, int32_t greatest) const;
  // Shows the page that holds `field` and focuses it.
  void ShowField(QWidget* field);

  bool read_only_ = false;
  bool read_only_said_ = false;
  std::array<ServiceRow, 3> service_rows_;
};

}  // namespace halvex::applet
