-- Tables behind the package HALVEX_EXPORT_OUT_PACK. Created in the first schema of the search
-- path (load.sql sets it). Every statement may run again on a schema that has them already.

-- Package settings: the package variables and the parameter procedures read them.
CREATE TABLE IF NOT EXISTS halvex_setting (
  name  text PRIMARY KEY,
  value text
);

-- Switches for tests; see db/README.md. name is a member name in lower case (the member then
-- refuses the records whose key is value, or every record with value '*') or
-- 'lost_card_result' (value: the P_RESULT that P_SET_LOST_CARD_REQUEST answers).
CREATE TABLE IF NOT EXISTS halvex_test_switch (
  name  text NOT NULL,
  value text NOT NULL,
  PRIMARY KEY (name, value)
);

-- Reference data (InfoData section).
CREATE TABLE IF NOT EXISTS halvex_service (
  srv_id          integer PRIMARY KEY,
  srv_name        varchar(100),
  srv_mes         varchar(20),
  srv_active      integer,
  srv_is_currency integer
);

CREATE TABLE IF NOT EXISTS halvex_emitent (
  emt_id     integer NOT NULL,
  fll_id     integer NOT NULL,
  emt_name   varchar(200),
  emt_active integer,
  PRIMARY KEY (emt_id, fll_id)
);

CREATE TABLE IF NOT EXISTS halvex_pos (
  pos_number  integer PRIMARY KEY,
  pos_emitent integer,
  pos_filial  integer,
  pos_name    varchar(200),
  pos_address varchar(400)
);

CREATE TABLE IF NOT EXISTS halvex_pos_price (
  price_row_id     bigint PRIMARY KEY,
  pos_id           integer NOT NULL,
  service_id       integer NOT NULL,
  term_price       numeric(18, 6),
  price_num        integer,
  price_start_date timestamp,
  status           integer
);
CREATE INDEX IF NOT EXISTS halvex_pos_price_order ON halvex_pos_price (pos_id, service_id, price_num);

-- Clients of the three sources: 1 Mervo, 2 Tesvar, 4 the bonus club. Types 1 firm and 2 private
-- person; bonus-club clients have 5 (firm) and 6 (private person). Client ids are unique over all
-- sources.
CREATE TABLE IF NOT EXISTS halvex_client (
  cln_id            integer PRIMARY KEY,
  source            smallint NOT NULL CHECK (source IN (1, 2, 4)),
  cln_type          integer NOT NULL,
  cln_name          varchar(200),
  name_for_report   varchar(200),
  cln_email         varchar(100),
  cln_phone         varchar(40),
  cln_bl            integer,
  sl_al_debtor_sign integer,
  sl_in_debtor_sign integer,
  ml_al_debtor_sign integer,
  ml_in_debtor_sign integer,
  second_cln_id     integer,
  cln_state         integer
);
CREATE INDEX IF NOT EXISTS halvex_client_source ON halvex_client (source, cln_id);

-- Client state changes received from the web side (P_SET_CLIENT_STATE); the ClientListConfirm
-- procedures send them back.
CREATE TABLE IF NOT EXISTS halvex_client_state_change (
  row_id       bigserial PRIMARY KEY,
  emitent      integer,
  filial       integer,
  cln_id       integer NOT NULL,
  cln_type     integer,
  before_state integer,
  after_state  integer,
  received_at  timestamp NOT NULL DEFAULT localtimestamp
);

CREATE TABLE IF NOT EXISTS halvex_holder (
  holder_id bigint PRIMARY KEY,
  cln_id    integer NOT NULL,
  holder    varchar(200)
);
CREATE INDEX IF NOT EXISTS halvex_holder_client ON halvex_holder (cln_id, holder_id);

CREATE TABLE IF NOT EXISTS halvex_ad_client_param (
  param_id bigint PRIMARY KEY,
  cln_id   integer NOT NULL,
  ad_birth timestamp,
  ad_sex   varchar(10)
);
CREATE INDEX IF NOT EXISTS halvex_ad_client_param_client ON halvex_ad_client_param (cln_id, param_id);

CREATE TABLE IF NOT EXISTS halvex_account (
  acc_id            bigint PRIMARY KEY,
  cln_id            integer NOT NULL,
  acc_srv_id        integer,
  acc_balance       numeric(18, 4),
  dl_inform_barrier numeric(18, 4),
  dl_alarm_barrier  numeric(18, 4),
  ml_inform_barrier numeric(18, 4),
  ml_alarm_barrier  numeric(18, 4),
  acc_time_credit   numeric(18, 4)
);
CREATE INDEX IF NOT EXISTS halvex_account_client ON halvex_account (cln_id, acc_id);

CREATE TABLE IF NOT EXISTS halvex_card (
  crd_id             bigint PRIMARY KEY,
  cln_id             integer NOT NULL,
  crd_graphnum       varchar(20) NOT NULL UNIQUE,
  crd_state          integer,
  crd_holder         varchar(200),
  prs_bns_exist      integer,
  prs_bonus_size     numeric(18, 4),
  prs_bonus_quota    numeric(18, 4),
  tesvar_type        varchar(20),
  current_bonus      numeric(18, 4),
  max_bonus          numeric(18, 4),
  old_bonus          numeric(18, 4),
  discont_percent    numeric(9, 4),
  expiry_date        timestamp,
  max_consumption    numeric(18, 4),
  petroltank         numeric(18, 4),
  ad_bonus           numeric(18, 4),
  ad_begin_of_period timestamp
);
CREATE INDEX IF NOT EXISTS halvex_card_client ON halvex_card (cln_id, crd_id);

CREATE TABLE IF NOT EXISTS halvex_purse (
  prs_id            bigint PRIMARY KEY,
  crd_id            bigint NOT NULL,
  prs_srv_id        integer,
  prs_balance       numeric(18, 4),
  prs_balance_quota numeric(18, 4),
  prs_quota         numeric(18, 4),
  prs_quota_type    integer,
  prs_quota_kind    integer,
  prs_schema_num    integer
);
CREATE INDEX IF NOT EXISTS halvex_purse_card ON halvex_purse (crd_id, prs_id);

CREATE TABLE IF NOT EXISTS halvex_bonus_card (
  bcrd_id         bigint PRIMARY KEY,
  crd_graphnum    varchar(20) NOT NULL,
  tesvar_type     varchar(20),
  current_bonus   numeric(18, 4),
  max_bonus       numeric(18, 4),
  old_bonus       numeric(18, 4),
  discont_percent numeric(9, 4),
  expiry_date     timestamp
);
CREATE INDEX IF NOT EXISTS halvex_bonus_card_card ON halvex_bonus_card (crd_graphnum, bcrd_id);

-- Mifare cards of a card (crd_graphnum) or of a client (cln_id).
CREATE TABLE IF NOT EXISTS halvex_mifare_card (
  mif_id          bigint PRIMARY KEY,
  crd_graphnum    varchar(20),
  cln_id          integer,
  card_num        varchar(20),
  card_serial_num varchar(20),
  days            varchar(7),
  time_from       integer,
  time_to         integer,
  petroltank      numeric(18, 4),
  vehicle_name    varchar(100),
  vehicle_number  varchar(20),
  CHECK (crd_graphnum IS NOT NULL OR cln_id IS NOT NULL)
);
CREATE INDEX IF NOT EXISTS halvex_mifare_card_card ON halvex_mifare_card (crd_graphnum, mif_id);
CREATE INDEX IF NOT EXISTS halvex_mifare_card_client ON halvex_mifare_card (cln_id, mif_id);

CREATE TABLE IF NOT EXISTS halvex_trn (
  trn_id           bigint PRIMARY KEY,
  cln_id           integer NOT NULL,
  trn_guid         varchar(32),
  trn_emt_pos      integer,
  trn_pos_num      integer,
  trn_term_num     integer,
  trn_card_num     varchar(20),
  trn_dateof       timestamp,
  trn_srv_id       integer,
  trn_curr_id      integer,
  trn_amount       numeric(18, 4),
  trn_cost_on_pos  numeric(18, 4),
  trn_cost_client  numeric(18, 4),
  trn_price_on_pos numeric(18, 4),
  trn_price_client numeric(18, 4),
  trn_delta_price  numeric(18, 4),
  trn_delta_cost   numeric(18, 4),
  pos_delta_price  numeric(18, 4),
  pos_delta_cost   numeric(18, 4),
  trn_schema_num   integer,
  trn_type         integer,
  discount_percent numeric(9, 4),
  discount_type    integer,
  trn_bonus        numeric(18, 4),
  current_bonus    numeric(18, 4),
  trn_rbonus       numeric(18, 4),
  trn_cashpay      numeric(18, 4),
  acc_comment      varchar(200),
  odometr          integer,
  rfid_num         varchar(30),
  confirmed_at     timestamp,
  confirmed_type   integer
);
CREATE INDEX IF NOT EXISTS halvex_trn_client ON halvex_trn (cln_id, trn_id);
CREATE INDEX IF NOT EXISTS halvex_trn_guid ON halvex_trn (trn_guid);

-- Transactions of the outside system Ondrak.
CREATE TABLE IF NOT EXISTS halvex_ondrak_trn (
  ondrak_id      bigint PRIMARY KEY,
  cln_id         integer NOT NULL,
  trn_date       timestamp,
  trn_guid       varchar(32),
  guid_139       varchar(32),
  gdscode        varchar(20),
  gdsname        varchar(200),
  amount         numeric(18, 4),
  price          numeric(18, 4),
  confirmed_at   timestamp,
  confirmed_type text
);
CREATE INDEX IF NOT EXISTS halvex_ondrak_trn_client ON halvex_ondrak_trn (cln_id, ondrak_id);
CREATE INDEX IF NOT EXISTS halvex_ondrak_trn_guid ON halvex_ondrak_trn (trn_guid);

-- Requests that the operations centre holds for the web side (DR, DD and RCL; RCL is the
-- OIL request of the procedure names). confirmed_at is set when the web side confirms one.
CREATE TABLE IF NOT EXISTS halvex_dr_request (
  row_id           bigint PRIMARY KEY,
  cln_id           integer NOT NULL,
  dr_request_id    integer,
  request_state_id integer,
  cancel_cause_id  integer,
  date_begin       timestamp,
  date_end         timestamp,
  dr_group_id      integer,
  dr_id_in_group   integer,
  dr_price         numeric(18, 4),
  date_of_answer   timestamp,
  confirmed_at     timestamp
);
CREATE INDEX IF NOT EXISTS halvex_dr_request_client ON halvex_dr_request (cln_id, row_id);
CREATE INDEX IF NOT EXISTS halvex_dr_request_id ON halvex_dr_request (dr_request_id);

CREATE TABLE IF NOT EXISTS halvex_dd_request (
  row_id           bigint PRIMARY KEY,
  cln_id           integer NOT NULL,
  dd_request_id    integer,
  request_state_id integer,
  cancel_cause_id  integer,
  date_begin       timestamp,
  date_end         timestamp,
  dd_group_id      integer,
  dd_id_in_group   integer,
  dd_price         numeric(18, 4),
  date_of_answer   timestamp,
  confirmed_at     timestamp
);
CREATE INDEX IF NOT EXISTS halvex_dd_request_client ON halvex_dd_request (cln_id, row_id);
CREATE INDEX IF NOT EXISTS halvex_dd_request_id ON halvex_dd_request (dd_request_id);

CREATE TABLE IF NOT EXISTS halvex_oil_request (
  row_id           bigint PRIMARY KEY,
  cln_id           integer NOT NULL,
  oil_request_id   integer,
  request_state_id integer,
  cancel_cause_id  integer,
  date_begin       timestamp,
  date_end         timestamp,
  date_of_answer   timestamp,
  guid             varchar(40),
  confirmed_at     timestamp
);
CREATE INDEX IF NOT EXISTS halvex_oil_request_client ON halvex_oil_request (cln_id, row_id);
CREATE INDEX IF NOT EXISTS halvex_oil_request_id ON halvex_oil_request (oil_request_id);

-- Confirmations of the centre's requests received from the web side; kind is DR, DD or RCL.
CREATE TABLE IF NOT EXISTS halvex_request_confirm (
  row_id      bigserial PRIMARY KEY,
  kind        varchar(3) NOT NULL,
  request_id  integer,
  received_at timestamp NOT NULL DEFAULT localtimestamp
);

-- Requests received from the web side. The request id is unique but may be NULL in sample
-- data (the export must show such a row); a request sent again replaces the stored one.
CREATE TABLE IF NOT EXISTS halvex_web_dr_request (
  row_id        bigserial PRIMARY KEY,
  dr_request_id integer UNIQUE,
  client_id     integer,
  client_type   integer,
  card_number   numeric(20, 0),
  service_id    integer,
  amount        numeric(18, 4),
  date_of_text  text,
  date_of       timestamp,
  received_at   timestamp NOT NULL DEFAULT localtimestamp
);
CREATE INDEX IF NOT EXISTS halvex_web_dr_request_client ON halvex_web_dr_request (client_id, row_id);

CREATE TABLE IF NOT EXISTS halvex_web_dd_request (
  row_id        bigserial PRIMARY KEY,
  dd_request_id integer UNIQUE,
  client_id     integer,
  client_type   integer,
  card_number   numeric(20, 0),
  service_id    integer,
  amount        numeric(18, 4),
  date_of_text  text,
  date_of       timestamp,
  received_at   timestamp NOT NULL DEFAULT localtimestamp
);
CREATE INDEX IF NOT EXISTS halvex_web_dd_request_client ON halvex_web_dd_request (client_id, row_id);

CREATE TABLE IF NOT EXISTS halvex_web_oil_request (
  row_id           bigserial PRIMARY KEY,
  oil_request_id   integer UNIQUE,
  client_id        integer,
  client_type      integer,
  card_number      numeric(20, 0),
  service_id       integer,
  amount           numeric(18, 4),
  date_begin_text  text,
  date_begin       timestamp,
  date_of_text     text,
  date_of          timestamp,
  current_limit    numeric(18, 4),
  current_type     integer,
  current_kind     integer,
  current_services text,
  received_at      timestamp NOT NULL DEFAULT localtimestamp
);
CREATE INDEX IF NOT EXISTS halvex_web_oil_request_client ON halvex_web_oil_request (client_id, row_id);

CREATE TABLE IF NOT EXISTS halvex_ch_holder_request (
  row_id                 bigserial PRIMARY KEY,
  ch_card_holder_req_id  integer UNIQUE,
  card_holder_name       text,
  client_id              integer,
  client_type            integer,
  card_number            text,
  date_create_text       text,
  date_create            timestamp,
  send_state             integer,
  received_at            timestamp NOT NULL DEFAULT localtimestamp
);
CREATE INDEX IF NOT EXISTS halvex_ch_holder_request_client
  ON halvex_ch_holder_request (client_id, row_id);

CREATE TABLE IF NOT EXISTS halvex_lost_card_request (
  row_id           bigserial PRIMARY KEY,
  lost_card_req_id integer UNIQUE,
  lost_comment     text,
  client_id        integer,
  client_type      integer,
  card_number      text,
  date_create_text text,
  date_create      timestamp,
  send_state       integer,
  received_at      timestamp NOT NULL DEFAULT localtimestamp
);
CREATE INDEX IF NOT EXISTS halvex_lost_card_request_client
  ON halvex_lost_card_request (client_id, row_id);

-- Confirmations received from the web side.
CREATE TABLE IF NOT EXISTS halvex_trn_confirm (
  row_id      bigserial PRIMARY KEY,
  trn_guid    text,
  clnt_type   integer,
  received_at timestamp NOT NULL DEFAULT localtimestamp
);

CREATE TABLE IF NOT EXISTS halvex_ondrak_confirm (
  row_id      bigserial PRIMARY KEY,
  trn_guid    text,
  clnt_type   text,
  received_at timestamp NOT NULL DEFAULT localtimestamp
);

CREATE TABLE IF NOT EXISTS halvex_pos_price_confirm (
  row_id      bigserial PRIMARY KEY,
  pos_id      integer,
  service_id  integer,
  price_num   integer,
  status      integer,
  received_at timestamp NOT NULL DEFAULT localtimestamp
);
