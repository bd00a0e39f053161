// The two remote functions of the HTTP intake service. Each takes the data set "data" of its
// parameter record, stores its rows in order through the model's procedure, one transaction
// per row, and answers with the RequestID of every stored row.
//
// The database part of a call runs under the model's DatabaseLock, so the rows of one call are
// stored together and calls never interleave. The session is connected for the length of that
// part only, also when it fails. A failure of the call as a whole is written to the journal
// and answered with -1 in element 0. A parameter without a data set "data" is answered with an
// error value (RemoteError) and stores nothing.
//
// Threads: the HTTP server's worker threads, several at once.
#pragma once

#include <chrono>
#include <functional>

#include "http_intake_service/halvex_mervo_server_model.h"
#include "platform/remote_call/function_registry.h"
#include "platform/remote_call/value.h"

namespace halvex {

// The text of the error answered to a call without a data set "data".
inline constexpr char kMissingDataMessage[] =
    "Parameter \"data\" is missing or does not hold a data set";

// How long a change-holder call waits after a row whose card number equals the one before.
inline constexpr std::chrono::milliseconds kEqualCardPause{1000};

platform::remote_call::Value fReceiveLostCardRequestExecute(
    TdmHalvexMervoServerModel& model, const platform::remote_call::Record& params);
platform::remote_call::Value fReceiveChangeHolderRequestExecute(
    TdmHalvexMervoServerModel& model, const platform::remote_call::Record& params);

// Registers ReceiveLostCardRequest and ReceiveChangeHolderRequest on `model`.
// REQUIRES: the model outlives every call the registry runs.
void RegisterRequestFunctions(platform::remote_call::FunctionRegistry& functions,
                              TdmHalvexMervoServerModel& model);

}  // namespace halvex
