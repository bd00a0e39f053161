-- Helpers of the package that are not its members. Functions that read tables carry the
-- search path of the load (SET search_path FROM CURRENT), so that they find the package's
-- tables whatever path the calling session has.

-- A deterministic hash of (seed, salt, id), 0 <= result < 2^63. Built on the server's own
-- 64-bit hash so that the generator stays set-based and fast; the same inputs give the same
-- value on every PostgreSQL 15 server.
CREATE OR REPLACE FUNCTION halvex_hash(p_seed integer, p_salt integer, p_id bigint)
RETURNS bigint LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT hashint8extended(p_id, p_seed::bigint * 65536 + p_salt) & 9223372036854775807 $$;

-- Text for an XML element or attribute value.
CREATE OR REPLACE FUNCTION halvex_xml_escape(p_text text)
RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT replace(replace(replace(replace(replace(p_text, '&', '&amp;'), '<', '&lt;'),
                                          '>', '&gt;'), '"', '&quot;'), '''', '&apos;') $$;

-- Whether a client of type p_cln_type belongs to the selection p_client_type (the export's
-- ClientType setting): 1 firms (types 1 and 5), 2 private persons (types 2 and 6), any other
-- value all clients.
CREATE OR REPLACE FUNCTION halvex_client_type_selected(p_client_type integer, p_cln_type integer)
RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT CASE p_client_type WHEN 1 THEN p_cln_type IN (1, 5)
                             WHEN 2 THEN p_cln_type IN (2, 6)
                             ELSE true END $$;

-- A date text of the intake document or of a remote request as a timestamp. Accepted:
-- "dd.mm.yyyy", "dd-mm-yyyy" or "dd/mm/yyyy", and "yyyy-mm-dd", each optionally followed by a
-- blank (or "T") and "hh:mi" or "hh:mi:ss" (seconds may carry a fraction). NULL, empty or blank
-- text gives NULL. Anything else, or a date that does not exist, raises an error.
CREATE OR REPLACE FUNCTION halvex_to_timestamp(p_text text)
RETURNS timestamp LANGUAGE plpgsql IMMUTABLE AS
$$
DECLARE
  t text := btrim(p_text);
  m text[];
BEGIN
  IF t IS NULL OR t = '' THEN
    RETURN NULL;
  END IF;
  m := regexp_match(t, '^(\d{1,2})[.\-/](\d{1,2})[.\-/](\d{4})'
                       '(?:[ T]+(\d{1,2}):(\d{2})(?::(\d{2}(?:\.\d+)?))?)?$');
  IF m IS NOT NULL THEN
    RETURN make_timestamp(m[3]::integer, m[2]::integer, m[1]::integer,
                          coalesce(m[4]::integer, 0), coalesce(m[5]::integer, 0),
                          coalesce(m[6]::double precision, 0));
  END IF;
  m := regexp_match(t, '^(\d{4})-(\d{1,2})-(\d{1,2})'
                       '(?:[ T]+(\d{1,2}):(\d{2})(?::(\d{2}(?:\.\d+)?))?)?$');
  IF m IS NOT NULL THEN
    RETURN make_timestamp(m[1]::integer, m[2]::integer, m[3]::integer,
                          coalesce(m[4]::integer, 0), coalesce(m[5]::integer, 0),
                          coalesce(m[6]::double precision, 0));
  END IF;
  RAISE EXCEPTION 'the text "%" is not a date', p_text USING ERRCODE = 'invalid_datetime_format';
END
$$;

-- A whole number given as text (the POS price confirmations pass their values as texts).
CREATE OR REPLACE FUNCTION halvex_to_integer(p_text text, p_what text)
RETURNS integer LANGUAGE plpgsql IMMUTABLE AS
$$
BEGIN
  IF p_text IS NULL OR btrim(p_text) !~ '^[+-]?\d{1,10}$' THEN
    RAISE EXCEPTION '% "%" is not a whole number', p_what, p_text
      USING ERRCODE = 'invalid_text_representation';
  END IF;
  RETURN btrim(p_text)::integer;
END
$$;

-- Raises the error of a failing record when a test switch names the member p_member with one of
-- p_keys (or with '*'). See db/README.md.
CREATE OR REPLACE FUNCTION halvex_fail_check(p_member text, p_keys text[])
RETURNS void LANGUAGE plpgsql STABLE SET search_path FROM CURRENT AS
$$
DECLARE
  hit text;
BEGIN
  SELECT value INTO hit FROM halvex_test_switch
   WHERE name = p_member AND (value = '*' OR value = ANY (p_keys))
   LIMIT 1;
  IF FOUND THEN
    RAISE EXCEPTION 'HALVEX_EXPORT_OUT_PACK.%: record % refused by a test switch',
                    upper(p_member), hit USING ERRCODE = 'raise_exception';
  END IF;
END
$$;

CREATE OR REPLACE FUNCTION halvex_setting_text(p_name text)
RETURNS text LANGUAGE sql STABLE SET search_path FROM CURRENT AS
$$ SELECT value FROM halvex_setting WHERE name = p_name $$;

-- Package settings with their values after a load (a load keeps values already set).
INSERT INTO halvex_setting (name, value) VALUES
  ('GV_EMITENT', '15'),
  ('GV_FILIAL', '1'),
  ('EMITENT_INFO', '15'),
  ('HAS_ACTIVE_DISCOUNT', '1'),
  ('AD_CALC_MONTH_COUNT', '3'),
  ('HAS_RFID', '1')
ON CONFLICT (name) DO NOTHING;
