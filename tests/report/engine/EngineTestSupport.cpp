/*
 * Helpers shared by the engine tests: fixture paths under ENGINE_FIXTURES, PDF text through the
 * external pdftotext program, a dataset over rows held in memory, and memo texts looked up by name
 * on a prepared page.
 */
#include "EngineTestSupport.h"

#include <QProcess>
#include <QtTest>

namespace EngineTest {

QString fixture(const QString& name) { return QStringLiteral(ENGINE_FIXTURES "/") + name; }

QString pdfToText(const QByteArray& pdf, bool layout)
{
    QProcess process;
    QStringList args {QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    if (layout)
        args << QStringLiteral("-layout");
    // The two dashes make pdftotext read the PDF from standard input and write its text to
    // standard output.
    args << QStringLiteral("-") << QStringLiteral("-");
    process.start(QStringLiteral("pdftotext"), args);
    if (!process.waitForStarted())
        return QStringLiteral("<pdftotext did not start>");
    process.write(pdf);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
}

Table::Table(const QString& userName, const QStringList& columns, const QList<QVariantList>& rows)
    : table(columns)
    , dataSet(&table)
{
    dataSet.userName = userName;
    for (const QVariantList& row : rows)
        table.appendRow(row);
}

QStringList texts(const ReportEngine::PreparedPage& page, const QString& name)
{
    QStringList out;
    for (const ReportEngine::PreparedObject* o : page.find(name))
        out.append(o->text);
    return out;
}

} // namespace EngineTest
