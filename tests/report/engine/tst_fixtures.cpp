/*
 * Runs the command-line render tool as a separate process over every template of the shared
 * fixture folder, and over a few templates written on the spot, judging each run by its exit code,
 * its standard error and the PDF it leaves or does not leave. renders_data turns each .fr3 file
 * into a row named by its first three characters. renders first places an inherited template
 * beside a copy of its parent when withParent can find one, then renders it, converts the PDF with
 * pdftotext and passes the template and the text to a Python checker. knownGaps maps the same
 * three-character key to the reason a row is expected to fail, and every output lands in m_out,
 * which initTestCase checks before any row runs.
 */
#include "EngineTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Every real template of the shared folder loads, prepares with sample data and renders to PDF
// through zentaro-render, and the PDF holds the template's static texts (the shared checker's
// measure); templates' scripts run. Templates whose texts need what the engine does not do yet,
// or data the samples do not have, are listed with the reason.
class TestFixtures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void renders_data();
    void renders();
    void toolReadsJsonData();
    void toolReportsWhereATemplateIsWrong();
    void toolReportsScriptErrorsAndRunsWithoutTheScript();

private:
    // Holds every PDF, text dump and per-template folder of the run; QTemporaryDir removes it when
    // the test object is destroyed.
    QTemporaryDir m_out;
};

namespace {

// Keys are the first three characters of a template file name, the same key renders derives from
// the row's file; each value becomes the QEXPECT_FAIL message for that row.
const QHash<QString, QString>& knownGaps()
{
    static const QHash<QString, QString> gaps = {
        {QStringLiteral("001"), QStringLiteral("the master band's filter keeps no sample row")},
        {QStringLiteral("012"), QStringLiteral("its parent in the folder is a portrait page: the footer's total runs past the right edge")},
        {QStringLiteral("015"), QStringLiteral("its bold column titles are wider than their memos and wrap inside the word")},
        {QStringLiteral("017"), QStringLiteral("the checker counts the tag names of an HTML memo")},
        {QStringLiteral("030"), QStringLiteral("its script shows the authorisation text and the titles "
                                               "subreport only for a sale whose STATUS is 1 to 4; "
                                               "sample data has none")},
    };
    return gaps;
}

} // namespace

void TestFixtures::initTestCase()
{
    // Both checks run once before any row, so a missing tool binary fails the run at once instead
    // of once per template.
    QVERIFY(m_out.isValid());
    QVERIFY2(QFileInfo::exists(QStringLiteral(RENDER_TOOL)), RENDER_TOOL);
}

void TestFixtures::renders_data()
{
    QTest::addColumn<QString>("path");
    const QDir dir(TestSupport::sharedDir() + QStringLiteral("/fixtures/fr3"));
    const QStringList files = dir.entryList({QStringLiteral("*.fr3")}, QDir::Files, QDir::Name);
    // A floor of 50 files keeps a wrong shared path or an emptied folder from passing with few or
    // no rows.
    QVERIFY2(files.size() >= 50, qPrintable(dir.path()));
    for (const QString& file : files)
        QTest::newRow(qPrintable(file.left(3))) << dir.filePath(file);
}

// The parent an inherited template names, as written; empty for other templates.
QString parentOf(const QString& path)
{
    QFile file(path);
    // An unreadable file yields an empty string, the same as a template without a parent, so
    // callers treat both alike.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression kParent(QStringLiteral("ParentReport=\"([^\"]+)\""));
    // Only the first 4096 bytes are read, as Latin-1, so the attribute must sit near the top; for
    // ParentReport="C:\Reports\base.fr3" the capture is C:\Reports\base.fr3, as written.
    return kParent.match(QString::fromLatin1(file.read(4096))).captured(1);
}

// An inherited template is rendered from a folder that holds its parent under the name it gives,
// as in its author's project (the shared folder prefixes every file with its source).
QString withParent(const QString& path, const QString& folder)
{
    const QString written = parentOf(path);
    if (written.isEmpty())
        return path;
    // Keeps what follows the last backslash and then the last slash, so both C:\Reports\base.fr3
    // and lib/base.fr3 give base.fr3.
    const QString parentName = written.section(QLatin1Char('\\'), -1).section(QLatin1Char('/'), -1);
    const QFileInfo child(path);
    // Files in the shared folder carry a prefix ending in two underscores, so the parent is
    // searched as any file ending in __ plus that name.
    const QStringList parents = child.dir().entryList({QStringLiteral("*__") + parentName}, QDir::Files);
    // The copy is made only when exactly one file matches and the template names its parent
    // without a folder; otherwise the original path comes back and renders expects the tool to
    // report the missing parent.
    if (parents.size() != 1 || written != parentName)
        return path;
    QDir().mkpath(folder);
    const QString copy = QDir(folder).filePath(child.fileName());
    // QFile::copy does not overwrite an existing file, so copies left in the same folder are
    // removed first.
    QFile::remove(copy);
    QFile::remove(QDir(folder).filePath(parentName));
    if (!QFile::copy(path, copy) || !QFile::copy(child.dir().filePath(parents.first()), QDir(folder).filePath(parentName)))
        return path;
    return copy;
}

void TestFixtures::renders()
{
    QFETCH(QString, path);
    const QString name = QFileInfo(path).completeBaseName();
    const QString original = path;
    // Each template gets its own subfolder named after it, so a copied child and parent never
    // clash with another row's files.
    path = withParent(path, m_out.filePath(name));
    const QString pdf = m_out.filePath(name + QStringLiteral(".pdf"));
    QProcess render;
    render.start(QStringLiteral(RENDER_TOOL), {path, QStringLiteral("--pdf"), pdf});
    QVERIFY(render.waitForFinished(60000));
    // Reads the parent from the path actually rendered; an unchanged path means withParent placed
    // no parent beside it.
    const QString parent = parentOf(path);
    if (!parent.isEmpty() && path == original) {
        // Its parent exists nowhere: the tool says which, and prints nothing.
        const QByteArray error = render.readAllStandardError();
        QCOMPARE(render.exitCode(), 1);
        const QString missing = QStringLiteral("parent template \"%1\" not found").arg(parent);
        QVERIFY2(error.contains(missing.toUtf8()), error.constData());
        QVERIFY(!QFile::exists(pdf));
        return;
    }
    QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("%PDF"));

    const QString text = m_out.filePath(name + QStringLiteral(".txt"));
    // pdftotext must exit with 0; its UTF-8 text goes beside the PDF for the checker to read.
    QVERIFY(QProcess::execute(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, text}) == 0);
    QProcess check;
    check.start(QStringLiteral("python3"),
                {TestSupport::sharedDir() + QStringLiteral("/tools/fr3-static-check.py"), path, text});
    QVERIFY(check.waitForFinished(60000));
    const QString result = QString::fromUtf8(check.readAllStandardOutput()).trimmed();
    const QString key = name.left(3);
    // QEXPECT_FAIL with Continue turns the next failing check into an expected failure; a listed
    // template that starts to pass is reported by QtTest as an unexpected pass, which counts as a
    // failure, so its entry must then go.
    if (knownGaps().contains(key))
        QEXPECT_FAIL("", qPrintable(knownGaps().value(key)), Continue);
    QVERIFY2(check.exitCode() == 0, qPrintable(QStringLiteral("static text found: ") + result));
}

void TestFixtures::toolReadsJsonData()
{
    // The JSON gives rows per dataset name, variables whose values are expressions (hence the
    // single quotes that make Terrace a string), and a values map keyed by an identifier string.
    const QString data = m_out.filePath(QStringLiteral("ticket.json"));
    QFile json(data);
    QVERIFY(json.open(QIODevice::WriteOnly));
    json.write(R"({"datasets": {"frxdb_Temp_Table": [{"in_list_table_name": "T9", "in_list_waiter": "Omar"}],
                  "frxdb_vtbl_inv_det_order_": [{"item_count": 2, "item_name": "Kibbeh"}]},
                  "variables": {"Hall": "'Terrace'"},
                  "values": {"73A9383B-515A-4BE1-B86A-92967825835A": "Zentaro Grill"}})");
    json.close();
    const QString pdf = m_out.filePath(QStringLiteral("ticket.pdf"));
    QProcess render;
    render.start(QStringLiteral(RENDER_TOOL), {EngineTest::fixture(QStringLiteral("roll.fr3")),
                                               QStringLiteral("--data"), data, QStringLiteral("--pdf"), pdf});
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 0);
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = EngineTest::pdfToText(file.readAll());
    // Each expected string comes from the JSON, so datasets, the variable and the values map all
    // had to reach the page; the first joins a dataset value and the variable's value.
    for (const char* expected : {"Omar / Terrace", "T9", "Kibbeh", "Zentaro Grill"})
        QVERIFY2(text.contains(QLatin1String(expected)), qPrintable(text));
}

void TestFixtures::toolReportsWhereATemplateIsWrong()
{
    const QString broken = m_out.filePath(QStringLiteral("broken.fr3"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The second line leaves PaperWidth's value unquoted: two spaces, the 14-letter tag, Name="P"
    // and PaperWidth= put its first digit at column 39, the position the tool must report.
    file.write("<TfrxReport>\n  <TfrxReportPage Name=\"P\" PaperWidth=210>\n</TfrxReport>\n");
    file.close();
    QProcess render;
    render.start(QStringLiteral(RENDER_TOOL), {broken, QStringLiteral("--pdf"), m_out.filePath(QStringLiteral("broken.pdf"))});
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 1);
    const QByteArray error = render.readAllStandardError();
    QCOMPARE(error.count('\n'), 1);
    QVERIFY2(error.contains(":2:39: a quoted value expected"), error.constData());
    QVERIFY(!QFile::exists(m_out.filePath(QStringLiteral("broken.pdf"))));
}

void TestFixtures::toolReportsScriptErrorsAndRunsWithoutTheScript()
{
    QFile fixture(EngineTest::fixture(QStringLiteral("script.fr3")));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QByteArray xml = fixture.readAll();
    xml.replace("ScriptText.Text=\"begin&#13;&#10;end.\"", "ScriptText.Text=\"begin&#13;&#10;"
                                                        "  Title.Text := 'x';&#13;&#10;"
                                                        "  Foo := 1;&#13;&#10;end.\"");
    const QString path = m_out.filePath(QStringLiteral("script-error.fr3"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(xml);
    file.close();
    const QString pdf = m_out.filePath(QStringLiteral("script-error.pdf"));

    QProcess render;
    render.start(QStringLiteral(RENDER_TOOL), {path, QStringLiteral("--pdf"), pdf});
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 1);
    const QByteArray error = render.readAllStandardError();
    QCOMPARE(error.count('\n'), 1);
    QVERIFY2(error.contains("script-error.fr3: script line 3, column 3: unknown identifier 'Foo'"),
             error.constData());
    QVERIFY(!QFile::exists(pdf));

    // The same QProcess is started again; --no-script renders the template without its script, so
    // the run succeeds despite the unknown identifier.
    render.start(QStringLiteral(RENDER_TOOL),
                 {path, QStringLiteral("--pdf"), pdf, QStringLiteral("--no-script")});
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 0);
    QFile out(pdf);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QVERIFY(EngineTest::pdfToText(out.readAll()).contains(QLatin1String("Items")));
}

QTEST_MAIN(TestFixtures)
#include "tst_fixtures.moc"
