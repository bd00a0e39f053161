-- ClientList and ClientListConfirm: every row is one ready XML fragment in column requestdata.
--   ClientList:        <Client><EmitentID>e</EmitentID><FilialNum>f</FilialNum><ID>id</ID>
--                      <Type>t</Type><Name>name</Name><State>s</State></Client>
--   ClientListConfirm: <Client><EmitentID>e</EmitentID><FilialNum>f</FilialNum><ID>id</ID>
--                      <Type>t</Type><Before_State>b</Before_State><After_State>a</After_State>
--                      </Client>
-- (one line each, without blanks between the tags). A NULL name gives an empty Name element,
-- a NULL state 0.

CREATE OR REPLACE FUNCTION halvex_open_client_list(p_member text, p_source integer,
                                                   p_client_type integer)
RETURNS refcursor LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
DECLARE
  cur refcursor;
  head text;
BEGIN
  PERFORM halvex_fail_check(p_member, NULL);
  head := '<Client><EmitentID>' || coalesce("halvex_export_out_pack$gv_emitent"(), 0)
       || '</EmitentID><FilialNum>' || coalesce("halvex_export_out_pack$gv_filial"(), 0)
       || '</FilialNum><ID>';
  OPEN cur FOR
    SELECT head || c.cln_id || '</ID><Type>' || c.cln_type || '</Type><Name>'
           || halvex_xml_escape(coalesce(c.cln_name, '')) || '</Name><State>'
           || coalesce(c.cln_state, 0) || '</State></Client>' AS requestdata
      FROM halvex_client c
     WHERE c.source = p_source AND halvex_client_type_selected(p_client_type, c.cln_type)
     ORDER BY c.cln_id;
  RETURN cur;
END
$$;

CREATE OR REPLACE FUNCTION halvex_open_client_list_confirm(p_member text, p_source integer,
                                                           p_client_type integer)
RETURNS refcursor LANGUAGE plpgsql SET search_path FROM CURRENT AS
$$
DECLARE
  cur refcursor;
  v_emitent integer := coalesce("halvex_export_out_pack$gv_emitent"(), 0);
  v_filial integer := coalesce("halvex_export_out_pack$gv_filial"(), 0);
BEGIN
  PERFORM halvex_fail_check(p_member, NULL);
  OPEN cur FOR
    SELECT '<Client><EmitentID>' || coalesce(s.emitent, v_emitent)
           || '</EmitentID><FilialNum>' || coalesce(s.filial, v_filial)
           || '</FilialNum><ID>' || s.cln_id || '</ID><Type>' || coalesce(s.cln_type, c.cln_type)
           || '</Type><Before_State>' || coalesce(s.before_state, 0)
           || '</Before_State><After_State>' || coalesce(s.after_state, 0)
           || '</After_State></Client>' AS requestdata
      FROM halvex_client_state_change s
      JOIN halvex_client c ON c.cln_id = s.cln_id
     WHERE c.source = p_source AND halvex_client_type_selected(p_client_type, c.cln_type)
     ORDER BY s.row_id;
  RETURN cur;
END
$$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_client_list_mervo2"(
    p_client_type integer, OUT p_dataset refcursor)
LANGUAGE sql SET search_path FROM CURRENT AS
$$ SELECT halvex_open_client_list('p_get_client_list_mervo2', 1, p_client_type) $$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_client_list_tesvar2"(
    p_client_type integer, OUT p_dataset refcursor)
LANGUAGE sql SET search_path FROM CURRENT AS
$$ SELECT halvex_open_client_list('p_get_client_list_tesvar2', 2, p_client_type) $$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_client_list_bc2"(
    p_client_type integer, OUT p_dataset refcursor)
LANGUAGE sql SET search_path FROM CURRENT AS
$$ SELECT halvex_open_client_list('p_get_client_list_bc2', 4, p_client_type) $$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_mervo_client_list_confirm"(
    p_client_type integer, OUT p_dataset refcursor)
LANGUAGE sql SET search_path FROM CURRENT AS
$$ SELECT halvex_open_client_list_confirm('p_get_mervo_client_list_confirm', 1, p_client_type) $$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_tesvar_client_list_confirm"(
    p_client_type integer, OUT p_dataset refcursor)
LANGUAGE sql SET search_path FROM CURRENT AS
$$ SELECT halvex_open_client_list_confirm('p_get_tesvar_client_list_confirm', 2, p_client_type) $$;

CREATE OR REPLACE FUNCTION "halvex_export_out_pack$p_get_bc_client_list_confirm"(
    p_client_type integer, OUT p_dataset refcursor)
LANGUAGE sql SET search_path FROM CURRENT AS
$$ SELECT halvex_open_client_list_confirm('p_get_bc_client_list_confirm', 4, p_client_type) $$;
