-- Package variables, the emitent information and the reference-data procedures (InfoData).

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$gv_emitent"()
RETURNS integer LANGUAGE sql STABLE SET search_path FROM CURRENT AS
$$ SELECT halvex_setting_text('GV_EMITENT')::integer $$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$gv_filial"()
RETURNS integer LANGUAGE sql STABLE SET search_path FROM CURRENT AS
$$ SELECT halvex_setting_text('GV_FILIAL')::integer $$;

-- The text that starts every export stamp.
CREATE OR REPLACE FUNCTION "halvex_export_out_pack$fnc_get_emitent_info"()
RETURNS text LANGUAGE sql STABLE SET search_path FROM CURRENT AS
$$ SELECT coalesce(halvex_setting_text('EMITENT_INFO'), halvex_setting_text('GV_EMITENT')) $$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_service_list"(OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_service_list', NULL);
  OPEN p_dataset FOR
    SELECT srv_id, srv_name, srv_mes, srv_active, srv_is_currency
      FROM halvex_service
     ORDER BY srv_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_emitent_list"(OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_emitent_list', NULL);
  OPEN p_dataset FOR
    SELECT emt_id, fll_id, emt_name, emt_active
      FROM halvex_emitent
     ORDER BY emt_id, fll_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_pos_list"(OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_pos_list', NULL);
  OPEN p_dataset FOR
    SELECT pos_emitent, pos_filial, pos_number, pos_name, pos_address
      FROM halvex_pos
     ORDER BY pos_number;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_pos_price_list"(OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_pos_price_list', NULL);
  OPEN p_dataset FOR
    SELECT pos_id, service_id, term_price, price_num, price_start_date, status
      FROM halvex_pos_price
     ORDER BY pos_id, service_id, price_num, price_row_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_ad_params"(
    OUT p_has_active_discount numeric, OUT p_ad_calc_month_count numeric)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_ad_params', NULL);
  p_has_active_discount := halvex_setting_text('HAS_ACTIVE_DISCOUNT')::numeric;
  p_ad_calc_month_count := halvex_setting_text('AD_CALC_MONTH_COUNT')::numeric;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_rfid_params"(OUT p_has_rfid numeric)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_rfid_params', NULL);
  p_has_rfid := halvex_setting_text('HAS_RFID')::numeric;
END
$$;
