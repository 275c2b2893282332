#pragma once

#include "report/engine/Report.h"
#include "report/engine/model/DataSet.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <memory>

namespace EngineTest {

// A small fixture of these tests.
QString fixture(const QString& name);

// The text pdftotext reads from a PDF (UTF-8, NFKC-normalised so Arabic presentation forms
// compare equal to their letters); layout keeps the columns.
QString pdfToText(const QByteArray& pdf, bool layout = false);

// A dataset over rows given in place.
struct Table
{
    Table(const QString& userName, const QStringList& columns, const QList<QVariantList>& rows);
    ReportEngine::MemoryTable table;
    ReportEngine::TableDataSet dataSet;
};

// Texts of the memos of a name on a prepared page, in painting order.
QStringList texts(const ReportEngine::PreparedPage& page, const QString& name);

} // namespace EngineTest
