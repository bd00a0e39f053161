// A small package for the database layer's tests, made in a schema of its own for each test in
// the program's PostgreSQL cluster, following the system's name mapping (SCHEMA.TEST_PACK.X is
// the function schema."test_pack$x").
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/database/session.h"
#include "tests/fixtures/postgres_cluster.h"

namespace halvex::testing {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A session with the cluster's service, user and password; connected when asked.
  std::unique_ptr<platform::db::Session> NewSession(bool connect = true) const;
  // SCHEMA.TEST_PACK.<member> in upper case, as the programs write names.
  std::string Proc(const std::string& member) const {
    return schema_upper_ + ".TEST_PACK." + member;
  }
  // A value read through another connection (the superuser's).
  std::string ServerValue(const std::string& sql) const { return cluster().QueryValue(sql); }
  const PostgresCluster& cluster() const { return PostgresCluster::Shared(); }

  std::string schema_;        // lower case
  std::string schema_upper_;  // as the programs' settings have it
};

}  // namespace halvex::testing
