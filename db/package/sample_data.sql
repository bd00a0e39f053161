-- Deterministic sample data of any size: generate_sample_data(clients, seed) replaces every row
-- of the package's tables (settings get their load values; test switches stay). Every value is
-- a function of (seed, table, row id) through halvex_hash, so the same seed gives the same
-- data, and all of it is made by set-based statements on the server.
--
-- What it makes, per client (cln_id 1 .. clients): sources Mervo 45 %, Tesvar 35 %, bonus club
-- 20 %; firms 40 %. 0-3 holders; Tesvar clients 0-2 discount rows; Mervo and bonus-club clients
-- 0-3 accounts and 0-2 requests of each kind DR, DD and RCL; 0-3 cards, each with 0-2 purses
-- (cards without a Tesvar type), 0-2 bonus cards (bonus club) or 0-2 Mifare cards (others);
-- Mervo firms 0-2 client Mifare cards; 0-7 transactions; Mervo and Tesvar clients 0-3 Ondrak
-- transactions; about one in five Mervo and bonus-club clients a request of each kind received
-- from the web side, one in ten a card-holder change, a lost card and a state change.
-- Reference data: 12 services, 5 emitents with 1-3 filials, max(20, clients / 50) points of
-- sale with 1-4 prices each. Nullable columns are NULL in a few percent of the rows; about one
-- transaction in 97 has all of its optional columns NULL. Texts are Cyrillic, some hold the
-- characters & < > " ' and a few hold characters outside windows-1251.

-- value, or NULL when hash % one_in is 0.
CREATE OR REPLACE FUNCTION halvex_gen_null(p_value anyelement, p_hash bigint, p_one_in integer)
RETURNS anyelement LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT CASE WHEN p_hash % p_one_in = 0 THEN NULL ELSE p_value END $$;

-- A suffix for names and comments: mostly nothing, sometimes characters that XML must escape,
-- sometimes characters that windows-1251 cannot hold.
CREATE OR REPLACE FUNCTION halvex_gen_special(p_hash bigint)
RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT CASE p_hash % 100 WHEN 0 THEN ' ✓' WHEN 1 THEN ' 中文' WHEN 2 THEN ' <VIP>'
                            WHEN 3 THEN ' & сыновья' WHEN 4 THEN ' 😀' WHEN 5 THEN ' O''Brien'
                            WHEN 6 THEN ' €' WHEN 7 THEN ' "Люкс"' ELSE '' END $$;

CREATE OR REPLACE FUNCTION halvex_gen_person(p_hash bigint)
RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT (ARRAY['Иванов', 'Петров', 'Сидоров', 'Кузнецов', 'Смирнов', 'Попов', 'Васильев',
                 'Соколов', 'Михайлов', 'Новиков', 'Фёдоров', 'Морозов', 'Волков', 'Алексеев',
                 'Лебедев', 'Семёнов'])[1 + (p_hash % 16)::integer]
          || ' '
          || (ARRAY['Иван', 'Пётр', 'Сергей', 'Анна', 'Мария', 'Елена', 'Олег', 'Дмитрий',
                    'Наталья', 'Ольга', 'Алексей', 'Юлия'])[1 + (p_hash / 16 % 12)::integer] $$;

CREATE OR REPLACE FUNCTION halvex_gen_firm(p_hash bigint)
RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT (ARRAY['ООО', 'ЗАО', 'ОАО', 'АО'])[1 + (p_hash % 4)::integer] || ' "'
          || (ARRAY['Ромашка', 'Вектор', 'Север', 'Трансойл', 'Альфа', 'Нефтегаз',
                    'Рога & Копыта', 'Звезда', 'Восток', 'Лидер', 'Автолайн', 'Магистраль'])
             [1 + (p_hash / 4 % 12)::integer] || '"' $$;

-- A moment between 2011-01-01 and the end of 2014, to the second.
CREATE OR REPLACE FUNCTION halvex_gen_time(p_hash bigint)
RETURNS timestamp LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT timestamp '2011-01-01' + (p_hash % 126230400) * interval '1 second' $$;

-- An amount with two decimals between p_low and p_low + p_span.
CREATE OR REPLACE FUNCTION halvex_gen_money(p_hash bigint, p_low integer, p_span integer)
RETURNS numeric LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT p_low + (p_hash % (p_span::bigint * 100)) / 100.0 $$;

-- The 12-digit number of the card crd_id.
CREATE OR REPLACE FUNCTION halvex_gen_graphnum(p_crd_id bigint)
RETURNS varchar LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT '78' || lpad(p_crd_id::text, 10, '0') $$;

-- Content checksum of the package's data tables (the same data give the same text).
CREATE OR REPLACE FUNCTION halvex_data_checksum()
RETURNS text LANGUAGE plpgsql STABLE SET search_path FROM CURRENT AS
$$
DECLARE
  t text;
  part text;
  whole text := '';
BEGIN
  FOREACH t IN ARRAY ARRAY['halvex_setting', 'halvex_service', 'halvex_emitent', 'halvex_pos',
      'halvex_pos_price', 'halvex_client', 'halvex_client_state_change', 'halvex_holder',
      'halvex_ad_client_param', 'halvex_account', 'halvex_card', 'halvex_purse',
      'halvex_bonus_card', 'halvex_mifare_card', 'halvex_trn', 'halvex_ondrak_trn',
      'halvex_dr_request', 'halvex_dd_request', 'halvex_oil_request', 'halvex_web_dr_request',
      'halvex_web_dd_request', 'halvex_web_oil_request', 'halvex_ch_holder_request',
      'halvex_lost_card_request'] LOOP
    -- received_at is the moment of loading, not data.
    EXECUTE format('SELECT md5(coalesce(string_agg(md5((to_jsonb(x) - ''received_at'')::text),'
                   ' '''' ORDER BY (to_jsonb(x) - ''received_at'')::text), ''''))'
                   ' FROM %I x', t) INTO part;
    whole := whole || t || ':' || part || ';';
  END LOOP;
  RETURN md5(whole);
END
$$;

-- JIT compilation of the large statements costs more than it saves here.
CREATE OR REPLACE FUNCTION generate_sample_data(p_clients integer, p_seed integer)
RETURNS void LANGUAGE plpgsql SET search_path FROM CURRENT SET jit = off AS
$$
DECLARE
  pos_count integer;
  tab text;
  data_tables text[] := ARRAY[
    'halvex_setting', 'halvex_service', 'halvex_emitent', 'halvex_pos', 'halvex_pos_price',
    'halvex_client', 'halvex_client_state_change', 'halvex_holder', 'halvex_ad_client_param',
    'halvex_account', 'halvex_card', 'halvex_purse', 'halvex_bonus_card', 'halvex_mifare_card',
    'halvex_trn', 'halvex_ondrak_trn', 'halvex_dr_request', 'halvex_dd_request',
    'halvex_oil_request', 'halvex_request_confirm', 'halvex_web_dr_request',
    'halvex_web_dd_request', 'halvex_web_oil_request', 'halvex_ch_holder_request',
    'halvex_lost_card_request', 'halvex_trn_confirm', 'halvex_ondrak_confirm',
    'halvex_pos_price_confirm'];
BEGIN
  IF p_clients IS NULL OR p_clients < 0 OR p_clients > 200000000 THEN
    RAISE EXCEPTION 'the number of clients must be between 0 and 200000000, not %', p_clients;
  END IF;
  IF p_seed IS NULL THEN
    RAISE EXCEPTION 'the seed must not be NULL';
  END IF;
  pos_count := greatest(20, p_clients / 50);

  -- TRUNCATE makes new files for every table and index, which costs more than deleting the
  -- rows of small data (as in tests that generate again and again).
  IF (SELECT count(*) FROM (SELECT 1 FROM halvex_trn LIMIT 100000) x) < 100000 THEN
    FOREACH tab IN ARRAY data_tables LOOP
      EXECUTE format('DELETE FROM %I', tab);
    END LOOP;
  ELSE
    EXECUTE 'TRUNCATE ' || array_to_string(data_tables, ', ');
  END IF;
  PERFORM setval(pg_get_serial_sequence(x, 'row_id'), 1, false)
     FROM unnest(ARRAY['halvex_request_confirm', 'halvex_trn_confirm', 'halvex_ondrak_confirm',
                       'halvex_pos_price_confirm']) x;

  INSERT INTO halvex_setting (name, value) VALUES
    ('GV_EMITENT', '15'), ('GV_FILIAL', '1'), ('EMITENT_INFO', '15'),
    ('HAS_ACTIVE_DISCOUNT', '1'), ('AD_CALC_MONTH_COUNT', '3'), ('HAS_RFID', '1');

  -- Reference data.
  INSERT INTO halvex_service (srv_id, srv_name, srv_mes, srv_active, srv_is_currency) VALUES
    (1, 'Аи-92', 'л', 1, 0),
    (2, 'Аи-95 "Премиум"', 'л', 1, 0),
    (3, 'Дизельное топливо', 'л', 1, 0),
    (4, 'Газ <LPG>', 'л', 1, 0),
    (5, 'Мойка & полировка', 'шт', 1, 0),
    (6, 'Кофе ''Латте''', 'шт', 0, 0),
    (7, 'Метан', 'м³', 1, NULL),
    (8, NULL, NULL, NULL, 0),
    (9, 'Рубли', 'руб', 1, 1),
    (10, 'Евро €', 'EUR', 1, 1),
    (11, 'Бонусы ✓', 'балл', 1, 0),
    (12, 'Аи-98', 'л', 0, 0);

  INSERT INTO halvex_emitent (emt_id, fll_id, emt_name, emt_active)
  SELECT e, f,
         CASE WHEN e = 13 AND f = 1 THEN NULL
              ELSE 'Эмитент ' || e || ' филиал ' || f || halvex_gen_special(e * 10 + f) END,
         CASE WHEN e = 14 AND f = 2 THEN NULL ELSE (e + f) % 2 END
    FROM generate_series(11, 15) e, generate_series(1, 1 + (e % 3)) f;
  UPDATE halvex_emitent SET emt_name = 'Эмитент & сын "Север"' WHERE emt_id = 15 AND fll_id = 1;

  INSERT INTO halvex_pos (pos_number, pos_emitent, pos_filial, pos_name, pos_address)
  SELECT p,
         halvex_gen_null((11 + halvex_hash(p_seed, 100, p) % 5)::integer,
                         halvex_hash(p_seed, 101, p), 17),
         halvex_gen_null((1 + halvex_hash(p_seed, 102, p) % 3)::integer,
                         halvex_hash(p_seed, 103, p), 17),
         halvex_gen_null('АЗС №' || p || halvex_gen_special(halvex_hash(p_seed, 104, p)),
                         halvex_hash(p_seed, 105, p), 13),
         halvex_gen_null('г. Москва, ул. ' || (ARRAY['Ленина', 'Мира', 'Гагарина', 'Садовая',
                             'Лесная'])[1 + (halvex_hash(p_seed, 106, p) % 5)::integer]
                         || ', д. ' || (1 + halvex_hash(p_seed, 107, p) % 120)
                         || halvex_gen_special(halvex_hash(p_seed, 108, p)),
                         halvex_hash(p_seed, 109, p), 11)
    FROM generate_series(1, pos_count) p;

  INSERT INTO halvex_pos_price (price_row_id, pos_id, service_id, term_price, price_num,
                                price_start_date, status)
  SELECT id, p, 1 + (k * 3 + p) % 12,
         halvex_gen_null(30 + (halvex_hash(p_seed, 120, id) % 3000000) / 100000.0,
                         halvex_hash(p_seed, 121, id), 29),
         halvex_gen_null((1 + halvex_hash(p_seed, 122, id) % 3)::integer,
                         halvex_hash(p_seed, 123, id), 31),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 124, id)),
                         halvex_hash(p_seed, 125, id), 19),
         halvex_gen_null((halvex_hash(p_seed, 126, id) % 2)::integer,
                         halvex_hash(p_seed, 127, id), 23)
    FROM generate_series(1, pos_count) p,
         LATERAL generate_series(1, 1 + (halvex_hash(p_seed, 128, p) % 4)::integer) k,
         LATERAL (SELECT p::bigint * 8 + k AS id) i;

  -- Clients.
  INSERT INTO halvex_client (cln_id, source, cln_type, cln_name, name_for_report, cln_email,
                             cln_phone, cln_bl, sl_al_debtor_sign, sl_in_debtor_sign,
                             ml_al_debtor_sign, ml_in_debtor_sign, second_cln_id, cln_state)
  SELECT c, src, typ,
         halvex_gen_null(CASE WHEN typ IN (1, 5) THEN halvex_gen_firm(halvex_hash(p_seed, 3, c))
                              ELSE halvex_gen_person(halvex_hash(p_seed, 3, c)) END
                         || halvex_gen_special(halvex_hash(p_seed, 4, c)),
                         halvex_hash(p_seed, 5, c), 40),
         halvex_gen_null(CASE WHEN typ IN (1, 5) THEN 'Клиент-фирма ' || c
                              ELSE 'Клиент ' || c END,
                         halvex_hash(p_seed, 6, c), 30),
         halvex_gen_null(CASE WHEN halvex_hash(p_seed, 25, c) % 50 = 0
                              THEN 'o''neil&sons+' || c || '@example.ru'
                              ELSE 'client' || c || '@example.ru' END,
                         halvex_hash(p_seed, 7, c), 10),
         CASE WHEN src = 2 THEN
           halvex_gen_null('+7 (9' || lpad((halvex_hash(p_seed, 8, c) % 100)::text, 2, '0')
                           || ') ' || lpad((halvex_hash(p_seed, 9, c) % 10000000)::text, 7, '0'),
                           halvex_hash(p_seed, 10, c), 8)
         END,
         halvex_gen_null((halvex_hash(p_seed, 11, c) % 10 = 0)::integer,
                         halvex_hash(p_seed, 12, c), 30),
         halvex_gen_null((halvex_hash(p_seed, 13, c) % 7 = 0)::integer,
                         halvex_hash(p_seed, 14, c), 30),
         halvex_gen_null((halvex_hash(p_seed, 15, c) % 7 = 0)::integer,
                         halvex_hash(p_seed, 16, c), 30),
         halvex_gen_null((halvex_hash(p_seed, 17, c) % 7 = 0)::integer,
                         halvex_hash(p_seed, 18, c), 30),
         halvex_gen_null((halvex_hash(p_seed, 19, c) % 7 = 0)::integer,
                         halvex_hash(p_seed, 20, c), 30),
         CASE WHEN src = 4 THEN
           halvex_gen_null((1 + halvex_hash(p_seed, 21, c) % p_clients)::integer,
                           halvex_hash(p_seed, 22, c), 10)
         END,
         halvex_gen_null((halvex_hash(p_seed, 23, c) % 3)::integer, halvex_hash(p_seed, 24, c), 30)
    FROM (SELECT c, src,
                 CASE WHEN src = 4 THEN 5 ELSE 1 END
                 + (halvex_hash(p_seed, 2, c) % 5 >= 2)::integer AS typ
            FROM (SELECT c, CASE WHEN halvex_hash(p_seed, 1, c) % 20 < 9 THEN 1
                                 WHEN halvex_hash(p_seed, 1, c) % 20 < 16 THEN 2
                                 ELSE 4 END AS src
                    FROM generate_series(1, p_clients) c) a) b;

  INSERT INTO halvex_client_state_change (row_id, emitent, filial, cln_id, cln_type,
                                          before_state, after_state)
  SELECT c.cln_id, halvex_gen_null(15, halvex_hash(p_seed, 45, c.cln_id), 20),
         halvex_gen_null(1, halvex_hash(p_seed, 46, c.cln_id), 20), c.cln_id,
         halvex_gen_null(c.cln_type, halvex_hash(p_seed, 47, c.cln_id), 20),
         halvex_gen_null((halvex_hash(p_seed, 41, c.cln_id) % 3)::integer,
                         halvex_hash(p_seed, 42, c.cln_id), 20),
         halvex_gen_null((halvex_hash(p_seed, 43, c.cln_id) % 3)::integer,
                         halvex_hash(p_seed, 44, c.cln_id), 20)
    FROM halvex_client c WHERE halvex_hash(p_seed, 40, c.cln_id) % 10 = 0;

  INSERT INTO halvex_holder (holder_id, cln_id, holder)
  SELECT id, c.cln_id,
         halvex_gen_null(halvex_gen_person(halvex_hash(p_seed, 51, id))
                         || halvex_gen_special(halvex_hash(p_seed, 52, id)),
                         halvex_hash(p_seed, 53, id), 25)
    FROM halvex_client c,
         LATERAL generate_series(1, (halvex_hash(p_seed, 50, c.cln_id) % 4)::integer) k,
         LATERAL (SELECT c.cln_id::bigint * 4 + k AS id) i;

  INSERT INTO halvex_ad_client_param (param_id, cln_id, ad_birth, ad_sex)
  SELECT id, c.cln_id,
         halvex_gen_null(timestamp '1950-01-01'
                         + (halvex_hash(p_seed, 61, id) % 18250) * interval '1 day',
                         halvex_hash(p_seed, 62, id), 10),
         halvex_gen_null((ARRAY['М', 'Ж'])[1 + (halvex_hash(p_seed, 63, id) % 2)::integer],
                         halvex_hash(p_seed, 64, id), 10)
    FROM halvex_client c,
         LATERAL generate_series(1, (halvex_hash(p_seed, 60, c.cln_id) % 3)::integer) k,
         LATERAL (SELECT c.cln_id::bigint * 4 + k AS id) i
   WHERE c.source = 2;

  INSERT INTO halvex_account (acc_id, cln_id, acc_srv_id, acc_balance, dl_inform_barrier,
                              dl_alarm_barrier, ml_inform_barrier, ml_alarm_barrier,
                              acc_time_credit)
  SELECT id, c.cln_id,
         halvex_gen_null((1 + halvex_hash(p_seed, 71, id) % 12)::integer,
                         halvex_hash(p_seed, 72, id), 40),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 73, id), -5000, 100000),
                         halvex_hash(p_seed, 74, id), 30),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 75, id), 0, 5000),
                         halvex_hash(p_seed, 76, id), 20),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 77, id), 0, 1000),
                         halvex_hash(p_seed, 78, id), 20),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 79, id), 0, 50000),
                         halvex_hash(p_seed, 80, id), 20),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 81, id), 0, 10000),
                         halvex_hash(p_seed, 82, id), 20),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 83, id), 0, 20000),
                         halvex_hash(p_seed, 84, id), 20)
    FROM halvex_client c,
         LATERAL generate_series(1, (halvex_hash(p_seed, 70, c.cln_id) % 4)::integer) k,
         LATERAL (SELECT c.cln_id::bigint * 4 + k AS id) i
   WHERE c.source IN (1, 4);

  -- Cards: Tesvar clients' cards mostly have a Tesvar type, Mervo clients' cards mostly not.
  INSERT INTO halvex_card (crd_id, cln_id, crd_graphnum, crd_state, crd_holder, prs_bns_exist,
                           prs_bonus_size, prs_bonus_quota, tesvar_type, current_bonus,
                           max_bonus, old_bonus, discont_percent, expiry_date, max_consumption,
                           petroltank, ad_bonus, ad_begin_of_period)
  SELECT id, c.cln_id, halvex_gen_graphnum(id),
         halvex_gen_null((halvex_hash(p_seed, 91, id) % 4)::integer,
                         halvex_hash(p_seed, 92, id), 40),
         halvex_gen_null(halvex_gen_person(halvex_hash(p_seed, 93, id))
                         || halvex_gen_special(halvex_hash(p_seed, 94, id)),
                         halvex_hash(p_seed, 95, id), 15),
         halvex_gen_null((halvex_hash(p_seed, 96, id) % 2)::integer,
                         halvex_hash(p_seed, 97, id), 30),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 98, id), 0, 500),
                         halvex_hash(p_seed, 99, id), 20),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 130, id), 0, 100),
                         halvex_hash(p_seed, 131, id), 20),
         CASE WHEN (c.source = 2) = (halvex_hash(p_seed, 132, id) % 6 <> 0)
              THEN (ARRAY['T1', 'T2', 'GOLD', 'SILVER'])[1 + (halvex_hash(p_seed, 133, id)
                                                             % 4)::integer] END,
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 134, id), 0, 3000),
                         halvex_hash(p_seed, 135, id), 6),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 136, id), 3000, 5000),
                         halvex_hash(p_seed, 137, id), 6),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 138, id), 0, 3000),
                         halvex_hash(p_seed, 139, id), 6),
         halvex_gen_null((halvex_hash(p_seed, 140, id) % 2000) / 100.0,
                         halvex_hash(p_seed, 141, id), 6),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 142, id)) + interval '3 years',
                         halvex_hash(p_seed, 143, id), 8),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 144, id), 0, 1000),
                         halvex_hash(p_seed, 145, id), 10),
         halvex_gen_null((20 + halvex_hash(p_seed, 146, id) % 180)::numeric,
                         halvex_hash(p_seed, 147, id), 10),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 148, id), 0, 300),
                         halvex_hash(p_seed, 149, id), 8),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 150, id)),
                         halvex_hash(p_seed, 151, id), 8)
    FROM halvex_client c,
         LATERAL generate_series(1, (halvex_hash(p_seed, 90, c.cln_id) % 4)::integer) k,
         LATERAL (SELECT c.cln_id::bigint * 8 + k AS id) i;

  INSERT INTO halvex_purse (prs_id, crd_id, prs_srv_id, prs_balance, prs_balance_quota,
                            prs_quota, prs_quota_type, prs_quota_kind, prs_schema_num)
  SELECT id, d.crd_id,
         halvex_gen_null((1 + halvex_hash(p_seed, 161, id) % 12)::integer,
                         halvex_hash(p_seed, 162, id), 25),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 163, id), -1000, 20000),
                         halvex_hash(p_seed, 164, id), 25),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 165, id), 0, 5000),
                         halvex_hash(p_seed, 166, id), 25),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 167, id), 0, 10000),
                         halvex_hash(p_seed, 168, id), 25),
         halvex_gen_null((halvex_hash(p_seed, 169, id) % 3)::integer,
                         halvex_hash(p_seed, 170, id), 25),
         halvex_gen_null((halvex_hash(p_seed, 171, id) % 4)::integer,
                         halvex_hash(p_seed, 172, id), 25),
         halvex_gen_null((1 + halvex_hash(p_seed, 173, id) % 9)::integer,
                         halvex_hash(p_seed, 174, id), 25)
    FROM halvex_card d,
         LATERAL generate_series(1, (halvex_hash(p_seed, 160, d.crd_id) % 3)::integer) k,
         LATERAL (SELECT d.crd_id * 4 + k AS id) i
   WHERE d.tesvar_type IS NULL;

  INSERT INTO halvex_bonus_card (bcrd_id, crd_graphnum, tesvar_type, current_bonus, max_bonus,
                                 old_bonus, discont_percent, expiry_date)
  SELECT id, d.crd_graphnum,
         halvex_gen_null((ARRAY['BC1', 'BC2', 'CLUB'])[1 + (halvex_hash(p_seed, 181, id)
                                                           % 3)::integer],
                         halvex_hash(p_seed, 182, id), 10),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 183, id), 0, 3000),
                         halvex_hash(p_seed, 184, id), 10),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 185, id), 3000, 3000),
                         halvex_hash(p_seed, 186, id), 10),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 187, id), 0, 3000),
                         halvex_hash(p_seed, 188, id), 10),
         halvex_gen_null((halvex_hash(p_seed, 189, id) % 1500) / 100.0,
                         halvex_hash(p_seed, 190, id), 10),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 191, id)) + interval '2 years',
                         halvex_hash(p_seed, 192, id), 8)
    FROM halvex_card d JOIN halvex_client c ON c.cln_id = d.cln_id,
         LATERAL generate_series(1, (halvex_hash(p_seed, 180, d.crd_id) % 3)::integer) k,
         LATERAL (SELECT d.crd_id * 4 + k AS id) i
   WHERE c.cln_type IN (5, 6);

  -- Mifare cards of cards, then of Mervo firms (ids from 10^12 on).
  INSERT INTO halvex_mifare_card (mif_id, crd_graphnum, cln_id, card_num, card_serial_num, days,
                                  time_from, time_to, petroltank, vehicle_name, vehicle_number)
  SELECT id, g.crd_graphnum, g.cln_id,
         halvex_gen_null('M' || lpad((halvex_hash(p_seed, 201, id) % 100000000)::text, 8, '0'),
                         halvex_hash(p_seed, 202, id), 25),
         halvex_gen_null(upper(lpad(to_hex(halvex_hash(p_seed, 203, id) % 4294967296), 8, '0')),
                         halvex_hash(p_seed, 204, id), 25),
         halvex_gen_null(((halvex_hash(p_seed, 205, id) % 128)::bit(7))::text,
                         halvex_hash(p_seed, 206, id), 25),
         halvex_gen_null((halvex_hash(p_seed, 207, id) % 12 * 100)::integer,
                         halvex_hash(p_seed, 208, id), 25),
         halvex_gen_null((1200 + halvex_hash(p_seed, 209, id) % 12 * 100)::integer,
                         halvex_hash(p_seed, 210, id), 25),
         halvex_gen_null((20 + halvex_hash(p_seed, 211, id) % 500)::numeric / 2,
                         halvex_hash(p_seed, 212, id), 25),
         halvex_gen_null((ARRAY['КАМАЗ', 'ГАЗель', 'Volvo FH', 'MAN TGX', 'Лада "Нива"',
                                'Scania & Co', 'УАЗ <Патриот>', 'Foton ✓'])
                         [1 + (halvex_hash(p_seed, 213, id) % 8)::integer],
                         halvex_hash(p_seed, 214, id), 10),
         halvex_gen_null((ARRAY['А', 'В', 'Е', 'К', 'М', 'Н', 'О', 'Р', 'С', 'Т', 'У', 'Х'])
                         [1 + (halvex_hash(p_seed, 215, id) % 12)::integer]
                         || lpad((halvex_hash(p_seed, 216, id) % 1000)::text, 3, '0')
                         || 'ВС' || (77 + halvex_hash(p_seed, 217, id) % 100),
                         halvex_hash(p_seed, 218, id), 10)
    FROM (SELECT d.crd_graphnum, NULL::integer AS cln_id, d.crd_id * 4 + k AS id
            FROM halvex_card d JOIN halvex_client c ON c.cln_id = d.cln_id,
                 LATERAL generate_series(1, (halvex_hash(p_seed, 200, d.crd_id) % 3)::integer) k
           WHERE c.cln_type NOT IN (5, 6) AND d.tesvar_type IS NULL
          UNION ALL
          SELECT NULL, c.cln_id, 1000000000000 + c.cln_id::bigint * 4 + k
            FROM halvex_client c,
                 LATERAL generate_series(1, (halvex_hash(p_seed, 219, c.cln_id) % 3)::integer) k
           WHERE c.source = 1 AND c.cln_type = 1) g;

  -- Transactions; about one in 97 has every optional column NULL.
  INSERT INTO halvex_trn (trn_id, cln_id, trn_guid, trn_emt_pos, trn_pos_num, trn_term_num,
                          trn_card_num, trn_dateof, trn_srv_id, trn_curr_id, trn_amount,
                          trn_cost_on_pos, trn_cost_client, trn_price_on_pos, trn_price_client,
                          trn_delta_price, trn_delta_cost, pos_delta_price, pos_delta_cost,
                          trn_schema_num, trn_type, discount_percent, discount_type, trn_bonus,
                          current_bonus, trn_rbonus, trn_cashpay, acc_comment, odometr,
                          rfid_num)
  SELECT id, cln_id,
         halvex_gen_null(upper(md5(p_seed || ':trn:' || id)), halvex_hash(p_seed, 221, id), 200),
         halvex_gen_null((11 + halvex_hash(p_seed, 222, id) % 5)::integer,
                         halvex_hash(p_seed, 223, id), 50),
         halvex_gen_null((1 + halvex_hash(p_seed, 224, id) % pos_count)::integer,
                         halvex_hash(p_seed, 225, id), 50),
         halvex_gen_null((1 + halvex_hash(p_seed, 226, id) % 4)::integer,
                         halvex_hash(p_seed, 227, id), 50),
         halvex_gen_null(halvex_gen_graphnum(cln_id::bigint * 8 + 1),
                         halvex_hash(p_seed, 228, id), 50),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 229, id)),
                         halvex_hash(p_seed, 230, id), 60),
         halvex_gen_null((1 + halvex_hash(p_seed, 231, id) % 12)::integer,
                         halvex_hash(p_seed, 232, id), 50),
         halvex_gen_null(643, halvex_hash(p_seed, 233, id), 50),
         halvex_gen_null(amount, halvex_hash(p_seed, 234, id), 50),
         halvex_gen_null(round(amount * price, 2), halvex_hash(p_seed, 235, id), 50),
         halvex_gen_null(round(amount * (price - delta), 2), halvex_hash(p_seed, 236, id), 50),
         halvex_gen_null(price, halvex_hash(p_seed, 237, id), 50),
         halvex_gen_null(price - delta, halvex_hash(p_seed, 238, id), 50),
         halvex_gen_null(delta, halvex_hash(p_seed, 239, id), 50),
         halvex_gen_null(round(amount * delta, 2), halvex_hash(p_seed, 240, id), 50),
         halvex_gen_null(delta / 2, halvex_hash(p_seed, 241, id), 50),
         halvex_gen_null(round(amount * delta / 2, 2), halvex_hash(p_seed, 242, id), 50),
         CASE WHEN bare THEN NULL ELSE halvex_gen_null((1 + halvex_hash(p_seed, 243, id)
                                                        % 9)::integer,
                                                       halvex_hash(p_seed, 244, id), 5) END,
         halvex_gen_null((halvex_hash(p_seed, 245, id) % 4)::integer,
                         halvex_hash(p_seed, 246, id), 50),
         halvex_gen_null(round(delta * 100 / price, 2), halvex_hash(p_seed, 247, id), 20),
         halvex_gen_null((halvex_hash(p_seed, 248, id) % 3)::integer,
                         halvex_hash(p_seed, 249, id), 20),
         CASE WHEN bare THEN NULL ELSE halvex_gen_null(round(amount / 10, 2),
                                                       halvex_hash(p_seed, 250, id), 4) END,
         CASE WHEN bare THEN NULL ELSE halvex_gen_null(halvex_gen_money(
             halvex_hash(p_seed, 251, id), 0, 3000), halvex_hash(p_seed, 252, id), 4) END,
         CASE WHEN bare THEN NULL ELSE halvex_gen_null(round(amount / 20, 2),
                                                       halvex_hash(p_seed, 253, id), 4) END,
         CASE WHEN bare THEN NULL ELSE halvex_gen_null(halvex_gen_money(
             halvex_hash(p_seed, 254, id), 0, 500), halvex_hash(p_seed, 255, id), 4) END,
         CASE WHEN bare THEN NULL ELSE halvex_gen_null(
             (ARRAY['Заправка', 'Оплата по карте', 'Возврат & перерасчёт', 'Чек <копия>',
                    'Водитель "Петров"', 'Рейс ''Север''', 'Оплачено ✓', '加油'])
             [1 + (halvex_hash(p_seed, 256, id) % 8)::integer],
             halvex_hash(p_seed, 257, id), 3) END,
         CASE WHEN bare THEN NULL ELSE halvex_gen_null((halvex_hash(p_seed, 258, id)
                                                        % 900000)::integer,
                                                       halvex_hash(p_seed, 259, id), 3) END,
         CASE WHEN bare THEN NULL ELSE halvex_gen_null(upper(lpad(to_hex(
             halvex_hash(p_seed, 260, id) % 4294967296), 8, '0')) || '-RF',
             halvex_hash(p_seed, 261, id), 3) END
    FROM (SELECT t.id, t.cln_id,
                 (1 + halvex_hash(p_seed, 262, t.id) % 10000) / 100.0 AS amount,
                 30 + (halvex_hash(p_seed, 263, t.id) % 3000) / 100.0 AS price,
                 (halvex_hash(p_seed, 264, t.id) % 300) / 100.0 AS delta,
                 halvex_hash(p_seed, 265, t.id) % 97 = 0 AS bare
            FROM (SELECT c.cln_id, c.cln_id::bigint * 8 + k AS id
                    FROM halvex_client c,
                         LATERAL generate_series(1, (halvex_hash(p_seed, 220, c.cln_id)
                                                     % 8)::integer) k) t
          OFFSET 0) v;  -- computed once per row, not once per use

  INSERT INTO halvex_ondrak_trn (ondrak_id, cln_id, trn_date, trn_guid, guid_139, gdscode,
                                 gdsname, amount, price)
  SELECT id, c.cln_id,
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 271, id)),
                         halvex_hash(p_seed, 272, id), 30),
         halvex_gen_null(md5(p_seed || ':ondrak:' || id), halvex_hash(p_seed, 273, id), 50),
         halvex_gen_null(md5(p_seed || ':139:' || id), halvex_hash(p_seed, 274, id), 10),
         halvex_gen_null('4600' || lpad((halvex_hash(p_seed, 275, id) % 100000000)::text, 9,
                                        '0'),
                         halvex_hash(p_seed, 276, id), 30),
         halvex_gen_null((ARRAY['Напиток "Кола" 0,5 л', 'Чипсы & сухарики',
                                'Кофе <эспрессо>', 'Чай ''Эрл Грей''', 'Омыватель ✓',
                                'Масло моторное 5W-40', 'Шоколад 巧克力', 'Вода'])
                         [1 + (halvex_hash(p_seed, 277, id) % 8)::integer],
                         halvex_hash(p_seed, 278, id), 30),
         halvex_gen_null((1 + halvex_hash(p_seed, 279, id) % 20) / 2.0,
                         halvex_hash(p_seed, 280, id), 30),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 281, id), 10, 300),
                         halvex_hash(p_seed, 282, id), 30)
    FROM halvex_client c,
         LATERAL generate_series(1, (halvex_hash(p_seed, 270, c.cln_id) % 4)::integer) k,
         LATERAL (SELECT c.cln_id::bigint * 4 + k AS id) i
   WHERE c.source IN (1, 2);

  -- The centre's requests: 0-2 of each kind for Mervo and bonus-club clients.
  INSERT INTO halvex_dr_request (row_id, cln_id, dr_request_id, request_state_id,
                                 cancel_cause_id, date_begin, date_end, dr_group_id,
                                 dr_id_in_group, dr_price, date_of_answer)
  SELECT id, c.cln_id,
         halvex_gen_null(id::integer, halvex_hash(p_seed, 291, id), 40),
         halvex_gen_null((1 + halvex_hash(p_seed, 292, id) % 4)::integer,
                         halvex_hash(p_seed, 293, id), 30),
         halvex_gen_null((1 + halvex_hash(p_seed, 294, id) % 5)::integer,
                         halvex_hash(p_seed, 295, id), 3),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 296, id)),
                         halvex_hash(p_seed, 297, id), 10),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 298, id)) + interval '30 days',
                         halvex_hash(p_seed, 299, id), 5),
         halvex_gen_null((1 + halvex_hash(p_seed, 300, id) % 1000)::integer,
                         halvex_hash(p_seed, 301, id), 10),
         halvex_gen_null((1 + halvex_hash(p_seed, 302, id) % 10)::integer,
                         halvex_hash(p_seed, 303, id), 10),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 304, id), 1, 5000),
                         halvex_hash(p_seed, 305, id), 10),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 306, id)),
                         halvex_hash(p_seed, 307, id), 3)
    FROM halvex_client c,
         LATERAL generate_series(1, greatest(0, halvex_hash(p_seed, 290, c.cln_id) % 5 - 2)
                                    ::integer) k,
         LATERAL (SELECT c.cln_id::bigint * 4 + k AS id) i
   WHERE c.source IN (1, 4);

  INSERT INTO halvex_dd_request (row_id, cln_id, dd_request_id, request_state_id,
                                 cancel_cause_id, date_begin, date_end, dd_group_id,
                                 dd_id_in_group, dd_price, date_of_answer)
  SELECT id, c.cln_id,
         halvex_gen_null(id::integer, halvex_hash(p_seed, 311, id), 40),
         halvex_gen_null((1 + halvex_hash(p_seed, 312, id) % 4)::integer,
                         halvex_hash(p_seed, 313, id), 30),
         halvex_gen_null((1 + halvex_hash(p_seed, 314, id) % 5)::integer,
                         halvex_hash(p_seed, 315, id), 3),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 316, id)),
                         halvex_hash(p_seed, 317, id), 10),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 318, id)) + interval '30 days',
                         halvex_hash(p_seed, 319, id), 5),
         halvex_gen_null((1 + halvex_hash(p_seed, 320, id) % 1000)::integer,
                         halvex_hash(p_seed, 321, id), 10),
         halvex_gen_null((1 + halvex_hash(p_seed, 322, id) % 10)::integer,
                         halvex_hash(p_seed, 323, id), 10),
         halvex_gen_null(halvex_gen_money(halvex_hash(p_seed, 324, id), 1, 5000),
                         halvex_hash(p_seed, 325, id), 10),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 326, id)),
                         halvex_hash(p_seed, 327, id), 3)
    FROM halvex_client c,
         LATERAL generate_series(1, greatest(0, halvex_hash(p_seed, 310, c.cln_id) % 5 - 2)
                                    ::integer) k,
         LATERAL (SELECT c.cln_id::bigint * 4 + k AS id) i
   WHERE c.source IN (1, 4);

  INSERT INTO halvex_oil_request (row_id, cln_id, oil_request_id, request_state_id,
                                  cancel_cause_id, date_begin, date_end, date_of_answer, guid)
  SELECT id, c.cln_id,
         halvex_gen_null(id::integer, halvex_hash(p_seed, 331, id), 40),
         halvex_gen_null((1 + halvex_hash(p_seed, 332, id) % 4)::integer,
                         halvex_hash(p_seed, 333, id), 30),
         halvex_gen_null((1 + halvex_hash(p_seed, 334, id) % 5)::integer,
                         halvex_hash(p_seed, 335, id), 3),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 336, id)),
                         halvex_hash(p_seed, 337, id), 10),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 338, id)) + interval '30 days',
                         halvex_hash(p_seed, 339, id), 5),
         halvex_gen_null(halvex_gen_time(halvex_hash(p_seed, 340, id)),
                         halvex_hash(p_seed, 341, id), 3),
         halvex_gen_null(upper(md5(p_seed || ':rcl:' || id)), halvex_hash(p_seed, 342, id), 10)
    FROM halvex_client c,
         LATERAL generate_series(1, greatest(0, halvex_hash(p_seed, 330, c.cln_id) % 5 - 2)
                                    ::integer) k,
         LATERAL (SELECT c.cln_id::bigint * 4 + k AS id) i
   WHERE c.source IN (1, 4);

  -- Requests received from the web side, waiting for their confirmation.
  INSERT INTO halvex_web_dr_request (row_id, dr_request_id, client_id, client_type,
                                     card_number, service_id, amount, date_of_text, date_of)
  SELECT c.cln_id, halvex_gen_null(700000000 + c.cln_id, halvex_hash(p_seed, 351, c.cln_id), 30),
         c.cln_id, c.cln_type, halvex_gen_graphnum(c.cln_id::bigint * 8 + 1)::numeric,
         (1 + halvex_hash(p_seed, 352, c.cln_id) % 12)::integer,
         halvex_gen_money(halvex_hash(p_seed, 353, c.cln_id), 1, 1000),
         to_char(t, 'DD.MM.YYYY'), date_trunc('day', t)
    FROM halvex_client c,
         LATERAL (SELECT halvex_gen_time(halvex_hash(p_seed, 354, c.cln_id)) AS t) d
   WHERE c.source IN (1, 4) AND halvex_hash(p_seed, 350, c.cln_id) % 5 = 0;

  INSERT INTO halvex_web_dd_request (row_id, dd_request_id, client_id, client_type,
                                     card_number, service_id, amount, date_of_text, date_of)
  SELECT c.cln_id, halvex_gen_null(800000000 + c.cln_id, halvex_hash(p_seed, 361, c.cln_id), 30),
         c.cln_id, c.cln_type, halvex_gen_graphnum(c.cln_id::bigint * 8 + 1)::numeric,
         (1 + halvex_hash(p_seed, 362, c.cln_id) % 12)::integer,
         halvex_gen_money(halvex_hash(p_seed, 363, c.cln_id), 1, 1000),
         to_char(t, 'DD.MM.YYYY'), date_trunc('day', t)
    FROM halvex_client c,
         LATERAL (SELECT halvex_gen_time(halvex_hash(p_seed, 364, c.cln_id)) AS t) d
   WHERE c.source IN (1, 4) AND halvex_hash(p_seed, 360, c.cln_id) % 5 = 0;

  INSERT INTO halvex_web_oil_request (row_id, oil_request_id, client_id, client_type,
                                      card_number, service_id, amount, date_begin_text,
                                      date_begin, date_of_text, date_of, current_limit,
                                      current_type, current_kind, current_services)
  SELECT c.cln_id, halvex_gen_null(900000000 + c.cln_id, halvex_hash(p_seed, 371, c.cln_id), 30),
         c.cln_id, c.cln_type, halvex_gen_graphnum(c.cln_id::bigint * 8 + 1)::numeric,
         (1 + halvex_hash(p_seed, 372, c.cln_id) % 12)::integer,
         halvex_gen_money(halvex_hash(p_seed, 373, c.cln_id), 1, 1000),
         to_char(t, 'DD.MM.YYYY'), date_trunc('day', t),
         to_char(t + interval '1 day', 'DD.MM.YYYY'), date_trunc('day', t + interval '1 day'),
         halvex_gen_money(halvex_hash(p_seed, 375, c.cln_id), 100, 10000),
         (halvex_hash(p_seed, 376, c.cln_id) % 3)::integer,
         (halvex_hash(p_seed, 377, c.cln_id) % 4)::integer,
         '1,2,' || (3 + halvex_hash(p_seed, 378, c.cln_id) % 10)
    FROM halvex_client c,
         LATERAL (SELECT halvex_gen_time(halvex_hash(p_seed, 374, c.cln_id)) AS t) d
   WHERE c.source IN (1, 4) AND halvex_hash(p_seed, 370, c.cln_id) % 5 = 0;

  INSERT INTO halvex_ch_holder_request (row_id, ch_card_holder_req_id, card_holder_name,
                                        client_id, client_type, card_number, date_create_text,
                                        date_create, send_state)
  SELECT c.cln_id, halvex_gen_null(600000000 + c.cln_id, halvex_hash(p_seed, 381, c.cln_id), 20),
         halvex_gen_person(halvex_hash(p_seed, 382, c.cln_id)), c.cln_id, c.cln_type,
         halvex_gen_graphnum(c.cln_id::bigint * 8 + 1), to_char(t, 'DD.MM.YYYY HH24:MI:SS'), t,
         (halvex_hash(p_seed, 384, c.cln_id) % 2)::integer
    FROM halvex_client c,
         LATERAL (SELECT halvex_gen_time(halvex_hash(p_seed, 383, c.cln_id)) AS t) d
   WHERE halvex_hash(p_seed, 380, c.cln_id) % 10 = 0;

  INSERT INTO halvex_lost_card_request (row_id, lost_card_req_id, lost_comment, client_id,
                                        client_type, card_number, date_create_text,
                                        date_create, send_state)
  SELECT c.cln_id, halvex_gen_null(500000000 + c.cln_id, halvex_hash(p_seed, 391, c.cln_id), 20),
         'Карта утеряна' || halvex_gen_special(halvex_hash(p_seed, 392, c.cln_id)), c.cln_id,
         c.cln_type, halvex_gen_graphnum(c.cln_id::bigint * 8 + 1),
         to_char(t, 'DD.MM.YYYY HH24:MI:SS'), t, (halvex_hash(p_seed, 394, c.cln_id) % 2)::integer
    FROM halvex_client c,
         LATERAL (SELECT halvex_gen_time(halvex_hash(p_seed, 393, c.cln_id)) AS t) d
   WHERE halvex_hash(p_seed, 390, c.cln_id) % 10 = 0;

  -- Rows that the writing procedures add later get ids after the generated ones.
  PERFORM setval(pg_get_serial_sequence(x, 'row_id'), greatest(1, p_clients))
     FROM unnest(ARRAY['halvex_client_state_change', 'halvex_web_dr_request',
                       'halvex_web_dd_request', 'halvex_web_oil_request',
                       'halvex_ch_holder_request', 'halvex_lost_card_request']) x;

  ANALYZE halvex_client, halvex_holder, halvex_ad_client_param, halvex_account, halvex_card,
          halvex_purse, halvex_bonus_card, halvex_mifare_card, halvex_trn, halvex_ondrak_trn,
          halvex_dr_request, halvex_dd_request, halvex_oil_request, halvex_web_dr_request,
          halvex_web_dd_request, halvex_web_oil_request, halvex_ch_holder_request,
          halvex_lost_card_request, halvex_client_state_change, halvex_pos, halvex_pos_price;
END
$$;
