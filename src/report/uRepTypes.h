#pragma once

#include <QBuffer>
#include <QImage>
#include <QList>
#include <QString>

// A text value a template asks for by GUID: the job's parameters and the built-in items.
struct TRepDynamicItem
{
    QString GUID; // compared exactly, letter case included
    QString Name;
    QString Caption;
    QString Value;
    bool SyncWithColumn = false;
    qint32 GroupID = 0;
};

using TArrRepDynamicItem = QList<TRepDynamicItem>;

// Note the argument order, which differs from the field order.
TRepDynamicItem RepDynamicItem(const QString& GUID, qint32 GroupID, bool SyncWithColumn,
                               const QString& Name, const QString& Caption, const QString& Value);

// The suite's database information record: signed-in user, current database, branch and company
// profile. Created empty at start; the print server never fills it.
struct TDatabaseInfo
{
    QString UserFullName;
    QString Database;
    qint64 UserReportID = 0;
    QString Branch_Name;
    QString comp_owner, comp_name, comp_tax, comp_country, comp_country_code, comp_city,
        comp_region, comp_p_code, comp_street, comp_building, comp_add_no, comp_email, comp_web,
        comp_phone1, comp_phone2, comp_mobile, comp_fax, comp_industry, comp_trade, comp_address,
        comp_notice;
};

// Option flags of the suite; false at start and never set by the print server.
struct TGlobalOptions
{
    bool appl_print_double_pass_fastreport = false;
};

extern TDatabaseInfo databaseinfo;
extern TGlobalOptions globaloptions;
// A picture that "global1" pictures of a template receive; empty unless a host puts one in.
extern QImage gv_image_print;
// The report title stream of the suite; emptied after every print.
extern QBuffer gv_memo_rep_general_title;

// Releases what the last print left behind: the title stream and the print picture.
void clear_image_print();
