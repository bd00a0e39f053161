// The services page: the buttons by each service's state, and start, pause, continue and stop
// of the real export service program under the service manager, in a private registry store
// and run folder.
#include <signal.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "platform/service/service_error.h"
#include "platform/service/service_manager.h"
#include "platform/service/service_paths.h"
#include "settings_applet/form/service_control.h"
#include "settings_applet/form/side_bar.h"
#include "settings_applet/language/language_form.h"
#include "settings_applet/language/shipped_languages.h"
#include "settings_applet/module/cpl_main.h"
#include "tests/fixtures/service_environment_file.h"
#include "tests/fixtures/service_processes.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/settings_applet/form/form_test_support.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;
using applet::TfmConfig;
using platform::ServiceState;

// The buttons of a row as "start pause stop", 1 for enabled.
std::string Layout(QPushButton* start, QPushButton* pause, QPushButton* stop) {
  return std::string(start->isEnabled() ? "1" : "0") + (pause->isEnabled() ? "1" : "0") +
         (stop->isEnabled() ? "1" : "0");
}

TEST(ServiceStateTest, ManagerStatesMapToTheFourStatesOfThePage) {
  struct Case {
    ServiceState state;
    int page_state;
  };
  for (const Case& c : {Case{ServiceState::kStartPending, applet::ssRunning},
                        Case{ServiceState::kRunning, applet::ssRunning},
                        Case{ServiceState::kContinuePending, applet::ssRunning},
                        Case{ServiceState::kPausePending, applet::ssPaused},
                        Case{ServiceState::kPaused, applet::ssPaused},
                        Case{ServiceState::kStopped, applet::ssStopped},
                        Case{ServiceState::kStopPending, applet::ssStopped},
                        Case{static_cast<ServiceState>(99), applet::ssOther}}) {
    EXPECT_EQ(applet::ServiceStateOf(c.state), c.page_state) << static_cast<int>(c.state);
  }
}

class ServicesPageTest : public FormTest {
 protected:
  ServicesPageTest() : run_dir_(dir_.File("run")) {
    env_.Set("HALVEX_RUN_DIR", run_dir_);
    env_.Set("HALVEX_EVENTLOG_FILE", dir_.File("events.log"));
    env_.Set("HALVEX_LOG_DIR", dir_.File("logs"));
    env_.Set("HALVEX_DATA_DIR", dir_.File("data"));
    env_.Set("HALVEX_ENVIRONMENT", dir_.File("environment"));
    UseTestServiceManager();
    WriteServiceEnvironmentFile(dir_.File("environment"));
    fs::create_directories(run_dir_);
  }

  ~ServicesPageTest() override {
    // A test that failed half-way must not leave a daemon behind.
    EndServices(run_dir_);
  }

  // Installs the export service program with settings that let it idle: no run at start, one
  // run a day, its folders in the test's folder.
  void InstallExportService() {
    const std::string command =
        std::string("'") + HALVEX_EXPORT_PROGRAM + "' /INSTALL /SILENT >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    for (const char* folder : {"out", "work", "sharing"}) fs::create_directories(dir_.File(folder));
    registry.WriteString(kFolderOut, dir_.File("out"));
    registry.WriteString(kFolderExport, dir_.File("work"));
    registry.WriteString(kFolderSharing, dir_.File("sharing"));
    registry.WriteInteger(kInterval, 24);
    ASSERT_TRUE(registry.OpenKey(MervoScheduleKey, true));
    registry.WriteInteger(kIsAutoStart, 0);
    registry.WriteInteger(kScheduleType, 1);
    registry.WriteInteger(kRepeatEveryTimeHMS, 2);
    registry.WriteString(kTimeList, "");
  }

  // Installs the HTTP intake service program listening on a free loopback port.
  void InstallHttpService() {
    const std::string command =
        std::string("'") + HALVEX_MERVO_SERVER_PROGRAM + "' -install -silent >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    fs::create_directories(dir_.File("in"));
    registry.WriteString(kFolderIn, dir_.File("in"));
    registry.WriteInteger(kHTTPMervoServerPort, FreeLoopbackPort());
    WriteAccountValue(registry, kSecureKey, "test key of the remote calls");
  }

  ServiceState State(const char* name) {
    platform::ServiceManager manager;
    manager.WaitWhilePending(name, std::chrono::seconds(10));
    return manager.QueryStatus(name).state;
  }

  ServiceState ExportState() {
    return platform::ServiceManager().QueryStatus(applet::kOutServiceName).state;
  }

  std::string OutLayout() {
    TfmConfig& f = Form();
    return Layout(f.btnOutStart, f.btnOutPause, f.btnOutStop);
  }

  // Clicks a button of the services page and lets the form run until the command's outcome
  // is shown (the command runs off the window's thread).
  void ClickAndWait(QPushButton* button) {
    button->click();
    WaitForCommands(Form());
  }
  static void WaitForCommands(TfmConfig& form) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (form.ServiceCommandsRunning() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    ASSERT_FALSE(form.ServiceCommandsRunning());
  }

  std::string run_dir_;
};

TEST_F(ServicesPageTest, EachRowFollowsTheLayoutOfItsState) {
  TfmConfig& form = Form();
  struct Row {
    void (TfmConfig::*update)(int);
    QPushButton* buttons[3];
  };
  const Row kRows[] = {
      {&TfmConfig::UpdateOutButtons, {form.btnOutStart, form.btnOutPause, form.btnOutStop}},
      {&TfmConfig::UpdateInSrvcButtons,
       {form.btnInSrvcStart, form.btnInSrvcPause, form.btnInSrvcStop}},
      {&TfmConfig::UpdateHttpServerButtons,
       {form.btnHttpServerStart, form.btnHttpServerPause, form.btnHttpServerStop}},
  };
  struct Case {
    bool before;  // every button enabled before
    int state;
    const char* layout;
  };
  const Case kCases[] = {{true, 0, "011"}, {false, 0, "011"}, {true, 1, "101"}, {false, 1, "101"},
                         {true, 2, "100"}, {false, 2, "100"}, {true, 3, "111"}, {false, 3, "000"}};
  for (const Row& row : kRows) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::to_string(c.state) + (c.before ? " from on" : " from off"));
      for (QPushButton* b : row.buttons) b->setEnabled(c.before);
      (form.*row.update)(c.state);
      EXPECT_EQ(Layout(row.buttons[0], row.buttons[1], row.buttons[2]), c.layout);
    }
  }
}

TEST_F(ServicesPageTest, ServicesThatCannotBeOpenedHaveNoButtons) {
  TfmConfig& form = Form();
  int state = -1;
  EXPECT_FALSE(applet::QueryServiceState(applet::kOutServiceName, state));
  EXPECT_EQ(state, -1);
  form.TabSheet6Show();
  for (QPushButton* b : {form.btnOutStart, form.btnOutPause, form.btnOutStop, form.btnInSrvcStart,
                         form.btnInSrvcPause, form.btnInSrvcStop, form.btnHttpServerStart,
                         form.btnHttpServerPause, form.btnHttpServerStop}) {
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  }
  // A command for such a service does nothing and shows nothing.
  form.btnOutStop->setEnabled(true);
  ClickAndWait(form.btnOutStop);
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(ServicesPageTest, StartPauseContinueAndStopTheExportService) {
  ASSERT_NO_FATAL_FAILURE(InstallExportService());
  if (IsSkipped()) return;
  TfmConfig& form = Form();
  int saves = 0;
  form.OnSaveSettings = [&] {
    // The service is still stopped when the settings are saved.
    EXPECT_EQ(ExportState() == ServiceState::kStopped || ExportState() == ServiceState::kPaused,
              true);
    ++saves;
  };
  form.show();
  // The page is shown through the side bar, which refreshes its buttons.
  form.sbTabs->ItemButton(6)->click();
  ASSERT_EQ(form.pcTabs->currentIndex(), 5);
  EXPECT_EQ(OutLayout(), "100");
  EXPECT_EQ(Layout(form.btnInSrvcStart, form.btnInSrvcPause, form.btnInSrvcStop), "000");

  ClickAndWait(form.btnOutStart);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(applet::ServiceStateOf(ExportState()), applet::ssRunning);
  EXPECT_EQ(OutLayout(), "011");

  // The start's wait ends once the service runs (or ended its start).
  platform::ServiceManager().WaitWhilePending(applet::kOutServiceName, std::chrono::seconds(10));
  ASSERT_EQ(ExportState(), ServiceState::kRunning);
  ClickAndWait(form.btnOutPause);
  platform::ServiceManager().WaitWhilePending(applet::kOutServiceName, std::chrono::seconds(10));
  EXPECT_EQ(ExportState(), ServiceState::kPaused);
  EXPECT_EQ(OutLayout(), "101");
  form.tmrServicesTimer();
  EXPECT_EQ(OutLayout(), "101");

  // Start on a paused service: the start is refused, the continue makes it run.
  ClickAndWait(form.btnOutStart);
  EXPECT_EQ(saves, 2);
  platform::ServiceManager().WaitWhilePending(applet::kOutServiceName, std::chrono::seconds(10));
  EXPECT_EQ(ExportState(), ServiceState::kRunning);
  EXPECT_EQ(OutLayout(), "011");

  // Stop pending counts as stopped: the wait may end before the process has gone.
  ClickAndWait(form.btnOutStop);
  EXPECT_EQ(applet::ServiceStateOf(ExportState()), applet::ssStopped);
  EXPECT_EQ(OutLayout(), "100");
  platform::ServiceManager().WaitWhilePending(applet::kOutServiceName, std::chrono::seconds(10));
  EXPECT_EQ(ExportState(), ServiceState::kStopped);
  EXPECT_EQ(saves, 2);
  EXPECT_TRUE(boxes_.boxes().empty());
  form.hide();
}

TEST_F(ServicesPageTest, TheHttpIntakeRowDrivesItsService) {
  ASSERT_NO_FATAL_FAILURE(InstallHttpService());
  if (IsSkipped()) return;
  TfmConfig& form = Form();
  auto layout = [&] {
    return Layout(form.btnHttpServerStart, form.btnHttpServerPause, form.btnHttpServerStop);
  };
  form.TabSheet6Show();
  EXPECT_EQ(layout(), "100");
  EXPECT_EQ(OutLayout(), "000");  // the export service is not installed here
  ClickAndWait(form.btnHttpServerStart);
  EXPECT_EQ(State(applet::kHttpServerServiceName), ServiceState::kRunning);
  EXPECT_EQ(layout(), "011");
  ClickAndWait(form.btnHttpServerPause);
  EXPECT_EQ(State(applet::kHttpServerServiceName), ServiceState::kPaused);
  form.TabSheet6Show();
  EXPECT_EQ(layout(), "101");
  ClickAndWait(form.btnHttpServerStop);
  EXPECT_EQ(State(applet::kHttpServerServiceName), ServiceState::kStopped);
  EXPECT_EQ(layout(), "100");
  EXPECT_TRUE(boxes_.boxes().empty());
}

// A program that ends at once never reports itself: the start fails at once (not after the
// whole wait), with what the service manager knows of it.
TEST_F(ServicesPageTest, AStartThatNeverRunsFailsWithTheManagersReason) {
  ASSERT_NO_FATAL_FAILURE(InstallHttpService());
  if (IsSkipped()) return;
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(platform::ServiceKeyPath(applet::kHttpServerServiceName), false));
    registry.WriteString("ImagePath", "/bin/true");
  }
  const applet::TServiceCommandResult result =
      applet::ServiceCommand(applet::kHttpServerServiceName, applet::scStart);
  const platform::ServiceStatus status =
      platform::ServiceManager().QueryStatus(applet::kHttpServerServiceName);
  EXPECT_EQ(status.state, ServiceState::kStopped);
  ASSERT_NE(status.win32_exit_code, 0u);
  // The manager's own account of the end where it has one, else the text of its exit code.
  const std::string reason =
      platform::ServiceManager().StartFailure(applet::kHttpServerServiceName);
  EXPECT_EQ(result.failure,
            reason.empty() ? platform::ServiceErrorText(status.win32_exit_code) : reason);
  EXPECT_FALSE(result.failure.empty());
}

// Starting the HTTP intake without its SecureKey: the click is back at once, the row's buttons
// are off while the start runs and the form answers its events meanwhile (here a timer); then
// a box in the form's language gives the reason the service manager has, and the row shows the
// stopped service.
TEST_F(ServicesPageTest, AFailedStartIsSaidInTheFormsLanguageAndTheFormAnswersMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(InstallHttpService());
  if (IsSkipped()) return;
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, false));
    registry.DeleteValue(kSecureKey);
  }
  env_.Set("HALVEX_LANGUAGE_DIR", dir_.File("lang") + "/");
  for (const applet::TShippedLanguage& language : applet::ShippedLanguages()) {
    applet::WriteLanguageFile(dir_.File("lang") + "/", language);
  }
  struct Case {
    int lang_id;
    const char* title;
    std::string text;
  };
  const std::string kReason = "Service failed on start: The SecureKey setting is empty";
  const Case kCases[] = {
      {25, "Ошибка", "Служба HalvexMervoServerController не запущена: " + kReason},
      {9, "Error", "The service HalvexMervoServerController did not start: " + kReason},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lang_id);
    boxes_.Clear();
    applet::CurrentLanguageId = c.lang_id;
    TfmConfig form(nullptr, applet::InstallFormLanguage);
    auto layout = [&] {
      return Layout(form.btnHttpServerStart, form.btnHttpServerPause, form.btnHttpServerStop);
    };
    form.TabSheet6Show();
    ASSERT_EQ(layout(), "100");
    int ticks_while_starting = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      if (layout() == "000") ++ticks_while_starting;
    });
    ticker.start(0);
    form.btnHttpServerStart->click();
    EXPECT_EQ(layout(), "000");
    EXPECT_TRUE(boxes_.boxes().empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (boxes_.boxes().empty() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    EXPECT_GT(ticks_while_starting, 0);
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    const applet::MessageDlgRequest& box = boxes_.boxes()[0];
    EXPECT_EQ(box.type, applet::TMsgDlgType::mtError);
    EXPECT_EQ(box.title, c.title);
    EXPECT_EQ(box.text.rfind(c.text, 0), 0u) << box.text;
    EXPECT_EQ(layout(), "100");
    EXPECT_EQ(State(applet::kHttpServerServiceName), ServiceState::kStopped);
  }
  applet::CurrentLanguageId = kDefaultCurrentLanguageId;
}

TEST_F(ServicesPageTest, AStartWhoseSaveFailsStartsNothing) {
  ASSERT_NO_FATAL_FAILURE(InstallExportService());
  if (IsSkipped()) return;
  TfmConfig& form = Form();
  form.OnSaveSettings = [] { throw std::runtime_error("Нет прав записи в системный реестр!"); };
  form.TabSheet6Show();
  ASSERT_EQ(OutLayout(), "100");
  form.btnOutStart->click();
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].text, "Нет прав записи в системный реестр!");
  EXPECT_EQ(boxes_.boxes()[0].type, applet::TMsgDlgType::mtError);
  // The form's error box, titled in its language (not with the application's name).
  EXPECT_EQ(boxes_.boxes()[0].title, "Ошибка");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ExportState(), ServiceState::kStopped);
  EXPECT_EQ(OutLayout(), "100");
}

}  // namespace
}  // namespace halvex::testing
