-- Report templates of a data database (one per company), SQLite. The print server only reads
-- r_update of the row whose r_id a job names, to find its local copy of the template.
-- Load into each data database file, e.g.: sqlite3 my_company.db < schema/reports_list.sqlite.sql
CREATE TABLE IF NOT EXISTS tbl_reports_list (
  r_id INTEGER PRIMARY KEY,
  -- Revision of the stored template: changes whenever the template changes.
  r_update INTEGER NOT NULL DEFAULT 0,
  r_name VARCHAR(255) NOT NULL DEFAULT '',
  r_comment VARCHAR(255) DEFAULT NULL,
  -- The template as the report designer stored it.
  r_template TEXT DEFAULT NULL
);

-- Every SQLite database of the suite carries the one-row table read in place of MySQL's DUAL.
CREATE TABLE IF NOT EXISTS tbl_sqlite_def (
  def_id INTEGER PRIMARY KEY CHECK (def_id = 1)
);
INSERT OR IGNORE INTO tbl_sqlite_def (def_id) VALUES (1);
