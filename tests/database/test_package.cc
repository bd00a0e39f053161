#include "tests/database/test_package.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace halvex::testing {
namespace {

std::atomic<int> counter{0};

// Members:
//   GV_EMITENT, GV_FILIAL          package variables (15, 3)
//   FNC_GET_EMITENT_INFO           a text result ('15')
//   P_GET_ROWS(P_COUNT)            cursor of P_COUNT rows; every third row NULL but for its id
//   P_GET_FAILING_ROWS(P_FAIL_AT)  cursor whose row P_FAIL_AT divides by zero
//   P_GET_PARAMS                   output parameters only (1 and NULL)
//   P_SET_VALUE(...)               stores a row in test_values; P_RESULT = 2 * P_ID; a negative
//                                  P_ID raises; P_SEND_STATE has a default
//   P_GET_VALUES                   cursor over test_values ordered by id
//   P_FAIL                         always raises
//   P_GET_TYPES                    one row with a column of each type the layer reads
//   P_GET_ROWS_AFTER_LOOP(P_COUNT) P_COUNT ids, its cursor opened after a loop over a query
//                                  (which takes an unnamed cursor of its own first)
//   P_GET_ROWS_BESIDE_A_CURSOR(P_COUNT)  P_COUNT ids, its cursor opened after one of its own
//                                  that it leaves open
const char* kPackageSql = R"SQL(
CREATE SCHEMA @;
CREATE TABLE @.test_values (id integer PRIMARY KEY, name text, amount numeric(18, 6),
                            at timestamp, send_state integer);
CREATE FUNCTION @."test_pack$gv_emitent"() RETURNS integer LANGUAGE sql AS 'SELECT 15';
CREATE FUNCTION @."test_pack$gv_filial"() RETURNS integer LANGUAGE sql AS 'SELECT 3';
CREATE FUNCTION @."test_pack$fnc_get_emitent_info"() RETURNS text LANGUAGE sql AS $$SELECT '15'$$;
CREATE FUNCTION @."test_pack$p_get_rows"(p_count integer, OUT p_dataset refcursor)
LANGUAGE plpgsql AS $$
BEGIN
  OPEN p_dataset FOR
    SELECT g AS id,
           CASE WHEN g % 3 <> 0 THEN 'row ' || g END AS name,
           CASE WHEN g % 3 <> 0 THEN g * 1.5 END::numeric(18, 6) AS amount,
           CASE WHEN g % 3 <> 0 THEN timestamp '2012-06-14 15:46:48' + g * interval '1 day'
           END AS created,
           CASE WHEN g % 3 <> 0 THEN g / 4.0 END::float8 AS ratio
    FROM generate_series(1, p_count) AS g ORDER BY g;
END $$;
CREATE FUNCTION @."test_pack$p_get_failing_rows"(p_fail_at integer, OUT p_dataset refcursor)
LANGUAGE plpgsql AS $$
BEGIN
  OPEN p_dataset FOR SELECT g AS id, 1 / (g - p_fail_at) AS inverse
    FROM generate_series(1, 2 * p_fail_at) AS g;
END $$;
CREATE FUNCTION @."test_pack$p_get_params"(OUT p_has_active_discount numeric,
                                          OUT p_ad_calc_month_count integer)
LANGUAGE plpgsql AS $$
BEGIN
  p_has_active_discount := 1;
  p_ad_calc_month_count := NULL;
END $$;
CREATE FUNCTION @."test_pack$p_set_value"(p_id integer, p_name text, p_amount numeric,
                                         p_at timestamp, p_send_state integer DEFAULT 7,
                                         OUT p_result integer)
LANGUAGE plpgsql AS $$
BEGIN
  IF p_id < 0 THEN
    RAISE EXCEPTION 'record % refused', p_id;
  END IF;
  INSERT INTO @.test_values VALUES (p_id, p_name, p_amount, p_at, p_send_state);
  p_result := 2 * p_id;
END $$;
CREATE FUNCTION @."test_pack$p_get_values"(OUT p_dataset refcursor) LANGUAGE plpgsql AS $$
BEGIN
  OPEN p_dataset FOR SELECT * FROM @.test_values ORDER BY id;
END $$;
CREATE FUNCTION @."test_pack$p_fail"() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'the package refuses';
END $$;
CREATE FUNCTION @."test_pack$p_get_rows_after_loop"(p_count integer, OUT p_dataset refcursor)
LANGUAGE plpgsql AS $$
DECLARE
  r record;
BEGIN
  FOR r IN SELECT 1 LOOP
    NULL;
  END LOOP;
  OPEN p_dataset FOR SELECT g AS id FROM generate_series(1, p_count) AS g ORDER BY g;
END $$;
CREATE FUNCTION @."test_pack$p_get_rows_beside_a_cursor"(p_count integer,
                                                           OUT p_dataset refcursor)
LANGUAGE plpgsql AS $$
DECLARE
  other refcursor;
BEGIN
  OPEN other FOR SELECT g FROM generate_series(1, 3) AS g;
  OPEN p_dataset FOR SELECT g AS id FROM generate_series(1, p_count) AS g ORDER BY g;
END $$;
CREATE FUNCTION @."test_pack$p_get_types"(OUT p_dataset refcursor) LANGUAGE plpgsql AS $$
BEGIN
  OPEN p_dataset FOR SELECT 7::int2 AS c_int2, 9000000000::int8 AS c_int8,
    2.5::float4 AS c_float4, true AS c_bool, 'abc'::varchar(10) AS c_varchar,
    'ab'::char(4) AS c_char, date '2012-06-14' AS c_date,
    '00112233-4455-6677-8899-aabbccddeeff'::uuid AS c_uuid,
    123456789012345678::numeric AS c_big, -0.000125::numeric AS c_small,
    'Привет'::text AS c_cyrillic, interval '1 day' AS c_interval;
END $$;
)SQL";

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

void DatabaseTest::SetUp() {
  schema_ = "t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  schema_upper_ = schema_;
  std::transform(schema_upper_.begin(), schema_upper_.end(), schema_upper_.begin(), ::toupper);
  cluster().Execute(Replace(kPackageSql, "@", schema_), /*as_superuser=*/false);
}

void DatabaseTest::TearDown() {
  cluster().Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", false);
}

std::unique_ptr<platform::db::Session> DatabaseTest::NewSession(bool connect) const {
  auto session = std::make_unique<platform::db::Session>();
  session->SetServer(cluster().service_name());
  session->SetUsername(cluster().user());
  session->SetPassword(cluster().password());
  if (connect) session->Connect();
  return session;
}

}  // namespace halvex::testing
