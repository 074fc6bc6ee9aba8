#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvan {
struct TOpenDatabase;
}

namespace orvan::cli {

// Exit codes of every subcommand.
enum Exit { Ok = 0, Failed = 1, Usage = 2 };

struct Command
{
    QString name;    // "sixbit", "container", ...
    QString summary; // one line for the tool's own --help
    QString help;    // full usage text of the subcommand
    std::function<int(const QStringList &args)> run;
};

// One factory per subcommand, each in its own file; main lists them.
Command sixbitCommand();
Command containerCommand();
Command sqlCommand();
Command settingsCommand();
Command jobCommand();
Command renderCommand();
Command previewCommand();
Command stationCommand();
Command wakeCommand();
Command capiCommand();
// `orvan job vars`, which lives in its own file.
int runJobVars(const QStringList &args);

QByteArray readAllStdin(bool *ok);
bool writeStdout(QByteArrayView data);
// "orvan <command>: <message>" on standard error.
void error(const QString &command, const QString &message);
void print(const QString &text);
bool wantsHelp(const QStringList &args);

// The usage errors of the subcommands that take options, each pointing to
// the command's own help.
namespace usage {
QString missingValue(const QString &command, const QString &option);
QString unknownArgument(const QString &command, const QString &argument);
QString twice(const QString &option);
QString missingOption(const QString &command, const QString &option);
} // namespace usage
// The value of the option at args[*i], which moves *i onto it; nullopt after
// an error message when the value is missing or the option came before.
std::optional<QString> optionValue(const QString &command, const QStringList &args, qsizetype *i,
                                   QSet<QString> &seen);
// Opens --database (with --user and --password-file or ORVAN_DB_PASSWORD) as
// the station commands take it; Ok, or the exit code after an error message.
int openDatabaseOption(const QString &command, const QString &location, const QString &user,
                       const QString &passwordFile, TOpenDatabase &db);

} // namespace orvan::cli
