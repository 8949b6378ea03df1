-- The compatibility schema of the Oracle call interface: Oracle's catalogue
-- views over PostgreSQL's, in the schema oci_compat that every logon puts
-- after the user's own schema on its search path. Run once per database by
-- its owner, one statement per ';' at a line's end (README.md).
CREATE SCHEMA IF NOT EXISTS oci_compat;
CREATE TABLE IF NOT EXISTS oci_compat.version(version int NOT NULL);
INSERT INTO oci_compat.version SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM oci_compat.version);
CREATE OR REPLACE VIEW oci_compat.dual AS SELECT 'X'::varchar(1) AS dummy;
CREATE OR REPLACE FUNCTION oci_compat.uid() RETURNS int LANGUAGE sql STABLE AS
  'SELECT oid::int FROM pg_roles WHERE rolname = current_user';
CREATE OR REPLACE VIEW oci_compat.all_users AS
  SELECT upper(rolname)::varchar(128) AS username, oid::int AS user_id FROM pg_roles WHERE rolname !~ '^pg_';
CREATE OR REPLACE VIEW oci_compat.all_tables AS
  SELECT upper(n.nspname)::varchar(128) AS owner, upper(c.relname)::varchar(128) AS table_name
  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE c.relkind IN ('r', 'p') AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'oci_compat')
    AND n.nspname !~ '^pg_(toast|temp)' AND has_table_privilege(c.oid, 'SELECT');
CREATE OR REPLACE VIEW oci_compat.tab AS
  SELECT upper(c.relname)::varchar(128) AS tname,
         (CASE c.relkind WHEN 'v' THEN 'VIEW' ELSE 'TABLE' END)::varchar(7) AS tabtype
  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE c.relkind IN ('r', 'p', 'v') AND n.nspname = current_user;
-- The relations whose upper-cased name is u: pg_class's name index read in
-- ranges instead of its every row upper-cased. relname compares bytewise
-- (collation C) and its upper() changes ASCII letters only, so every such
-- name lies between u and u with its ASCII letters in lower case; the first
-- three characters' cases split that into up to eight ranges of names.
CREATE OR REPLACE FUNCTION oci_compat.relations_named(u text) RETURNS oid[] LANGUAGE plpgsql STABLE STRICT AS
  'BEGIN RETURN (SELECT coalesce(array_agg(c.oid), ''{}'') FROM
     (SELECT DISTINCT a.x || b.x || d.x || substr(u, 4) AS lo, a.x || b.x || d.x || lower(substr(u, 4) COLLATE "C") AS hi
      FROM (VALUES (substr(u, 1, 1)), (lower(substr(u, 1, 1) COLLATE "C"))) a(x),
           (VALUES (substr(u, 2, 1)), (lower(substr(u, 2, 1) COLLATE "C"))) b(x),
           (VALUES (substr(u, 3, 1)), (lower(substr(u, 3, 1) COLLATE "C"))) d(x)) r,
     LATERAL (SELECT oid, relname FROM pg_class WHERE relname BETWEEN r.lo::name AND r.hi::name OFFSET 0) c
   WHERE octet_length(u) <= 63 AND upper(c.relname::text) = u); END';
-- all_tab_columns with each column's relation.
CREATE OR REPLACE VIEW oci_compat.all_tab_columns_of AS
  SELECT upper(n.nspname)::varchar(128) AS owner, upper(c.relname)::varchar(128) AS table_name,
         upper(a.attname)::varchar(128) AS column_name,
         (CASE WHEN ds.description = 'Oracle type BLOB' THEN 'BLOB'
               WHEN ds.description = 'Oracle type NVARCHAR2' THEN 'NVARCHAR2'
               WHEN a.atttypid IN (20, 21, 23, 1700, 700, 701) THEN 'NUMBER'
               WHEN a.atttypid = 1043 THEN 'VARCHAR2' WHEN a.atttypid = 1042 THEN 'CHAR'
               WHEN a.atttypid IN (1114, 1184, 1082) THEN 'DATE' WHEN a.atttypid = 17 THEN 'LONG RAW'
               ELSE upper(format_type(a.atttypid, NULL)) END)::varchar(128) AS data_type,
         (CASE WHEN ds.description = 'Oracle type BLOB' THEN 4000
               WHEN ds.description = 'Oracle type NVARCHAR2' THEN 2 * (a.atttypmod - 4)
               WHEN a.atttypid IN (20, 21, 23, 1700, 700, 701) THEN 22
               WHEN a.atttypid IN (1043, 1042) THEN a.atttypmod - 4
               WHEN a.atttypid IN (1114, 1184, 1082) THEN 7 ELSE 0 END) AS data_length,
         (CASE WHEN a.atttypid = 1700 AND a.atttypmod >= 4 THEN ((a.atttypmod - 4) >> 16) & 65535 END) AS data_precision,
         (CASE WHEN a.atttypid = 1700 AND a.atttypmod >= 4 THEN (a.atttypmod - 4) & 65535
               WHEN a.atttypid IN (20, 21, 23) THEN 0 END) AS data_scale,
         pg_get_expr(d.adbin, d.adrelid)::varchar(4000) AS data_default,
         (CASE WHEN a.attnotnull THEN 'N' ELSE 'Y' END)::varchar(1) AS nullable,
         a.attnum::int AS column_id, c.oid AS relid
  FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace
  LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
  LEFT JOIN pg_description ds ON ds.objoid = a.attrelid AND ds.classoid = 'pg_class'::regclass AND ds.objsubid = a.attnum
  WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', 'p', 'v')
    AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'oci_compat') AND n.nspname !~ '^pg_(toast|temp)';
CREATE OR REPLACE VIEW oci_compat.all_tab_columns AS
  SELECT owner, table_name, column_name, data_type, data_length, data_precision, data_scale, data_default,
         nullable, column_id FROM oci_compat.all_tab_columns_of;
-- The rows of all_tab_columns whose table_name is u, by the name index (the
-- call layer sends a query's FROM all_tab_columns as this where the query
-- asks for one table_name).
CREATE OR REPLACE FUNCTION oci_compat.all_tab_columns_named(u text) RETURNS SETOF oci_compat.all_tab_columns
  LANGUAGE sql STABLE AS
  'SELECT owner, table_name, column_name, data_type, data_length, data_precision, data_scale, data_default,
          nullable, column_id FROM oci_compat.all_tab_columns_of WHERE relid = ANY(oci_compat.relations_named(u))';
CREATE OR REPLACE FUNCTION oci_compat.temporary_template() RETURNS trigger LANGUAGE plpgsql AS
  'BEGIN RAISE EXCEPTION ''the rows of a global temporary table belong to each connection'' USING ERRCODE = ''QLGTT''; END';
CREATE TABLE IF NOT EXISTS oci_compat.all_sdo_geom_metadata(
  owner varchar(128), table_name varchar(128), column_name varchar(1024), diminfo text, srid int);
GRANT USAGE ON SCHEMA oci_compat TO PUBLIC;
GRANT SELECT ON ALL TABLES IN SCHEMA oci_compat TO PUBLIC;
