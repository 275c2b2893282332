// libFuzzer target: the template's script. The input is a script's text, run in a small fixed
// template (title, data band over a dataset of a few rows, named memos, a picture, a data-bound
// cross-tab, a summary) whose handlers it may declare, and prepared. The pages are not written
// out: fuzz_template covers the writers, and this target spends its time in the interpreter. No
// script may crash or hang the engine.
#include "report/engine/Report.h"
#include "report/engine/model/DataSet.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <cstddef>
#include <cstdint>

using namespace ReportEngine;

namespace {

// A step budget that keeps one input well under libFuzzer's timeout; the depth limits stay as
// they are.
constexpr qint64 kFuzzSteps = 200'000;
// A script that shows bands without end makes pages until this many: no template here needs more.
constexpr int kFuzzPages = 50;

QByteArray pictureHex()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "0A54506E67496D616765" + png.toHex().toUpper();
}

QByteArray fixedTemplate()
{
    QByteArray xml = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.4.1" OnStartReport="StartReport" OnStopReport="StopReport">
  <Datasets>
    <item DataSet="Items" DataSetName="Items"/>
  </Datasets>
  <Variables>
    <item Name=" Fuzz"/>
    <item Name="Greeting" Value="'hello'"/>
    <item Name="Count" Value="3"/>
  </Variables>
  <TfrxReportPage Name="Page1" PaperWidth="100" PaperHeight="150" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10" OnBeforePrint="PageBeforePrint">
    <TfrxPageHeader Name="PageHeader1" Height="20" Width="302" OnBeforePrint="HeaderBeforePrint">
      <TfrxMemoView Name="PageNo" Width="300" Height="18" Text="Page [Page#] of [TotalPages#]"/>
    </TfrxPageHeader>
    <TfrxReportTitle Name="ReportTitle1" Height="60" Width="302" OnBeforePrint="TitleBeforePrint">
      <TfrxMemoView Name="Title" Width="200" Height="18" Text="[Greeting]" OnBeforePrint="TitleTextBeforePrint"/>
      <TfrxPictureView Name="Picture1" Left="200" Width="40" Height="40" Picture.PropData="@PICTURE@"/>
      <TfrxShapeView Name="Shape1" Left="250" Width="40" Height="40"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="MasterData1" Height="20" Width="302" DataSet="Items" DataSetName="Items" OnBeforePrint="RowBeforePrint" OnAfterPrint="RowAfterPrint" OnAfterCalcHeight="RowAfterCalcHeight">
      <TfrxMemoView Name="ItemName" Width="150" Height="18" StretchMode="smActualHeight" Text="[Items.&#34;NAME&#34;]" OnBeforePrint="NameBeforePrint"/>
      <TfrxMemoView Name="ItemQty" Left="150" Width="50" Height="18" HAlign="haRight" Text="[Items.&#34;QTY&#34;]"/>
      <TfrxMemoView Name="ItemPrice" Left="200" Width="100" Height="18" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Text="[Items.&#34;PRICE&#34;]"/>
    </TfrxMasterData>
    <TfrxReportSummary Name="Summary1" Height="140" Width="302" OnBeforePrint="SummaryBeforePrint">
      <TfrxMemoView Name="Total" Width="300" Height="18" Text="[SUM(&#60;Items.&#34;PRICE&#34;&#62;,MasterData1)]"/>
      <TfrxDBCrossView Name="Cross1" Top="20" Width="300" Height="100" DataSet="Items" DataSetName="Items" RowFields.Text="NAME" ColumnFields.Text="GRP" CellFields.Text="QTY" OnBeforePrint="CrossBeforePrint"/>
    </TfrxReportSummary>
    <TfrxPageFooter Name="PageFooter1" Height="20" Width="302">
      <TfrxMemoView Name="Footer" Width="300" Height="18" Text="[Date]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)";
    xml.replace("@PICTURE@", pictureHex());
    return xml;
}

struct Fixture
{
    Fixture()
        : table({ QStringLiteral("NAME"), QStringLiteral("QTY"), QStringLiteral("PRICE"),
                  QStringLiteral("GRP") })
        , dataSet(&table)
        , bytes(fixedTemplate())
    {
        table.appendRow({ QStringLiteral("soup"), 2, 4.5, QStringLiteral("a") });
        table.appendRow({ QStringLiteral("bread"), 1, 1.25, QStringLiteral("b") });
        table.appendRow({ QStringLiteral("wine"), 3, -12.0, QStringLiteral("a") });
        table.appendRow({ QString(), 0, QVariant(), QStringLiteral("c") });
        dataSet.userName = QStringLiteral("Items");
        dataSet.componentName = QStringLiteral("Items");
    }
    MemoryTable table;
    TableDataSet dataSet;
    QByteArray bytes;
};

Fixture* fixture = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    static Fixture f;
    fixture = &f;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString script = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // Most inputs do not parse: they cost the parser only, not a template's load.
    try {
        parseScript(script);
    } catch (const ScriptError&) {
        return 0;
    }
    Report report;
    report.engineOptions.silentMode = true;
    report.engineOptions.scriptLimits.steps = kFuzzSteps;
    report.engineOptions.maxPages = kFuzzPages;
    if (!report.loadFromData(fixture->bytes))
        qFatal("fixed template: %s", qPrintable(report.lastError()));
    report.reportTemplate().scriptText = script;
    fixture->dataSet.first();
    report.addDataSet(&fixture->dataSet);
    report.prepareReport();
    return 0;
}
