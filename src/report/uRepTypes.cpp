/*
 * Holds the suite's shared report state and two helpers: one fills a dynamic item field by field,
 * the other empties the title stream and the print picture.
 */
#include "report/uRepTypes.h"

TDatabaseInfo databaseinfo;
TGlobalOptions globaloptions;
QImage gv_image_print;
QBuffer gv_memo_rep_general_title;

TRepDynamicItem RepDynamicItem(const QString& GUID, qint32 GroupID, bool SyncWithColumn,
                               const QString& Name, const QString& Caption, const QString& Value)
{
    TRepDynamicItem item;
    item.GUID = GUID;
    item.Name = Name;
    item.Caption = Caption;
    item.Value = Value;
    item.SyncWithColumn = SyncWithColumn;
    item.GroupID = GroupID;
    return item;
}

void clear_image_print()
{
    gv_memo_rep_general_title.close(); // closing rewinds it
    // Setting empty data after the close leaves the buffer closed and empty.
    gv_memo_rep_general_title.setData(QByteArray());
    gv_image_print = QImage();
}
