#pragma once

#include "model/ReportModel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace ReportEngine {

struct LoadOptions
{
    // Code page of 8-bit bytes found in a file that claims UTF-8, when the owning object names
    // no charset of its own.
    int fallbackCodePage = 1256;
    // Folder of the template: picture file links and parent templates are looked up below it.
    QString baseDir;
    // Further folders picture file links and scripts may read pictures from.
    QStringList pictureFolders;
    // Told of each file the template or its script names outside those folders (once a name).
    std::function<void(const QString& message)> pathRefused;
    // Bytes of the parent template an inherited template names (as written, possibly a Windows
    // path); null when there is none, and the load fails. Unset: the file of that name in baseDir.
    std::function<QByteArray(const QString& parentReport)> parentLoader;
};

// Something the loader skipped: a value it could not read. The template still loads.
struct LoadWarning
{
    int line = 0;
    int column = 0;
    QString message;
};

// Reads a template's bytes into the template model, leniently. Elements are dispatched through a
// table of handlers by element name, attributes through per-class tables of setters; unknown
// elements and attributes are skipped. Throws TemplateError for markup it cannot read.
class TemplateLoader
{
public:
    explicit TemplateLoader(LoadOptions options = {});
    ~TemplateLoader();

    std::unique_ptr<ReportTemplate> load(const QByteArray& data);
    const QList<LoadWarning>& warnings() const { return m_warnings; }

    class Context;

private:
    std::unique_ptr<ReportTemplate> loadParent(const QString& parentReport, int depth);
    std::unique_ptr<ReportTemplate> load(const QByteArray& data, int depth);

    LoadOptions m_options;
    QList<LoadWarning> m_warnings;
};

// Decodes a picture's hex property data (a graphic class name and the image bytes).
QImage decodePictureData(QByteArrayView hex);

} // namespace ReportEngine
