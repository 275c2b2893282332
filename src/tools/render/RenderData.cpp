/*
 * Fills a render's datasets, report variables and named values, either from a JSON file or with
 * sample rows for every dataset a template references, and holds the usage text the tool prints.
 * Each dataset's rows live in a Table owned by m_tables. attach must come after readJson or
 * makeSample: it wraps each owned MemoryTable in a new TableDataSet and hands the report a raw
 * pointer to it, so these objects have to stay alive while the report uses them. Variables are
 * registered directly, and the values are copied into a callback on the report.
 */
#include "RenderData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace ReportEngine;

// Printed after the reason on each usage error in main, and handed to CommandLine::parse as the
// tool's help text.
const char* const kRenderUsage
    = R"(usage: zentaro-render TEMPLATE [--data DATA.json] [--pdf OUT.pdf] [--png OUT.png] [--printer NAME] [--no-script]
                      [--locale NAME]
                      [--escpos OUT.bin] [--printer-png OUT.png] [--target SECTION]
                      [--printers FILE | --folder DIR] [--dpi 203|180] [--width DOTS]
                      [--mode raster|text] [--columns N] [--codepage N]
       zentaro-render --help | --version

Renders a report template (.fr3) to PDF or PNG, or prints it on a printer (installed printers
are compared ignoring case; "Default" or an unknown name prints on the default printer).
PNG output writes the first page to OUT.png and further pages to OUT-2.png, OUT-3.png, ...

For an ESC/POS printer, --escpos writes the bytes the printer would be sent (one copy) and
--printer-png the paper as it would print (a raster ticket placed and scaled on the printer's
line, or text mode's lines). The printer's settings come from the printers.ini section --target
names (a section's name or one of its names), read from --printers FILE or else from the program
folder (--folder DIR, else the tool's own folder; the installed package keeps its settings in
/etc/zentaro/printers.ini). --dpi, --width, --mode, --columns and --codepage override the
section's keys of the same names; without --target they apply to a printer of the defaults
(203 dpi, 576 dots, raster). Nothing is sent to the printer.

The template's script runs unless --no-script is given; its errors name the script's line and
column.

--locale NAME (such as pt_BR or ar_SA) prints month and day names, decimal and date separators
and short dates as that locale writes them; without it, the system's locale does.

Without --data, each dataset the template uses (in its bands, memos or script) gets a few sample
rows whose values are the field's name and the row number.

DATA.json holds the datasets as arrays of records (by the name the template uses for them),
report variables (their values are expressions, so texts need quotes) and dynamic values that
templates ask for by name or GUID:

  {
    "datasets": {
      "frxdb_Temp_Table": [ { "in_list_table_name": "T12", "in_list_waiter": "Sami" } ],
      "frxdb_vtbl_inv_det_order_": [
        { "item_count": 2, "item_name": "Falafel", "item_unit": "plate" },
        { "item_count": 1, "item_name": "Tea", "item_unit": "cup" }
      ]
    },
    "variables": { "UserName": "'Nancy Davolio'" },
    "values": { "73A9383B-515A-4BE1-B86A-92967825835A": "Zentaro Restaurant" }
  }

Exit status 0 on success; 2 when the command line cannot be used (an unknown option, an option
without its value, no template), with the reason and this text on standard error; otherwise 1,
with one line on standard error that names the template's line and column where there is one.
)";

bool RenderData::readJson(const QByteArray& json, QString& error)
{
    // On malformed JSON the message carries Qt's reason and the offset where parsing stopped, so a
    // missing closing brace points at the end of the text.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("data file: %1 at offset %2")
                    .arg(parseError.errorString())
                    .arg(parseError.offset);
        return false;
    }
    if (!document.isObject()) {
        error = QStringLiteral("data file: the top level must be an object");
        return false;
    }
    const QJsonObject root = document.object();
    // A missing or non-object "datasets" member reads as an empty object, so no tables are made;
    // "variables" and "values" below behave the same way.
    const QJsonObject datasets = root.value(QStringLiteral("datasets")).toObject();
    for (auto it = datasets.begin(); it != datasets.end(); ++it) {
        if (!it.value().isArray()) {
            error
                = QStringLiteral("data file: dataset %1 must be an array of records").arg(it.key());
            return false;
        }
        auto table = std::make_unique<Table>();
        table->name = it.key();
        // Columns are the union of the keys of all records, taken record by record. QJsonObject
        // lists each record's keys sorted, so {"b":1,"a":2} followed by {"c":3} gives a, b, c. A
        // record that is not an object adds no keys.
        QStringList columns;
        const QJsonArray records = it.value().toArray();
        for (const QJsonValue& record : records) {
            for (const QString& key : record.toObject().keys()) {
                if (!columns.contains(key))
                    columns.append(key);
            }
        }
        table->table.setColumns(columns);
        for (const QJsonValue& record : records) {
            const QJsonObject object = record.toObject();
            QList<QVariant> row;
            // A column missing from this record gets an empty QVariant, so every row has exactly
            // as many cells as there are columns.
            for (const QString& column : columns)
                row.append(object.value(column).toVariant());
            table->table.appendRow(row);
        }
        m_tables.push_back(std::move(table));
    }
    // Each value is stored as its string form, so a JSON number 5 becomes "5". The report treats
    // these as expressions, which is why a text needs its own quotes inside the JSON string.
    const QJsonObject variables = root.value(QStringLiteral("variables")).toObject();
    for (auto it = variables.begin(); it != variables.end(); ++it)
        m_variables.insert(it.key(), it.value().toVariant().toString());
    const QJsonObject values = root.value(QStringLiteral("values")).toObject();
    for (auto it = values.begin(); it != values.end(); ++it)
        m_values.insert(it.key(), it.value().toVariant().toString());
    return true;
}

void RenderData::makeSample(const ReportTemplate& report, int rows)
{
    // Each key of the result becomes one table, with that key's field list as its columns.
    const QHash<QString, QStringList> fields = referencedFields(report);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        auto table = std::make_unique<Table>();
        table->name = it.key();
        table->table.setColumns(it.value());
        // Row r's cells read "field r": a field item_name gets "item_name 1", "item_name 2" and
        // "item_name 3" with the default three rows. A rows value of zero or less gives tables
        // with columns but no rows.
        for (int r = 1; r <= rows; ++r) {
            QList<QVariant> row;
            for (const QString& field : it.value())
                row.append(QStringLiteral("%1 %2").arg(field).arg(r));
            table->table.appendRow(row);
        }
        m_tables.push_back(std::move(table));
    }
}

void RenderData::attach(Report& report)
{
    for (const auto& table : m_tables) {
        // A fresh TableDataSet is made on each call, destroying any made by an earlier call.
        table->dataSet = std::make_unique<TableDataSet>(&table->table);
        table->dataSet->userName = table->name;
        // The template's dataset list may name the component behind this user name.
        for (const DataSetRef& ref : report.reportTemplate().datasets) {
            if (ref.dataSetName.compare(table->name, Qt::CaseInsensitive) == 0)
                table->dataSet->componentName = ref.dataSet;
        }
        report.addDataSet(table->dataSet.get());
    }
    for (auto it = m_variables.begin(); it != m_variables.end(); ++it)
        report.setVariable(it.key(), it.value());
    // The callback captures its own copy of the map, so it stays valid after this RenderData is
    // gone and does not see later changes. A name not in the map leaves value as the caller passed
    // it.
    const QHash<QString, QString> values = m_values;
    report.onGetValue = [values](const QString& name, QVariant& value) {
        const auto it = values.constFind(name);
        if (it != values.cend())
            value = *it;
    };
}
