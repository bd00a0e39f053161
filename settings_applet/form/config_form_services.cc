// The services page of the settings form: start, pause and stop of the three services, and
// their buttons by each service's state.
#include <QPushButton>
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

void TfmConfig::RunServiceCommand(const char* service, int command,
                                  void (TfmConfig::*update)(int)) {
  ServiceCommand(service, command);
  // A service that cannot be queried now shows the running layout.
  int state = ssRunning;
  QueryServiceState(service, state);
  (this->*update)(state);
}

void TfmConfig::StartService(const char* service, void (TfmConfig::*update)(int)) {
  // The service must start with the settings shown: a save that fails starts nothing, and so
  // does a number the service could not use.
  if (!CheckNumberRanges()) return;
  try {
    if (OnSaveSettings) OnSaveSettings();
  } catch (const std::exception& e) {
    ShowSaveFailure(e);
    return;
  }
  RunServiceCommand(service, scStart, update);
}

void TfmConfig::btnOutStartClick() { StartService(kOutServiceName, &TfmConfig::UpdateOutButtons); }
void TfmConfig::btnOutPauseClick() {
  RunServiceCommand(kOutServiceName, scPause, &TfmConfig::UpdateOutButtons);
}
void TfmConfig::btnOutStopClick() {
  RunServiceCommand(kOutServiceName, scStop, &TfmConfig::UpdateOutButtons);
}
void TfmConfig::btnInSrvcStartClick() {
  StartService(kInSrvcServiceName, &TfmConfig::UpdateInSrvcButtons);
}
void TfmConfig::btnInSrvcPauseClick() {
  RunServiceCommand(kInSrvcServiceName, scPause, &TfmConfig::UpdateInSrvcButtons);
}
void TfmConfig::btnInSrvcStopClick() {
  RunServiceCommand(kInSrvcServiceName, scStop, &TfmConfig::UpdateInSrvcButtons);
}
void TfmConfig::btnHttpServerStartClick() {
  StartService(kHttpServerServiceName, &TfmConfig::UpdateHttpServerButtons);
}
void TfmConfig::btnHttpServerPauseClick() {
  RunServiceCommand(kHttpServerServiceName, scPause, &TfmConfig::UpdateHttpServerButtons);
}
void TfmConfig::btnHttpServerStopClick() {
  RunServiceCommand(kHttpServerServiceName, scStop, &TfmConfig::UpdateHttpServerButtons);
}

void TfmConfig::TabSheet6Show() {
  struct Row {
    const char* service;
    void (TfmConfig::*update)(int);
    QPushButton* buttons[3];
  };
  const Row rows[] = {
      {kOutServiceName, &TfmConfig::UpdateOutButtons, {btnOutStart, btnOutPause, btnOutStop}},
      {kInSrvcServiceName,
       &TfmConfig::UpdateInSrvcButtons,
       {btnInSrvcStart, btnInSrvcPause, btnInSrvcStop}},
      {kHttpServerServiceName,
       &TfmConfig::UpdateHttpServerButtons,
       {btnHttpServerStart, btnHttpServerPause, btnHttpServerStop}},
  };
  for (const Row& row : rows) {
    int state = ssOther;
    if (QueryServiceState(row.service, state)) {
      (this->*row.update)(state);
    } else {
      for (QPushButton* button : row.buttons) button->setEnabled(false);
    }
  }
}

void TfmConfig::tmrServicesTimer() { TabSheet6Show(); }

}  // namespace halvex::applet
