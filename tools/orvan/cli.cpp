/*
 * Helpers for the orvan command-line tool: reading all of standard input and writing all of a
 * buffer to standard output, both retrying on EINTR, and printing errors to stderr as "orvan
 * <command>: <message>" with the message passed through GermanErrorText. The usage texts are
 * German messages that point to the command's --help. optionValue takes the value that follows the
 * option at args[*i] and moves *i onto it.
 */
#include "cli.h"
#include "german_texts.h"

#include <cstdio>
#include <unistd.h>

namespace orvan::cli {

QByteArray readAllStdin(bool *ok)
{
    QByteArray data;
    char chunk[65536];
    for (;;) {
        // read returns 0 only at end of input; on any other failure the bytes read so far are
        // dropped, *ok is false and the result is empty.
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *ok = false;
            return {};
        }
        data.append(chunk, n);
    }
    *ok = true;
    return data;
}

bool writeStdout(QByteArrayView data)
{
    const char *p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped until
        // nothing is left.
        const ssize_t n = ::write(STDOUT_FILENO, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

void error(const QString &command, const QString &message)
{
    const QByteArray line =
        QStringLiteral("orvan %1: %2\n").arg(command, GermanErrorText(message)).toLocal8Bit();
    std::fwrite(line.data(), 1, size_t(line.size()), stderr);
}

void print(const QString &text)
{
    writeStdout(text.toLocal8Bit());
}

bool wantsHelp(const QStringList &args)
{
    return args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"));
}

namespace usage {

QString missingValue(const QString &command, const QString &option)
{
    return QStringLiteral("%1 erwartet einen Wert (siehe orvan %2 --help)").arg(option, command);
}

QString unknownArgument(const QString &command, const QString &argument)
{
    return QStringLiteral("unbekanntes Argument '%1' (siehe orvan %2 --help)")
        .arg(argument, command);
}

QString twice(const QString &option)
{
    return QStringLiteral("%1 ist mehrfach angegeben").arg(option);
}

QString missingOption(const QString &command, const QString &option)
{
    return QStringLiteral("%1 fehlt (siehe orvan %2 --help)").arg(option, command);
}

} // namespace usage

std::optional<QString> optionValue(const QString &command, const QStringList &args, qsizetype *i,
                                   QSet<QString> &seen)
{
    const QString &option = args[*i];
    // A missing value is reported before a repeat, and the option enters seen only once a value
    // exists, so a second use with a value is reported as given twice.
    if (*i + 1 >= args.size()) {
        error(command, usage::missingValue(command, option));
        return std::nullopt;
    }
    if (seen.contains(option)) {
        error(command, usage::twice(option));
        return std::nullopt;
    }
    seen.insert(option);
    return args[++*i];
}

} // namespace orvan::cli
