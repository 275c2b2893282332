#pragma once

#include "db/RowSet.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class TDataSet;

// One column of an open dataset, read and written at the dataset's current record.
class TField
{
public:
    TField(TDataSet* dataSet, int index, const ColumnInfo& column);

    TDataSet* DataSet() const { return m_dataSet; }
    int Index() const { return m_index; }
    const QString& FieldName() const { return m_name; }
    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; }

    bool IsNull() const;
    QVariant Value() const; // null: an invalid QVariant
    QString AsString() const;
    qint64 AsLargeInt() const;
    int AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    QDate AsDate() const;
    QTime AsTime() const;
    QDateTime AsDateTime() const;
    QByteArray AsBytes() const;

    // Writing needs the dataset in edit or insert state. Text is cut to the declared width of a
    // text field; a value that does not convert to the field's type raises a ConvertError.
    void SetValue(const QVariant& value);
    void SetAsString(const QString& value);
    void Clear();

    // The text shown for the value: the text rule if one is set, else the display format.
    QString DisplayText() const;
    // The text used for editing: the text rule (told it is not for display) or the plain value.
    QString Text() const;

    // Display format by field type: float pictures ("0.00"), date and time pictures ("yyyy-MM-dd").
    QString DisplayFormat;
    // Text rule: replaces the value's text; the flag tells display from editing.
    std::function<void(TField& sender, QString& text, bool displayText)> OnGetText;
    bool ReadOnly = false;
    bool Required = false;
    Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter; // how views align the value
    bool Visible = true;
    QString DisplayLabel;

private:
    QByteArrayView raw() const;
    QString formatted() const;

    TDataSet* m_dataSet;
    int m_index;
    QString m_name;
    TFieldType m_type;
    int m_size;
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// Options of Locate.
enum TLocateOption { loCaseInsensitive = 0x1, loPartialKey = 0x2 };

// A set of rows with named, typed fields and a current record; the base of queries and memory
// tables. Client-side filters ("name=value" conditions joined with AND, or a callback) narrow the
// visible rows without going back to the database.
class TDataSet : public QObject
{
    Q_OBJECT
public:
    explicit TDataSet(QObject* parent = nullptr);
    ~TDataSet() override;

    void Open();
    void Close();
    bool Active() const { return m_state != TDataSetState::dsInactive; }
    TDataSetState State() const { return m_state; }

    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    bool IsEmpty() const { return RecordCount() == 0; }
    // 1-based number of the current record among the visible rows; 0 when there is none.
    int RecNo() const;
    void SetRecNo(int recNo);
    int RecordCount() const;

    int FieldCount() const { return int(m_fields.size()); }
    TField* Fields(int index) const { return m_fields.at(size_t(index)).get(); }
    TField* FindField(const QString& name) const; // ignores case
    TField* FieldByName(const QString& name) const; // raises when missing
    QStringList FieldNames() const;

    // Moves to the first visible row whose key fields (names separated by ';') hold the values.
    bool Locate(const QString& keyFields, const QVariantList& values, int options = 0);

    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();

    // Client-side filter: conditions "field=value" (also <>, <, >, <=, >=) joined with AND; values
    // are numbers or quoted texts. Applied while Filtered is true, together with OnFilterRecord.
    QString Filter() const { return m_filter; }
    void SetFilter(const QString& filter);
    bool Filtered() const { return m_filtered; }
    void SetFiltered(bool filtered);
    bool FilterCaseInsensitive = true;
    std::function<bool(TDataSet& dataSet)> OnFilterRecord;
    // Re-applies the filter after OnFilterRecord's criteria changed.
    void Refilter();

    // The physical row of the current record (for fields); -1 when there is none.
    int CurrentRow() const;

    // Reads another record without moving to it: while the scope lives, fields (and RecNo) show
    // the visible record recNo (1-based). Views use it to paint rows.
    class RecordScope
    {
    public:
        RecordScope(const TDataSet& dataSet, int recNo);
        ~RecordScope();
        RecordScope(const RecordScope&) = delete;
        RecordScope& operator=(const RecordScope&) = delete;
        bool valid() const { return m_valid; }

    private:
        TDataSet& m_dataSet;
        int m_savedRow;
        int m_savedPosition;
        bool m_valid;
    };
    const RowSet& Rows() const { return m_rows; }

Q_SIGNALS:
    void AfterOpen(TDataSet* dataSet);
    void AfterClose(TDataSet* dataSet);
    void AfterScroll(TDataSet* dataSet);
    void AfterPost(TDataSet* dataSet);
    // Rows were added, removed, filtered or changed: views must re-read the dataset.
    void DataChanged(TDataSet* dataSet);

protected:
    // Fills m_rows (columns and rows). Raises on failure.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() { }
    // Called after the fields are made, before AfterOpen.
    virtual void FieldsCreated() { }
    // Removes every row of an open dataset.
    void ClearRows();

    RowSet m_rows;

private:
    friend class TField;
    struct Condition;
    void createFields();
    void rebuildView();
    bool rowVisible(int row);
    int viewCount() const;
    int physicalRow(int position) const;
    void setPosition(int position);
    void checkActive() const;
    void writeCell(int column, QByteArrayView bytes, bool isNull);

    std::vector<std::unique_ptr<TField>> m_fields;
    TDataSetState m_state = TDataSetState::dsInactive;
    int m_position = -1; // index among the visible rows
    bool m_eof = true;
    bool m_bof = true;
    int m_evalRow = -1; // row read in place of the current one (filter tests, views)
    int m_evalPosition = -1; // its position among the visible rows, when known
    QString m_filter;
    bool m_filtered = false;
    std::vector<Condition> m_conditions;
    std::vector<int> m_view; // visible rows while filtered
    bool m_viewActive = false;
    // Saved cells of the record being edited, restored by Cancel.
    std::vector<std::pair<bool, QByteArray>> m_saved;
};
