/*
 * Answers questions about a prepared page's placed objects. find collects the objects whose name
 * matches regardless of case, and text gathers the non-empty memo texts in reading order. The
 * pointers find returns point into objects, so they last only while that vector is not resized.
 */
#include "model/PreparedReport.h"

#include <algorithm>

namespace ReportEngine {

QList<const PreparedObject*> PreparedPage::find(const QString& name) const
{
    QList<const PreparedObject*> found;
    for (const PreparedObject& o : objects) {
        if (o.name().compare(name, Qt::CaseInsensitive) == 0)
            found.append(&o);
    }
    return found;
}

QString PreparedPage::text() const
{
    std::vector<const PreparedObject*> memos;
    for (const PreparedObject& o : objects) {
        if (o.kind() == ReportObject::Kind::Memo && !o.text.isEmpty())
            memos.push_back(&o);
    }
    // Tops less than half a pixel apart count as one row, so memos at top 10.0 and 10.4 are
    // ordered by their left edge. The stable sort keeps painting order where both tops and lefts
    // are equal.
    std::stable_sort(memos.begin(), memos.end(), [](const PreparedObject* a, const PreparedObject* b) {
        if (std::abs(a->rect.top() - b->rect.top()) > 0.5)
            return a->rect.top() < b->rect.top();
        return a->rect.left() < b->rect.left();
    });
    QStringList lines;
    for (const PreparedObject* o : memos)
        lines.append(o->text);
    return lines.join(QLatin1Char('\n'));
}

} // namespace ReportEngine
