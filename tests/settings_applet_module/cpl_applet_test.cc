// The applet library as the control panel sees it: loaded with dlopen, driven only through
// CPlApplet; and the host program's listing.
#include <dlfcn.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <array>
#include <cstdio>
#include <cstring>

#include "common/settings.h"
#include "settings_applet/module/cpl_applet_abi.h"
#include "tests/settings_applet_module/module_test_support.h"

namespace halvex::testing {
namespace {

using namespace applet;  // the CPL_ messages and records

// Loads the library anew for each test. The AppletTest constructor runs first, so the Qt
// application, the environment and the test registry are in place before any code of the library
// runs.
class CplAppletTest : public AppletTest {
 protected:
  CplAppletTest() {
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test; RTLD_LOCAL
    // keeps the library's symbols from serving later loads.
    handle_ = dlopen(HALVEX_APPLET_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // A failure noted in a constructor does not stop the test body, so the tests that call proc_
    // first assert that it is not null.
    if (handle_ == nullptr) ADD_FAILURE() << dlerror();
    if (handle_) proc_ = reinterpret_cast<CplAppletProc>(dlsym(handle_, kCplAppletSymbol));
  }
  // Runs before the base destructor, so the library is unloaded while the test's registry and
  // environment still exist.
  ~CplAppletTest() override {
    if (handle_) dlclose(handle_);
  }

  int32_t Send(uint32_t message, intptr_t lparam1 = 0, intptr_t lparam2 = 0) {
    return proc_(nullptr, message, lparam1, lparam2);
  }
  NewCplInfo NewInquire() {
    // Zeroed so that a field the applet leaves alone reads as null or empty; the size is filled in
    // before the call, as part of the request.
    NewCplInfo info;
    std::memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(Send(CPL_NEWINQUIRE, 0, reinterpret_cast<intptr_t>(&info)), 0);
    return info;
  }
  void StoreLanguageId(int id) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(Reg().OpenKey(SettingsKey, true));
    Reg().WriteInteger(kCurrentLanguageId, id);
    Reg().CloseKey();
  }

  void* handle_ = nullptr;
  CplAppletProc proc_ = nullptr;
};

TEST_F(CplAppletTest, OnlyCPlAppletIsExported) {
  ASSERT_NE(proc_, nullptr);
  // A C++ name from inside the library must not be reachable through dlsym.
  EXPECT_EQ(dlsym(handle_, "_ZN6halvex6applet12amDCOMConfigE"), nullptr);
}

TEST_F(CplAppletTest, OneAppletWhoseNameComesFromTheLanguageFile) {
  ASSERT_NE(proc_, nullptr);
  EXPECT_EQ(Send(CPL_INIT), 1);
  EXPECT_EQ(Send(CPL_GETCOUNT), 1);
  // Filled with 7 so that the zeros below prove that the applet wrote the fields.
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
  // Only the stored id changes between the two inquiries, so the new texts show that the applet
  // picks up a changed language without being loaded again.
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
  // 9 + 1 + 6 + 1 + 5 + 1 + 5 + 1 + 1 + 1 = 31 characters: the cut counts letters, not UTF-8
  // bytes, and keeps the blank at the end.
  EXPECT_STREQ(info.szName, "Настройка Halvex Mervo Utils и ");
  // The Russian file has no rstrFormHelp, so this text alone falls back to the applet's own.
  EXPECT_STREQ(info.szInfo, "Halvex Mervo Utils configuration utility");
  EXPECT_EQ(Send(CPL_STOP, 0, info.lData), 0);
  EXPECT_EQ(Send(CPL_EXIT), 0);
}

TEST_F(CplAppletTest, DoubleClickOpensTheFormAndOkWritesTheSettings) {
  ASSERT_NE(proc_, nullptr);
  ASSERT_EQ(Send(CPL_INIT), 1);
  std::string caption;
  // CPL_DBLCLK returns only after the form closes, so the driver must exist before Send; its timer
  // fires in the form's event loop and runs this callback there.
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
  // The test types neither the server name nor the language, so OK must also write the values the
  // form started with.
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
  // The key is created first so that there is something to protect.
  ASSERT_TRUE(Reg().OpenKey(SettingsKey, true));
  Reg().CloseKey();
  Reg().SetProtected(SettingsKey, true);
  ModalDriver driver([](QDialog& form) { form.reject(); });
  EXPECT_EQ(Send(CPL_DBLCLK, 0, 0), 1);
  // The missing right is found before the form opens; the box is the only window shown.
  EXPECT_EQ(driver.forms(), 0);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0], "Нет прав записи в системный реестр!");

  // NewInquire expects an answer of 0, so the failing call is made by hand. The driver keeps its
  // boxes, so a second error brings the count from 1 to 2.
  NewCplInfo info;
  std::memset(&info, 0, sizeof(info));
  EXPECT_EQ(Send(CPL_NEWINQUIRE, 0, reinterpret_cast<intptr_t>(&info)), 1);
  EXPECT_EQ(driver.boxes().size(), 2u);
}

// A control panel whose window is not shown (a host that opens an applet directly) gets the
// error box of a double-click that cannot start in the middle of the screen, not over that
// window, which would put it at the screen's corner.
TEST_F(CplAppletTest, AnErrorBoxIsNotCentredOverAWindowThatIsNotShown) {
  ASSERT_NE(proc_, nullptr);
  QWidget hidden_window;
  hidden_window.setObjectName("controlPanel");
  hidden_window.setGeometry(0, 0, 640, 480);
  // Calls proc_ directly because Send passes a null window.
  ASSERT_EQ(proc_(&hidden_window, CPL_INIT, 0, 0), 1);
  ASSERT_TRUE(Reg().OpenKey(SettingsKey, true));
  Reg().CloseKey();
  Reg().SetProtected(SettingsKey, true);
  ModalDriver driver;
  EXPECT_EQ(proc_(&hidden_window, CPL_DBLCLK, 0, 0), 1);
  ASSERT_EQ(driver.shown().size(), 1u);
  const ShownBox& box = driver.shown()[0];
  EXPECT_EQ(box.text, "Нет прав записи в системный реестр!");
  // Empty means that the box has no parent; a box over the hidden window would give
  // "controlPanel".
  EXPECT_EQ(box.parent, "");
  // The sum of the horizontal and vertical distance may be 2, which leaves room for rounding in
  // the centres of even-sized rectangles.
  EXPECT_LE((box.centre - QGuiApplication::primaryScreen()->availableGeometry().center())
                .manhattanLength(),
            2);
  EXPECT_EQ(proc_(&hidden_window, CPL_EXIT, 0, 0), 0);
}

// The host is a separate process that inherits the fixture's environment variables, so it reads
// the same registry and language folder as the test.
TEST_F(CplAppletTest, TheHostListsTheApplet) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini",
                    {"[TITLE]", "rstrLangId=9", "[WORDS]", "rstrMainCaption=\"Mervo EN\"",
                     "rstrFormHelp=\"Help EN\""});
  StoreLanguageId(9);
  std::string command = std::string("QT_QPA_PLATFORM=offscreen ") + HALVEX_CONTROL_PANEL +
                        " --list " + HALVEX_APPLET_LIBRARY + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 256> buffer;
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
  // pclose waits for the host and gives 0 only if it ended normally with code 0.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(output, "0\tMervo EN\tHelp EN\n");
}

}  // namespace
}  // namespace halvex::testing
