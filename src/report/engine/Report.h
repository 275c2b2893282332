#pragma once

#include "load/TemplateLoader.h"
#include "model/DataSet.h"
#include "model/PreparedReport.h"
#include "model/ReportModel.h"
#include "model/Value.h"
#include "render/Printing.h"
#include "script/Script.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class QIODevice;

namespace ReportEngine {

class Preparer;

// One report: a template loaded from its .fr3 bytes, the datasets and variables a run uses, the
// host's events, and the prepared pages with their outputs (printer, PDF, PNG).
class Report
{
public:
    struct PrintOptions
    {
        QString printer = QStringLiteral("Default");
        int copies = 1;
        // The print system's job title; "Zentaro" when empty.
        QString title;
        bool showDialog = false; // no dialog exists here: kept for the host's settings
    };
    struct EngineOptions
    {
        // Silent: failures make prepareReport()/print() answer false without a message;
        // otherwise they are shown through the message dialog as well.
        bool silentMode = false;
        bool doublePass = false;
        // How far the template's script may run in one preparation before it fails.
        ScriptRuntime::Limits scriptLimits;
        // How many pages one preparation may make before it fails: a script that shows bands
        // in a loop that never ends stops here, if not at its step limit.
        int maxPages = 100000;
        // Month and day names, decimal and date separators and the short date order of what
        // prints (FormatDateTime, FormatFloat, DateToStr, display formats). A template's own
        // DisplayFormat.DecimalSeparator still wins.
        QLocale locale = QLocale::system();
    };

    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Replaces the template. A template the loader cannot read leaves the report empty and
    // answers false; lastError() says where and why.
    bool loadFromData(const QByteArray& data, const QString& baseDir = {});
    bool loadFromStream(QIODevice& device, const QString& baseDir = {});
    bool loadFromFile(const QString& path);
    void clear();
    // Parses the template's script now rather than at the first preparation, so that a script
    // that cannot run is found when the template is loaded; false (lastError() says where and
    // why) when it does not parse. True for a template without a script.
    bool compileScript();

    ReportTemplate& reportTemplate() { return *m_template; }
    const ReportTemplate& reportTemplate() const { return *m_template; }
    ReportObject* findObject(const QString& name) const { return m_template->findObject(name); }
    const QList<LoadWarning>& loadWarnings() const { return m_loadWarnings; }

    void setMainDataSet(DataSet* dataSet) { m_mainDataSet = dataSet; }
    DataSet* mainDataSet() const { return m_mainDataSet; }
    // The datasets a run may use (besides the main one).
    void clearDataSets() { m_dataSets.clear(); }
    void addDataSet(DataSet* dataSet);
    const QList<DataSet*>& dataSets() const { return m_dataSets; }

    // Report variables: name and expression. Loading fills them from the template.
    QList<Variable>& variables() { return m_variables; }
    void setVariable(const QString& name, const QString& expression);
    void clearVariables() { m_variables.clear(); }

    // Asked for a name the engine cannot resolve; value comes in empty.
    std::function<void(const QString& name, QVariant& value)> onGetValue;
    // Called with every object (bands included) before it is printed; the host may change it.
    std::function<void(ReportObject& object)> onBeforePrint;

    PrintOptions printOptions;
    EngineOptions engineOptions;
    bool showProgress = false; // no progress window exists here
    int previewButtons = 0; // no preview exists here: kept for the host's settings
    LoadOptions loadOptions;

    // Prepares the pages; clearLastReport discards the pages prepared before, otherwise the new
    // pages are added to them.
    bool prepareReport(bool clearLastReport = true);
    const PreparedReport& preparedReport() const { return m_prepared; }
    // Evaluates an expression in the state of the running preparation (for host events), or on
    // its own when none runs.
    Value calc(const QString& expression);

    // Prints the prepared pages on the printer of printOptions; true when the print system
    // accepted the job. The job asks for the first page's own size as its media, so roll paper
    // prints 1:1 (an endless page is as long as its content).
    bool print();
    // The same on exactly that queue of the print system; one that is not installed refuses.
    bool printOn(const QString& queue);
    // The first prepared page's size in millimetres; empty when nothing is prepared.
    QSizeF pageSizeMm() const;
    const Printing::Result& lastPrintResult() const { return m_printResult; }

    QByteArray pdfData() const;
    bool exportToPdf(const QString& path);
    // The first page to path; pages 2, 3, … to path with "-2", "-3" before the suffix.
    bool exportToPng(const QString& path, double dpi = 96);

    const QString& lastError() const { return m_lastError; }
    // The last error without its line and column.
    const QString& lastErrorReason() const { return m_lastErrorReason; }
    int lastErrorLine() const { return m_lastErrorLine; }
    int lastErrorColumn() const { return m_lastErrorColumn; }

private:
    bool submit(const QString& printer, bool exact);
    void fail(const QString& message, int line = 0, int column = 0, const QString& reason = {});
    // The template's script, parsed once for as long as its text stays the same.
    std::shared_ptr<const ScriptProgram> parsedScript();

    std::unique_ptr<ReportTemplate> m_template;
    QList<LoadWarning> m_loadWarnings;
    DataSet* m_mainDataSet = nullptr;
    QList<DataSet*> m_dataSets;
    QList<Variable> m_variables;
    PreparedReport m_prepared;
    Preparer* m_running = nullptr;
    Printing::Result m_printResult;
    std::shared_ptr<const ScriptProgram> m_script;
    QString m_scriptSource;
    QString m_lastError;
    QString m_lastErrorReason;
    int m_lastErrorLine = 0;
    int m_lastErrorColumn = 0;
};

} // namespace ReportEngine

namespace ReportEngine {

// The dataset fields a template names (in memo texts, data-bound objects, barcodes, filters,
// group conditions and its script), by dataset name as written; datasets that bands use or the
// script walks appear even without fields.
QHash<QString, QStringList> referencedFields(const ReportTemplate& report);

} // namespace ReportEngine
