/*
 * Keeps a table of rows as per-cell byte texts and gives typed access to the record at a current
 * position. TField converts on demand: reads parse the cell text, and writes turn a QVariant into
 * one canonical text form. Decimal integers, floats with 17 significant digits, ISO dates,
 * "HH:mm:ss[.zzz]" times and "1"/"0" booleans are stored, all of which the parsers read back.
 * TDataSet maps a position among visible rows to a physical row, using m_view only while a filter
 * is active. m_evalRow overrides the current row so filter tests, Locate and RecordScope can read
 * another record. Open must run first: it fills the rows, builds the fields and then applies any
 * filter already set.
 */
#include "db/DataSet.h"

#include "util/DelphiFormat.h"
#include "util/Error.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Skips leading spaces and one '+', then needs the whole rest to be an integer. For example, "
// +42" gives 42 and "12abc" fails. Whole-valued decimal text is the fallback: "12.0" gives 12,
// while "12.5" fails.
bool parseInt(QByteArrayView text, qint64& out)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && *begin == ' ')
        ++begin;
    if (begin < end && *begin == '+')
        ++begin;
    const auto result = std::from_chars(begin, end, out);
    // Requiring ptr == end rejects trailing text, including trailing spaces.
    if (result.ec == std::errc() && result.ptr == end)
        return true;
    // A decimal text such as "12.0" still reads as a whole number when it is one.
    double d = 0;
    const auto fr = std::from_chars(begin, end, d);
    // The 9.2e18 bound keeps the cast below the qint64 maximum, so the conversion is defined.
    if (fr.ec == std::errc() && fr.ptr == end && d == std::floor(d) && std::abs(d) < 9.2e18) {
        out = qint64(d);
        return true;
    }
    return false;
}

// Same leading rules as parseInt, and the whole text must be consumed. from_chars ignores the
// locale, so only '.' works as a decimal point here.
bool parseFloat(QByteArrayView text, double& out)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && *begin == ' ')
        ++begin;
    if (begin < end && *begin == '+')
        ++begin;
    const auto result = std::from_chars(begin, end, out);
    return result.ec == std::errc() && result.ptr == end;
}

// Reads exactly n decimal digits, and gives -1 on any other character. For example, "07" gives 7
// and "7a" gives -1. The -1 makes the QDate or QTime built from it invalid.
int digits(const char* p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// Needs the "yyyy-MM-dd" layout in the first ten characters and ignores anything after them. A
// date-time cell therefore yields its date.
QDate parseDate(QByteArrayView t)
{
    if (t.size() < 10 || t[4] != '-' || t[7] != '-')
        return QDate();
    return QDate(digits(t.data(), 4), digits(t.data() + 5, 2), digits(t.data() + 8, 2));
}

// "HH:mm" is required, and seconds and a fraction are optional. The fraction is scaled to
// milliseconds from at most three digits: ".5" becomes 5*10*10 = 500 and ".123456" becomes 123.
QTime parseTime(QByteArrayView t)
{
    if (t.size() < 5 || t[2] != ':')
        return QTime();
    const int h = digits(t.data(), 2), m = digits(t.data() + 3, 2);
    int s = 0, ms = 0;
    if (t.size() >= 8 && t[5] == ':')
        s = digits(t.data() + 6, 2);
    if (t.size() >= 10 && t[8] == '.') {
        const int n = int(std::min<qsizetype>(3, t.size() - 9));
        ms = digits(t.data() + 9, n);
        for (int i = n; i < 3; ++i)
            ms *= 10;
    }
    return QTime(h, m, s, ms);
}

QDateTime parseDateTime(QByteArrayView t)
{
    const QDate date = parseDate(t);
    if (!date.isValid())
        return QDateTime();
    // The time starts at index 11, after one separator character. A missing or unreadable time
    // becomes midnight instead of invalidating the whole value.
    const QTime time = t.size() > 11 ? parseTime(t.sliced(11)) : QTime(0, 0);
    return QDateTime(date, time.isValid() ? time : QTime(0, 0));
}

// Milliseconds are written only when non-zero, so whole-second values stay "HH:mm:ss". parseTime
// reads both forms.
QByteArray timeText(const QTime& time)
{
    return time.toString(time.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"))
        .toLatin1();
}

QString typeError(const QString& text, const QString& what)
{
    return QStringLiteral("'%1' is not a valid %2 value").arg(text, what);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TField

TField::TField(TDataSet* dataSet, int index, const ColumnInfo& column)
    : m_dataSet(dataSet)
    , m_index(index)
    , m_name(column.name)
    , m_type(column.type)
    , m_size(column.size)
{ }

// Gives a null view when there is no current row. Callers treat that view as "no value".
// CurrentRow honours m_evalRow, so a field reads the record being tested or painted.
QByteArrayView TField::raw() const
{
    const int row = m_dataSet->CurrentRow();
    if (row < 0)
        return QByteArrayView();
    return m_dataSet->m_rows.bytes(row, m_index);
}

// True both for a null cell and when there is no current row at all.
bool TField::IsNull() const
{
    const int row = m_dataSet->CurrentRow();
    return row < 0 || m_dataSet->m_rows.isNull(row, m_index);
}

// Picks the QVariant kind from the field type. Smallint and integer go through AsInteger, which
// can raise RangeError. Unreadable dates and times become an invalid QVariant instead of raising.
// Every other type comes back as text.
QVariant TField::Value() const
{
    if (IsNull())
        return QVariant();
    switch (m_type) {
    case TFieldType::ftBoolean:
        return AsBoolean();
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
        return AsInteger();
    case TFieldType::ftLargeint:
        return AsLargeInt();
    case TFieldType::ftFloat:
        return AsFloat();
    case TFieldType::ftBlob:
        return AsBytes();
    case TFieldType::ftDate: {
        const QDate d = AsDate();
        return d.isValid() ? QVariant(d) : QVariant();
    }
    case TFieldType::ftTime: {
        const QTime t = AsTime();
        return t.isValid() ? QVariant(t) : QVariant();
    }
    case TFieldType::ftDateTime: {
        const QDateTime dt = AsDateTime();
        return dt.isValid() ? QVariant(dt) : QVariant();
    }
    default:
        return AsString();
    }
}

// A float that parses is re-rendered through FloatToStr, not shown as its stored 17-digit text.
// Booleans go through AsBoolean, so a stored "1" reads "True". Blob bytes map one to one onto
// Latin-1 characters.
QString TField::AsString() const
{
    const QByteArrayView bytes = raw();
    if (bytes.isNull())
        return QString();
    switch (m_type) {
    case TFieldType::ftFloat: {
        double d = 0;
        return parseFloat(bytes, d) ? FloatToStr(d) : QString::fromUtf8(bytes);
    }
    case TFieldType::ftBoolean:
        return AsBoolean() ? QStringLiteral("True") : QStringLiteral("False");
    case TFieldType::ftBlob:
        return QString::fromLatin1(bytes);
    default:
        return QString::fromUtf8(bytes);
    }
}

// A null cell reads as 0. A boolean cell holding "true" or "false" falls back to AsBoolean, while
// "1" already parses as 1. Any other unreadable text raises ConvertError.
qint64 TField::AsLargeInt() const
{
    const QByteArrayView bytes = raw();
    if (bytes.isNull())
        return 0;
    qint64 v = 0;
    if (!parseInt(bytes, v)) {
        if (m_type == TFieldType::ftBoolean)
            return AsBoolean() ? 1 : 0;
        throw ConvertError(typeError(QString::fromUtf8(bytes), QStringLiteral("integer")));
    }
    return v;
}

int TField::AsInteger() const
{
    const qint64 v = AsLargeInt();
    // Narrows with a range check: 3000000000 raises RangeError instead of wrapping.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw RangeError(QStringLiteral("Value %1 of field '%2' is out of the integer range")
                             .arg(v)
                             .arg(m_name));
    return int(v);
}

// A null cell reads as 0.0. Text that is not a full number raises ConvertError.
double TField::AsFloat() const
{
    const QByteArrayView bytes = raw();
    if (bytes.isNull())
        return 0;
    double d = 0;
    if (!parseFloat(bytes, d))
        throw ConvertError(typeError(QString::fromUtf8(bytes), QStringLiteral("floating point")));
    return d;
}

// Accepts "true" or "false" in any case, or any number, where non-zero means true. For example,
// "0.0" is false and "2" is true. A null cell is false.
bool TField::AsBoolean() const
{
    const QByteArrayView bytes = raw();
    if (bytes.isNull())
        return false;
    if (bytes.compare("true", Qt::CaseInsensitive) == 0)
        return true;
    if (bytes.compare("false", Qt::CaseInsensitive) == 0)
        return false;
    double d = 0;
    if (!parseFloat(bytes, d))
        throw ConvertError(typeError(QString::fromUtf8(bytes), QStringLiteral("boolean")));
    return d != 0;
}

// Reads only the date prefix, so a date-time cell gives its date. Unreadable text gives an invalid
// QDate and does not raise.
QDate TField::AsDate() const
{
    const QByteArrayView bytes = raw();
    return bytes.isNull() ? QDate() : parseDate(bytes);
}

QTime TField::AsTime() const
{
    const QByteArrayView bytes = raw();
    if (bytes.isNull())
        return QTime();
    // A date-time value gives its time part.
    return bytes.size() > 10 && bytes[4] == '-' ? parseTime(bytes.sliced(11)) : parseTime(bytes);
}

QDateTime TField::AsDateTime() const
{
    const QByteArrayView bytes = raw();
    if (bytes.isNull())
        return QDateTime();
    // A time-only field is placed on the same fixed base day that formatted() uses. A plain date
    // cell reads as that day at midnight.
    if (m_type == TFieldType::ftTime) {
        const QTime t = parseTime(bytes);
        return t.isValid() ? QDateTime(QDate(1899, 12, 30), t) : QDateTime();
    }
    return parseDateTime(bytes);
}

QByteArray TField::AsBytes() const
{
    // Copies the cell bytes. The result is empty when there is no current row.
    return raw().toByteArray();
}

void TField::SetValue(const QVariant& value)
{
    // An invalid or null QVariant stores a null cell through Clear.
    if (!value.isValid() || value.isNull()) {
        Clear();
        return;
    }
    QByteArray bytes;
    switch (m_type) {
    case TFieldType::ftBoolean:
        bytes = value.toBool() ? "1" : "0";
        // String input is parsed: " TRUE " trims to "1", and empty text means "0". Other text
        // raises. Non-string input uses QVariant's toBool.
        if (value.typeId() == QMetaType::QString) {
            const QString s = value.toString().trimmed();
            if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                || s == QLatin1String("1"))
                bytes = "1";
            else if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0
                     || s == QLatin1String("0") || s.isEmpty())
                bytes = "0";
            else
                throw ConvertError(typeError(s, QStringLiteral("boolean")));
        }
        break;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint: {
        qint64 v = 0;
        // Doubles are rounded with llround, so 2.5 becomes 3. Everything else is parsed as trimmed
        // text, so "12.0" is accepted.
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
            const double d = value.toDouble();
            // The check comes before llround, so NaN, infinity and out-of-range values raise
            // instead of reaching an undefined conversion.
            if (!std::isfinite(d) || std::abs(d) >= 9.2e18)
                throw RangeError(QStringLiteral("Value out of range for field '%1'").arg(m_name));
            v = qint64(std::llround(d));
        } else {
            const QByteArray text = value.toString().trimmed().toUtf8();
            if (!parseInt(text, v))
                throw ConvertError(typeError(value.toString(), QStringLiteral("integer")));
        }
        const qint64 lo = m_type == TFieldType::ftSmallint ? -32768
            : m_type == TFieldType::ftInteger              ? std::numeric_limits<int>::min()
                                                           : std::numeric_limits<qint64>::min();
        const qint64 hi = m_type == TFieldType::ftSmallint ? 32767
            : m_type == TFieldType::ftInteger              ? std::numeric_limits<int>::max()
                                                           : std::numeric_limits<qint64>::max();
        // Limits depend on the declared type. For example, 40000 into an ftSmallint field raises
        // RangeError.
        if (v < lo || v > hi)
            throw RangeError(
                QStringLiteral("Value %1 out of range for field '%2'").arg(v).arg(m_name));
        bytes = QByteArray::number(v);
        break;
    }
    case TFieldType::ftFloat: {
        double d = 0;
        if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
            QString s = value.toString().trimmed();
            // The system decimal separator becomes '.' before parsing. With ',' as separator,
            // "3,5" turns into "3.5".
            s.replace(FormatSettings::system().decimalSeparator, QLatin1Char('.'));
            if (!parseFloat(s.toLatin1(), d))
                throw ConvertError(typeError(value.toString(), QStringLiteral("floating point")));
        } else {
            bool ok = false;
            d = value.toDouble(&ok);
            if (!ok)
                throw ConvertError(typeError(value.toString(), QStringLiteral("floating point")));
        }
        // Seventeen significant digits let AsFloat read back exactly the same double.
        bytes = QByteArray::number(d, 'g', 17);
        break;
    }
    case TFieldType::ftDate: {
        const QDate d
            = value.typeId() == QMetaType::QDateTime ? value.toDateTime().date() : value.toDate();
        if (!d.isValid())
            throw ConvertError(typeError(value.toString(), QStringLiteral("date")));
        bytes = d.toString(Qt::ISODate).toLatin1();
        break;
    }
    case TFieldType::ftTime: {
        const QTime t
            = value.typeId() == QMetaType::QDateTime ? value.toDateTime().time() : value.toTime();
        if (!t.isValid())
            throw ConvertError(typeError(value.toString(), QStringLiteral("time")));
        bytes = timeText(t);
        break;
    }
    case TFieldType::ftDateTime: {
        const QDateTime dt = value.toDateTime();
        if (!dt.isValid())
            throw ConvertError(typeError(value.toString(), QStringLiteral("date and time")));
        // Date, a space, then the time. This matches parseDateTime, which takes the time from
        // index 11.
        bytes = dt.date().toString(Qt::ISODate).toLatin1() + ' ' + timeText(dt.time());
        break;
    }
    case TFieldType::ftBlob:
        bytes = value.toByteArray();
        break;
    default: {
        QString text = value.toString();
        // m_size counts UTF-16 units. If the last kept unit is a high surrogate, the cut moves
        // back one unit. With size 3, "ab" plus an emoji plus "x" keeps only "ab".
        if (m_type == TFieldType::ftString && m_size > 0 && text.size() > m_size) {
            // Cut at the declared width, never inside a surrogate pair.
            int cut = m_size;
            if (text.at(cut - 1).isHighSurrogate())
                --cut;
            text.truncate(cut);
        }
        bytes = text.toUtf8();
    }
    }
    // All conversion errors are raised above, so a failed conversion leaves the cell untouched.
    // writeCell then raises unless the dataset is in edit or insert state and has a current
    // record.
    m_dataSet->writeCell(m_index, bytes, false);
}

void TField::SetAsString(const QString& value)
{
    // Follows the string rules of SetValue, such as boolean words and decimal-separator
    // replacement.
    SetValue(value);
}

void TField::Clear()
{
    // Stores null under the same state rules as SetValue.
    m_dataSet->writeCell(m_index, QByteArrayView(), true);
}

QString TField::formatted() const
{
    // Null and unreadable date or time values show as empty text. An empty DisplayFormat falls
    // back to the plain text, or to ISO for dates.
    if (IsNull())
        return QString();
    switch (m_type) {
    case TFieldType::ftFloat:
        return DisplayFormat.isEmpty() ? AsString() : FormatFloat(DisplayFormat, AsFloat());
    case TFieldType::ftDate: {
        const QDate d = AsDate();
        if (!d.isValid())
            return QString();
        // Formatting needs no time zone: a local date-time looks the zone up on every value.
        return DisplayFormat.isEmpty()
            ? d.toString(Qt::ISODate)
            : FormatDateTime(DisplayFormat, QDateTime(d, QTime(0, 0), Qt::UTC));
    }
    case TFieldType::ftTime: {
        const QTime t = AsTime();
        if (!t.isValid())
            return QString();
        return DisplayFormat.isEmpty()
            ? AsString()
            : FormatDateTime(DisplayFormat, QDateTime(QDate(1899, 12, 30), t, Qt::UTC));
    }
    case TFieldType::ftDateTime: {
        const QDateTime dt = AsDateTime();
        if (!dt.isValid())
            return QString();
        return DisplayFormat.isEmpty() ? AsString() : FormatDateTime(DisplayFormat, dt);
    }
    default:
        return AsString();
    }
}

QString TField::DisplayText() const
{
    // The callback's text is returned even when it leaves the text empty. The const_cast is there
    // because the callback takes a non-const field.
    if (OnGetText) {
        QString text;
        OnGetText(const_cast<TField&>(*this), text, true);
        return text;
    }
    return formatted();
}

QString TField::Text() const
{
    // Same rule with displayText false. Without a callback, the plain AsString text is used and
    // DisplayFormat is ignored.
    if (OnGetText) {
        QString text;
        OnGetText(const_cast<TField&>(*this), text, false);
        return text;
    }
    return AsString();
}

// ---------------------------------------------------------------------------------------------
// Filter conditions

struct TDataSet::Condition
{
    // The field name as written in the filter, with surrounding brackets removed.
    QString name;
    // rebuildView resets this to -1, and rowVisible looks it up on first use. Unknown names
    // therefore raise only when rows are tested, not in SetFilter.
    int field = -1; // resolved when the filter is applied
    QString op;
    // Set for unquoted values. number then holds the parsed value and text holds it as written.
    bool numeric = false;
    double number = 0;
    QString text;
};

namespace {

// The word must have whitespace on both sides and be outside quotes. "a=1 and b='x and y'" gives
// "a=1 " and " b='x and y'". A doubled quote inside a quoted value closes and reopens the quote
// state, so it stays inside the value.
std::vector<QString> splitAnd(const QString& filter)
{
    // Splits on AND outside quotes, ignoring case.
    std::vector<QString> parts;
    QString current;
    QChar quote;
    for (int i = 0; i < filter.size(); ++i) {
        const QChar ch = filter.at(i);
        if (!quote.isNull()) {
            if (ch == quote)
                quote = QChar();
        } else if (ch == QLatin1Char('\'') || ch == QLatin1Char('"')) {
            quote = ch;
        } else if (i > 0 && filter.at(i - 1).isSpace() && i + 3 < filter.size()
                   && filter.at(i + 3).isSpace()
                   && filter.mid(i, 3).compare(QLatin1String("and"), Qt::CaseInsensitive) == 0) {
            parts.push_back(current);
            current.clear();
            // Skips the word. The loop's ++i then skips the space after it.
            i += 3;
            continue;
        }
        current += ch;
    }
    parts.push_back(current);
    return parts;
}

} // namespace

void TDataSet::SetFilter(const QString& filter)
{
    std::vector<Condition> conditions;
    // Every part is parsed before any member changes. A bad condition raises DatabaseError and
    // leaves the previous filter in place.
    if (!filter.trimmed().isEmpty()) {
        for (const QString& part : splitAnd(filter)) {
            const QString term = part.trimmed();
            // The operator is the first comparison sign; two-character signs win over one.
            int at = -1;
            for (int i = 0; i < term.size() && at < 0; ++i) {
                const QChar ch = term.at(i);
                // The search stops at the first quote, so signs inside a quoted value are never
                // taken as the operator.
                if (ch == QLatin1Char('\'') || ch == QLatin1Char('"'))
                    break;
                if (ch == QLatin1Char('=') || ch == QLatin1Char('<') || ch == QLatin1Char('>'))
                    at = i;
            }
            // No sign at all, or a sign at index 0 (no field name), is an error.
            if (at <= 0)
                throw DatabaseError(QStringLiteral("Invalid filter condition: %1").arg(term));
            Condition c;
            const QString two = term.mid(at, 2);
            // "Price >= 10" gives name "Price", op ">=" and the numeric value 10.
            c.op = (two == QLatin1String("<>") || two == QLatin1String("<=")
                    || two == QLatin1String(">="))
                ? two
                : term.mid(at, 1);
            c.name = term.left(at).trimmed();
            if (c.name.startsWith(QLatin1Char('[')) && c.name.endsWith(QLatin1Char(']')))
                c.name = c.name.mid(1, c.name.size() - 2);
            const QString value = term.mid(at + c.op.size()).trimmed();
            // Quoted values lose their quotes and have doubled quotes collapsed: 'it''s' becomes
            // it's.
            if (value.size() >= 2
                && (value.startsWith(QLatin1Char('\'')) || value.startsWith(QLatin1Char('"')))
                && value.endsWith(value.at(0))) {
                const QChar q = value.at(0);
                c.text = value.mid(1, value.size() - 2).replace(QString(2, q), QString(q));
            } else {
                bool ok = false;
                // An unquoted value must read as a number, so a bare word or an empty value
                // raises.
                c.number = value.toDouble(&ok);
                if (!ok)
                    throw DatabaseError(QStringLiteral("Invalid filter value: %1").arg(value));
                c.numeric = true;
                c.text = value;
            }
            conditions.push_back(std::move(c));
        }
    }
    m_filter = filter;
    m_conditions = std::move(conditions);
    // When inactive or unfiltered, the new conditions wait for Open or SetFiltered.
    if (Active() && m_filtered)
        rebuildView();
}

// ---------------------------------------------------------------------------------------------
// TDataSet

TDataSet::TDataSet(QObject* parent)
    : QObject(parent)
{ }

TDataSet::~TDataSet() = default;

void TDataSet::checkActive() const
{
    // Guards every operation that needs rows and fields.
    if (!Active())
        throw DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::Open()
{
    // Opening an open dataset does nothing.
    if (Active())
        return;
    m_rows = RowSet();
    // If InternalOpen raises, the state stays inactive and no fields exist.
    InternalOpen();
    createFields();
    // Browse state is set before rebuildView and FieldsCreated, so a filter and subclasses see an
    // active dataset. rebuildView places the position on the first visible row.
    m_state = TDataSetState::dsBrowse;
    rebuildView();
    FieldsCreated();
    Q_EMIT AfterOpen(this);
    Q_EMIT DataChanged(this);
}

void TDataSet::Close()
{
    // The TField objects are destroyed here, so field pointers obtained earlier must not be used
    // after Close. The filter text and its conditions survive, and Open applies them again.
    if (!Active())
        return;
    InternalClose();
    m_state = TDataSetState::dsInactive;
    m_fields.clear();
    m_rows = RowSet();
    m_view.clear();
    m_viewActive = false;
    m_position = -1;
    m_eof = m_bof = true;
    m_saved.clear();
    Q_EMIT AfterClose(this);
    Q_EMIT DataChanged(this);
}

void TDataSet::createFields()
{
    m_fields.clear();
    // Makes one field per column, and its index is the RowSet column number. The unique_ptrs keep
    // field addresses stable until Close or the next Open.
    m_fields.reserve(size_t(m_rows.columnCount()));
    for (int i = 0; i < m_rows.columnCount(); ++i)
        m_fields.push_back(std::make_unique<TField>(this, i, m_rows.columns.at(i)));
}

TField* TDataSet::FindField(const QString& name) const
{
    // Linear search. With duplicate names, the first column wins.
    for (const auto& field : m_fields)
        if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return field.get();
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) const
{
    TField* field = FindField(name);
    if (!field)
        throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    return field;
}

QStringList TDataSet::FieldNames() const
{
    QStringList names;
    for (const auto& field : m_fields)
        names << field->FieldName();
    return names;
}

int TDataSet::viewCount() const
{
    // Without an active view, every physical row is visible in order.
    return m_viewActive ? int(m_view.size()) : m_rows.rowCount();
}

int TDataSet::physicalRow(int position) const
{
    // Maps a visible position to a physical row, or -1 when out of range. With m_view [2,5,9],
    // position 1 gives row 5.
    if (position < 0 || position >= viewCount())
        return -1;
    return m_viewActive ? m_view[size_t(position)] : position;
}

int TDataSet::CurrentRow() const
{
    // A row under evaluation takes precedence over the current position.
    if (m_evalRow >= 0)
        return m_evalRow;
    return Active() ? physicalRow(m_position) : -1;
}

int TDataSet::RecordCount() const
{
    return Active() ? viewCount() : 0;
}

int TDataSet::RecNo() const
{
    // Inside a RecordScope this is the scoped record number. Otherwise it is position+1, or 0
    // without a current row.
    if (m_evalRow >= 0 && m_evalPosition >= 0)
        return m_evalPosition + 1;
    return physicalRow(m_position) < 0 ? 0 : m_position + 1;
}

TDataSet::RecordScope::RecordScope(const TDataSet& dataSet, int recNo)
    : m_dataSet(const_cast<TDataSet&>(dataSet))
    , m_savedRow(dataSet.m_evalRow)
    , m_savedPosition(dataSet.m_evalPosition)
{
    // recNo is 1-based. The previous eval row and position are saved first, so scopes can nest. An
    // out-of-range recNo leaves both unchanged and makes valid() false.
    const int row = dataSet.Active() ? dataSet.physicalRow(recNo - 1) : -1;
    m_valid = row >= 0;
    if (m_valid) {
        m_dataSet.m_evalRow = row;
        m_dataSet.m_evalPosition = recNo - 1;
    }
}

TDataSet::RecordScope::~RecordScope()
{
    // Restores the values saved at construction, not -1, so an enclosing scope keeps working.
    m_dataSet.m_evalRow = m_savedRow;
    m_dataSet.m_evalPosition = m_savedPosition;
}

void TDataSet::setPosition(int position)
{
    const int count = viewCount();
    // Clamps into range: with 5 rows, 7 becomes 4, and an empty view gives -1. AfterScroll is
    // emitted on every call.
    m_position = count == 0 ? -1 : std::clamp(position, 0, count - 1);
    Q_EMIT AfterScroll(this);
}

void TDataSet::SetRecNo(int recNo)
{
    checkActive();
    // An out-of-range number is ignored without error. Unlike the moves below, a pending edit is
    // not posted.
    if (recNo >= 1 && recNo <= viewCount()) {
        m_eof = m_bof = false;
        setPosition(recNo - 1);
    }
}

void TDataSet::First()
{
    checkActive();
    // Each move posts a pending edit or insert before leaving the record.
    if (m_state != TDataSetState::dsBrowse)
        Post();
    m_bof = true;
    // Bof is set on the first row. Eof is also set only when there are no rows.
    m_eof = viewCount() == 0;
    setPosition(0);
}

void TDataSet::Last()
{
    checkActive();
    if (m_state != TDataSetState::dsBrowse)
        Post();
    m_eof = true;
    m_bof = viewCount() == 0;
    setPosition(viewCount() - 1);
}

void TDataSet::Next()
{
    checkActive();
    if (m_state != TDataSetState::dsBrowse)
        Post();
    m_bof = false;
    // On the last row, Next sets Eof without moving or emitting AfterScroll. A loop of "while not
    // Eof: read, Next" therefore ends after the last row.
    if (m_position + 1 >= viewCount()) {
        m_eof = true;
        return;
    }
    m_eof = false;
    setPosition(m_position + 1);
}

void TDataSet::Prior()
{
    checkActive();
    if (m_state != TDataSetState::dsBrowse)
        Post();
    m_eof = false;
    // On the first row, Prior only sets Bof.
    if (m_position <= 0) {
        m_bof = true;
        return;
    }
    m_bof = false;
    setPosition(m_position - 1);
}

void TDataSet::SetFiltered(bool filtered)
{
    // Setting the same value again does not rebuild the view.
    if (m_filtered == filtered)
        return;
    m_filtered = filtered;
    if (Active())
        rebuildView();
}

void TDataSet::Refilter()
{
    // Needed because an OnFilterRecord change is not visible to the dataset otherwise.
    if (Active())
        rebuildView();
}

bool TDataSet::rowVisible(int row)
{
    // Fields read the tested row through m_evalRow. Reset sets it back to -1 even when a condition
    // raises.
    m_evalRow = row;
    struct Reset
    {
        int& r;
        ~Reset() { r = -1; }
    } reset { m_evalRow };
    for (Condition& c : m_conditions) {
        if (c.field < 0) {
            TField* field = FieldByName(c.name);
            c.field = field->Index();
        }
        TField* field = m_fields[size_t(c.field)].get();
        // A null cell never passes, even with "<>".
        if (field->IsNull())
            return false;
        int cmp = 0;
        // A numeric comparison is used only for numeric and boolean fields, with booleans read as
        // 0 or 1. Otherwise the field text is compared with the value as written, so "Code=007" on
        // a text field compares with "007".
        if (c.numeric
            && (isIntegerType(field->DataType()) || field->DataType() == TFieldType::ftFloat
                || field->DataType() == TFieldType::ftBoolean)) {
            const double v = field->DataType() == TFieldType::ftBoolean
                ? (field->AsBoolean() ? 1 : 0)
                : field->AsFloat();
            cmp = v < c.number ? -1 : v > c.number ? 1 : 0;
        } else {
            cmp = field->AsString().compare(
                c.text, FilterCaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
        }
        // The last branch is ">=".
        const bool ok = c.op == QLatin1String("=") ? cmp == 0
            : c.op == QLatin1String("<>")          ? cmp != 0
            : c.op == QLatin1String("<")           ? cmp < 0
            : c.op == QLatin1String(">")           ? cmp > 0
            : c.op == QLatin1String("<=")          ? cmp <= 0
                                                   : cmp >= 0;
        if (!ok)
            return false;
    }
    // The callback runs only for rows that pass every condition, and it reads the tested row
    // through the fields.
    if (OnFilterRecord)
        return OnFilterRecord(*this);
    return true;
}

void TDataSet::rebuildView()
{
    // The physical row of the current record, kept so the position can follow it.
    const int keep = physicalRow(m_position);
    m_view.clear();
    // The view is used only when filtering is on and there is something to test. Otherwise no row
    // list is built.
    m_viewActive = m_filtered && (!m_conditions.empty() || OnFilterRecord);
    for (Condition& c : m_conditions)
        c.field = -1;
    if (m_viewActive) {
        for (int row = 0; row < m_rows.rowCount(); ++row)
            if (rowVisible(row))
                m_view.push_back(row);
    }
    // Stay on the same row when it is still visible, else go to the first.
    int position = 0;
    if (keep >= 0) {
        if (!m_viewActive)
            position = keep;
        else {
            // m_view is built in ascending row order, so lower_bound finds the row. With [2,5,9],
            // keeping row 5 gives position 1, while row 6 is gone and gives position 0.
            const auto it = std::lower_bound(m_view.begin(), m_view.end(), keep);
            if (it != m_view.end() && *it == keep)
                position = int(it - m_view.begin());
        }
    }
    // Bof is always set, even when the position is kept. Only DataChanged is emitted, not
    // AfterScroll.
    m_bof = true;
    m_eof = viewCount() == 0;
    m_position = viewCount() == 0 ? -1 : position;
    Q_EMIT DataChanged(this);
}

bool TDataSet::Locate(const QString& keyFields, const QVariantList& values, int options)
{
    checkActive();
    // Empty names are skipped, so "A;;B" names two fields. That count must equal the number of
    // values.
    const QStringList names = keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (names.size() != values.size())
        throw DatabaseError(QStringLiteral("Locate needs one value for each key field"));
    std::vector<TField*> fields;
    for (const QString& name : names)
        fields.push_back(FieldByName(name.trimmed()));
    const Qt::CaseSensitivity cs
        = (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const int count = viewCount();
    for (int position = 0; position < count; ++position) {
        m_evalRow = physicalRow(position);
        bool match = true;
        for (size_t i = 0; i < fields.size() && match; ++i) {
            const QVariant& wanted = values.at(int(i));
            TField* field = fields[i];
            // A null wanted value matches only a null cell. Integer fields compare numerically
            // with non-string values. Float fields compare with exact equality. Everything else
            // compares as text, or by prefix with loPartialKey.
            if (!wanted.isValid() || wanted.isNull())
                match = field->IsNull();
            else if (field->IsNull())
                match = false;
            else if (isIntegerType(field->DataType()) && wanted.canConvert<qint64>()
                     && wanted.typeId() != QMetaType::QString)
                match = field->AsLargeInt() == wanted.toLongLong();
            else if (field->DataType() == TFieldType::ftFloat
                     && wanted.typeId() != QMetaType::QString)
                match = field->AsFloat() == wanted.toDouble();
            else if (options & loPartialKey)
                match = field->AsString().startsWith(wanted.toString(), cs);
            else
                match = field->AsString().compare(wanted.toString(), cs) == 0;
        }
        // Cleared before moving, so CurrentRow follows m_position again. When nothing matches, the
        // position is unchanged and false is returned.
        m_evalRow = -1;
        if (match) {
            m_eof = m_bof = false;
            setPosition(position);
            return true;
        }
    }
    return false;
}

void TDataSet::Append()
{
    checkActive();
    // A pending edit or insert is posted before the new row is added.
    if (m_state != TDataSetState::dsBrowse)
        Post();
    const int row = m_rows.appendRow();
    // The new row joins the view even if it would fail the filter. It stays visible until Post
    // rebuilds the view.
    if (m_viewActive)
        m_view.push_back(row);
    m_state = TDataSetState::dsInsert;
    m_eof = m_bof = false;
    // The position moves to the new last record without AfterScroll.
    m_position = viewCount() - 1;
}

void TDataSet::Edit()
{
    checkActive();
    // Calling Edit again while editing or inserting keeps the first snapshot.
    if (m_state != TDataSetState::dsBrowse)
        return;
    const int row = physicalRow(m_position);
    if (row < 0)
        throw DatabaseError(QStringLiteral("Cannot edit: the dataset is empty"));
    // Copies each cell's null flag and bytes, so Cancel can put the record back exactly.
    m_saved.clear();
    for (int c = 0; c < m_rows.columnCount(); ++c)
        m_saved.emplace_back(m_rows.isNull(row, c), m_rows.bytes(row, c).toByteArray());
    m_state = TDataSetState::dsEdit;
}

void TDataSet::Post()
{
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        return;
    m_state = TDataSetState::dsBrowse;
    m_saved.clear();
    // Rebuilding here drops a posted row that no longer passes the filter. The position then goes
    // to the first visible row.
    if (m_viewActive)
        rebuildView();
    Q_EMIT AfterPost(this);
    Q_EMIT DataChanged(this);
}

void TDataSet::Cancel()
{
    const int row = physicalRow(m_position);
    // Cancelling an insert deletes the appended row.
    if (m_state == TDataSetState::dsInsert && row >= 0) {
        m_state = TDataSetState::dsBrowse;
        Delete();
        return;
    }
    // Cancelling an edit writes the snapshot back. In browse state only DataChanged is emitted.
    if (m_state == TDataSetState::dsEdit && row >= 0) {
        for (int c = 0; c < int(m_saved.size()); ++c) {
            if (m_saved[size_t(c)].first)
                m_rows.setNull(row, c);
            else
                m_rows.setBytes(row, c, m_saved[size_t(c)].second);
        }
    }
    m_saved.clear();
    m_state = TDataSetState::dsBrowse;
    Q_EMIT DataChanged(this);
}

void TDataSet::Delete()
{
    checkActive();
    const int row = physicalRow(m_position);
    if (row < 0)
        throw DatabaseError(QStringLiteral("Cannot delete: the dataset is empty"));
    m_state = TDataSetState::dsBrowse;
    m_rows.removeRow(row);
    // The view entry is erased, and higher row numbers are decremented to match the rows that
    // follow the removed one.
    if (m_viewActive) {
        m_view.erase(m_view.begin() + m_position);
        for (int& r : m_view)
            if (r > row)
                --r;
    }
    m_eof = viewCount() == 0;
    // The same index now holds the next record, or the last one if the deleted record was last.
    // With view [2,5,9], deleting position 1 gives [2,8] at position 1.
    m_position = viewCount() == 0 ? -1 : std::min(m_position, viewCount() - 1);
    Q_EMIT DataChanged(this);
}

void TDataSet::ClearRows()
{
    checkActive();
    m_state = TDataSetState::dsBrowse;
    m_saved.clear();
    m_rows.clearRows();
    // Clearing the position first means rebuildView keeps no row and ends at -1 on the empty set.
    m_position = -1;
    rebuildView();
}

void TDataSet::writeCell(int column, QByteArrayView bytes, bool isNull)
{
    checkActive();
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        throw DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    // Writes always go to the current record's row, not to m_evalRow. A RecordScope changes only
    // what is read.
    const int row = physicalRow(m_position);
    if (row < 0)
        throw DatabaseError(QStringLiteral("No current record"));
    if (isNull)
        m_rows.setNull(row, column);
    else
        m_rows.setBytes(row, column, bytes);
}
