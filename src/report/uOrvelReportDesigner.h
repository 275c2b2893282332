#pragma once

#include "report/engine/Report.h"
#include "report/engine/model/DataSet.h"
#include "report/uRepTypes.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class TDataSet;
class TField;
class TVirtualTable;

// The locale reports print with: section "report", key "locale" of "config.ini" in the program
// folder (a name such as "pt_BR" or "ar_SA"); the system's when it is missing, empty or unknown.
QLocale ReportLocale();

// Where a template and its script may read files besides the template's own folder: section
// "report", key "picture_folders" of "config.ini" (folders separated by ';', relative ones from
// the program folder). Sets them on options, and logs each file a template names outside its
// folders ("Print Error Desc", once a name and template), naming templatePath.
void ConfineReportFiles(ReportEngine::LoadOptions& options, const QString& templatePath);

// One report of the engine with the suite's conventions: its own user dataset (named
// "frxdbdtst_" + a fresh number, registered under the owner), the dynamic items a template asks
// for by GUID, and the print-time rules (last-page footer, row colours, pictures, serial grids).
namespace Printers {
class PrinterHealth;
}

class TOrvelReportPreview : public QObject
{
    Q_OBJECT
public:
    // Why the last Print answered false.
    enum class Failure { None, NoData, Prepare, Print };

    // Loads FileName (may be empty or missing: the report stays empty) rebound to this report's
    // dataset; sender owns the report. Raises when the dataset's name is taken under the owner.
    // The engine is silent from the start: a template that cannot be loaded shows no message,
    // LoadError() says why.
    TOrvelReportPreview(const QString& FileName, QObject* sender);
    ~TOrvelReportPreview() override;

    // The 27 built-in items, then copies of Items; replaces the list.
    void SetDynamicItems(const TArrRepDynamicItem& Items);
    // Prepares (discarding earlier pages) and, unless JustPreparePrint, prints copy_count copies on
    // the report's printer. True when the print system took the job. PrintPDF has no effect.
    bool Print(int copy_count, bool JustPreparePrint, bool PrintPDF);
    bool PrepareReport(bool ClearLastReport);
    void SetDataSource(TDataSet* DS);
    void SetRepetitionField(TField* Field);

    // Replaces the serial lists and builds a page of serial-number grids after the first printed
    // page: per group a title and a cross-tab that lays the group's serials out right to left.
    void AddSerials(const QStringList& GroupNames, const QStringList& CommaSerials);
    void ClearSerials();
    const QStringList& Serials() const { return SerialsCommaDelimited; }

    Failure LastFailure() const { return m_failure; }
    QString LastError() const { return m_lastError; }
    // The print system's id of the job the last Print submitted (0: none, or a sink took it).
    int LastJobId() const { return m_jobId; }
    // The printer the last Print's report was redirected from (its own was down), or empty.
    QString LastRedirectedFrom() const { return m_redirectedFrom; }
    // Where the last Print went (a printers.ini section, or the name as given).
    QString LastPrintedOn() const { return m_printedOn; }

    // The printers' known states for Print: a report for a printer known to be down goes to its
    // backup, or is not printed (Failure::Print). Not owned; may be null.
    Printers::PrinterHealth* printerHealth = nullptr;

    // Loads another template file into report, rebound to this report's dataset and owner. False
    // when the file cannot be read or loaded, or its script does not parse; LoadError() says why.
    bool LoadTemplate(const QString& FileName, ReportEngine::Report* report = nullptr);
    // Why the last load failed; empty after a load that succeeded (or none).
    QString LoadError() const { return m_loadError; }

    ReportEngine::UserDataSet gv_frxdbdtst;
    QPointer<TDataSet> gv_frx_datasource; // not owned
    ReportEngine::Report RepReport;
    TArrRepDynamicItem dynamicItems;
    std::unique_ptr<TVirtualTable> DataSetDetails;
    TDataSet* ReportDataSource = nullptr;

    // Event handlers of the report and of its dataset.
    void repReportGetValue(const QString& VarName, QVariant& Value);
    void RepReportBeforePrint(ReportEngine::ReportObject& Sender);
    bool CheckEOF();
    void First();
    void Next();
    void Prior();
    void GetValue(const QString& VarName, QVariant& Value);

private:
    void attachDataSetEvents();
    void fillSerialGrid(ReportEngine::CrossTabObject& cross);
    bool run(bool print, int copies);

    QStringList SerialsNames;
    QStringList SerialsCommaDelimited;
    TField* RepField = nullptr;
    qint32 lastcount = 0;
    QObject* m_registration = nullptr; // the dataset's name under the owner
    Failure m_failure = Failure::None;
    QString m_lastError;
    QString m_loadError;
    int m_jobId = 0;
    QString m_redirectedFrom;
    QString m_printedOn;
};

// The built-in items' GUIDs, in list order.
const QStringList& BuiltInItemGuids();

// A length in mm as pixels at 96 dpi, rounded half to even; raises outside 32 bits.
qint32 MilliMetersToPixels(double MM);

// The items of a comma text: commas and blanks separate items, double quotes enclose items that
// hold them ("" stands for one quote), two commas give an empty item, as does a final comma.
QStringList SplitCommaText(const QString& text);

// The integer value of a text as the print-time rules read it: trimmed, thousands separators
// removed, a 64-bit decimal integer, else 0.
qint64 RuleIntValue(const QString& text);
