/*
 * Wraps one report engine instance for the suite's printing. It registers a uniquely named user
 * dataset under the owner, loads templates rebound to that dataset, and answers the engine's
 * callbacks. The dataset callbacks (first, next, prior, end test and value) walk the host's data
 * source, repeating a record when a repetition field is set. The report callbacks supply dynamic
 * items by GUID and apply print-time rules to bands, memos, pictures and cross-tabs. AddSerials
 * appends a page of cross-tabs that fillSerialGrid fills at print time from the serial lists, each
 * grid picking its list by its tag. run prepares or prints, records why it failed, and puts the
 * data source back on the record it started from.
 */
#include "report/uOrvelReportDesigner.h"

#include "db/DataSet.h"
#include "db/Globals.h"
#include "db/IniFile.h"
#include "db/Utils_All.h"
#include "db/VirtualTable.h"
#include "printers/PrintOutput.h"
#include "printers/PrintRoute.h"
#include "report/uRepUtils.h"
#include "util/DelphiFormat.h"
#include "util/Error.h"
#include "util/Utils_GUID.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>

#include <cmath>
#include <limits>

namespace {

struct BuiltIn
{
    const char* guid;
    qint32 group;
    QString TDatabaseInfo::*field; // null: the placeholder text
    const char* placeholder;
};

// The 27 built-in items, in the order SetDynamicItems lists them and BuiltInItemGuids returns
// them; entries with a field pointer take that member of databaseinfo at the time SetDynamicItems
// runs, the others take their placeholder text as value.
const BuiltIn kBuiltIns[] = {
    { "D93C7E89-AEAD-442C-924B-585818AB7008", 5, nullptr, "<[*Page#*]>" },
    { "F1B6871C-356D-4E69-B511-06091D346892", 5, nullptr, "<[*TotalPages#*]>" },
    { "BD579B8F-EF91-491E-90A9-50645368A58F", 5, nullptr, "<[*Time*]>" },
    { "39E69873-93AA-4E07-86F0-7048D49DE25F", 5, nullptr, "<[*Date*]>" },
    { "7EA952F0-541C-4EEB-BAA2-50B9A019439C", 5, &TDatabaseInfo::UserFullName, nullptr },
    { "01B535B4-7DFF-472B-8F0F-3DBDF99D2814", 6, &TDatabaseInfo::Branch_Name, nullptr },
    { "B8F4F538-39FB-4996-A3E0-8F8B91486FFE", 6, &TDatabaseInfo::comp_owner, nullptr },
    { "73A9383B-515A-4BE1-B86A-92967825835A", 6, &TDatabaseInfo::comp_name, nullptr },
    { "58EB9383-C199-4E50-9CA5-78EE039D29E9", 6, &TDatabaseInfo::comp_tax, nullptr },
    { "2BC719D9-1BC1-40C8-8EDF-524B225D56BE", 6, &TDatabaseInfo::comp_country, nullptr },
    { "0DD4C405-B89F-40BE-AC4E-C75844BBEA53", 6, &TDatabaseInfo::comp_country_code, nullptr },
    { "4C28B733-D4FC-4A4D-880D-1F1B5D424A46", 6, &TDatabaseInfo::comp_city, nullptr },
    { "B1E16C22-3238-4CC6-BC7A-BF060C841B4D", 6, &TDatabaseInfo::comp_region, nullptr },
    { "AF418C61-0BC3-4F41-B9D5-8522D2822BBB", 6, &TDatabaseInfo::comp_p_code, nullptr },
    { "FB5ED8F2-3978-4943-A73A-150700211EFE", 6, &TDatabaseInfo::comp_street, nullptr },
    { "7D6E9FFE-DAC8-4BAF-88FD-95F10A38A3D7", 6, &TDatabaseInfo::comp_building, nullptr },
    { "E893B64E-4E9E-43BF-B4E9-267B8A3123CA", 6, &TDatabaseInfo::comp_add_no, nullptr },
    { "1777F0FE-8DEE-4872-8187-A0E13F73DBA9", 6, &TDatabaseInfo::comp_email, nullptr },
    { "86E6D7FF-7B24-447C-ADA0-A50DC1378638", 6, &TDatabaseInfo::comp_web, nullptr },
    { "6FAEBDA1-644D-4B27-B572-9236423C1AEC", 6, &TDatabaseInfo::comp_phone1, nullptr },
    { "E2130C6F-E6CF-4A5A-B5BB-4008662A75E2", 6, &TDatabaseInfo::comp_phone2, nullptr },
    { "BC9125F3-8916-49BF-B38A-C46F135DAF53", 6, &TDatabaseInfo::comp_mobile, nullptr },
    { "45F3115D-395E-48D4-97CF-1A95C2EDD128", 6, &TDatabaseInfo::comp_fax, nullptr },
    { "36123FED-34B9-4766-B34F-C3D3D5E2B808", 6, &TDatabaseInfo::comp_industry, nullptr },
    { "43AD4971-D844-4162-AF0C-CFC944D7B00A", 6, &TDatabaseInfo::comp_trade, nullptr },
    { "6D3F3081-C10F-4AA8-836E-82832FBF1C3B", 6, &TDatabaseInfo::comp_address, nullptr },
    { "DB4E39AE-7332-4B13-8106-8AA7BA513C26", 6, &TDatabaseInfo::comp_notice, nullptr },
};

// A 32-bit colour number from a 64-bit value; outside the range it fails the preparation.
qint32 colourNumber(qint64 value)
{
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw RangeError(QStringLiteral("Colour value %1 is out of range").arg(value));
    return qint32(value);
}

} // namespace

const QStringList& BuiltInItemGuids()
{
    // Built once on first use (a function-local static is initialised once, even with concurrent
    // callers), so callers may keep the returned reference.
    static const QStringList guids = [] {
        QStringList list;
        for (const BuiltIn& b : kBuiltIns)
            list << QLatin1String(b.guid);
        return list;
    }();
    return guids;
}

qint32 MilliMetersToPixels(double MM)
{
    // At 96 px per inch and 25.4 mm per inch, 210 mm gives 793.70 px, rounded to 794; under the
    // default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    const double px = std::nearbyint(MM * 96.0 / 25.4); // the default rounding: half to even
    // NaN, infinity or a result outside qint32 raises, because casting such a double to an integer
    // is undefined behaviour.
    if (!std::isfinite(px) || px < std::numeric_limits<qint32>::min()
        || px > std::numeric_limits<qint32>::max())
        throw RangeError(QStringLiteral("%1 mm is out of the pixel range").arg(MM));
    return qint32(px);
}

// Trace of ` a, "b,""c" ,,d,`: a stops at the comma; the quoted item reads b,"c with the doubled
// quote collapsed; the blank and comma after it are skipped; the next comma starts an unquoted
// item that ends at once, giving an empty item; then d; the final comma adds one more empty item.
// Empty or all-blank text gives an empty list.
QStringList SplitCommaText(const QString& text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Blanks are code points 1 to 32, so control characters also separate items; the bounds check
    // makes it false at the end of text.
    auto blank = [&](qsizetype at) {
        return at < n && text.at(at).unicode() >= 1 && text.at(at).unicode() <= 32;
    };
    while (blank(i))
        ++i;
    while (i < n) {
        QString item;
        // A quoted item may hold commas and blanks; an unclosed quote takes the rest of the text.
        if (text.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text.at(i) == QLatin1Char('"')) {
                    if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text.at(i++);
            }
        } else {
            const qsizetype start = i;
            // An unquoted item ends at a blank or a comma, so "a b" gives the two items a and b.
            while (i < n && text.at(i).unicode() > 32 && text.at(i) != QLatin1Char(','))
                ++i;
            item = text.mid(start, i - start);
        }
        items << item;
        while (blank(i))
            ++i;
        if (i < n && text.at(i) == QLatin1Char(',')) {
            // Only a comma that is the very last character adds the trailing empty item; "a, "
            // gives just a, because the blanks after the comma are skipped and the loop ends.
            if (i + 1 == n)
                items << QString();
            // Skips the comma and the blanks after it, so a second comma right after becomes an
            // empty unquoted item in the next round.
            do
                ++i;
            while (blank(i));
        }
    }
    return items;
}

qint64 RuleIntValue(const QString& text)
{
    // With ',' as the system's thousands separator, " 1,234 " reads as 1234; "12.5", "" or text
    // with letters read as 0, so 0 also stands for unreadable text.
    QString t = text.trimmed();
    t.remove(FormatSettings::system().thousandSeparator);
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, 10);
    return ok ? v : 0;
}

TOrvelReportPreview::TOrvelReportPreview(const QString& FileName, QObject* sender)
    : QObject(sender)
{
    // The fresh GUID keeps this report's dataset name apart from other reports under the same
    // owner; the check below refuses a clash among the owner's direct children.
    const QString name = QStringLiteral("frxdbdtst_") + get_new_guid_str();
    if (sender && sender->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        throw Exception(QStringLiteral("A component named %1 already exists").arg(name));
    // This named child marks the name as taken under the owner while the report lives; the
    // destructor deletes it, which also removes it from the owner's children.
    m_registration = new QObject(sender);
    m_registration->setObjectName(name);
    gv_frxdbdtst.componentName = name;
    gv_frxdbdtst.userName = name;
    gv_frxdbdtst.ownerName = sender ? sender->objectName() : QString();

    // The virtual table is owned here; ReportDataSource only points at it.
    DataSetDetails = std::make_unique<TVirtualTable>();
    ReportDataSource = DataSetDetails.get();

    // The engine's main dataset is gv_frxdbdtst, whose navigation and value callbacks are bound to
    // this object by attachDataSetEvents on each run.
    RepReport.setMainDataSet(&gv_frxdbdtst);
    RepReport.onGetValue
        = [this](const QString& name, QVariant& value) { repReportGetValue(name, value); };
    RepReport.onBeforePrint
        = [this](ReportEngine::ReportObject& object) { RepReportBeforePrint(object); };
    // A template loads while the poll runs, where no one may be there to close a message box.
    RepReport.engineOptions.silentMode = true;
    // LoadTemplate reads the locale again, so a configuration change applies on the next load.
    RepReport.engineOptions.locale = ReportLocale();

    // A missing path, or one that is not a file, leaves the report empty with no error, and
    // LoadError stays empty.
    if (!FileName.isEmpty() && QFileInfo(FileName).isFile())
        LoadTemplate(FileName);
}

QLocale ReportLocale()
{
    const IniValue name = ReadIniValue(gv_app_path + QStringLiteral("config.ini"),
                                       QStringLiteral("report"), QStringLiteral("locale"));
    if (!name.found || name.value.trimmed().isEmpty())
        return QLocale::system();
    const QLocale locale(name.value.trimmed());
    // QLocale answers C for a name it does not know; only "C" itself means C.
    if (locale.language() == QLocale::C && name.value.trimmed() != QLatin1String("C"))
        return QLocale::system();
    return locale;
}

void ConfineReportFiles(ReportEngine::LoadOptions& options, const QString& templatePath)
{
    const IniValue value
        = ReadIniValue(gv_app_path + QStringLiteral("config.ini"), QStringLiteral("report"),
                       QStringLiteral("picture_folders"));
    // Cleared first, so loading templates repeatedly with the same options does not pile up
    // folders.
    options.pictureFolders.clear();
    if (value.found)
        for (const QString& folder : value.value.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!folder.trimmed().isEmpty())
                options.pictureFolders << QDir(gv_app_path).absoluteFilePath(folder.trimmed());
    // The template path is captured by value, so the logged message still names this template
    // after the argument is gone.
    options.pathRefused = [templatePath](const QString& message) {
        WriteLogSyncErr(QStringLiteral("Print Error Desc"),
                        QStringLiteral("Template %1: %2").arg(templatePath, message));
    };
}

TOrvelReportPreview::~TOrvelReportPreview()
{
    delete m_registration;
}

bool TOrvelReportPreview::LoadTemplate(const QString& FileName, ReportEngine::Report* report)
{
    // A null report means this object's own RepReport; another report still gets this report's
    // dataset names through the rebinding below.
    ReportEngine::Report& target = report ? *report : RepReport;
    target.engineOptions.locale = ReportLocale();
    ConfineReportFiles(target.loadOptions, FileName);
    m_loadError.clear();
    QByteArray data;
    try {
        // Rebinding uses the owner and component names set at construction, so the template's
        // dataset references point at this report's dataset.
        data = RebindTemplate(FileName, gv_frxdbdtst.ownerName, gv_frxdbdtst.componentName);
    } catch (const Exception& e) {
        // A file that cannot be rebound leaves the target empty instead of keeping an earlier
        // template.
        target.clear();
        m_loadError = e.message();
        return false;
    }
    // The engine reports its own load errors too, as a message box unless it is silent.
    if (!target.loadFromData(data, QFileInfo(FileName).absolutePath()) || !target.compileScript()) {
        m_loadError = target.lastError();
        return false;
    }
    return true;
}

void TOrvelReportPreview::SetDynamicItems(const TArrRepDynamicItem& Items)
{
    TArrRepDynamicItem items;
    items.reserve(int(std::size(kBuiltIns)) + Items.size());
    for (const BuiltIn& b : kBuiltIns)
        items << RepDynamicItem(QLatin1String(b.guid), b.group, false, QString(), QString(),
                                b.field ? databaseinfo.*b.field
                                        : QString::fromLatin1(b.placeholder));
    // Built-ins come first and repReportGetValue takes the first GUID that matches, so an item in
    // Items with a built-in GUID is never reached.
    items += Items;
    dynamicItems = std::move(items);
}

void TOrvelReportPreview::repReportGetValue(const QString& VarName, QVariant& Value)
{
    // Linear first-match search on exact, case-sensitive GUIDs; when none matches, Value stays as
    // the engine passed it.
    for (const TRepDynamicItem& item : std::as_const(dynamicItems))
        if (item.GUID == VarName) {
            Value = item.Value;
            return;
        }
}

void TOrvelReportPreview::SetDataSource(TDataSet* DS)
{
    gv_frx_datasource = DS;
    // A null source clears the field list, and CheckEOF then reports end at once.
    gv_frxdbdtst.fields = DS ? DS->FieldNames() : QStringList();
}

void TOrvelReportPreview::SetRepetitionField(TField* Field)
{
    RepField = Field;
}

bool TOrvelReportPreview::CheckEOF()
{
    // A missing source, or one destroyed since (the QPointer becomes null), counts as end of data,
    // so no rows are delivered.
    return !gv_frx_datasource || gv_frx_datasource->Eof();
}

void TOrvelReportPreview::First()
{
    if (!gv_frx_datasource)
        return;
    gv_frx_datasource->First();
    // With RepField holding 3 on a record, First sets lastcount to 3; Next lowers it to 2, then 1,
    // and only the third Next moves on, so the record is delivered three times. A value of 0 or 1
    // delivers it once.
    lastcount = RepField && !gv_frx_datasource->Eof() ? RepField->AsInteger() : 0;
}

void TOrvelReportPreview::Next()
{
    if (!gv_frx_datasource)
        return;
    // A counter above 1 means the current record still has repeats left, so the cursor stays put.
    if (lastcount > 1) {
        --lastcount;
        return;
    }
    gv_frx_datasource->Next();
    if (RepField && !gv_frx_datasource->Eof())
        lastcount = RepField->AsInteger();
}

void TOrvelReportPreview::Prior()
{
    // Prior ignores the repeat counter and moves back one record.
    if (gv_frx_datasource)
        gv_frx_datasource->Prior();
}

void TOrvelReportPreview::GetValue(const QString& VarName, QVariant& Value)
{
    // A missing source or field answers an empty string instead of leaving Value untouched.
    Value = QString();
    if (!gv_frx_datasource)
        return;
    TField* field = gv_frx_datasource->FindField(VarName);
    if (!field)
        return;
    // Blob fields give their content as a string, not their display text.
    if (field->DataType() == TFieldType::ftBlob) {
        Value = field->AsString();
        return;
    }
    const QString text = field->DisplayText();
    // Boolean display texts, compared without letter case, become a multiplication sign (U+00D7)
    // for true and an empty string for false.
    if (text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
        Value = QString(QChar(0x00D7));
    else if (text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
        Value = QString();
    else
        Value = text;
}

void TOrvelReportPreview::RepReportBeforePrint(ReportEngine::ReportObject& Sender)
{
    using ReportEngine::Band;
    using ReportEngine::ReportObject;
    TDataSet* ds = gv_frx_datasource;
    if (Sender.kind == ReportObject::Kind::Band) {
        auto& band = static_cast<Band&>(Sender);
        // Rule 1: the page footer on the last page only (needs two passes to know the last page).
        if (band.bandKind == Band::BandKind::PageFooter
            && globaloptions.appl_print_double_pass_fastreport)
            band.visible = RuleIntValue(RepReport.calc(QStringLiteral("Page#")).toString())
                == RuleIntValue(RepReport.calc(QStringLiteral("TotalPages#")).toString());
        return;
    }
    if (Sender.kind == ReportObject::Kind::Memo) {
        // Rule 2: the row colour of master data rows.
        if (!Sender.parentBand || Sender.parentBand->bandKind != Band::BandKind::MasterData || !ds)
            return;
        // Only memos of master data bands are coloured, and only when the source has a
        // fld_print_color field; all others keep their fill.
        TField* colour = ds->FindField(QStringLiteral("fld_print_color"));
        if (!colour)
            return;
        // A null colour counts as 0, the same as an explicit 0.
        const qint64 c = colour->IsNull() ? 0 : colour->AsLargeInt();
        // A nonzero field value wins; with 0 the memo's description decides: one of the two listed
        // values, or empty, gives fill 0x1FFFFFFF, and any other text gives its integer value
        // (unreadable text gives 0).
        if (c != 0) {
            // colourNumber raises for values outside 32 bits, and the exception leaves this
            // handler.
            Sender.fill = ReportEngine::colorFromNumber(colourNumber(c));
        } else if (Sender.description == QLatin1String("-16777211")
                   || Sender.description == QLatin1String("15329769")
                   || Sender.description.isEmpty()) {
            Sender.fill = ReportEngine::colorFromNumber(0x1FFFFFFF);
        } else {
            Sender.fill
                = ReportEngine::colorFromNumber(colourNumber(RuleIntValue(Sender.description)));
        }
        return;
    }
    if (Sender.kind == ReportObject::Kind::Picture) {
        // Rule 3: pictures from the host.
        auto& picture = static_cast<ReportEngine::PictureObject&>(Sender);
        if (picture.tagStr == QLatin1String("global1")) {
            // Without a host picture, the template's own image stays.
            if (!gv_image_print.isNull())
                picture.image = gv_image_print.copy();
        } else if (picture.tagStr == QLatin1String("db_image")) {
            // Cleared first, so a row with no bytes does not keep the picture of an earlier row.
            picture.image = QImage();
            if (!ds)
                throw Exception(QStringLiteral("No data source for picture %1").arg(picture.name));
            // The bytes are decoded as JPEG only; data in another format leaves the image null.
            const QByteArray bytes = ds->FieldByName(picture.dataField)->AsBytes();
            if (!bytes.isEmpty())
                picture.image = QImage::fromData(bytes, "JPEG");
        }
        return;
    }
    if (Sender.kind == ReportObject::Kind::CrossTab) {
        // Rule 4: a serial grid takes the line of its group; without one the preparation fails.
        const qint64 index = Sender.tag;
        if (index < 0 || index >= SerialsCommaDelimited.size())
            throw RangeError(QStringLiteral("List index out of bounds (%1)").arg(index));
        fillSerialGrid(static_cast<ReportEngine::CrossTabObject&>(Sender));
    }
}

void TOrvelReportPreview::fillSerialGrid(ReportEngine::CrossTabObject& cross)
{
    // The list at the grid's tag, whose range RepReportBeforePrint has checked, split as comma
    // text.
    const QStringList items = SplitCommaText(SerialsCommaDelimited.at(int(cross.tag)));
    // Widths as the display measures them in the font of the grid's corner memo 1, px at 96 dpi.
    const ReportEngine::MemoObject* corner
        = ReportEngine::CrossTabObject::styleAt(cross.styles.corner, 1);
    const ReportEngine::FontSpec& spec = corner ? corner->font : cross.font;
    QFont font(spec.name);
    // The corner memo's height is used as the pixel size, at least 1; style bit 1 means bold and
    // bit 2 italic.
    font.setPixelSize(std::max(1, int(std::lround(spec.height))));
    font.setBold(spec.style & 1);
    font.setItalic(spec.style & 2);
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString& item : items)
        widest = std::max(widest, metrics.horizontalAdvance(item));
    // Each column gets 14 px of padding beyond the widest serial.
    const double w = widest + 14;
    const auto& pages = RepReport.reportTemplate().pages;
    if (pages.empty())
        throw Exception(QStringLiteral("The report has no page for its serial grids"));
    const ReportEngine::ReportPage& first = *pages.front();
    const double usable = first.sheetWidth() - first.leftMargin - first.rightMargin; // mm
    const qint32 P = MilliMetersToPixels(usable);
    // Converting usable / w to pixels equals usable pixels divided by the column width: 190 mm
    // usable and w = 100 give round(7.18) = 7 columns, capped at the number of serials.
    const qint64 C = std::min<qint64>(MilliMetersToPixels(usable / w), items.size());
    // No serials, or a column wider than the usable width (the quotient rounds to 0), leaves no
    // column.
    if (C <= 0)
        throw Exception(
            QStringLiteral("Division by zero: the serial grid %1 has no column").arg(cross.name));
    // Integer division: 718 px over 7 columns gives 102 px each, and the 4 px left over become a
    // left offset of 2.
    cross.minWidth = cross.maxWidth = double(P / C);
    cross.left = (P - (P / C) * C) / 2.0;
    cross.cells.clear();
    const qint64 count = items.size();
    // Rows run from 0 to (count-1)/C: 10 serials in 7 columns give rows 0 and 1.
    for (qint64 r = 0; r <= (count - 1) / C; ++r)
        for (qint64 j = 0; j < C; ++j) {
            // Reversing j lays each row right to left: in row 0, column 0 gets serial 6 and column
            // 6 gets serial 0; row 1 puts serials 7 to 9 in columns 6 to 4, leaving columns 0 to 3
            // empty.
            const qint64 k = r * C + (C - 1 - j);
            if (k < count)
                cross.addValue({ QString::number(r) }, { QString::number(j) }, items.at(int(k)));
        }
}

void TOrvelReportPreview::ClearSerials()
{
    // A serials page already added stays in the template; its grids then find no list for their
    // tag.
    SerialsNames.clear();
    SerialsCommaDelimited.clear();
}

void TOrvelReportPreview::AddSerials(const QStringList& GroupNames, const QStringList& CommaSerials)
{
    using namespace ReportEngine;
    ReportTemplate& report = RepReport.reportTemplate();
    // Only the first printed page stays; the grids' page follows it.
    if (report.pages.size() > 1)
        report.pages.erase(report.pages.begin() + 1, report.pages.end());
    SerialsNames = GroupNames;
    SerialsCommaDelimited = CommaSerials;
    // The template is relinked after trimming, even when the call returns early below with no
    // groups.
    report.link();
    if (GroupNames.isEmpty() || report.pages.empty())
        return;
    // The serials page copies the first page's paper, orientation, margins, endless height and
    // frame, so the grids print on the same sheet layout.
    const ReportPage& first = *report.pages.front();
    auto page = std::make_unique<ReportPage>();
    page->name = QStringLiteral("SerialsPage");
    page->paperWidth = first.paperWidth;
    page->paperHeight = first.paperHeight;
    page->paperSize = first.paperSize;
    page->landscape = first.landscape;
    page->leftMargin = first.leftMargin;
    page->rightMargin = first.rightMargin;
    page->topMargin = first.topMargin;
    page->bottomMargin = first.bottomMargin;
    page->endlessHeight = first.endlessHeight;
    page->frame = first.frame;
    // For 210 mm paper with 10 mm margins: 794 - (38 + 38) + 4 = 722 px per band.
    const double bandWidth = MilliMetersToPixels(first.paperWidth)
        - (MilliMetersToPixels(first.leftMargin) + MilliMetersToPixels(first.rightMargin)) + 4;
    for (int i = 0; i < GroupNames.size(); ++i) {
        auto header = std::make_unique<Band>(Band::BandKind::Header);
        header->name = QStringLiteral("SerialsHeader%1").arg(i);
        // Header i sits at top i*10+1 and its data band at i*10+2, keeping the tops in group
        // order.
        header->top = i * 10 + 1;
        header->height = 30;
        header->width = bandWidth;
        auto title = std::make_unique<MemoObject>();
        title->name = QStringLiteral("SerialsTitle%1").arg(i);
        title->top = 11;
        title->height = 19;
        title->width = bandWidth;
        // The title is right-aligned, right to left and bold, and with expressions off the group
        // name is printed as it stands.
        title->rtl = true;
        title->hAlign = HAlign::Right;
        title->font.style = 1;
        title->allowExpressions = false;
        title->text = GroupNames.at(i);
        header->objects.push_back(std::move(title));
        page->bands.push_back(std::move(header));

        auto master = std::make_unique<Band>(Band::BandKind::MasterData);
        master->name = QStringLiteral("SerialsMaster") + QString::number(i);
        master->left = 0;
        master->top = i * 10 + 2;
        master->width = bandWidth;
        master->height = 62;
        master->rowCount = 1;
        master->stretched = true;
        auto cross = std::make_unique<CrossTabObject>();
        cross->name = QStringLiteral("SerialsCross%1").arg(i);
        // The tag links the grid to SerialsCommaDelimited[i], which fillSerialGrid reads at print
        // time.
        cross->tag = i;
        cross->width = bandWidth;
        cross->height = 60;
        // Title, corner, headers and totals are off, so only the serial cells show.
        cross->showTitle = cross->showCorner = cross->showColumnHeader = cross->showRowHeader
            = false;
        cross->showRowTotal = cross->showColumnTotal = false;
        cross->cellFunctions = { CrossTabObject::Function::None };
        cross->rowSort = cross->columnSort = { CrossTabObject::Sort::None };
        master->objects.push_back(std::move(cross));
        page->bands.push_back(std::move(master));
    }
    report.pages.push_back(std::move(page));
    report.link();
}

void TOrvelReportPreview::attachDataSetEvents()
{
    // Binding on each run points the shared dataset's callbacks at this object.
    gv_frxdbdtst.onCheckEof = [this] { return CheckEOF(); };
    gv_frxdbdtst.onFirst = [this] { First(); };
    gv_frxdbdtst.onNext = [this] { Next(); };
    gv_frxdbdtst.onPrior = [this] { Prior(); };
    gv_frxdbdtst.onGetValue
        = [this](const QString& name, QVariant& value) { GetValue(name, value); };
}

bool TOrvelReportPreview::run(bool print, int copies)
{
    // Outcome fields are reset first, so the Last* getters describe only this run.
    m_failure = Failure::None;
    m_lastError.clear();
    m_jobId = 0;
    m_redirectedFrom.clear();
    m_printedOn.clear();
    TDataSet* ds = gv_frx_datasource;
    // Without a data source nothing is prepared and the report stays as it was.
    if (!ds) {
        m_failure = Failure::NoData;
        m_lastError = QStringLiteral("The report has no data source");
        return false;
    }
    // The record number is saved so the host's cursor comes back after the report has walked the
    // data.
    const int recNo = ds->RecNo();
    bool result = false;
    try {
        attachDataSetEvents();
        RepReport.printOptions.copies = copies;
        RepReport.printOptions.showDialog = false;
        RepReport.showProgress = false;
        // Only this report's dataset is attached for the run.
        RepReport.clearDataSets();
        RepReport.addDataSet(&gv_frxdbdtst);
        RepReport.engineOptions.doublePass = globaloptions.appl_print_double_pass_fastreport;
        if (!print) {
            // A preview leaves result false even on success; PrepareReport therefore judges by
            // m_failure.
            if (!RepReport.prepareReport(true)) {
                m_failure = Failure::Prepare;
                m_lastError = RepReport.lastError();
            }
        } else {
            // Preparation runs inside the route's callback, after RedirectedFrom is set from the
            // printer name the route passes, so the variable is set before each preparation.
            const PrintRoute::Outcome outcome = PrintRoute::print(
                RepReport, RepReport.printOptions.printer, printerHealth,
                [this](const QString& redirectedFrom) {
                    RepReport.setVariable(QStringLiteral("RedirectedFrom"),
                                          PrintRoute::redirectedFromExpression(redirectedFrom));
                    return RepReport.prepareReport(true);
                });
            m_jobId = outcome.jobId;
            m_redirectedFrom = outcome.redirectedFrom;
            m_printedOn = outcome.printedOn;
            result = outcome.taken;
            // A failed preparation takes precedence; a prepared report that was not taken gives
            // Failure::Print with the route's reason.
            if (!outcome.prepared) {
                m_failure = Failure::Prepare;
                m_lastError = RepReport.lastError();
            } else if (!outcome.taken) {
                m_failure = Failure::Print;
                m_lastError = outcome.reason;
            }
        }
    } catch (...) {
        // The QPointer check avoids touching a source destroyed during the run; the exception is
        // passed on after the cursor is restored.
        if (gv_frx_datasource && ds->Active())
            ds->SetRecNo(recNo);
        throw;
    }
    if (gv_frx_datasource && ds->Active())
        ds->SetRecNo(recNo);
    return result;
}

bool TOrvelReportPreview::Print(int copy_count, bool JustPreparePrint, bool /*PrintPDF*/)
{
    // JustPreparePrint takes the preview path, so the answer is then false even when preparation
    // succeeded; LastFailure tells the difference.
    return run(!JustPreparePrint, copy_count);
}

bool TOrvelReportPreview::PrepareReport(bool /*ClearLastReport*/)
{
    // The copy count stays as it is, and ClearLastReport is not used.
    run(false, RepReport.printOptions.copies);
    return m_failure == Failure::None;
}
