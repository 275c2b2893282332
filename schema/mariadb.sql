-- Print queue tables of the configuration database (db_config), MariaDB / MySQL.
-- The suite's programs queue print requests here and the print server prints and archives them.
-- Load into the database of your choice, e.g.: mariadb db_config < schema/mariadb.sql
-- Every live table has a printed flag (0 waiting, 1 printed) that defaults to 0: the re-queue
-- statements insert rows without it. The _done twins have the same columns without the flag.

-- Report jobs: one row per job. The print server reads these columns into typed 64-bit integer,
-- text, date and time fields; INT columns are delivered as 64-bit integers by its type mapping.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_list (
  pr_pr_id BIGINT NOT NULL AUTO_INCREMENT,
  pr_pr_report_id INT NOT NULL DEFAULT 0,
  pr_pr_source_type INT NOT NULL DEFAULT 0,
  pr_pr_lang_id INT NOT NULL DEFAULT 0,
  pr_pr_user_id INT NOT NULL DEFAULT 0,
  pr_pr_user_name VARCHAR(100) DEFAULT NULL,
  pr_pr_printer VARCHAR(255) DEFAULT NULL,
  pr_pr_computer VARCHAR(255) DEFAULT NULL,
  pr_pr_db_name VARCHAR(100) DEFAULT NULL,
  pr_pr_comment VARCHAR(255) DEFAULT NULL,
  pr_pr_date DATE DEFAULT NULL,
  pr_pr_time TIME DEFAULT NULL,
  pr_pr_printed TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (pr_pr_id),
  KEY ix_pr_pr_printed (pr_pr_printed)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Report parameters: one row per parameter of a job, keyed by the parameter's GUID text.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_param (
  pr_pr_pa_id BIGINT NOT NULL AUTO_INCREMENT,
  pr_pr_pa_list_id BIGINT NOT NULL,
  pr_pr_pa_param_guid VARCHAR(100) DEFAULT NULL,
  pr_pr_pa_param_value TEXT DEFAULT NULL,
  pr_pr_pa_printed TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (pr_pr_pa_id),
  KEY ix_pr_pr_pa_list_id (pr_pr_pa_list_id),
  KEY ix_pr_pr_pa_printed (pr_pr_pa_printed)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Report detail table: one row per cell, addressed by record number (1, 2, 3 ...) and field name.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_grid (
  pr_pr_gr_id BIGINT NOT NULL AUTO_INCREMENT,
  pr_pr_gr_list_id BIGINT NOT NULL,
  pr_pr_gr_rec_id INT NOT NULL DEFAULT 0,
  pr_pr_gr_field_name VARCHAR(255) DEFAULT NULL,
  pr_pr_gr_field_value TEXT DEFAULT NULL,
  pr_pr_gr_printed TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (pr_pr_gr_id),
  KEY ix_pr_pr_gr_list_id (pr_pr_gr_list_id, pr_pr_gr_rec_id),
  KEY ix_pr_pr_gr_printed (pr_pr_gr_printed)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Archived report jobs: a job archived twice (after a re-queue) keeps one row.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_list_done (
  pr_pr_id BIGINT NOT NULL,
  pr_pr_report_id INT NOT NULL DEFAULT 0,
  pr_pr_source_type INT NOT NULL DEFAULT 0,
  pr_pr_lang_id INT NOT NULL DEFAULT 0,
  pr_pr_user_id INT NOT NULL DEFAULT 0,
  pr_pr_user_name VARCHAR(100) DEFAULT NULL,
  pr_pr_printer VARCHAR(255) DEFAULT NULL,
  pr_pr_computer VARCHAR(255) DEFAULT NULL,
  pr_pr_db_name VARCHAR(100) DEFAULT NULL,
  pr_pr_comment VARCHAR(255) DEFAULT NULL,
  pr_pr_date DATE DEFAULT NULL,
  pr_pr_time TIME DEFAULT NULL,
  PRIMARY KEY (pr_pr_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Archived parameters and cells: the row id fills itself; the archive copies no id into it.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_param_done (
  pr_pr_pa_id BIGINT NOT NULL AUTO_INCREMENT,
  pr_pr_pa_list_id BIGINT NOT NULL,
  pr_pr_pa_param_guid VARCHAR(100) DEFAULT NULL,
  pr_pr_pa_param_value TEXT DEFAULT NULL,
  PRIMARY KEY (pr_pr_pa_id),
  KEY ix_pr_pr_pa_list_id_done (pr_pr_pa_list_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS tbl_print_proccess_grid_done (
  pr_pr_gr_id BIGINT NOT NULL AUTO_INCREMENT,
  pr_pr_gr_list_id BIGINT NOT NULL,
  pr_pr_gr_rec_id INT NOT NULL DEFAULT 0,
  pr_pr_gr_field_name VARCHAR(255) DEFAULT NULL,
  pr_pr_gr_field_value TEXT DEFAULT NULL,
  PRIMARY KEY (pr_pr_gr_id),
  KEY ix_pr_pr_gr_list_id_done (pr_pr_gr_list_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Kitchen orders sent from the waiters' handsets: one row per order.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_res_list (
  res_pr_lst_id BIGINT NOT NULL AUTO_INCREMENT,
  res_pr_lst_user_id INT NOT NULL DEFAULT 0,
  res_pr_lst_user_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_pc_name VARCHAR(255) DEFAULT NULL,
  res_pr_lst_db_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_date DATE DEFAULT NULL,
  res_pr_lst_time TIME DEFAULT NULL,
  res_pr_lst_printed TINYINT NOT NULL DEFAULT 0,
  res_pr_lst_hall_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_inv_id BIGINT NOT NULL DEFAULT 0,
  res_pr_lst_table_id INT NOT NULL DEFAULT 0,
  res_pr_lst_table_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_table_group VARCHAR(100) DEFAULT NULL,
  res_pr_lst_captain_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_inv_notice VARCHAR(1000) DEFAULT NULL,
  res_pr_lst_cust_name VARCHAR(255) DEFAULT NULL,
  -- The invoice number as text; it must hold a whole number in the 32-bit signed range.
  res_pr_lst_number VARCHAR(20) NOT NULL DEFAULT '0',
  res_pr_lst_sequence INT NOT NULL DEFAULT 0,
  res_pr_lst_sequence_fm VARCHAR(50) DEFAULT NULL,
  res_pr_lst_ord_number INT NOT NULL DEFAULT 0,
  res_pr_lst_reference VARCHAR(100) DEFAULT NULL,
  res_pr_lst_printer_path VARCHAR(255) DEFAULT NULL,
  PRIMARY KEY (res_pr_lst_id),
  KEY ix_res_pr_lst_printed (res_pr_lst_printed)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Lines of a kitchen order, each naming the kitchen printer that receives it (0: none).
CREATE TABLE IF NOT EXISTS tbl_print_proccess_res_items (
  res_pr_det_id BIGINT NOT NULL AUTO_INCREMENT,
  res_pr_det_list_id BIGINT NOT NULL,
  res_pr_det_item_id BIGINT NOT NULL DEFAULT 0,
  res_pr_det_unit_id INT NOT NULL DEFAULT 0,
  res_pr_det_qty_rec DOUBLE NOT NULL DEFAULT 0,
  res_pr_det_item_name VARCHAR(255) DEFAULT NULL,
  res_pr_det_item_unit VARCHAR(100) DEFAULT NULL,
  res_pr_det_item_latin VARCHAR(255) DEFAULT NULL,
  res_pr_det_printer_id INT NOT NULL DEFAULT 0,
  res_pr_det_printer_path VARCHAR(255) DEFAULT NULL,
  res_pr_det_pr_group_id INT NOT NULL DEFAULT 0,
  res_pr_det_printed TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (res_pr_det_id),
  KEY ix_res_pr_det_list_id (res_pr_det_list_id),
  KEY ix_res_pr_det_printed (res_pr_det_printed)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Archived kitchen orders: an order archived twice keeps one row.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_res_list_done (
  res_pr_lst_id BIGINT NOT NULL,
  res_pr_lst_user_id INT NOT NULL DEFAULT 0,
  res_pr_lst_user_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_pc_name VARCHAR(255) DEFAULT NULL,
  res_pr_lst_db_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_date DATE DEFAULT NULL,
  res_pr_lst_time TIME DEFAULT NULL,
  res_pr_lst_hall_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_inv_id BIGINT NOT NULL DEFAULT 0,
  res_pr_lst_table_id INT NOT NULL DEFAULT 0,
  res_pr_lst_table_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_table_group VARCHAR(100) DEFAULT NULL,
  res_pr_lst_captain_name VARCHAR(100) DEFAULT NULL,
  res_pr_lst_inv_notice VARCHAR(1000) DEFAULT NULL,
  res_pr_lst_cust_name VARCHAR(255) DEFAULT NULL,
  res_pr_lst_number VARCHAR(20) NOT NULL DEFAULT '0',
  res_pr_lst_sequence INT NOT NULL DEFAULT 0,
  res_pr_lst_sequence_fm VARCHAR(50) DEFAULT NULL,
  res_pr_lst_ord_number INT NOT NULL DEFAULT 0,
  res_pr_lst_reference VARCHAR(100) DEFAULT NULL,
  res_pr_lst_printer_path VARCHAR(255) DEFAULT NULL,
  PRIMARY KEY (res_pr_lst_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Archived order lines: no copy of res_pr_det_id; the row id of the archive fills itself.
CREATE TABLE IF NOT EXISTS tbl_print_proccess_res_items_done (
  res_pr_det_done_id BIGINT NOT NULL AUTO_INCREMENT,
  res_pr_det_list_id BIGINT NOT NULL,
  res_pr_det_item_id BIGINT NOT NULL DEFAULT 0,
  res_pr_det_unit_id INT NOT NULL DEFAULT 0,
  res_pr_det_qty_rec DOUBLE NOT NULL DEFAULT 0,
  res_pr_det_item_name VARCHAR(255) DEFAULT NULL,
  res_pr_det_item_unit VARCHAR(100) DEFAULT NULL,
  res_pr_det_item_latin VARCHAR(255) DEFAULT NULL,
  res_pr_det_printer_id INT NOT NULL DEFAULT 0,
  res_pr_det_printer_path VARCHAR(255) DEFAULT NULL,
  res_pr_det_pr_group_id INT NOT NULL DEFAULT 0,
  PRIMARY KEY (res_pr_det_done_id),
  KEY ix_res_pr_det_list_id_done (res_pr_det_list_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
