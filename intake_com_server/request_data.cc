#include "intake_com_server/request_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "common/module_path.h"
#include "intake_com_server/intake_document.h"
#include "intake_com_server/intake_document_values.h"
#include "intake_com_server/intake_document_xml.h"
#include "platform/base/date_time.h"

namespace halvex::intake {

namespace {

const std::string kSeparator(32, '-');

// One intake at a time per process: the intake documents of two calls must not interleave
// their records and the TRNs transaction of one session.
std::mutex& RequestDataMutex() {
  static std::mutex mutex;
  return mutex;
}

// prefix + "yyyy_mm_dd_hh.mm.ss.zzz.xml", the local time of the call.
std::string KeptCopyName(const std::string& prefix) {
  DateTimeFields f = DateTime::Now().Fields();
  return prefix + Pad(f.year, 4) + "_" + Pad(f.month, 2) + "_" + Pad(f.day, 2) + "_" +
         Pad(f.hour, 2) + "." + Pad(f.minute, 2) + "." + Pad(f.second, 2) + "." +
         Pad(f.millisecond, 3) + ".xml";
}

// The received bytes as they came, so the copy shows exactly what the web side sent.
void SaveKeptCopy(const std::string& path, std::span<const uint8_t> bytes) {
  // The copy holds received data: only its owner reads it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(errno));
  }
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      ::close(fd);
      throw std::runtime_error("Cannot write file \"" + path + "\". " + std::strerror(error));
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    throw std::runtime_error("Cannot write file \"" + path + "\". " + std::strerror(errno));
  }
}

RequestDataResult RunRequestData(IntakeObject& object,
                                 std::optional<std::span<const uint8_t>> xml_file) {
  const bool verbose = object.extended_logs();
  object.WriteLog(kSeparator, verbose);
  object.WriteLog("HALVEX MERVO IN", verbose);
  object.WriteLog(GetModulePath(), verbose);

  // Error texts may quote the document (the parser's and the database's messages, which can
  // span lines): each is written as one line, so that no document can forge journal lines.
  try {
    object.Connect();
  } catch (const std::exception& e) {
    object.WriteLog(std::string("ERROR on connect: ") + OneLine(e.what()), true);
    return rdrConnectError;
  }

  if (!xml_file || xml_file->empty()) {
    object.WriteLog("XML-datas is empty.", true);
    return rdrEmpty;
  }

  std::unique_ptr<IntakeDocumentXml> document;
  try {
    document = IntakeDocumentXml::Load(*xml_file);
    if (object.mervo_in_files() == 1) {
      SaveKeptCopy(KeptCopyName(object.xml_copy_prefix()), *xml_file);
    }
    object.WriteLog("StreamData loaded", verbose);
  } catch (const std::exception& e) {
    object.WriteLog(std::string("ERROR on loading XML-datas: ") + OneLine(e.what()), true);
    return rdrLoadError;
  }

  try {
    IntakeDocument(*document, object);
  } catch (const std::exception& e) {
    object.WriteLog(std::string("ERROR on parse XML-datas: ") + OneLine(e.what()), true);
    return rdrParseError;
  }

  try {
    object.Disconnect();
  } catch (const std::exception& e) {
    object.WriteLog(std::string("ERROR on disconnect: ") + OneLine(e.what()), true);
    return rdrDisconnectError;
  }

  object.WriteLog(kSeparator, verbose);
  return rdrOk;
}

}  // namespace

RequestDataResult RequestData(IntakeObject& object,
                              std::optional<std::span<const uint8_t>> xml_file) {
  std::lock_guard lock(RequestDataMutex());
  // An error that no step turns into its code must not reach the client as success: the
  // document has not been stored as a whole, so it is an intake error.
  std::string error;
  try {
    return RunRequestData(object, xml_file);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  try {
    object.WriteLog("ERROR on RequestData (" + OneLine(error) + ")", true);
  } catch (...) {
    // The code is what the client needs; a journal that fails here cannot be helped.
  }
  return rdrParseError;
}

}  // namespace halvex::intake
