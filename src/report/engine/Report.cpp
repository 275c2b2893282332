/*
 * Drives one report through loading, preparation and output. Loading parses a template into
 * m_template and copies its variables, printer and copies. prepareReport hands the template, the
 * registered datasets, the variables and the callbacks to a Preparer, and stores the pages it
 * returns in m_prepared, which printing and the PDF and PNG exports render. Every failure goes
 * through fail, which records the message, reason and position and shows a dialog unless silent
 * mode is on. The second namespace block walks a template's bands, objects, texts and script to
 * list each dataset and the fields it reads.
 */
#include "Report.h"

#include "layout/Preparer.h"
#include "model/DisplayFormat.h"
#include "model/EngineError.h"
#include "render/PagePainter.h"
#include "script/Expression.h"
#include "util/MessageDialog.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QSaveFile>

namespace ReportEngine {

Report::Report()
    : m_template(std::make_unique<ReportTemplate>())
{
}

Report::~Report() = default;

// The reason falls back to the message when none is given; in silent mode no dialog is shown, so
// the recorded fields are the only trace.
void Report::fail(const QString& message, int line, int column, const QString& reason)
{
    m_lastError = message;
    m_lastErrorReason = reason.isEmpty() ? message : reason;
    m_lastErrorLine = line;
    m_lastErrorColumn = column;
    if (!engineOptions.silentMode) {
        MessageDialog::Request request;
        request.kind = MessageDialog::Kind::Error;
        request.text = message;
        MessageDialog::show(request);
    }
}

bool Report::loadFromData(const QByteArray& data, const QString& baseDir)
{
    m_lastError.clear();
    m_lastErrorLine = m_lastErrorColumn = 0;
    LoadOptions options = loadOptions;
    if (!baseDir.isEmpty())
        options.baseDir = baseDir;
    TemplateLoader loader(options);
    try {
        m_template = loader.load(data);
    } catch (const TemplateError& e) {
        // A load error leaves an empty template and no variables, but the earlier prepared pages
        // and the earlier load warnings stay.
        m_template = std::make_unique<ReportTemplate>();
        m_variables.clear();
        fail(e.message(), e.line(), e.column(), e.reason());
        return false;
    }
    m_loadWarnings = loader.warnings();
    m_variables = m_template->variables;
    // The template's printer and copies overwrite whatever printOptions held, and the earlier
    // prepared pages are dropped.
    printOptions.printer = m_template->printerName;
    printOptions.copies = m_template->copies;
    m_prepared = PreparedReport();
    return true;
}

bool Report::loadFromStream(QIODevice& device, const QString& baseDir)
{
    return loadFromData(device.readAll(), baseDir);
}

bool Report::loadFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
        return false;
    }
    // The file's absolute directory is passed as the base directory, replacing the one in
    // loadOptions.
    return loadFromData(file.readAll(), QFileInfo(path).absolutePath());
}

void Report::clear()
{
    m_template = std::make_unique<ReportTemplate>();
    m_variables.clear();
    m_prepared = PreparedReport();
    m_loadWarnings.clear();
}

void Report::addDataSet(DataSet* dataSet)
{
    // Null pointers and already registered pointers are ignored, so each dataset appears once.
    if (dataSet && !m_dataSets.contains(dataSet))
        m_dataSets.append(dataSet);
}

void Report::setVariable(const QString& name, const QString& expression)
{
    // Names match ignoring case: setting total after TOTAL exists replaces its value and keeps the
    // stored spelling.
    for (Variable& v : m_variables) {
        if (v.name.compare(name, Qt::CaseInsensitive) == 0) {
            v.value = expression;
            return;
        }
    }
    m_variables.append({name, expression});
}

std::shared_ptr<const ScriptProgram> Report::parsedScript()
{
    const QString& text = m_template->scriptText;
    if (text.trimmed().isEmpty())
        return nullptr;
    // Parses again only when the script text has changed since the last parse. Resetting first
    // means a parse that throws leaves no program cached, so the next call parses again instead of
    // returning an outdated one.
    if (!m_script || m_scriptSource != text) {
        m_script.reset();
        m_script = parseScript(text);
        m_scriptSource = text;
    }
    return m_script;
}

bool Report::compileScript()
{
    m_lastError.clear();
    m_lastErrorLine = m_lastErrorColumn = 0;
    try {
        parsedScript();
    } catch (const ScriptError& e) {
        fail(e.message(), e.line(), e.column(), e.reason());
        return false;
    }
    return true;
}

bool Report::prepareReport(bool clearLastReport)
{
    m_lastError.clear();
    m_lastErrorLine = m_lastErrorColumn = 0;
    PrepareEnvironment env;
    env.report = m_template.get();
    env.dataSets = m_dataSets;
    // The main dataset goes first unless it is already registered, so it is never listed twice.
    if (m_mainDataSet && !env.dataSets.contains(m_mainDataSet))
        env.dataSets.prepend(m_mainDataSet);
    env.variables = m_variables;
    env.getValue = onGetValue;
    env.beforePrint = onBeforePrint;
    env.settings = formatSettingsFor(engineOptions.locale);
    // Two passes run if either the engine options or the template ask for them.
    env.doublePass = engineOptions.doublePass || m_template->doublePass;
    env.scriptLimits = engineOptions.scriptLimits;
    env.maxPages = engineOptions.maxPages;
    try {
        env.script = parsedScript();
    } catch (const ScriptError& e) {
        if (clearLastReport)
            m_prepared = PreparedReport();
        fail(e.message(), e.line(), e.column(), e.reason());
        return false;
    }
    Preparer preparer(std::move(env));
    // While preparation runs, calc evaluates through this preparer, so callbacks see its current
    // state; every exit path below resets the pointer before the preparer goes out of scope.
    m_running = &preparer;
    try {
        PreparedReport pages = preparer.run();
        m_running = nullptr;
        if (clearLastReport) {
            m_prepared = std::move(pages);
        } else {
            // Without clearing, only the new pages are appended to the earlier report; a failed
            // run then leaves the earlier pages untouched.
            for (PreparedPage& page : pages.pages)
                m_prepared.pages.push_back(std::move(page));
        }
        return true;
    } catch (const ScriptError& e) {
        m_running = nullptr;
        if (clearLastReport)
            m_prepared = PreparedReport();
        fail(e.message(), e.line(), e.column(), e.reason());
    } catch (const Exception& e) {
        m_running = nullptr;
        if (clearLastReport)
            m_prepared = PreparedReport();
        fail(e.message());
    } catch (const std::exception& e) {
        m_running = nullptr;
        if (clearLastReport)
            m_prepared = PreparedReport();
        fail(QString::fromUtf8(e.what()));
    } catch (...) {
        m_running = nullptr;
        if (clearLastReport)
            m_prepared = PreparedReport();
        fail(QStringLiteral("The report failed while it was prepared"));
    }
    return false;
}

Value Report::calc(const QString& expression)
{
    // Outside a preparation, a fresh preparer evaluates the expression with the datasets,
    // variables and value callback, but without the script, the main dataset or the before-print
    // callback.
    if (m_running)
        return m_running->evaluateExpression(expression);
    PrepareEnvironment env;
    env.report = m_template.get();
    env.dataSets = m_dataSets;
    env.variables = m_variables;
    env.getValue = onGetValue;
    env.settings = formatSettingsFor(engineOptions.locale);
    Preparer preparer(std::move(env));
    return preparer.evaluateExpression(expression);
}

QByteArray Report::pdfData() const
{
    // The first template page's name goes to the renderer; it is empty when the template has no
    // pages.
    return renderPdf(m_prepared, m_template->pages.empty() ? QString() : m_template->pages.front()->name);
}

bool Report::print()
{
    return submit(printOptions.printer, false);
}

bool Report::printOn(const QString& queue)
{
    return submit(queue, true);
}

QSizeF Report::pageSizeMm() const
{
    if (m_prepared.pages.empty())
        return {};
    const PreparedPage& page = m_prepared.pages.front();
    // Only the first prepared page sets the paper size; its pixels are divided by kPxPerMm to give
    // millimetres.
    return QSizeF(page.width / kPxPerMm, page.height / kPxPerMm);
}

bool Report::submit(const QString& printer, bool exact)
{
    // The previous result is cleared first, so a failed call never reports an earlier job.
    m_printResult = Printing::Result();
    if (m_prepared.pages.empty()) {
        fail(QStringLiteral("There are no prepared pages to print"));
        return false;
    }
    try {
        const QString title
            = printOptions.title.isEmpty() ? QStringLiteral("Zentaro") : printOptions.title;
        // With exact set the call goes to printPdfOn, which fails on an unknown queue; otherwise
        // printPdf falls back to a remembered, default or first queue. The PDF is rendered again
        // on each call.
        m_printResult = exact
            ? Printing::printPdfOn(printer, pdfData(), title, printOptions.copies, pageSizeMm())
            : Printing::printPdf(printer, pdfData(), title, printOptions.copies, pageSizeMm());
    } catch (const Exception& e) {
        fail(e.message());
        return false;
    }
    if (!m_printResult.accepted) {
        fail(QStringLiteral("The print system refused the job on %1: %2")
                 .arg(m_printResult.printer, m_printResult.error));
        return false;
    }
    return true;
}

bool Report::exportToPdf(const QString& path)
{
    try {
        const QByteArray pdf = pdfData();
        QSaveFile file(path);
        // QSaveFile replaces the target only on commit, so a short write leaves any existing file
        // unchanged.
        if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit()) {
            fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
            return false;
        }
    } catch (const Exception& e) {
        fail(e.message());
        return false;
    }
    return true;
}

bool Report::exportToPng(const QString& path, double dpi)
{
    try {
        const QFileInfo info(path);
        for (size_t i = 0; i < m_prepared.pages.size(); ++i) {
            // The first page keeps the given path; later pages add -N before the suffix, using png
            // when the path has none. For example, out.png with three pages gives out.png,
            // out-2.png and out-3.png.
            const QString target = i == 0 ? path
                                          : info.path() + QLatin1Char('/') + info.completeBaseName()
                    + QStringLiteral("-%1.").arg(i + 1) + (info.suffix().isEmpty() ? QStringLiteral("png") : info.suffix());
            // The first page that fails to save stops the export, and the files already written
            // stay.
            if (!renderPageImage(m_prepared.pages[i], dpi).save(target, "PNG")) {
                fail(QStringLiteral("Cannot write %1").arg(target));
                return false;
            }
        }
    } catch (const Exception& e) {
        fail(e.message());
        return false;
    }
    return true;
}

} // namespace ReportEngine

namespace ReportEngine {

namespace {

// Records every Field node, however deeply nested, under its dataset name, skipping fields that
// are already listed.
void collectFields(const Node& node, QHash<QString, QStringList>& out)
{
    if (node.type == Node::Type::Field) {
        QStringList& fields = out[node.dataSet];
        if (!fields.contains(node.name))
            fields.append(node.name);
    }
    for (const NodePtr& arg : node.args)
        collectFields(*arg, out);
}

void collectFromExpression(const QString& expression, QHash<QString, QStringList>& out)
{
    // An expression that does not parse adds nothing and raises no error.
    try {
        collectFields(*parseExpression(expression), out);
    } catch (const ExpressionError&) {
    }
}

// Every innermost [ … ] of a text.
void collectFromText(const QString& text, QHash<QString, QStringList>& out)
{
    // Each [ restarts the span, so only innermost brackets are read; a quote toggles only inside
    // an open span, so brackets inside quoted text are ignored.
    qsizetype open = -1;
    bool inQuote = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (open >= 0 && c == QLatin1Char('\''))
            inQuote = !inQuote;
        else if (!inQuote && c == QLatin1Char('['))
            open = i;
        else if (!inQuote && c == QLatin1Char(']') && open >= 0) {
            QString inner = text.mid(open + 1, i - open - 1);
            // An inline format tag is not part of the expression.
            const qsizetype tag = inner.lastIndexOf(QRegularExpression(QStringLiteral("#[ndbNDB]")));
            // A #n, #d or #b tag in either case is cut off only when it is not at the start and no
            // quote comes before it, so a # inside a string literal stays.
            if (tag > 0 && !inner.left(tag).contains(QLatin1Char('\'')))
                inner.truncate(tag);
            collectFromExpression(inner, out);
            open = -1;
        }
    }
}

// What a script reads: <DS."F"> and DS."F" fields, and datasets it walks or counts
// (frxDBDataset1.RecordCount, DS.First, …) by the component's or the user's name.
void collectFromScript(const ReportTemplate& report, QHash<QString, QStringList>& out)
{
    const QString& script = report.scriptText;
    if (script.isEmpty())
        return;
    // Group 1 takes the angle-bracket form, group 2 a bare identifier and group 3 the quoted
    // field: <Orders."Total" gives Orders and Total.
    static const QRegularExpression kField(
        QStringLiteral(R"re((?:<([^<>"\r\n]+?)|\b([A-Za-z_]\w*))\."([^"\r\n]+)")re"));
    for (auto it = kField.globalMatch(script); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString dataSet = (m.hasCaptured(1) ? m.captured(1) : m.captured(2)).trimmed();
        QStringList& fields = out[dataSet];
        if (!fields.contains(m.captured(3)))
            fields.append(m.captured(3));
    }
    static const QRegularExpression kWalk(QStringLiteral(
        R"(\b([A-Za-z_]\w*)\.(RecordCount|Eof|First|Next|Prior|Last|Bof|IsEmpty)\b)"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Walking or counting a dataset only registers it, without fields, matched by either of its
    // two names; the entry is keyed by dataSetName.
    for (auto it = kWalk.globalMatch(script); it.hasNext();) {
        const QString name = it.next().captured(1);
        for (const DataSetRef& ref : report.datasets) {
            if (ref.dataSet.compare(name, Qt::CaseInsensitive) == 0
                || ref.dataSetName.compare(name, Qt::CaseInsensitive) == 0)
                out[ref.dataSetName];
        }
    }
}

} // namespace

QHash<QString, QStringList> referencedFields(const ReportTemplate& report)
{
    QHash<QString, QStringList> out;
    // operator[] creates an empty list, which marks a dataset as used even when none of its fields
    // are read.
    for (const DataSetRef& ref : report.datasets)
        out[ref.dataSetName];
    for (const auto& page : report.pages) {
        for (const auto& band : page->bands) {
            if (!band->dataSetName.isEmpty())
                out[band->dataSetName];
            collectFromExpression(band->filter, out);
            collectFromExpression(band->condition, out);
            for (const auto& object : band->objects) {
                if (!object->dataSetName.isEmpty() && !object->dataField.isEmpty()) {
                    QStringList& fields = out[object->dataSetName];
                    if (!fields.contains(object->dataField))
                        fields.append(object->dataField);
                }
                if (object->kind == ReportObject::Kind::CrossTab && !object->dataSetName.isEmpty()) {
                    // The kind check guards the static cast, and the crosstab's row, column and
                    // cell fields all join the object's dataset.
                    const auto& cross = static_cast<const CrossTabObject&>(*object);
                    QStringList& fields = out[object->dataSetName];
                    for (const QStringList* list : {&cross.rowFields, &cross.columnFields, &cross.cellFields})
                        for (const QString& field : *list)
                            if (!fields.contains(field))
                                fields.append(field);
                }
                if (object->kind == ReportObject::Kind::Memo)
                    collectFromText(static_cast<const MemoObject&>(*object).text, out);
                else if (object->kind == ReportObject::Kind::Barcode) {
                    const auto& barcode = static_cast<const BarcodeObject&>(*object);
                    collectFromExpression(barcode.expression, out);
                    collectFromText(barcode.text, out);
                }
            }
        }
    }
    collectFromScript(report, out);
    // Fields that name no dataset collect under the empty key and are dropped here.
    out.remove(QString());
    return out;
}

} // namespace ReportEngine
