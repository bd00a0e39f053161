// The services page of the settings form: start, pause and stop of the three services, and
// their buttons by each service's state. A command runs off the window's thread, with its row's
// buttons off meanwhile; its outcome comes back to the window, which shows a failure in its
// language and sets the row by the state that results.
#include <QMetaObject>
#include <QPushButton>
#include <QString>
#include <exception>

#include "settings_applet/form/config_form.h"
#include "settings_applet/form/service_control.h"

namespace halvex::applet {
namespace {

void SetButtons(int state, QPushButton* start, QPushButton* pause, QPushButton* stop) {
  switch (state) {
    case ssRunning:
      start->setEnabled(false);
      pause->setEnabled(true);
      stop->setEnabled(true);
      break;
    case ssPaused:
      start->setEnabled(true);
      pause->setEnabled(false);
      stop->setEnabled(true);
      break;
    case ssStopped:
      start->setEnabled(true);
      pause->setEnabled(false);
      stop->setEnabled(false);
      break;
    default:
      break;  // other states leave the buttons as they are
  }
}

}  // namespace

void TfmConfig::UpdateOutButtons(int state) {
  SetButtons(state, btnOutStart, btnOutPause, btnOutStop);
}

void TfmConfig::UpdateInSrvcButtons(int state) {
  SetButtons(state, btnInSrvcStart, btnInSrvcPause, btnInSrvcStop);
}

void TfmConfig::UpdateHttpServerButtons(int state) {
  SetButtons(state, btnHttpServerStart, btnHttpServerPause, btnHttpServerStop);
}

void TfmConfig::SetUpServiceRows() {
  service_rows_[0].Set(kOutServiceName, &TfmConfig::UpdateOutButtons,
                       {btnOutStart, btnOutPause, btnOutStop});
  service_rows_[1].Set(kInSrvcServiceName, &TfmConfig::UpdateInSrvcButtons,
                       {btnInSrvcStart, btnInSrvcPause, btnInSrvcStop});
  service_rows_[2].Set(kHttpServerServiceName, &TfmConfig::UpdateHttpServerButtons,
                       {btnHttpServerStart, btnHttpServerPause, btnHttpServerStop});
}

void TfmConfig::ServiceRow::Set(const char* service_name, void (TfmConfig::*updater)(int),
                                std::array<QPushButton*, 3> row_buttons) {
  service = service_name;
  update = updater;
  buttons = row_buttons;
}

bool TfmConfig::ServiceCommandsRunning() const {
  for (const ServiceRow& row : service_rows_) {
    if (row.busy) return true;
  }
  return false;
}

void TfmConfig::RunServiceCommand(ServiceRow& row, int command) {
  // The row's previous command has ended: its outcome enabled the buttons again.
  if (row.command.joinable()) row.command.join();
  row.busy = true;
  for (QPushButton* button : row.buttons) button->setEnabled(false);
  const std::string service = row.service;
  ServiceRow* done_row = &row;
  row.command = std::jthread([this, service, command, done_row](std::stop_token stop) {
    TServiceCommandResult result =
        ServiceCommand(service, command, std::chrono::milliseconds(500), stop);
    // The form joins this thread before it goes, so it is there to receive the outcome.
    QMetaObject::invokeMethod(
        this,
        [this, done_row, command, result = std::move(result)] {
          ServiceCommandDone(*done_row, command, result);
        },
        Qt::QueuedConnection);
  });
}

void TfmConfig::ServiceCommandDone(ServiceRow& row, int command,
                                   const TServiceCommandResult& result) {
  row.command.join();
  row.busy = false;
  // A service that cannot be queried now shows the running layout.
  int state = ssRunning;
  QueryServiceState(row.service, state);
  (this->*row.update)(state);
  if (result.failure.empty()) return;
  const std::string* texts[] = {&Texts.rstrServiceStartFailed, &Texts.rstrServicePauseFailed,
                                &Texts.rstrServiceStopFailed};
  const QString text =
      QString::fromStdString(*texts[command])
          .arg(QString::fromUtf8(row.service), QString::fromStdString(result.failure));
  ShowMessageDlg(text.toStdString(), TMsgDlgType::mtError, mbOK);
}

void TfmConfig::StartService(ServiceRow& row) {
  // The service must start with the settings shown: a save that fails starts nothing, and so
  // does a value the service could not use.
  if (!CheckNumberRanges() || !CheckAccountValues()) return;
  try {
    if (OnSaveSettings) OnSaveSettings();
  } catch (const std::exception& e) {
    ShowSaveFailure(e);
    return;
  }
  RunServiceCommand(row, scStart);
}

void TfmConfig::btnOutStartClick() { StartService(service_rows_[0]); }
void TfmConfig::btnOutPauseClick() { RunServiceCommand(service_rows_[0], scPause); }
void TfmConfig::btnOutStopClick() { RunServiceCommand(service_rows_[0], scStop); }
void TfmConfig::btnInSrvcStartClick() { StartService(service_rows_[1]); }
void TfmConfig::btnInSrvcPauseClick() { RunServiceCommand(service_rows_[1], scPause); }
void TfmConfig::btnInSrvcStopClick() { RunServiceCommand(service_rows_[1], scStop); }
void TfmConfig::btnHttpServerStartClick() { StartService(service_rows_[2]); }
void TfmConfig::btnHttpServerPauseClick() { RunServiceCommand(service_rows_[2], scPause); }
void TfmConfig::btnHttpServerStopClick() { RunServiceCommand(service_rows_[2], scStop); }

void TfmConfig::TabSheet6Show() {
  for (const ServiceRow& row : service_rows_) {
    // A row whose command runs keeps its buttons off until the command's outcome.
    if (row.busy) continue;
    int state = ssOther;
    if (QueryServiceState(row.service, state)) {
      (this->*row.update)(state);
    } else {
      for (QPushButton* button : row.buttons) button->setEnabled(false);
    }
  }
}

void TfmConfig::tmrServicesTimer() { TabSheet6Show(); }

void TfmConfig::StopServiceCommands() {
  for (ServiceRow& row : service_rows_) {
    row.command.request_stop();
    if (row.command.joinable()) row.command.join();
  }
}

}  // namespace halvex::applet
