// Schema rewriting of database components and the server's date and time.
//
// The programs' database components are designed with names that carry a schema in front
// (SCHEMA.HALVEX_EXPORT_OUT_PACK.P_GET_SERVICE_LIST); fSetShema replaces that schema on every
// component of an owner by the configured one. Its errors go to message boxes (message_box.h)
// or are raised, as ShowOraErrors says.
//
// Threads: the routines run on the caller's thread; the components they change must not be in
// use elsewhere meanwhile.
#pragma once

#include <atomic>
#include <string>

#include "platform/base/date_time.h"
#include "platform/database/component.h"
#include "platform/database/session.h"

namespace halvex {

// True when the program starts. True: errors of fSetShema and fSetComponentShema are shown in
// message boxes and the work goes on; false: they are raised.
extern std::atomic<bool> ShowOraErrors;

// Replaces the text before the first "." of name by schema. Throws std::runtime_error
// "uOraFunctions.fSetShemaName: Symbol "." is not found in "<name>"" when name has no ".".
void fSetShemaName(std::string& name, const std::string& schema);

// Rewrites one component (a Tag other than 0 exempts it): a query gets schema as the value of
// its macro Shema; a package and a stored procedure get it in front of their names (a stored
// procedure whose name changes keeps its parameters and their values).
void fSetComponentShema(platform::db::Component& component, const std::string& schema);

// Rewrites every component of owner in order. An empty schema is an error ("uOraFunctions.
// fSetShema: " CR LF "Schema is not define"); a component's error is raised with the
// component's name and ": " in front, the later components left unchanged.
void fSetShema(platform::db::ComponentOwner& owner, const std::string& schema);

// The server's current date and time (to the second). Throws platform::db::DbError.
DateTime fGetSysDate(platform::db::Session& session);

}  // namespace halvex
