/*
 * Both remote functions pass through one routine, ProcessRequests, and give it what differs
 * between them: the journal texts, a function that stores one row, and an optional step to run
 * after a row. Data goes from the parameter record to its data set, row by row into the model's
 * insert methods, and the ids of the stored rows come back as an integer array. The model's lock
 * is held from connect to disconnect, because the calls share its one session.
 */
#include "http_intake_service/remote_request_functions.h"

#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvex {

namespace rc = platform::remote_call;

namespace {

// start and finish are whole journal lines; count and error are beginnings to which the row count
// or the exception text is added.
struct CallTexts {
  const char* start;
  const char* count;
  const char* error;
  const char* finish;
};

constexpr CallTexts kLostCardTexts = {
    "Start process lost card request",
    "Lost card requests count = ",
    "Error in process lost card request: ",
    "Finish process lost card request",
};

constexpr CallTexts kChangeHolderTexts = {
    "Start process change holder request",
    "Change holder requests count = ",
    "Error in process change holder request: ",
    "Finish process change holder request",
};

// Stores one row; true when it was stored. Throws for a failure of the whole call.
using RowStore = std::function<bool(const rc::DataSetRow& row)>;
// Runs after each row, stored or not, while the lock is held.
using AfterRow = std::function<void(const rc::DataSetRow& row)>;

const rc::DataSet& TakeDataSet(const rc::Record& params) {
  const rc::Value* data = params.Find("data");
  if (data == nullptr || data->type() != rc::ValueType::kDataSet) {
    throw rc::RemoteError(kMissingDataMessage);
  }
  return data->AsDataSet();
}

rc::Value ProcessRequests(TdmHalvexMervoServerModel& model, const rc::Record& params,
                          const CallTexts& texts, const RowStore& store,
                          const AfterRow& after_row) {
  model.WriteLog(texts.start, true);
  // Taken before the lock and outside the try, so a missing data set leaves as an exception and
  // not as a -1 answer. The journal then holds the start line without a count or finish line.
  const rc::DataSet& data = TakeDataSet(params);
  model.WriteLog(texts.count + std::to_string(data.row_count()), false);

  std::vector<int32_t> result;
  {
    std::lock_guard lock(model.DatabaseLock());
    try {
      model.session().Connect();
      for (size_t i = 0; i < data.row_count(); ++i) {
        rc::DataSetRow row = data.row(i);
        // A refused row is left out and the loop goes on: ids 11, 12, 13 with 12 refused answer
        // {11, 13}. An exception ends the loop, and later rows are not tried.
        if (store(row)) result.push_back(row.Integer("RequestID"));
        if (after_row) after_row(row);
      }
      model.session().Disconnect();
    } catch (const std::exception& e) {
      // Rows stored before the failure stay committed, since each had its own transaction. With 11
      // and 12 stored and the third row throwing, the answer is {-1, 12}; with nothing stored it
      // is {-1}. A failing Disconnect after the last row ends here too.
      model.WriteLog(texts.error + std::string(e.what()), true);
      if (result.empty()) {
        result.push_back(-1);
      } else {
        result[0] = -1;
      }
      // The session lives for one call only: a connection left behind by a failure (perhaps a
      // broken one) must not be what the next call finds.
      try {
        // A second failure is dropped, so the caller still gets the -1 answer and the finish line
        // is written.
        if (model.session().Connected()) model.session().Disconnect();
      } catch (const std::exception&) {
      }
    }
  }
  model.WriteLog(texts.finish, true);
  return rc::Value::IntegerArray(result);
}

}  // namespace

rc::Value fReceiveLostCardRequestExecute(TdmHalvexMervoServerModel& model,
                                         const rc::Record& params) {
  return ProcessRequests(
      model, params, kLostCardTexts,
      [&model](const rc::DataSetRow& row) {
        return model.InsertLostCardRequest(row.Integer("RequestID"), row.Integer("ClientID"),
                                           row.Integer("ClientType"), row.Text("CardNumber"),
                                           row.Text("Comment"), row.Text("DateCreate"));
      },
      nullptr);
}

rc::Value fReceiveChangeHolderRequestExecute(TdmHalvexMervoServerModel& model,
                                             const rc::Record& params) {
  // Cards 5, 5, 7 give one pause, after the second row. It is spent with the database lock held,
  // so other calls wait as well.
  std::string previous_card;  // of the row before; empty before the first row
  return ProcessRequests(
      model, params, kChangeHolderTexts,
      [&model](const rc::DataSetRow& row) {
        return model.InsertChangeHolderRequest(row.Integer("RequestID"), row.Integer("ClientID"),
                                               row.Integer("ClientType"), row.Text("CardNumber"),
                                               row.Text("NewName"), row.Text("DateCreate"));
      },
      [&previous_card](const rc::DataSetRow& row) {
        std::string card = row.Text("CardNumber");
        // Gives the package time between two requests for the same card.
        if (card == previous_card) std::this_thread::sleep_for(kEqualCardPause);
        previous_card = std::move(card);
      });
}

// The handlers keep a reference to the model and ignore the call context.
void RegisterRequestFunctions(rc::FunctionRegistry& functions, TdmHalvexMervoServerModel& model) {
  functions.Register("ReceiveLostCardRequest",
                     [&model](const rc::CallContext&, const rc::Record& params) {
                       return fReceiveLostCardRequestExecute(model, params);
                     });
  functions.Register("ReceiveChangeHolderRequest",
                     [&model](const rc::CallContext&, const rc::Record& params) {
                       return fReceiveChangeHolderRequestExecute(model, params);
                     });
}

}  // namespace halvex
