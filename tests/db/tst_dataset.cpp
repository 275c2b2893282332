// Memory tables: typed fields, editing, filters and lookups.

#include "db/VirtualTable.h"
#include "util/Error.h"

#include <QtTest>

// Each private slot is run as one test by the Qt Test runner; a slot ending in _data supplies the
// rows for the slot of the same name without that suffix.
class TestDataSet : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void memoryTable();
    void textIsCutToDeclaredWidth_data();
    void textIsCutToDeclaredWidth();
    void typedFieldsRefuseBadValues();
    void cancelAndDelete();
    void filterAndLocateOnMemoryTable();
};

// Field names are matched without regard to case: adding "ITEM_NAME" after "item_name" throws
// DatabaseError, and "Item_Name" later finds the first field.
void TestDataSet::memoryTable()
{
    TVirtualTable t;
    t.AddField(QStringLiteral("item_name"), TFieldType::ftString, 100);
    t.AddField(QStringLiteral("item_count"), TFieldType::ftFloat);
    t.AddField(QStringLiteral("printer_id"), TFieldType::ftLargeint);
    QVERIFY_THROWS_EXCEPTION(DatabaseError,
                             t.AddField(QStringLiteral("ITEM_NAME"), TFieldType::ftString, 5));
    t.Open();
    QVERIFY(t.IsEmpty());
    // An open table with no rows reports RecNo 0, so record numbers of real rows start at 1.
    QCOMPARE(t.RecNo(), 0);
    for (int i = 1; i <= 3; ++i) {
        t.Append();
        t.FieldByName(QStringLiteral("item_name"))->SetAsString(QStringLiteral("item %1").arg(i));
        t.FieldByName(QStringLiteral("item_count"))->SetValue(i * 1.5);
        // 2147483648 is one past the largest int, so the values 2^31, 2^32 and 3·2^31 need the
        // ftLargeint field; reading the first back through AsInteger throws RangeError instead of
        // wrapping.
        t.FieldByName(QStringLiteral("printer_id"))->SetValue(qint64(2147483648) * i);
        t.Post();
    }
    QCOMPARE(t.RecordCount(), 3);
    // After the appends the cursor stays on the last posted row, so RecNo equals the row count.
    QCOMPARE(t.RecNo(), 3);
    t.First();
    QCOMPARE(t.FieldByName(QStringLiteral("Item_Name"))->AsString(), QStringLiteral("item 1"));
    QCOMPARE(t.FieldByName(QStringLiteral("item_count"))->AsFloat(), 1.5);
    QCOMPARE(t.FieldByName(QStringLiteral("printer_id"))->Value(), QVariant(qint64(2147483648)));
    QVERIFY_THROWS_EXCEPTION(RangeError, t.FieldByName(QStringLiteral("printer_id"))->AsInteger());
    // Writing to a field while the table is neither appending nor editing throws DatabaseError.
    QVERIFY_THROWS_EXCEPTION(
        DatabaseError,
        t.FieldByName(QStringLiteral("item_name"))->SetAsString(QStringLiteral("not editing")));
    // EmptyTable drops the rows only: the table stays open and keeps its three field definitions.
    t.EmptyTable();
    QVERIFY(t.Active());
    QVERIFY(t.IsEmpty());
    QCOMPARE(t.FieldCount(), 3);
}

// The declared width counts UTF-16 units: the third row keeps the first four of eight units, and
// in the last row a width of 3 would end inside the two-unit character, so only "ab" is stored.
void TestDataSet::textIsCutToDeclaredWidth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("stored");
    QTest::newRow("120 to 100") << QString(120, QLatin1Char('x')) << 100
                                << QString(100, QLatin1Char('x'));
    QTest::newRow("fits") << QStringLiteral("short") << 100 << QStringLiteral("short");
    QTest::newRow("arabic") << QStringLiteral("\u0643\u0628\u0627\u0628 \u0644\u062D\u0645") << 4
                            << QStringLiteral("\u0643\u0628\u0627\u0628");
    // Never half a character: a pair that would be cut in two is left out whole.
    QTest::newRow("surrogate pair at the edge")
        << QStringLiteral("ab\U0001F35D") << 3 << QStringLiteral("ab");
}

// The same text goes into a width-limited string field and into a memo field, which has no width
// and stores it whole.
void TestDataSet::textIsCutToDeclaredWidth()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, stored);
    TVirtualTable t;
    t.AddField(QStringLiteral("t"), TFieldType::ftString, width);
    t.AddField(QStringLiteral("memo"), TFieldType::ftMemo);
    t.Open();
    t.Append();
    t.Fields(0)->SetAsString(text);
    t.Fields(1)->SetAsString(text);
    t.Post();
    QCOMPARE(t.Fields(0)->AsString(), stored);
    QCOMPARE(t.Fields(1)->AsString(), text);
}

void TestDataSet::typedFieldsRefuseBadValues()
{
    TVirtualTable t;
    t.AddField(QStringLiteral("i"), TFieldType::ftInteger);
    t.AddField(QStringLiteral("f"), TFieldType::ftFloat);
    t.AddField(QStringLiteral("d"), TFieldType::ftDate);
    t.Open();
    t.Append();
    // "12abc" is refused as a number (ConvertError), while "2147483648" parses but does not fit an
    // int (RangeError).
    QVERIFY_THROWS_EXCEPTION(ConvertError, t.Fields(0)->SetAsString(QStringLiteral("12abc")));
    QVERIFY_THROWS_EXCEPTION(RangeError, t.Fields(0)->SetAsString(QStringLiteral("2147483648")));
    QVERIFY_THROWS_EXCEPTION(ConvertError, t.Fields(1)->SetAsString(QStringLiteral("x")));
    QVERIFY_THROWS_EXCEPTION(ConvertError, t.Fields(2)->SetValue(QStringLiteral("not a date")));
    // Surrounding spaces are accepted, so " 42 " stores 42.
    t.Fields(0)->SetAsString(QStringLiteral(" 42 "));
    t.Fields(2)->SetValue(QDate(2024, 2, 29));
    t.Post();
    QCOMPARE(t.Fields(0)->AsInteger(), 42);
    // The refused "x" left the float field unset, so it is still null after Post.
    QVERIFY(t.Fields(1)->IsNull());
    QCOMPARE(t.Fields(2)->AsDate(), QDate(2024, 2, 29));
}

void TestDataSet::cancelAndDelete()
{
    TVirtualTable t;
    t.AddField(QStringLiteral("n"), TFieldType::ftString, 10);
    t.Open();
    t.Append();
    t.Fields(0)->SetAsString(QStringLiteral("kept"));
    t.Post();
    t.Append();
    t.Fields(0)->SetAsString(QStringLiteral("dropped"));
    // Cancel during Append throws the new row away, leaving the one posted row.
    t.Cancel();
    QCOMPARE(t.RecordCount(), 1);
    t.Edit();
    t.Fields(0)->SetAsString(QStringLiteral("changed"));
    // Cancel during Edit restores the posted value "kept".
    t.Cancel();
    QCOMPARE(t.Fields(0)->AsString(), QStringLiteral("kept"));
    t.Delete();
    QVERIFY(t.IsEmpty());
    // Delete on an empty table throws DatabaseError.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, t.Delete());
}

void TestDataSet::filterAndLocateOnMemoryTable()
{
    TVirtualTable t;
    t.AddField(QStringLiteral("printer_id"), TFieldType::ftLargeint);
    t.AddField(QStringLiteral("group_id"), TFieldType::ftLargeint);
    t.AddField(QStringLiteral("name"), TFieldType::ftString, 20);
    t.Open();
    // Rows as (printer_id, group_id): only rows 1 and 4 are (3, 1), and row 3 is the only (3, 2).
    const int rows[][2] = { { 3, 1 }, { 5, 0 }, { 3, 2 }, { 3, 1 } };
    int n = 0;
    for (const auto& r : rows) {
        t.Append();
        t.Fields(0)->SetValue(r[0]);
        t.Fields(1)->SetValue(r[1]);
        t.Fields(2)->SetAsString(QStringLiteral("line %1").arg(++n));
        t.Post();
    }
    t.SetFilter(QStringLiteral("printer_id=3 and group_id=1"));
    t.SetFiltered(true);
    QCOMPARE(t.RecordCount(), 2);
    QStringList names;
    for (t.First(); !t.Eof(); t.Next())
        names << t.Fields(2)->AsString();
    QCOMPARE(names, QStringList({ "line 1", "line 4" }));
    // Rows appended while filtered are tested when posted.
    t.Append();
    t.Fields(0)->SetValue(9);
    t.Fields(1)->SetValue(9);
    // The row (9, 9) fails the filter, so it is stored but not counted while filtered: 2 filtered,
    // 5 in all.
    t.Post();
    QCOMPARE(t.RecordCount(), 2);
    t.SetFiltered(false);
    QCOMPARE(t.RecordCount(), 5);
    // Several key fields are joined with ';' and matched in that order against the values; the
    // first match, row 3, becomes current.
    QVERIFY(t.Locate(QStringLiteral("printer_id;group_id"), { 3, 2 }));
    QCOMPARE(t.RecNo(), 3);
    QVERIFY(t.Locate(QStringLiteral("name"), { QStringLiteral("LINE") },
                     loCaseInsensitive | loPartialKey));
    QCOMPARE(t.RecNo(), 1);
    // A filter callback, as a search bar uses it.
    t.OnFilterRecord
        = [](TDataSet& ds) { return ds.FieldByName(QStringLiteral("group_id"))->AsInteger() == 0; };
    // With the filter text cleared, only the callback decides: just row 2, (5, 0), has group_id 0.
    t.SetFilter(QString());
    t.SetFiltered(true);
    QCOMPARE(t.RecordCount(), 1);
    QCOMPARE(t.Fields(0)->AsInteger(), 5);
}

// Runs the tests with a QCoreApplication, without GUI support.
QTEST_GUILESS_MAIN(TestDataSet)
#include "tst_dataset.moc"
