/*
 * Assign and AssignTo each hand the copy to the other side, so a class that overrides neither ends
 * in AssignError's ConvertError.
 */
#include "util/Persistent.h"

#include "util/Error.h"

void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

void TPersistent::AssignTo(TPersistent& destination) const { destination.AssignError(*this); }

void TPersistent::AssignError(const TPersistent& source) const
{
    throw ConvertError(
        QStringLiteral("Cannot assign a %1 to a %2").arg(source.ClassName(), ClassName()));
}
