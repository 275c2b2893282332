#pragma once

#include <QString>

// Reads one value of an INI file the way the platform's profile reader does: section and key
// names compared without case, the first match wins, blanks around names and values ignored, a
// value in matching quotes loses them. Returns nullopt-like `found` false when the file, the
// section or the key is missing. Raises nothing; a file that cannot be read counts as an error.
struct IniValue
{
    bool found = false;
    bool error = false; // the file exists but could not be read
    QString value;
};

IniValue ReadIniValue(const QString& fileName, const QString& section, const QString& key);
