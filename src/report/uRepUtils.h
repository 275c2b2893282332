#pragma once

#include <QString>

// Text with every occurrence of ToReplace replaced by ReplaceWith; without CaseSensitive the
// letters A to Z compare without case. After each replacement the search starts again at the
// beginning (so a replacement can complete a new occurrence).
QString ReplaceString(const QString& ToReplace, const QString& ReplaceWith, const QString& Text,
                      bool CaseSensitive);

// Reads a template file and binds it to a report's own dataset and owner: "Form_OrvelReport."
// becomes ownerName + "." and "frxdbdtst1" the dataset's name, in any letter case. The bytes stay
// as they were but for the replaced texts and line breaks, which become CR LF (the last line too).
// Raises when the file cannot be read.
QByteArray RebindTemplate(const QString& fileName, const QString& ownerName,
                          const QString& dataSetName);
QByteArray RebindTemplateData(const QByteArray& data, const QString& ownerName,
                              const QString& dataSetName);
