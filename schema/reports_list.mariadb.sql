-- Report templates of a data database (one per company), MariaDB / MySQL. The print server only
-- reads r_update of the row whose r_id a job names, to find its local copy of the template.
-- Load into each data database, e.g.: mariadb my_company < schema/reports_list.mariadb.sql
CREATE TABLE IF NOT EXISTS tbl_reports_list (
  r_id INT NOT NULL AUTO_INCREMENT,
  -- Revision of the stored template: changes whenever the template changes.
  r_update BIGINT NOT NULL DEFAULT 0,
  r_name VARCHAR(255) NOT NULL DEFAULT '',
  r_comment VARCHAR(255) DEFAULT NULL,
  -- The template as the report designer stored it.
  r_template LONGTEXT DEFAULT NULL,
  PRIMARY KEY (r_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
