-- Loads the package HALVEX_EXPORT_OUT_PACK into the schema given as the psql variable
-- "schema" (a plain lower-case identifier; scripts/load-package checks it):
--   psql -X -1 -v ON_ERROR_STOP=1 -v schema=vastron5 -f db/package/load.sql
-- Loading again replaces the functions and keeps the tables and their rows.
SET client_min_messages = warning;
CREATE SCHEMA IF NOT EXISTS :"schema";
SET search_path TO :"schema", pg_temp;

-- Members whose parameters changed since an earlier load cannot be replaced in place; the
-- package's functions are dropped first and made anew below.
DO $$
DECLARE
  f regprocedure;
BEGIN
  FOR f IN
    SELECT p.oid::regprocedure FROM pg_proc p
     WHERE p.pronamespace = current_schema()::regnamespace
       AND (p.proname LIKE 'halvex\_export\_out\_pack$%' OR p.proname LIKE 'halvex\_%'
            OR p.proname = 'generate_sample_data')
  LOOP
    EXECUTE 'DROP FUNCTION ' || f;
  END LOOP;
END
$$;

\ir tables.sql
\ir support.sql
\ir members_info.sql
\ir members_client_list.sql
\ir members_client_data.sql
\ir members_intake.sql
\ir sample_data.sql
