#pragma once

#include <QString>

// Base of objects that copy their state through the suite's Assign/AssignTo protocol. A class
// copies from the sources it knows in Assign and hands any other source to that source's
// AssignTo; when neither side knows the other, the copy is refused with a ConvertError
// "Cannot assign a <source class> to a <destination class>".
class TPersistent
{
public:
    virtual ~TPersistent() = default;

    // The class name the suite shows in its messages, e.g. "TLiveGUID".
    virtual QString ClassName() const { return QStringLiteral("TPersistent"); }

    // Copies source into this object; the base asks the source to copy itself over.
    virtual void Assign(const TPersistent& source);
    // Copies this object into destination; the base refuses.
    virtual void AssignTo(TPersistent& destination) const;

protected:
    TPersistent() = default;
    TPersistent(const TPersistent&) = default;
    TPersistent& operator=(const TPersistent&) = default;

    // Raises the assignment error for a copy from source into this object.
    [[noreturn]] void AssignError(const TPersistent& source) const;
};
