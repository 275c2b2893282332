-- Demo requests for the embedded default of scripts/run.sh: three report jobs of the demo invoice
-- template and two kitchen orders, as the suite's other programs would queue them.
INSERT IGNORE INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id, pr_pr_source_type, pr_pr_lang_id, pr_pr_user_id,
  pr_pr_user_name, pr_pr_printer, pr_pr_computer, pr_pr_db_name, pr_pr_comment, pr_pr_date, pr_pr_time) VALUES
  (1001, 1, 0, 1, 3, 'Sara', 'ZentaroReports', 'POS-1', 'demo_company', 'فاتورة 1001 / Invoice 1001', CURDATE(), CURTIME()),
  (1002, 1, 0, 1, 3, 'Sara', 'ZentaroReports', 'POS-1', 'demo_company', 'فاتورة 1002 / Invoice 1002', CURDATE(), CURTIME()),
  (1003, 1, 1, 1, 4, 'Omar', 'ZentaroReports', 'POS-2', 'demo_company', 'Customized items 1003', CURDATE(), CURTIME());
INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id, pr_pr_pa_param_guid, pr_pr_pa_param_value) VALUES
  (1001, '5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61', 'INV-1001'), (1001, '8E2F4A6B-1C3D-4E5F-A607-B8C9D0E1F203', 'محمد العلي'),
  (1001, 'C4D5E6F7-0819-4A2B-8C3D-4E5F60718293', 'Sara'), (1001, '2B3C4D5E-6F70-4812-93A4-B5C6D7E8F901', '103.50'),
  (1002, '5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61', 'INV-1002'), (1002, '8E2F4A6B-1C3D-4E5F-A607-B8C9D0E1F203', 'John Smith'),
  (1002, 'C4D5E6F7-0819-4A2B-8C3D-4E5F60718293', 'Sara'), (1002, '2B3C4D5E-6F70-4812-93A4-B5C6D7E8F901', '18.00'),
  (1003, '5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61', 'CI-1003'), (1003, '8E2F4A6B-1C3D-4E5F-A607-B8C9D0E1F203', 'فاطمة'),
  (1003, 'C4D5E6F7-0819-4A2B-8C3D-4E5F60718293', 'Omar'), (1003, '2B3C4D5E-6F70-4812-93A4-B5C6D7E8F901', '60.00');
INSERT INTO tbl_print_proccess_grid(pr_pr_gr_list_id, pr_pr_gr_rec_id, pr_pr_gr_field_name, pr_pr_gr_field_value) VALUES
  (1001, 1, 'item_name', 'كبسة دجاج / Chicken kabsa'), (1001, 1, 'qty', '2'), (1001, 1, 'price', '90.00'),
  (1001, 2, 'item_name', 'شاي / Tea'), (1001, 2, 'qty', '3'), (1001, 2, 'price', '13.50'),
  (1002, 1, 'item_name', 'Falafel plate'), (1002, 1, 'qty', '1'), (1002, 1, 'price', '18.00'),
  (1003, 1, 'item_name', 'صينية مشاوي / Grill tray'), (1003, 1, 'qty', '1'), (1003, 1, 'price', '60.00');

INSERT IGNORE INTO tbl_print_proccess_res_list(res_pr_lst_id, res_pr_lst_user_id, res_pr_lst_user_name, res_pr_lst_pc_name,
  res_pr_lst_db_name, res_pr_lst_date, res_pr_lst_time, res_pr_lst_hall_name, res_pr_lst_table_name, res_pr_lst_captain_name,
  res_pr_lst_inv_notice, res_pr_lst_cust_name, res_pr_lst_number, res_pr_lst_sequence, res_pr_lst_sequence_fm,
  res_pr_lst_ord_number, res_pr_lst_reference, res_pr_lst_printer_path) VALUES
  (501, 7, 'Sami', 'Handset-3', 'demo_company', CURDATE(), CURTIME(), 'الصالة الرئيسية', 'T12', 'Sami', 'بدون بصل - no onions',
   'أحمد', '1043', 17, 'A-17', 501, 'R9', 'ZentaroKitchen'),
  (502, 8, 'Lina', 'Handset-5', 'demo_company', CURDATE(), CURTIME(), 'Terrace', 'T3', 'Lina', '', 'Guest', '1044', 18, 'A-18',
   502, 'R10', 'ZentaroBar');
INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id, res_pr_det_item_id, res_pr_det_unit_id, res_pr_det_qty_rec,
  res_pr_det_item_name, res_pr_det_item_unit, res_pr_det_item_latin, res_pr_det_printer_id, res_pr_det_printer_path,
  res_pr_det_pr_group_id) VALUES
  (501, 11, 1, 2, 'كبسة دجاج', 'plate', 'Chicken kabsa', 1, 'ZentaroKitchen', 1),
  (501, 12, 1, 1, 'سلطة', 'bowl', 'Salad', 1, 'ZentaroKitchen', 1),
  (501, 13, 2, 3, 'شاي', 'cup', 'Tea', 2, 'ZentaroBar', 0),
  (502, 14, 2, 2, 'عصير برتقال', 'glass', 'Orange juice', 2, 'ZentaroBar', 0);
