// The applet library as the control panel sees it: loaded with dlopen, driven only through
// CPlApplet; and the host program's listing.
#include <dlfcn.h>
#include <sys/wait.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/settings.h"
#include "settings_applet/host/control_panel.h"
#include "settings_applet/host/display_check.h"
#include "settings_applet/module/cpl_applet_abi.h"
#include "tests/fixtures/scoped_env.h"
#include "tests/settings_applet/module/module_test_support.h"

namespace halvex::testing {
namespace {

using namespace applet;  // the CPL_ messages and records

class CplAppletTest : public AppletTest {
 protected:
  CplAppletTest() {
    handle_ = dlopen(HALVEX_APPLET_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) ADD_FAILURE() << dlerror();
    if (handle_) proc_ = reinterpret_cast<CplAppletProc>(dlsym(handle_, kCplAppletSymbol));
  }
  ~CplAppletTest() override {
    if (handle_) dlclose(handle_);
  }

  int32_t Send(uint32_t message, intptr_t lparam1 = 0, intptr_t lparam2 = 0) {
    return proc_(nullptr, message, lparam1, lparam2);
  }
  NewCplInfo NewInquire() {
    NewCplInfo info;
    std::memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    EXPECT_EQ(Send(CPL_NEWINQUIRE, 0, reinterpret_cast<intptr_t>(&info)), 0);
    return info;
  }
  void StoreLanguageId(int id) {
    ASSERT_TRUE(Reg().OpenKey(SettingsKey, true));
    Reg().WriteInteger(kCurrentLanguageId, id);
    Reg().CloseKey();
  }
  // A setting that the inquiry and the double-click read but cannot take (a text where a
  // number belongs): both fail, naming it and how to mend it, in the applet's own language
  // (the stored language cannot be read).
  void BreakLanguageId() {
    ASSERT_TRUE(Reg().OpenKey(SettingsKey, true));
    Reg().WriteString(kCurrentLanguageId, "9");
    Reg().CloseKey();
  }
  static constexpr char kReadErrorTitle[] = "Ошибка";
  static constexpr char kReadError[] =
      "Значение CurrentLanguageId раздела HKLM\\SOFTWARE\\Halvex\\DBServer имеет тип REG_SZ, а "
      "должно иметь тип REG_DWORD, и настройки не могут быть прочитаны. Исправьте его "
      "программой halvex-reg: halvex-reg add \"HKLM\\SOFTWARE\\Halvex\\DBServer\" /v "
      "CurrentLanguageId /t REG_DWORD /d <значение> /f, или удалите его, чтобы действовало "
      "значение по умолчанию: halvex-reg delete \"HKLM\\SOFTWARE\\Halvex\\DBServer\" /v "
      "CurrentLanguageId /f";

  void* handle_ = nullptr;
  CplAppletProc proc_ = nullptr;
};

TEST_F(CplAppletTest, OnlyCPlAppletIsExported) {
  ASSERT_NE(proc_, nullptr);
  EXPECT_EQ(dlsym(handle_, "_ZN6halvex6applet12amDCOMConfigE"), nullptr);
}

TEST_F(CplAppletTest, OneAppletWhoseNameComesFromTheLanguageFile) {
  ASSERT_NE(proc_, nullptr);
  EXPECT_EQ(Send(CPL_INIT), 1);
  EXPECT_EQ(Send(CPL_GETCOUNT), 1);
  CplInfo old_info{7, 7, 7, 7};
  EXPECT_EQ(Send(CPL_INQUIRE, 0, reinterpret_cast<intptr_t>(&old_info)), 0);
  EXPECT_EQ(old_info.idIcon, 0);
  EXPECT_EQ(old_info.idName, 0);
  EXPECT_EQ(old_info.idInfo, 0);

  // No language file: the applet's own texts (and the settings key is created).
  NewCplInfo info = NewInquire();
  EXPECT_STREQ(info.szName, "Halvex Mervo Utils settings");
  EXPECT_STREQ(info.szInfo, "Halvex Mervo Utils configuration utility");
  EXPECT_TRUE(Reg().KeyExists(SettingsKey));
  EXPECT_NE(info.hIcon, nullptr);

  // The file of the stored language; no fallback to another language.
  WriteLanguageFile(
      "Halvex_Mervo_Config_en.ini",
      {"[TITLE]", "rstrLangId=9", "[WORDS]", "rstrMainCaption=\"Mervo settings in English\"",
       "rstrFormHelp=\"Edits the settings of the Mervo exchange\""});
  info = NewInquire();
  EXPECT_STREQ(info.szName, "Halvex Mervo Utils settings");
  StoreLanguageId(9);
  info = NewInquire();
  EXPECT_STREQ(info.szName, "Mervo settings in English");
  EXPECT_STREQ(info.szInfo, "Edits the settings of the Mervo exchange");

  // The Russian texts, cut to 31 and 63 characters.
  WriteLanguageFile("Halvex_Mervo_Config_ru.ini",
                    {"[TITLE]", "rstrLangId=25", "[WORDS]",
                     "rstrMainCaption=\"Настройка Halvex Mervo Utils и ещё очень длинный хвост\""});
  StoreLanguageId(25);
  info = NewInquire();
  EXPECT_STREQ(info.szName, "Настройка Halvex Mervo Utils и ");
  EXPECT_STREQ(info.szInfo, "Halvex Mervo Utils configuration utility");
  EXPECT_EQ(Send(CPL_STOP, 0, info.lData), 0);
  EXPECT_EQ(Send(CPL_EXIT), 0);
}

TEST_F(CplAppletTest, DoubleClickOpensTheFormAndOkWritesTheSettings) {
  ASSERT_NE(proc_, nullptr);
  ASSERT_EQ(Send(CPL_INIT), 1);
  std::string caption;
  ModalDriver driver([&](QDialog& form) {
    caption = form.windowTitle().toStdString();
    form.findChild<QLineEdit*>("edSMTPServer")->setText("smtp.example.org");
    form.findChild<QLineEdit*>("edShema")->setText("HALVEX7");
    form.accept();
  });
  EXPECT_EQ(Send(CPL_DBLCLK, 0, 0), 0);
  EXPECT_EQ(driver.forms(), 1);
  EXPECT_TRUE(driver.boxes().empty());
  EXPECT_EQ(caption, "Настройка Halvex Mervo Utils");
  ASSERT_TRUE(Reg().OpenKey(SettingsKey, false));
  EXPECT_EQ(Reg().ReadString(kShema), "HALVEX7");
  EXPECT_EQ(Reg().ReadString(kServerName), "VASTRON");
  EXPECT_EQ(Reg().ReadInteger(kCurrentLanguageId), 25);
  ASSERT_TRUE(Reg().OpenKey(MervoSmtpKey, false));
  EXPECT_EQ(Reg().ReadString(kSMTPServer), "smtp.example.org");
  Reg().CloseKey();
  // The default language file was written into the language folder.
  EXPECT_FALSE(ReadFileBytes(LangDir() + "Halvex_Mervo_Config_ru.ini").empty());
  EXPECT_EQ(Send(CPL_EXIT), 0);
}

TEST_F(CplAppletTest, AnErrorIsShownInTheErrorBoxAndAnswersOne) {
  ASSERT_NE(proc_, nullptr);
  ASSERT_EQ(Send(CPL_INIT), 1);
  BreakLanguageId();
  ModalDriver driver([](QDialog& form) { form.reject(); });
  EXPECT_EQ(Send(CPL_DBLCLK, 0, 0), 1);
  EXPECT_EQ(driver.forms(), 0);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0], kReadError);

  NewCplInfo info;
  std::memset(&info, 0, sizeof(info));
  EXPECT_EQ(Send(CPL_NEWINQUIRE, 0, reinterpret_cast<intptr_t>(&info)), 1);
  EXPECT_EQ(driver.boxes().size(), 2u);
}

// A setting stored with another type than its own is named in the box of the double-click, in
// the stored language, with its two types and how to mend it with halvex-reg.
TEST_F(CplAppletTest, AValueOfAnotherTypeIsNamedInTheLanguageOfTheApplet) {
  ASSERT_NE(proc_, nullptr);
  ASSERT_EQ(Send(CPL_INIT), 1);
  InstallShippedLanguages();
  struct Case {
    int lang_id;
    const char* title;
    const char* text;
  };
  const Case kCases[] = {
      {25, "Ошибка",
       "Значение TimeOutCount раздела HKLM\\SOFTWARE\\Halvex\\DBServer имеет тип REG_SZ, а "
       "должно иметь тип REG_DWORD, и настройки не могут быть прочитаны. Исправьте его "
       "программой halvex-reg: halvex-reg add \"HKLM\\SOFTWARE\\Halvex\\DBServer\" /v "
       "TimeOutCount /t REG_DWORD /d <значение> /f, или удалите его, чтобы действовало "
       "значение по умолчанию: halvex-reg delete \"HKLM\\SOFTWARE\\Halvex\\DBServer\" /v "
       "TimeOutCount /f"},
      {9, "Error",
       "The value TimeOutCount of HKLM\\SOFTWARE\\Halvex\\DBServer is of type REG_SZ but must "
       "be of type REG_DWORD, so the settings cannot be read. Mend it with halvex-reg: "
       "halvex-reg add \"HKLM\\SOFTWARE\\Halvex\\DBServer\" /v TimeOutCount /t REG_DWORD /d "
       "<value> /f, or delete it so that its default applies: halvex-reg delete "
       "\"HKLM\\SOFTWARE\\Halvex\\DBServer\" /v TimeOutCount /f"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lang_id);
    StoreLanguageId(c.lang_id);
    ASSERT_TRUE(Reg().OpenKey(SettingsKey, true));
    Reg().WriteString(kTimeOutCount, "3");
    Reg().CloseKey();
    ModalDriver driver;
    EXPECT_EQ(Send(CPL_DBLCLK, 0, 0), 1);
    EXPECT_EQ(driver.forms(), 0);
    ASSERT_EQ(driver.shown().size(), 1u);
    EXPECT_EQ(driver.shown()[0].title, c.title);
    EXPECT_EQ(driver.shown()[0].text, c.text);
  }
  EXPECT_EQ(Send(CPL_EXIT), 0);
}

// A control panel whose window is not shown (a host that opens an applet directly) gets the
// error box of a double-click that cannot start in the middle of the screen, not over that
// window, which would put it at the screen's corner.
TEST_F(CplAppletTest, AnErrorBoxIsNotCentredOverAWindowThatIsNotShown) {
  ASSERT_NE(proc_, nullptr);
  QWidget hidden_window;
  hidden_window.setObjectName("controlPanel");
  hidden_window.setGeometry(0, 0, 640, 480);
  ASSERT_EQ(proc_(&hidden_window, CPL_INIT, 0, 0), 1);
  BreakLanguageId();
  ModalDriver driver;
  EXPECT_EQ(proc_(&hidden_window, CPL_DBLCLK, 0, 0), 1);
  ASSERT_EQ(driver.shown().size(), 1u);
  const ShownBox& box = driver.shown()[0];
  EXPECT_EQ(box.text, kReadError);
  EXPECT_EQ(box.parent, "");
  EXPECT_LE((box.centre - QGuiApplication::primaryScreen()->availableGeometry().center())
                .manhattanLength(),
            2);
  EXPECT_EQ(proc_(&hidden_window, CPL_EXIT, 0, 0), 0);
}

// What the host program did: its exit code (124 when it had to be stopped: it waited for
// someone), standard output and standard error.
struct HostRun {
  int code = -1;
  std::string out;
  std::string err;
};

class HostTest : public CplAppletTest {
 protected:
  // Runs the host with `arguments`, without a display unless `environment` ("NAME=VALUE ...")
  // names one.
  HostRun RunHost(const std::string& arguments, const std::string& environment = "") {
    const std::string err_file = dir_.File("host.err");
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                environment + " timeout 20 " + std::string(HALVEX_CONTROL_PANEL) +
                                " " + arguments + " 2>" + err_file;
    HostRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 256> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) run.out += buffer.data();
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFileBytes(err_file);
    return run;
  }
};

TEST_F(HostTest, ListingNeedsNoDisplay) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini",
                    {"[TITLE]", "rstrLangId=9", "[WORDS]", "rstrMainCaption=\"Mervo EN\"",
                     "rstrFormHelp=\"Help EN\""});
  StoreLanguageId(9);
  const HostRun run = RunHost(std::string("--list ") + HALVEX_APPLET_LIBRARY);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "0\tMervo EN\tHelp EN\n");
}

// An applet that reports an error while it is listed (here: a setting it cannot read) does
// not keep the listing waiting for an answer: the error goes to standard error.
TEST_F(HostTest, AnErrorOfAListedAppletIsWrittenOutAndEndsWithOne) {
  BreakLanguageId();
  const HostRun run = RunHost(std::string("--list ") + HALVEX_APPLET_LIBRARY);
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.out, "0\t\t\n");
  EXPECT_NE(
      run.err.find(std::string("halvex-control-panel: ") + kReadErrorTitle + ": " + kReadError),
      std::string::npos)
      << run.err;
}

// A wrong command line is said and ends the program with 2, before any window.
TEST_F(HostTest, AWrongCommandLineIsSaidAndEndsWithTwo) {
  for (const char* arguments : {"--lst", "list", "--open", "--list no-such-library.so"}) {
    const HostRun run = RunHost(arguments);
    EXPECT_EQ(run.code, 2) << arguments << ": " << run.err;
    EXPECT_NE(run.err.find("halvex-control-panel: "), std::string::npos) << arguments;
    EXPECT_NE(run.err.find("usage: halvex-control-panel"), std::string::npos) << arguments;
  }
  EXPECT_EQ(RunHost("--help").code, 0);
}

// Without a display, opening an applet or showing the list ends with 1 and says why and what
// works instead, before Qt would abort the program.
TEST_F(HostTest, OpeningWithoutADisplayIsSaidAndEndsWithOne) {
  for (const std::string& arguments :
       {std::string("--open 0 ") + HALVEX_APPLET_LIBRARY, std::string(HALVEX_APPLET_LIBRARY)}) {
    const HostRun run = RunHost(arguments);
    EXPECT_EQ(run.code, 1) << arguments << ": " << run.err;
    EXPECT_EQ(run.err,
              "halvex-control-panel: showing the applets needs a display (X or Wayland), and "
              "neither DISPLAY nor WAYLAND_DISPLAY is set; --list lists the applets without one\n")
        << arguments;
    EXPECT_EQ(run.out, "") << arguments;
  }
}

// A display that is named but cannot be reached (here an X display nobody serves) is said as a
// missing one is, and ends with 1, before Qt would abort the program.
TEST_F(HostTest, OpeningOnADisplayThatCannotBeReachedIsSaidAndEndsWithOne) {
  int number = 900;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const std::string display = ":" + std::to_string(number);
  const HostRun run =
      RunHost(std::string("--open 0 ") + HALVEX_APPLET_LIBRARY, "DISPLAY=" + display);
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err.rfind("halvex-control-panel: showing the applets needs a display (X or "
                          "Wayland), and the display named (DISPLAY=" +
                              display + ") cannot be reached (",
                          0),
            0u)
      << run.err;
  EXPECT_TRUE(run.err.ends_with("); --list lists the applets without one\n")) << run.err;
  EXPECT_EQ(run.err.find("Reinstalling"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.out, "");
}

// Which environments have a display for Qt: its platform's own display, or a platform that
// needs none.
TEST(DisplayCheckTest, ADisplayIsThereWhenQtsPlatformCanStart) {
  struct Case {
    const char* display;
    const char* wayland_display;
    const char* platform;
    bool shows;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {":0", nullptr, nullptr, true},
      {nullptr, "wayland-0", nullptr, true},
      {"", "", nullptr, false},
      {nullptr, nullptr, "offscreen", true},
      {nullptr, nullptr, "minimal", true},
      {nullptr, nullptr, "vnc:size=800x600", true},
      {nullptr, nullptr, "xcb", false},
      {":0", nullptr, "xcb", true},
      {":0", nullptr, "wayland", false},
      {nullptr, "wayland-0", "wayland-egl", true},
      {nullptr, nullptr, "wayland;xcb", false},
      {":0", nullptr, "wayland;xcb", true},
      {nullptr, nullptr, "xcb;offscreen", true},
  };
  ScopedEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("DISPLAY=") + (c.display ? c.display : "(unset)") +
                 " WAYLAND_DISPLAY=" + (c.wayland_display ? c.wayland_display : "(unset)") +
                 " QT_QPA_PLATFORM=" + (c.platform ? c.platform : "(unset)"));
    const std::pair<const char*, const char*> variables[] = {{"DISPLAY", c.display},
                                                             {"WAYLAND_DISPLAY", c.wayland_display},
                                                             {"QT_QPA_PLATFORM", c.platform}};
    for (const auto& [name, value] : variables) {
      if (value != nullptr) {
        env.Set(name, value);
      } else {
        env.Unset(name);
      }
    }
    const std::string missing = applet::MissingDisplay();
    EXPECT_EQ(missing.empty(), c.shows) << missing;
    if (!c.shows) {
      EXPECT_NE(missing.find("--list"), std::string::npos) << missing;
    }
  }
}

// Opening the applet directly on settings it cannot read: the double-click's error box is
// shown, once, in the middle of the screen, and the control panel then ends with 1. (The
// inquiry's error goes to standard error, not into a second box in front of it.)
TEST_F(HostTest, OpeningDirectlyShowsTheErrorOnce) {
  BreakLanguageId();
  applet::ControlPanelCommand command;
  command.mode = applet::ControlPanelCommand::Mode::kOpen;
  command.open_name = "0";
  command.libraries = {HALVEX_APPLET_LIBRARY};
  ModalDriver driver;
  EXPECT_EQ(applet::RunControlPanel(command, ""), 1);
  ASSERT_EQ(driver.shown().size(), 1u);
  const ShownBox& box = driver.shown()[0];
  EXPECT_EQ(box.title, kReadErrorTitle);
  EXPECT_EQ(box.text, kReadError);
  EXPECT_EQ(box.parent, "");
  EXPECT_LE((box.centre - QGuiApplication::primaryScreen()->availableGeometry().center())
                .manhattanLength(),
            2);
}

}  // namespace
}  // namespace halvex::testing
