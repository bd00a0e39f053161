// The texts of the settings form that are not captions of its controls: messages, the folder
// dialog's title, the two price choices, and the buttons and titles of its message boxes. The
// language handling replaces them (the keys are the member names); the defaults are the
// built-in Russian texts.
#pragma once

#include <string>

#include "settings_applet/form/message_dlg.h"

namespace halvex::applet {

struct TConfigFormTexts {
  std::string rstrConnectError = "Ошибка соединения: ";
  std::string rstrNoHalvex = "на указанном сервере не установлен Halvex Mervo!";
  std::string rstrConnectTrue = "Соединение успешно!";
  std::string rstrCheckSchema = "проверьте правильность схемы соединения!";
  std::string rstrSelectDirisReadOnly = "Выбранный каталог не доступен для записи!";
  std::string rstrScheduleCannotBeEmpty = "Расписание не может быть пустым!";
  std::string rstrDirSelect = "Выбор каталога";
  std::string rstrByTerminal = "терминала";
  std::string rstrByConverting = "пересчета";
  // Causes of a failed connection test, each followed by the database library's text; the
  // missing section also by the server name.
  std::string rstrNoServerSection = "сервер БД не найден в файле служб: ";
  std::string rstrServerUnreachable = "сервер БД недоступен!";
  std::string rstrNoDatabase = "на сервере нет указанной базы данных!";
  // A number out of its range: %1 the field, %2 and %3 the least and the greatest value.
  std::string rstrValueOutOfRange = "%1: допустимы значения от %2 до %3!";
  // The number fields as the range message names them.
  std::string rstrSMTPPortName = "Порт сервера исходящей почты";
  std::string rstrPOP3PortName = "Порт сервера входящей почты";
  std::string rstrIntervalName = "Интервал приема файлов по почте, секунд";
  std::string rstrTimeOutIntervalName = "Повтор в случае ошибки через, секунд";
  std::string rstrTimeOutCountName = "Число повторов в случае ошибки";
  std::string rstrHttpPortName = "Порт входящих подключений HTTP";
  // What a number field shows when it refuses a character.
  std::string rstrNumberOnly = "Недопустимый символ: здесь можно ввести только целое число.";
  std::string rstrSameExchangeFolder = "Каталог обмена не может совпадать с рабочим каталогом";
  // The account values as their messages name them, and the messages: %1 the field, %2 the
  // longest length or the character that cannot be stored.
  std::string rstrSMTPLoginName = "Пользователь SMTP";
  std::string rstrSMTPPassName = "Пароль SMTP";
  std::string rstrPOP3LoginName = "Пользователь POP3";
  std::string rstrPOP3PassName = "Пароль POP3";
  std::string rstrAccountValueTooLong = "%1: не более %2 символов!";
  std::string rstrAccountValueCharacter =
      "%1: символ «%2» не может быть сохранен в кодировке windows-1251!";
  // A save that finds settings keys it may not write: %1 the settings, as named below.
  std::string rstrSettingsNotWritable =
      "Нет прав записи в системный реестр! Не могут быть записаны: %1. Ничего не сохранено.";
  std::string rstrSMTPSettingsName = "настройки отправки почты (SMTP)";
  std::string rstrPOP3SettingsName = "настройки приема почты (POP3)";
  // A service command that failed: %1 the service, %2 the service manager's reason.
  std::string rstrServiceStartFailed = "Служба %1 не запущена: %2";
  std::string rstrServicePauseFailed = "Служба %1 не приостановлена: %2";
  std::string rstrServiceStopFailed = "Служба %1 не остановлена: %2";
  TMessageDlgTexts dialog;  // buttons and titles of ShowMessageDlg
};

// The hint of the default buttons of the folder fields as the form is designed (the language
// replaces it).
inline constexpr char kDefaultFolderHint[] = "Установить каталог по умолчанию";

}  // namespace halvex::applet
