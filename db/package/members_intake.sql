-- Writing procedures: what the web side sends back (intake document, remote requests). Each
-- stores one record; a record that cannot be stored raises an error. Date texts are converted
-- by halvex_to_timestamp and kept as received besides.

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_set_client_state"(
    p_emitent integer, p_filial integer, p_id integer, p_type integer, p_state integer)
RETURNS void LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
DECLARE
  v_before integer;
BEGIN
  PERFORM halvex_fail_check('p_set_client_state', ARRAY[p_id::text]);
  SELECT cln_state INTO v_before FROM halvex_client WHERE cln_id = p_id FOR UPDATE;
  INSERT INTO halvex_client_state_change (emitent, filial, cln_id, cln_type, before_state,
                                          after_state)
  VALUES (p_emitent, p_filial, p_id, p_type, v_before, p_state);
  UPDATE halvex_client SET cln_state = p_state WHERE cln_id = p_id;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_set_trn_state"(
    p_trn_guid varchar, p_clnt_type integer)
RETURNS void LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_set_trn_state', ARRAY[p_trn_guid]);
  INSERT INTO halvex_trn_confirm (trn_guid, clnt_type) VALUES (p_trn_guid, p_clnt_type);
  UPDATE halvex_trn SET confirmed_at = localtimestamp, confirmed_type = p_clnt_type
   WHERE trn_guid = p_trn_guid;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_set_dr_request"(
    p_dr_request_id integer, p_client_id integer, p_client_type integer,
    p_card_number numeric, p_service_id integer, p_amount numeric, p_date_of varchar)
RETURNS void LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_set_dr_request',
                            ARRAY[p_dr_request_id::text, trim_scale(p_card_number)::text]);
  INSERT INTO halvex_web_dr_request (dr_request_id, client_id, client_type, card_number,
                                     service_id, amount, date_of_text, date_of)
  VALUES (p_dr_request_id, p_client_id, p_client_type, p_card_number, p_service_id, p_amount,
          p_date_of, halvex_to_timestamp(p_date_of))
  ON CONFLICT (dr_request_id) DO UPDATE
    SET client_id = excluded.client_id, client_type = excluded.client_type,
        card_number = excluded.card_number, service_id = excluded.service_id,
        amount = excluded.amount, date_of_text = excluded.date_of_text,
        date_of = excluded.date_of, received_at = excluded.received_at;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_set_dd_request"(
    p_dd_request_id integer, p_client_id integer, p_client_type integer,
    p_card_number numeric, p_service_id integer, p_amount numeric, p_date_of varchar)
RETURNS void LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_set_dd_request',
                            ARRAY[p_dd_request_id::text, trim_scale(p_card_number)::text]);
  INSERT INTO halvex_web_dd_request (dd_request_id, client_id, client_type, card_number,
                                     service_id, amount, date_of_text, date_of)
  VALUES (p_dd_request_id, p_client_id, p_client_type, p_card_number, p_service_id, p_amount,
          p_date_of, halvex_to_timestamp(p_date_of))
  ON CONFLICT (dd_request_id) DO UPDATE
    SET client_id = excluded.client_id, client_type = excluded.client_type,
        card_number = excluded.card_number, service_id = excluded.service_id,
        amount = excluded.amount, date_of_text = excluded.date_of_text,
        date_of = excluded.date_of, received_at = excluded.received_at;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_set_oil_request"(
    p_oil_request_id integer, p_client_id integer, p_client_type integer,
    p_card_number numeric, p_service_id integer, p_amount numeric, p_date_begin varchar,
    p_date_of varchar, p_current_limit numeric, p_current_type integer,
    p_current_kind integer, p_current_services varchar)
RETURNS void LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_set_oil_request',
                            ARRAY[p_oil_request_id::text, trim_scale(p_card_number)::text]);
  INSERT INTO halvex_web_oil_request (oil_request_id, client_id, client_type, card_number,
                                      service_id, amount, date_begin_text, date_begin,
                                      date_of_text, date_of, current_limit, current_type,
                                      current_kind, current_services)
  VALUES (p_oil_request_id, p_client_id, p_client_type, p_card_number, p_service_id, p_amount,
          p_date_begin, halvex_to_timestamp(p_date_begin), p_date_of,
          halvex_to_timestamp(p_date_of), p_current_limit, p_current_type, p_current_kind,
          p_current_services)
  ON CONFLICT (oil_request_id) DO UPDATE
    SET client_id = excluded.client_id, client_type = excluded.client_type,
        card_number = excluded.card_number, service_id = excluded.service_id,
        amount = excluded.amount, date_begin_text = excluded.date_begin_text,
        date_begin = excluded.date_begin, date_of_text = excluded.date_of_text,
        date_of = excluded.date_of, current_limit = excluded.current_limit,
        current_type = excluded.current_type, current_kind = excluded.current_kind,
        current_services = excluded.current_services, received_at = excluded.received_at;
END
$$;

-- Confirmations of the centre's requests: logged, and the request marked as confirmed.
CREATE OR REPLACE FUNCTION halvex_confirm_request(p_member text, p_kind text, p_id integer)
RETURNS void LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check(p_member, ARRAY[p_id::text]);
  INSERT INTO halvex_request_confirm (kind, request_id) VALUES (p_kind, p_id);
  CASE p_kind
    WHEN 'DR' THEN
      UPDATE halvex_dr_request SET confirmed_at = localtimestamp WHERE dr_request_id = p_id;
    WHEN 'DD' THEN
      UPDATE halvex_dd_request SET confirmed_at = localtimestamp WHERE dd_request_id = p_id;
    ELSE
      UPDATE halvex_oil_request SET confirmed_at = localtimestamp WHERE oil_request_id = p_id;
  END CASE;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_set_confirm_dr_request"(
    p_dr_request_id integer)
RETURNS void LANGUAGE sql SET search_path FROM CURRENT AS
$$ SELECT halvex_confirm_request('p_set_confirm_dr_request', 'DR', p_dr_request_id) $$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_set_confirm_dd_request"(
    p_dd_request_id integer)
RETURNS void LANGUAGE sql SET search_path FROM CURRENT AS
$$ SELECT halvex_confirm_request('p_set_confirm_dd_request', 'DD', p_dd_request_id) $$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_set_confirm_oil_request"(
    p_oil_request_id integer)
RETURNS void LANGUAGE sql SET search_path FROM CURRENT AS
$$ SELECT halvex_confirm_request('p_set_confirm_oil_request', 'RCL', p_oil_request_id) $$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_set_confirm_ondrak"(
    p_trn_guid varchar, p_clnt_type varchar)
RETURNS void LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_set_confirm_ondrak', ARRAY[p_trn_guid]);
  INSERT INTO halvex_ondrak_confirm (trn_guid, clnt_type) VALUES (p_trn_guid, p_clnt_type);
  UPDATE halvex_ondrak_trn SET confirmed_at = localtimestamp, confirmed_type = p_clnt_type
   WHERE trn_guid = p_trn_guid;
END
$$;

-- P_SEND_STATE: 0 from the COM intake server, 1 from the HTTP intake service; stored as given.
CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_set_ch_holder_request"(
    p_ch_card_holder_req_id integer, p_card_holder_name varchar, p_client_id integer,
    p_client_type integer, p_card_number varchar, p_date_create varchar,
    p_send_state integer DEFAULT 0)
RETURNS void LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
BEGIN
  PERFORM halvex_fail_check('p_set_ch_holder_request',
                            ARRAY[p_ch_card_holder_req_id::text, p_card_number]);
  INSERT INTO halvex_ch_holder_request (ch_card_holder_req_id, card_holder_name, client_id,
                                        client_type, card_number, date_create_text,
                                        date_create, send_state)
  VALUES (p_ch_card_holder_req_id, p_card_holder_name, p_client_id, p_client_type,
          p_card_number, p_date_create, halvex_to_timestamp(p_date_create), p_send_state)
  ON CONFLICT (ch_card_holder_req_id) DO UPDATE
    SET card_holder_name = excluded.card_holder_name, client_id = excluded.client_id,
        client_type = excluded.client_type, card_number = excluded.card_number,
        date_create_text = excluded.date_create_text, date_create = excluded.date_create,
        send_state = excluded.send_state, received_at = excluded.received_at;
END
$$;

-- P_RESULT 0: stored. With the test switch lost_card_result the procedure answers its value
-- instead; -1 (lost-card requests not supported) stores nothing.
CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_set_lost_card_request"(
    p_lost_card_req_id integer, p_lost_comment varchar, p_client_id integer,
    p_client_type integer, p_card_number varchar, p_date_create varchar,
    p_send_state integer, OUT p_result integer)
LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
DECLARE
  answer text;
BEGIN
  PERFORM halvex_fail_check('p_set_lost_card_request',
                            ARRAY[p_lost_card_req_id::text, p_card_number]);
  SELECT value INTO answer FROM halvex_test_switch WHERE name = 'lost_card_result'
   ORDER BY value LIMIT 1;
  p_result := coalesce(answer::integer, 0);
  IF p_result = -1 THEN
    RETURN;
  END IF;
  INSERT INTO halvex_lost_card_request (lost_card_req_id, lost_comment, client_id, client_type,
                                        card_number, date_create_text, date_create, send_state)
  VALUES (p_lost_card_req_id, p_lost_comment, p_client_id, p_client_type, p_card_number,
          p_date_create, halvex_to_timestamp(p_date_create), p_send_state)
  ON CONFLICT (lost_card_req_id) DO UPDATE
    SET lost_comment = excluded.lost_comment, client_id = excluded.client_id,
        client_type = excluded.client_type, card_number = excluded.card_number,
        date_create_text = excluded.date_create_text, date_create = excluded.date_create,
        send_state = excluded.send_state, received_at = excluded.received_at;
END
$$;

-- Confirmed point-of-sale prices: all four values come as texts holding whole numbers.
CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_set_confirm_pos_price_list"(
    p_pos_id varchar, p_service_id varchar, p_price_num varchar, p_status varchar)
RETURNS void LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
DECLARE
  v_pos integer;
  v_service integer;
  v_num integer;
  v_status integer;
BEGIN
  PERFORM halvex_fail_check('p_set_confirm_pos_price_list', ARRAY[p_pos_id]);
  v_pos := halvex_to_integer(p_pos_id, 'POS number');
  v_service := halvex_to_integer(p_service_id, 'service id');
  v_num := halvex_to_integer(p_price_num, 'price number');
  v_status := halvex_to_integer(p_status, 'price status');
  INSERT INTO halvex_pos_price_confirm (pos_id, service_id, price_num, status)
  VALUES (v_pos, v_service, v_num, v_status);
  UPDATE halvex_pos_price SET status = v_status
   WHERE pos_id = v_pos AND service_id = v_service AND price_num = v_num;
END
$$;
