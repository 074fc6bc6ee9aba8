/*
 * Checks that log lines carry a journal priority prefix only when standard error really is the
 * stream named in JOURNAL_STREAM. The fixture saves QT_MESSAGE_PATTERN and JOURNAL_STREAM, clears
 * the pattern, and afterwards resets the message pattern and restores both variables. Each test
 * sets JOURNAL_STREAM, calls SetUpJournalPriority and then SetUpProgramLogging, and checks what
 * qFormatLogMessage makes of one fixed context.
 */
#include "process_tools.h"

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvan;

namespace {

// The test's own standard error stands in for the journal's stream: what
// systemd puts into JOURNAL_STREAM for a service is that stream's device
// and inode.
QByteArray streamOf(int fd)
{
    struct stat s
    {};
    EXPECT_EQ(::fstat(fd, &s), 0);
    // Written as device, a colon, then inode, in decimal.
    return QByteArray::number(qulonglong(s.st_dev)) + ':' +
           QByteArray::number(qulonglong(s.st_ino));
}

QString formatted(QtMsgType type, const char *text)
{
    // Only the category is checked, through the "%{category}: " part of the pattern; file, line
    // and function are never printed.
    const QMessageLogContext context("x.cpp", 1, "f", "orvan.test");
    return qFormatLogMessage(type, context, QString::fromUtf8(text));
}

class ProgramLogging : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedPattern = qgetenv("QT_MESSAGE_PATTERN");
        m_savedStream = qgetenv("JOURNAL_STREAM");
        // A pattern in this variable would take precedence over the ones the code under test sets.
        qunsetenv("QT_MESSAGE_PATTERN");
    }
    void TearDown() override
    {
        // Puts back the category-and-message pattern that the second test's first check expects.
        qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
        restore("QT_MESSAGE_PATTERN", m_savedPattern);
        restore("JOURNAL_STREAM", m_savedStream);
    }
    static void restore(const char *name, const QByteArray &value)
    {
        // A null value means the variable was unset, so it is removed rather than set to empty.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

private:
    QByteArray m_savedPattern;
    QByteArray m_savedStream;
};

} // namespace

TEST_F(ProgramLogging, TheJournalGetsEachMessagesPriority)
{
    qputenv("JOURNAL_STREAM", streamOf(STDERR_FILENO));
    ASSERT_TRUE(IsJournalStream(STDERR_FILENO));

    // The priority digits are 7, 6, 4 and 3 for debug, info, warning and critical, in front of the
    // unchanged category pattern.
    SetUpJournalPriority();
    EXPECT_EQ(formatted(QtDebugMsg, "a"), "<7>orvan.test: a");
    EXPECT_EQ(formatted(QtInfoMsg, "b"), "<6>orvan.test: b");
    EXPECT_EQ(formatted(QtWarningMsg, "Papier fehlt"), "<4>orvan.test: Papier fehlt");
    EXPECT_EQ(formatted(QtCriticalMsg, "c"), "<3>orvan.test: c");

    // The program pattern drops the category and adds a level word for warnings and errors only,
    // behind the priority.
    SetUpProgramLogging();
    EXPECT_EQ(formatted(QtInfoMsg, "Auftrag 7 gedruckt"), "<6>Auftrag 7 gedruckt");
    EXPECT_EQ(formatted(QtWarningMsg, "Papier fehlt"), "<4>WARNUNG Papier fehlt");
    EXPECT_EQ(formatted(QtCriticalMsg, "Drucker weg"), "<3>FEHLER Drucker weg");
}

TEST_F(ProgramLogging, AStreamThatIsNotTheJournalGetsNoPriority)
{
    // A script that sends the service's standard error into a file keeps the
    // variable, but the lines land in the file; garbage is no stream at all.
    for (const QByteArray &stream :
         {QByteArray("1:1"), QByteArray("garbage"), QByteArray(":"), QByteArray()}) {
        SCOPED_TRACE(stream.toStdString());
        qputenv("JOURNAL_STREAM", stream);
        EXPECT_FALSE(IsJournalStream(STDERR_FILENO));
        SetUpJournalPriority();
        // No prefix is added, so the category pattern from the previous step is left as it was.
        EXPECT_EQ(formatted(QtWarningMsg, "x"), "orvan.test: x");
        SetUpProgramLogging();
        const QString line = formatted(QtWarningMsg, "Papier fehlt");
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                                              "WARNUNG Papier fehlt$"))
                .match(line)
                .hasMatch())
            << line.toStdString();
        // Resets the pattern so the next stream starts from the same baseline.
        qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
    }
}
