#pragma once

#include <QStringList>

class TMyConnection;

// Replaces every occurrence of a text (compared with case), left to right; replaced text is not
// scanned again.
QString ReplaceStr(const QString& text, const QString& from, const QString& to);

// Rewrites the suite's MySQL-flavoured SQL for the connection's provider, in place: on MySQL only
// the markers "DXATE(" and "TXIME(" are resolved; on SQLite a fixed list of MySQL constructs is
// replaced too. The rewrite is purely textual.
void GetSQLFormat(QStringList& SQL, TMyConnection* PConnection);
QString GetSQLFormat(const QString& text, const QString& providerName);
