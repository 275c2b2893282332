// What the template's script asks of a running preparation, and its events.

#include "layout/PreparerImpl.h"

namespace ReportEngine {

// The script's handler first, then the host's.
void Preparer::Impl::fireBeforePrint(ReportObject& object)
{
    fireScript(ScriptEvent::BeforePrint, object);
    if (env.beforePrint)
        env.beforePrint(object);
}

void Preparer::Impl::fireScript(ScriptEvent event, ReportObject& object)
{
    // Objects with no event handlers never reach the script, even when one is loaded.
    if (script && !object.events.isEmpty())
        script->fire(event, object);
}

void Preparer::Impl::showBandNow(Band& band)
{
    // Does nothing when no page is open.
    if (page)
        showBand(&band);
}

void Preparer::Impl::breakPage()
{
    if (page)
        newPage();
}

double Preparer::Impl::currentY() const
{
    // The script's 0 is the edge of the top margin, while y counts from the sheet's top; without a
    // page template the script reads 0.
    return pageTemplate ? y - pxMm(pageTemplate->topMargin) : 0;
}

void Preparer::Impl::setCurrentY(double value)
{
    // A negative value is clamped so y never goes above the top margin.
    if (pageTemplate)
        y = pxMm(pageTemplate->topMargin) + std::max(0.0, value);
}

double Preparer::Impl::pageWidth() const
{
    // The sheet's width minus both side margins, converted by pxMm; 0 without a page template.
    return pageTemplate ? pxMm(pageTemplate->sheetWidth() - pageTemplate->leftMargin
                               - pageTemplate->rightMargin)
                        : 0;
}

double Preparer::Impl::pageHeight() const
{
    return pageTemplate ? pxMm(pageTemplate->sheetHeight() - pageTemplate->topMargin
                               - pageTemplate->bottomMargin)
                        : 0;
}

int Preparer::Impl::recordCount(const Band& band) const
{
    // A fixed row count on the band takes precedence over its data set.
    if (band.rowCount > 0)
        return band.rowCount;
    const DataSet* ds = findDataSet(band.dataSetName);
    if (!ds)
        return 0;
    const int count = ds->recordCount();
    // A negative count means the data set cannot tell its size; the band then counts 0 records at
    // end of data, otherwise 1.
    return count >= 0 ? count : (ds->eof() ? 0 : 1);
}

bool Preparer::Impl::knowsName(const QString& name) const
{
    static const QSet<QString> kSystem = {
        QStringLiteral("PAGE"),        QStringLiteral("PAGE#"), QStringLiteral("TOTALPAGES"),
        QStringLiteral("TOTALPAGES#"), QStringLiteral("LINE"),  QStringLiteral("LINE#"),
        QStringLiteral("DATE"),        QStringLiteral("TIME"),  QStringLiteral("NOW"),
        QStringLiteral("COPYNAME#"),
    };
    const QString upper = name.toUpper();
    // Script-set values are keyed upper-cased, while the host's variables are compared
    // case-insensitively, so "page" and "PAGE" both count.
    if (kSystem.contains(upper) || variableValues.contains(upper))
        return true;
    return std::any_of(env.variables.cbegin(), env.variables.cend(), [&](const Variable& v) {
        return v.name.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// A text becomes the variable's expression, as the host's variables are; other values are
// kept as they are.
void Preparer::Impl::setVariable(const QString& name, const Value& value)
{
    const QString upper = name.toUpper();
    if (!value.isString()) {
        variableValues.insert(upper, value);
        return;
    }
    // Dropping any stored value lets the host variable's expression take effect instead of a stale
    // script value.
    variableValues.remove(upper);
    for (Variable& v : env.variables) {
        if (v.name.compare(name, Qt::CaseInsensitive) == 0) {
            v.value = value.stringRef();
            return;
        }
    }
    // An unknown name is added with its original casing.
    env.variables.append({name, value.stringRef()});
}

} // namespace ReportEngine
