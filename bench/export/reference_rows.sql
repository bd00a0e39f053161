-- The rows an export run reads, read the way an administrator could script it instead: one
-- statement that calls the package's procedures per client on the server and gives every row of
-- every cursor as one line of text, for psql's \copy. It makes the calls the export makes with
-- SourceData 0 (the Mervo and Tesvar passes): the ClientListConfirm and ClientList procedures,
-- the InfoData lists and parameters, and per client row its containers, per card row its purses,
-- bonus cards or Mifare cards.
--
-- @S is the package's schema, @B the benchmark's own schema (replaced before loading).

CREATE SCHEMA IF NOT EXISTS @B;

-- Every row of an open cursor as text; the cursor is closed at its end.
CREATE OR REPLACE FUNCTION @B.cursor_rows(c refcursor) RETURNS SETOF text
LANGUAGE plpgsql AS $$
DECLARE
  r record;
BEGIN
  LOOP
    FETCH c INTO r;
    EXIT WHEN NOT FOUND;
    RETURN NEXT r::text;
  END LOOP;
  CLOSE c;
END $$;

-- A client's cards with the card-level lists under each card.
CREATE OR REPLACE FUNCTION @B.card_rows(p_id integer, p_type integer) RETURNS SETOF text
LANGUAGE plpgsql AS $$
DECLARE
  k refcursor;
  cd record;
BEGIN
  k := @S."halvex_export_out_pack$p_get_card_list"(p_id, p_type);
  LOOP
    FETCH k INTO cd;
    EXIT WHEN NOT FOUND;
    RETURN NEXT cd::text;
    IF cd.tesvar_type IS NULL THEN
      RETURN QUERY SELECT @B.cursor_rows(@S."halvex_export_out_pack$p_get_purse_list"(cd.crd_id::integer));
    END IF;
    IF p_type IN (5, 6) THEN
      RETURN QUERY SELECT @B.cursor_rows(
        @S."halvex_export_out_pack$p_get_bonuscard_list"(cd.crd_graphnum));
    ELSIF cd.tesvar_type IS NULL THEN
      RETURN QUERY SELECT @B.cursor_rows(
        @S."halvex_export_out_pack$p_get_mifare_card_list"(cd.crd_graphnum));
    END IF;
  END LOOP;
  CLOSE k;
END $$;

CREATE OR REPLACE FUNCTION @B.export_rows(p_client_type integer, p_start timestamp,
                                          p_prices varchar) RETURNS SETOF text
LANGUAGE plpgsql AS $$
DECLARE
  c refcursor;
  cl record;
  discount numeric;
  months numeric;
  rfid numeric;
  active boolean;
BEGIN
  RETURN QUERY SELECT @B.cursor_rows(
    @S."halvex_export_out_pack$p_get_mervo_client_list_confirm"(p_client_type));
  RETURN QUERY SELECT @B.cursor_rows(
    @S."halvex_export_out_pack$p_get_tesvar_client_list_confirm"(p_client_type));
  RETURN QUERY SELECT @B.cursor_rows(
    @S."halvex_export_out_pack$p_get_client_list_mervo2"(p_client_type));
  RETURN QUERY SELECT @B.cursor_rows(
    @S."halvex_export_out_pack$p_get_client_list_tesvar2"(p_client_type));

  RETURN QUERY SELECT @B.cursor_rows(@S."halvex_export_out_pack$p_get_service_list"());
  RETURN QUERY SELECT @B.cursor_rows(@S."halvex_export_out_pack$p_get_emitent_list"());
  RETURN QUERY SELECT @B.cursor_rows(@S."halvex_export_out_pack$p_get_pos_list"());
  RETURN QUERY SELECT @B.cursor_rows(@S."halvex_export_out_pack$p_get_pos_price_list"());
  SELECT * INTO discount, months FROM @S."halvex_export_out_pack$p_get_ad_params"();
  rfid := @S."halvex_export_out_pack$p_get_rfid_params"();
  RETURN NEXT concat_ws(',', discount, months, rfid);
  active := discount = 1;

  c := @S."halvex_export_out_pack$p_get_client_list_export_mervo"(p_client_type);
  LOOP
    FETCH c INTO cl;
    EXIT WHEN NOT FOUND;
    RETURN NEXT cl::text;
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_holder_list"(cl.cln_id, cl.cln_type));
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_account_list"(cl.cln_id, cl.cln_type));
    RETURN QUERY SELECT @B.card_rows(cl.cln_id, cl.cln_type);
    RETURN QUERY SELECT @B.cursor_rows(@S."halvex_export_out_pack$p_get_trn_list"(
      cl.cln_id, cl.cln_id, cl.cln_type, p_start, p_prices));
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_dr_request"(cl.cln_id, cl.cln_type));
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_confirm_dr_request"(cl.cln_id, cl.cln_type));
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_dd_request"(cl.cln_id, cl.cln_type));
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_confirm_dd_request"(cl.cln_id, cl.cln_type));
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_oil_request"(cl.cln_id, cl.cln_type));
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_confirm_oil_request"(cl.cln_id, cl.cln_type));
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_conf_ch_holder_request"(cl.cln_id, cl.cln_type));
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_conf_lost_card_request"(cl.cln_id, cl.cln_type));
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_ondrak_trns"(cl.cln_id, cl.cln_type, p_start));
    IF cl.cln_type = 1 THEN
      RETURN QUERY SELECT @B.cursor_rows(
        @S."halvex_export_out_pack$p_get_mifare_client_list"(cl.cln_id));
    END IF;
  END LOOP;
  CLOSE c;

  c := @S."halvex_export_out_pack$p_get_client_list_export_tesvar"(p_client_type);
  LOOP
    FETCH c INTO cl;
    EXIT WHEN NOT FOUND;
    RETURN NEXT cl::text;
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_holder_list"(cl.cln_id, cl.cln_type));
    IF active THEN
      RETURN QUERY SELECT @B.cursor_rows(
        @S."halvex_export_out_pack$p_ad_get_client_params"(cl.cln_id, cl.cln_type));
    END IF;
    RETURN QUERY SELECT @B.card_rows(cl.cln_id, cl.cln_type);
    RETURN QUERY SELECT @B.cursor_rows(@S."halvex_export_out_pack$p_get_trn_list"(
      cl.cln_id, cl.cln_id, cl.cln_type, p_start, p_prices));
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_conf_lost_card_request"(cl.cln_id, cl.cln_type));
    RETURN QUERY SELECT @B.cursor_rows(
      @S."halvex_export_out_pack$p_get_ondrak_trns"(cl.cln_id, cl.cln_type, p_start));
  END LOOP;
  CLOSE c;
END $$;
