-- Print queue tables of the configuration database, SQLite: the same tables as mariadb.sql.
-- Load into the configuration database file, e.g.: sqlite3 db_config.db < schema/sqlite.sql
-- Integers are declared INTEGER (the print server's type mapping delivers them as 64-bit), dates
-- and times as DATE and TIME holding 'YYYY-MM-DD' and 'HH:MM:SS' text.
-- The list ids use AUTOINCREMENT so that an id is never handed out twice: a purge empties the
-- live list, and a plain rowid would restart at an id the archive already holds, so the new job
-- would be dropped by the archive's INSERT OR IGNORE.

-- The one-row table the suite's SQL reads in place of MySQL's DUAL.
CREATE TABLE IF NOT EXISTS tbl_sqlite_def (
  def_id INTEGER PRIMARY KEY CHECK (def_id = 1)
);
INSERT OR IGNORE INTO tbl_sqlite_def (def_id) VALUES (1);

-- Report jobs: one row per job.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_list (
  pr_pr_id INTEGER PRIMARY KEY AUTOINCREMENT,
  pr_pr_report_id INTEGER NOT NULL DEFAULT 0,
  pr_pr_source_type INTEGER NOT NULL DEFAULT 0,
  pr_pr_lang_id INTEGER NOT NULL DEFAULT 0,
  pr_pr_user_id INTEGER NOT NULL DEFAULT 0,
  pr_pr_user_name VARCHAR(100) DEFAULT NULL,
  pr_pr_printer VARCHAR(255) DEFAULT NULL,
  pr_pr_computer VARCHAR(255) DEFAULT NULL,
  pr_pr_db_name VARCHAR(100) DEFAULT NULL,
  pr_pr_comment VARCHAR(255) DEFAULT NULL,
  pr_pr_date DATE DEFAULT NULL,
  pr_pr_time TIME DEFAULT NULL,
  pr_pr_printed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_pr_pr_printed ON tbl_print_proccess_list (pr_pr_printed);

-- Report parameters: one row per parameter of a job, keyed by the parameter's GUID text.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_param (
  pr_pr_pa_id INTEGER PRIMARY KEY,
  pr_pr_pa_list_id INTEGER NOT NULL,
  pr_pr_pa_param_guid VARCHAR(100) DEFAULT NULL,
  pr_pr_pa_param_value TEXT DEFAULT NULL,
  pr_pr_pa_printed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_pr_pr_pa_list_id ON tbl_print_proccess_param (pr_pr_pa_list_id);
CREATE INDEX IF NOT EXISTS ix_pr_pr_pa_printed ON tbl_print_proccess_param (pr_pr_pa_printed);

-- Report detail table: one row per cell, addressed by record number (1, 2, 3 ...) and field name.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_grid (
  pr_pr_gr_id INTEGER PRIMARY KEY,
  pr_pr_gr_list_id INTEGER NOT NULL,
  pr_pr_gr_rec_id INTEGER NOT NULL DEFAULT 0,
  pr_pr_gr_field_name VARCHAR(255) DEFAULT NULL,
  pr_pr_gr_field_value TEXT DEFAULT NULL,
  pr_pr_gr_printed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_pr_pr_gr_list_id
  ON tbl_print_proccess_grid (pr_pr_gr_list_id, pr_pr_gr_rec_id);
CREATE INDEX IF NOT EXISTS ix_pr_pr_gr_printed ON tbl_print_proccess_grid (pr_pr_gr_printed);

-- Archived report jobs: a job archived twice (after a re-queue) keeps one row.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_list_done (
  pr_pr_id INTEGER PRIMARY KEY,
  pr_pr_report_id INTEGER NOT NULL DEFAULT 0,
  pr_pr_source_type INTEGER NOT NULL DEFAULT 0,
  pr_pr_lang_id INTEGER NOT NULL DEFAULT 0,
  pr_pr_user_id INTEGER NOT NULL DEFAULT 0,
  pr_pr_user_name VARCHAR(100) DEFAULT NULL,
  pr_pr_printer VARCHAR(255) DEFAULT NULL,
  pr_pr_computer VARCHAR(255) DEFAULT NULL,
  pr_pr_db_name VARCHAR(100) DEFAULT NULL,
  pr_pr_comment VARCHAR(255) DEFAULT NULL,
  pr_pr_date DATE DEFAULT NULL,
  pr_pr_time TIME DEFAULT NULL
);

-- Archived parameters and cells: the row id fills itself; the archive copies no id into it.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_param_done (
  pr_pr_pa_id INTEGER PRIMARY KEY,
  pr_pr_pa_list_id INTEGER NOT NULL,
  pr_pr_pa_param_guid VARCHAR(100) DEFAULT NULL,
  pr_pr_pa_param_value TEXT DEFAULT NULL
);
CREATE INDEX IF NOT EXISTS ix_pr_pr_pa_list_id_done
  ON tbl_print_proccess_param_done (pr_pr_pa_list_id);

CREATE TABLE IF NOT EXISTS tbl_print_proccess_grid_done (
  pr_pr_gr_id INTEGER PRIMARY KEY,
  pr_pr_gr_list_id INTEGER NOT NULL,
  pr_pr_gr_rec_id INTEGER NOT NULL DEFAULT 0,
  pr_pr_gr_field_name VARCHAR(255) DEFAULT NULL,
  pr_pr_gr_field_value TEXT DEFAULT NULL
);
CREATE INDEX IF NOT EXISTS ix_pr_pr_gr_list_id_done
  ON tbl_print_proccess_grid_done (pr_pr_gr_list_id);

-- Kitchen orders sent from the waiters' handsets: one row per order.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_res_list (
  res_pr_lst_id INTEGER PRIMARY KEY AUTOINCREMENT,
  res_pr_lst_user_id INTEGER NOT NULL DEFAULT 0,
  res_pr_lst_user_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_pc_name VARCHAR(255) DEFAULT NULL,
  res_pr_lst_db_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_date DATE DEFAULT NULL,
  res_pr_lst_time TIME DEFAULT NULL,
  res_pr_lst_printed INTEGER NOT NULL DEFAULT 0,
  res_pr_lst_hall_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_inv_id INTEGER NOT NULL DEFAULT 0,
  res_pr_lst_table_id INTEGER NOT NULL DEFAULT 0,
  res_pr_lst_table_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_table_group VARCHAR(100) DEFAULT NULL,
  res_pr_lst_captain_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_inv_notice VARCHAR(1000) DEFAULT NULL,
  res_pr_lst_cust_name VARCHAR(255) DEFAULT NULL,
  -- The invoice number as text; it must hold a whole number in the 32-bit signed range.
  res_pr_lst_number VARCHAR(20) NOT NULL DEFAULT '0',
  res_pr_lst_sequence INTEGER NOT NULL DEFAULT 0,
  res_pr_lst_sequence_fm VARCHAR(50) DEFAULT NULL,
  res_pr_lst_ord_number INTEGER NOT NULL DEFAULT 0,
  res_pr_lst_reference VARCHAR(100) DEFAULT NULL,
  res_pr_lst_printer_path VARCHAR(255) DEFAULT NULL
);
CREATE INDEX IF NOT EXISTS ix_res_pr_lst_printed ON tbl_print_proccess_res_list (res_pr_lst_printed);

-- Lines of a kitchen order, each naming the kitchen printer that receives it (0: none).
CREATE TABLE IF NOT EXISTS tbl_print_proccess_res_items (
  res_pr_det_id INTEGER PRIMARY KEY,
  res_pr_det_list_id INTEGER NOT NULL,
  res_pr_det_item_id INTEGER NOT NULL DEFAULT 0,
  res_pr_det_unit_id INTEGER NOT NULL DEFAULT 0,
  res_pr_det_qty_rec REAL NOT NULL DEFAULT 0,
  res_pr_det_item_name VARCHAR(255) DEFAULT NULL,
  res_pr_det_item_unit VARCHAR(100) DEFAULT NULL,
  res_pr_det_item_latin VARCHAR(255) DEFAULT NULL,
  res_pr_det_printer_id INTEGER NOT NULL DEFAULT 0,
  res_pr_det_printer_path VARCHAR(255) DEFAULT NULL,
  res_pr_det_pr_group_id INTEGER NOT NULL DEFAULT 0,
  res_pr_det_printed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_res_pr_det_list_id ON tbl_print_proccess_res_items (res_pr_det_list_id);
CREATE INDEX IF NOT EXISTS ix_res_pr_det_printed ON tbl_print_proccess_res_items (res_pr_det_printed);

-- Archived kitchen orders: an order archived twice keeps one row.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_res_list_done (
  res_pr_lst_id INTEGER PRIMARY KEY,
  res_pr_lst_user_id INTEGER NOT NULL DEFAULT 0,
  res_pr_lst_user_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_pc_name VARCHAR(255) DEFAULT NULL,
  res_pr_lst_db_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_date DATE DEFAULT NULL,
  res_pr_lst_time TIME DEFAULT NULL,
  res_pr_lst_hall_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_inv_id INTEGER NOT NULL DEFAULT 0,
  res_pr_lst_table_id INTEGER NOT NULL DEFAULT 0,
  res_pr_lst_table_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_table_group VARCHAR(100) DEFAULT NULL,
  res_pr_lst_captain_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_inv_notice VARCHAR(1000) DEFAULT NULL,
  res_pr_lst_cust_name VARCHAR(255) DEFAULT NULL,
  res_pr_lst_number VARCHAR(20) NOT NULL DEFAULT '0',
  res_pr_lst_sequence INTEGER NOT NULL DEFAULT 0,
  res_pr_lst_sequence_fm VARCHAR(50) DEFAULT NULL,
  res_pr_lst_ord_number INTEGER NOT NULL DEFAULT 0,
  res_pr_lst_reference VARCHAR(100) DEFAULT NULL,
  res_pr_lst_printer_path VARCHAR(255) DEFAULT NULL
);

-- Archived order lines: no copy of res_pr_det_id; the row id of the archive fills itself.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_res_items_done (
  res_pr_det_done_id INTEGER PRIMARY KEY,
  res_pr_det_list_id INTEGER NOT NULL,
  res_pr_det_item_id INTEGER NOT NULL DEFAULT 0,
  res_pr_det_unit_id INTEGER NOT NULL DEFAULT 0,
  res_pr_det_qty_rec REAL NOT NULL DEFAULT 0,
  res_pr_det_item_name VARCHAR(255) DEFAULT NULL,
  res_pr_det_item_unit VARCHAR(100) DEFAULT NULL,
  res_pr_det_item_latin VARCHAR(255) DEFAULT NULL,
  res_pr_det_printer_id INTEGER NOT NULL DEFAULT 0,
  res_pr_det_printer_path VARCHAR(255) DEFAULT NULL,
  res_pr_det_pr_group_id INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_res_pr_det_list_id_done
  ON tbl_print_proccess_res_items_done (res_pr_det_list_id);
