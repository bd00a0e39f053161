// The identity of the COM intake server's class and interface, shared by the server and its
// clients: the class HalvexExportIn_ with the dual interface IHalvexExportIn in the type
// library HalvexExportIn 1.0, and the result codes of its RequestData.
#pragma once

#include <cstdint>

namespace halvex {

inline constexpr char kHalvexExportInLibraryId[] = "{27BC7B90-208B-40E2-BC89-19E1706D6BCE}";
inline constexpr char kIHalvexExportInInterfaceId[] = "{B4ADD782-D7E4-4BC1-AB76-BA1CE183F783}";
inline constexpr char kHalvexExportInClassId[] = "{F67FF45F-F7DC-4742-9C1E-7E3327BA761A}";
inline constexpr char kHalvexExportInProgId[] = "HalvexExportIn.HalvexExportIn_";
// platform::com::BusNameForClassId(kHalvexExportInClassId).
inline constexpr char kHalvexExportInBusName[] = "org.halvex.com.CF67FF45FF7DC47429C1E7E3327BA761A";
// The systemd unit that runs the server when the system bus starts it through systemd.
inline constexpr char kHalvexExportInSystemdUnit[] = "halvex-intake-server.service";

inline constexpr char kHalvexExportInLibraryName[] = "HalvexExportIn";
inline constexpr char kHalvexExportInLibraryHelp[] = "HalvexExportIn Library";
inline constexpr char kIHalvexExportInName[] = "IHalvexExportIn";
inline constexpr char kHalvexExportInClassName[] = "HalvexExportIn_";
inline constexpr char kHalvexExportInClassHelp[] = "HalvexExportIn_ Object";

// Dispatch ids of IHalvexExportIn.
inline constexpr int32_t kRequestDataDispId = 3;
inline constexpr int32_t kHalvexExportInVersionDispId = 4;

// The result code of RequestData, what the server answers and its clients act on.
enum RequestDataResult : int32_t {
  rdrOk = 0,               // the document was stored and the session closed
  rdrConnectError = 1,     // no database session: the document was not looked at
  rdrDisconnectError = 2,  // everything was stored, but closing the session failed
  rdrLoadError = 3,        // not a loadable XML document, or its kept copy was not saved
  rdrEmpty = 4,            // an empty array, or no array at all
  rdrParseError = 5        // an error while reading the containers or calling a procedure
};

}  // namespace halvex
