#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Runs the built orvan tool (ORVAN_TOOL) as a user would, with standard input.
struct Result
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline Result runTool(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(QStringLiteral(ORVAN_TOOL), args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Whether one line of the text holds all the parts, in this order.
inline bool lineWith(const QString &text, const QStringList &parts)
{
    QStringList escaped;
    for (const QString &p : parts)
        escaped.append(QRegularExpression::escape(p));
    return text.contains(QRegularExpression(QStringLiteral("(^|\\n)[^\\n]*") +
                                            escaped.join(QStringLiteral("[^\\n]*"))));
}
