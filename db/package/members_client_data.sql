-- ClientData: the client cursors of the three sources, the client-level cursors and the
-- card-level cursors. p_type / p_client_type is accepted and not used for the selection:
-- client ids are unique over all sources.

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_client_list_export_mervo"(
    p_client_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_client_list_export_mervo', NULL);
  OPEN p_dataset FOR
    SELECT cln_id, cln_type, cln_name, name_for_report, cln_email, cln_bl,
           sl_al_debtor_sign, sl_in_debtor_sign, ml_al_debtor_sign, ml_in_debtor_sign
      FROM halvex_client
     WHERE source = 1 AND halvex_client_type_selected(p_client_type, cln_type)
     ORDER BY cln_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_client_list_export_tesvar"(
    p_client_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_client_list_export_tesvar', NULL);
  OPEN p_dataset FOR
    SELECT cln_id, cln_type, cln_name, name_for_report, cln_email, cln_phone, cln_bl,
           sl_al_debtor_sign, sl_in_debtor_sign, ml_al_debtor_sign, ml_in_debtor_sign
      FROM halvex_client
     WHERE source = 2 AND halvex_client_type_selected(p_client_type, cln_type)
     ORDER BY cln_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_client_list_export_bc"(
    p_client_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_client_list_export_bc', NULL);
  OPEN p_dataset FOR
    SELECT cln_id, cln_type, cln_name, name_for_report, cln_email, cln_bl,
           sl_al_debtor_sign, sl_in_debtor_sign, ml_al_debtor_sign, ml_in_debtor_sign,
           second_cln_id
      FROM halvex_client
     WHERE source = 4 AND halvex_client_type_selected(p_client_type, cln_type)
     ORDER BY cln_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_holder_list"(
    p_id integer, p_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_holder_list', ARRAY[p_id::text]);
  OPEN p_dataset FOR
    SELECT holder FROM halvex_holder WHERE cln_id = p_id ORDER BY holder_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_ad_get_client_params"(
    p_id integer, p_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_ad_get_client_params', ARRAY[p_id::text]);
  OPEN p_dataset FOR
    SELECT ad_birth, ad_sex FROM halvex_ad_client_param WHERE cln_id = p_id ORDER BY param_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_account_list"(
    p_id integer, p_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_account_list', ARRAY[p_id::text]);
  OPEN p_dataset FOR
    SELECT acc_srv_id, acc_balance, dl_inform_barrier, dl_alarm_barrier, ml_inform_barrier,
           ml_alarm_barrier, acc_time_credit
      FROM halvex_account WHERE cln_id = p_id ORDER BY acc_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_card_list"(
    p_id integer, p_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_card_list', ARRAY[p_id::text]);
  OPEN p_dataset FOR
    SELECT crd_id, crd_graphnum, crd_state, crd_holder, prs_bns_exist, prs_bonus_size,
           prs_bonus_quota, tesvar_type, current_bonus, max_bonus, old_bonus, discont_percent,
           expiry_date, max_consumption, petroltank, ad_bonus, ad_begin_of_period
      FROM halvex_card WHERE cln_id = p_id ORDER BY crd_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_purse_list"(
    p_id integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_purse_list', ARRAY[p_id::text]);
  OPEN p_dataset FOR
    SELECT prs_srv_id, prs_balance, prs_balance_quota, prs_quota, prs_quota_type,
           prs_quota_kind, prs_schema_num
      FROM halvex_purse WHERE crd_id = p_id ORDER BY prs_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_bonuscard_list"(
    p_graphnum varchar, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_bonuscard_list', ARRAY[p_graphnum]);
  OPEN p_dataset FOR
    SELECT tesvar_type, current_bonus, max_bonus, old_bonus, discont_percent, expiry_date
      FROM halvex_bonus_card WHERE crd_graphnum = p_graphnum ORDER BY bcrd_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_mifare_card_list"(
    p_graphnum varchar, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_mifare_card_list', ARRAY[p_graphnum]);
  OPEN p_dataset FOR
    SELECT card_num, card_serial_num, days, time_from, time_to, petroltank, vehicle_name,
           vehicle_number
      FROM halvex_mifare_card WHERE crd_graphnum = p_graphnum ORDER BY mif_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_mifare_client_list"(
    p_client_id integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_mifare_client_list', ARRAY[p_client_id::text]);
  OPEN p_dataset FOR
    SELECT card_num, card_serial_num, days, time_from, time_to, petroltank, vehicle_name,
           vehicle_number
      FROM halvex_mifare_card WHERE cln_id = p_client_id ORDER BY mif_id;
END
$$;

-- Transactions of the client p_id and of its second client p_second_id (the bonus club's link;
-- the other sources pass the client itself) from p_start on. Transactions without a date are
-- always delivered. p_prices (the export's price selection) is accepted and not used.
CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_trn_list"(
    p_id integer, p_second_id integer, p_type integer, p_start timestamp, p_prices varchar,
    OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_trn_list', ARRAY[p_id::text, p_second_id::text]);
  OPEN p_dataset FOR
    SELECT trn_guid, trn_emt_pos, trn_pos_num, trn_term_num, trn_card_num, trn_dateof,
           trn_srv_id, trn_curr_id, trn_amount, trn_cost_on_pos, trn_cost_client,
           trn_price_on_pos, trn_price_client, trn_delta_price, trn_delta_cost,
           pos_delta_price, pos_delta_cost, trn_schema_num, trn_type, discount_percent,
           discount_type, trn_bonus, current_bonus, trn_rbonus, trn_cashpay, acc_comment,
           odometr, rfid_num
      FROM halvex_trn
     WHERE cln_id IN (p_id, p_second_id)
       AND (p_start IS NULL OR trn_dateof IS NULL OR trn_dateof >= p_start)
     ORDER BY trn_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_ondrak_trns"(
    p_id integer, p_type integer, p_start_date timestamp, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_ondrak_trns', ARRAY[p_id::text]);
  OPEN p_dataset FOR
    SELECT trn_guid, guid_139, gdscode, gdsname, amount, price
      FROM halvex_ondrak_trn
     WHERE cln_id = p_id
       AND (p_start_date IS NULL OR trn_date IS NULL OR trn_date >= p_start_date)
     ORDER BY ondrak_id;
END
$$;

-- Requests of the operations centre.

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_dr_request"(
    p_client_id integer, p_client_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_dr_request', ARRAY[p_client_id::text]);
  OPEN p_dataset FOR
    SELECT dr_request_id, request_state_id, cancel_cause_id, date_begin, date_end, dr_group_id,
           dr_id_in_group, dr_price, date_of_answer
      FROM halvex_dr_request WHERE cln_id = p_client_id ORDER BY row_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_dd_request"(
    p_client_id integer, p_client_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_dd_request', ARRAY[p_client_id::text]);
  OPEN p_dataset FOR
    SELECT dd_request_id, request_state_id, cancel_cause_id, date_begin, date_end, dd_group_id,
           dd_id_in_group, dd_price, date_of_answer
      FROM halvex_dd_request WHERE cln_id = p_client_id ORDER BY row_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_oil_request"(
    p_client_id integer, p_client_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_oil_request', ARRAY[p_client_id::text]);
  OPEN p_dataset FOR
    SELECT oil_request_id, request_state_id, cancel_cause_id, date_begin, date_end,
           date_of_answer, guid
      FROM halvex_oil_request WHERE cln_id = p_client_id ORDER BY row_id;
END
$$;

-- Confirmations of the requests that the web side sent (see the writing procedures).

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_confirm_dr_request"(
    p_client_id integer, p_client_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_confirm_dr_request', ARRAY[p_client_id::text]);
  OPEN p_dataset FOR
    SELECT dr_request_id FROM halvex_web_dr_request WHERE client_id = p_client_id ORDER BY row_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_confirm_dd_request"(
    p_client_id integer, p_client_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_confirm_dd_request', ARRAY[p_client_id::text]);
  OPEN p_dataset FOR
    SELECT dd_request_id FROM halvex_web_dd_request WHERE client_id = p_client_id ORDER BY row_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_confirm_oil_request"(
    p_client_id integer, p_client_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_confirm_oil_request', ARRAY[p_client_id::text]);
  OPEN p_dataset FOR
    SELECT oil_request_id
      FROM halvex_web_oil_request WHERE client_id = p_client_id ORDER BY row_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_conf_ch_holder_request"(
    p_client_id integer, p_client_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_conf_ch_holder_request', ARRAY[p_client_id::text]);
  OPEN p_dataset FOR
    SELECT ch_card_holder_req_id
      FROM halvex_ch_holder_request WHERE client_id = p_client_id ORDER BY row_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_conf_lost_card_request"(
    p_client_id integer, p_client_type integer, OUT p_dataset refcursor)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_get_conf_lost_card_request', ARRAY[p_client_id::text]);
  OPEN p_dataset FOR
    SELECT lost_card_req_id
      FROM halvex_lost_card_request WHERE client_id = p_client_id ORDER BY row_id;
END
$$;
