-- The demo company's data database: the one template row the demo jobs name.
INSERT IGNORE INTO tbl_reports_list(r_id, r_update, r_name) VALUES (1, 3, 'Sales invoice');
