// Inside the database layer: owning handles of libpq objects, usable without libpq's header.
#pragma once

#include <memory>

struct pg_result;

namespace halvex::platform::db::internal {

struct PgResultDeleter {
  void operator()(pg_result* r) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultDeleter>;

}  // namespace halvex::platform::db::internal
