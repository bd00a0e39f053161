-- The rows an export run reads, read the way an administrator could script it instead: one
-- statement that calls the package's procedures per client on the server and gives every row of
-- every cursor as one line of text, for psql's \copy. It makes the calls the export makes with
-- SourceData 0 (the Mervo and Tesvar passes): the ClientListConfirm and ClientList procedures,
-- the InfoData lists and parameters, and per client row its containers, per card row its purses,
-- bonus cards or Mifare cards.
--
-- Written for speed: one function reads every cursor in place (FETCH into a record, RETURN NEXT
-- of its text), so that a cursor costs its procedure's call and its rows and nothing more. A
-- helper function per cursor, called by a statement (RETURN QUERY SELECT helper(...)), costs a
-- statement, a set-returning call and a copy of its rows per cursor: a third more of the
-- server's time for the same rows.
--
-- @S is the package's schema, @B the benchmark's own schema (replaced before loading).

CREATE SCHEMA IF NOT EXISTS @B;

CREATE OR REPLACE FUNCTION @B.export_rows(p_client_type integer, p_start timestamp,
                                          p_prices varchar) RETURNS SETOF text
LANGUAGE plpgsql AS $$
DECLARE
  c refcursor;        -- the cursor being read
  clients refcursor;  -- the client cursor of the pass
  cards refcursor;    -- the client's cards
  r record;
  cl record;
  cd record;
  discount numeric;
  months numeric;
  rfid numeric;
  active boolean;
BEGIN
  -- ClientListConfirm, ClientList and the InfoData lists.
  FOREACH c IN ARRAY ARRAY[
      @S."halvex_export_out_pack$p_get_mervo_client_list_confirm"(p_client_type),
      @S."halvex_export_out_pack$p_get_tesvar_client_list_confirm"(p_client_type),
      @S."halvex_export_out_pack$p_get_client_list_mervo2"(p_client_type),
      @S."halvex_export_out_pack$p_get_client_list_tesvar2"(p_client_type),
      @S."halvex_export_out_pack$p_get_service_list"(),
      @S."halvex_export_out_pack$p_get_emitent_list"(),
      @S."halvex_export_out_pack$p_get_pos_list"(),
      @S."halvex_export_out_pack$p_get_pos_price_list"()] LOOP
    LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; RETURN NEXT r::text; END LOOP;
    CLOSE c;
  END LOOP;
  SELECT * INTO discount, months FROM @S."halvex_export_out_pack$p_get_ad_params"();
  rfid := @S."halvex_export_out_pack$p_get_rfid_params"();
  RETURN NEXT concat_ws(',', discount, months, rfid);
  active := discount = 1;

  -- ClientData: pass 1 Mervo, pass 2 Tesvar.
  FOR pass IN 1..2 LOOP
    IF pass = 1 THEN
      clients := @S."halvex_export_out_pack$p_get_client_list_export_mervo"(p_client_type);
    ELSE
      clients := @S."halvex_export_out_pack$p_get_client_list_export_tesvar"(p_client_type);
    END IF;
    LOOP
      FETCH clients INTO cl;
      EXIT WHEN NOT FOUND;
      RETURN NEXT cl::text;
      c := @S."halvex_export_out_pack$p_get_holder_list"(cl.cln_id, cl.cln_type);
      LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; RETURN NEXT r::text; END LOOP;
      CLOSE c;
      IF pass = 1 THEN
        c := @S."halvex_export_out_pack$p_get_account_list"(cl.cln_id, cl.cln_type);
        LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; RETURN NEXT r::text; END LOOP;
        CLOSE c;
      ELSIF active THEN
        c := @S."halvex_export_out_pack$p_ad_get_client_params"(cl.cln_id, cl.cln_type);
        LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; RETURN NEXT r::text; END LOOP;
        CLOSE c;
      END IF;
      cards := @S."halvex_export_out_pack$p_get_card_list"(cl.cln_id, cl.cln_type);
      LOOP
        FETCH cards INTO cd;
        EXIT WHEN NOT FOUND;
        RETURN NEXT cd::text;
        IF cd.tesvar_type IS NULL THEN
          c := @S."halvex_export_out_pack$p_get_purse_list"(cd.crd_id::integer);
          LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; RETURN NEXT r::text; END LOOP;
          CLOSE c;
        END IF;
        IF cl.cln_type IN (5, 6) THEN
          c := @S."halvex_export_out_pack$p_get_bonuscard_list"(cd.crd_graphnum);
          LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; RETURN NEXT r::text; END LOOP;
          CLOSE c;
        ELSIF cd.tesvar_type IS NULL THEN
          c := @S."halvex_export_out_pack$p_get_mifare_card_list"(cd.crd_graphnum);
          LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; RETURN NEXT r::text; END LOOP;
          CLOSE c;
        END IF;
      END LOOP;
      CLOSE cards;
      c := @S."halvex_export_out_pack$p_get_trn_list"(cl.cln_id, cl.cln_id, cl.cln_type, p_start,
                                                       p_prices);
      LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; RETURN NEXT r::text; END LOOP;
      CLOSE c;
      IF pass = 1 THEN
        FOREACH c IN ARRAY ARRAY[
            @S."halvex_export_out_pack$p_get_dr_request"(cl.cln_id, cl.cln_type),
            @S."halvex_export_out_pack$p_get_confirm_dr_request"(cl.cln_id, cl.cln_type),
            @S."halvex_export_out_pack$p_get_dd_request"(cl.cln_id, cl.cln_type),
            @S."halvex_export_out_pack$p_get_confirm_dd_request"(cl.cln_id, cl.cln_type),
            @S."halvex_export_out_pack$p_get_oil_request"(cl.cln_id, cl.cln_type),
            @S."halvex_export_out_pack$p_get_confirm_oil_request"(cl.cln_id, cl.cln_type),
            @S."halvex_export_out_pack$p_get_conf_ch_holder_request"(cl.cln_id, cl.cln_type)]
        LOOP
          LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; RETURN NEXT r::text; END LOOP;
          CLOSE c;
        END LOOP;
      END IF;
      c := @S."halvex_export_out_pack$p_get_conf_lost_card_request"(cl.cln_id, cl.cln_type);
      LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; RETURN NEXT r::text; END LOOP;
      CLOSE c;
      c := @S."halvex_export_out_pack$p_get_ondrak_trns"(cl.cln_id, cl.cln_type, p_start);
      LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; RETURN NEXT r::text; END LOOP;
      CLOSE c;
      IF pass = 1 AND cl.cln_type = 1 THEN
        c := @S."halvex_export_out_pack$p_get_mifare_client_list"(cl.cln_id);
        LOOP FETCH c INTO r; EXIT WHEN NOT FOUND; RETURN NEXT r::text; END LOOP;
        CLOSE c;
      END IF;
    END LOOP;
    CLOSE clients;
  END LOOP;
END $$;
