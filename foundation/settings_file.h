#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace orvan {

// One settings file in the suite's INI format (docs/settings.md states the
// rules): values are the raw text after the "=", so what an administrator
// writes by hand reads back exactly as written, and a program's write changes
// only its own line; comments, blank lines, order and every other line stay.
//
// Paths are '/'-separated lists of group names ending in the key name, as the
// names are stored: the settings store escapes its own names before they get
// here, so no name contains '/'. Names match with regard to case here; the
// store looks names up without regard to case on top of this.
//
// Changes are kept in memory (reads see them at once) and reach the disk with
// sync(), which merges them into the file as it is on disk then, so that two
// programs that write different values of one file lose neither. Not shared
// between threads.
class TSettingsFile
{
public:
    enum class Status { NoError, AccessError };

    struct Value
    {
        enum class Kind { Text, Binary, Other };
        Kind kind = Kind::Text;
        QString text;     // Text
        QByteArray bytes; // Binary
    };

    explicit TSettingsFile(const QString &fileName);

    const QString &fileName() const { return m_fileName; }

    QStringList childGroups(const QString &group) const;
    QStringList childKeys(const QString &group) const;
    std::optional<Value> value(const QString &key) const;

    void setText(const QString &key, const QString &text);
    void setBytes(const QString &key, const QByteArray &bytes);
    // Removes the key of that path and every key below the group of that path.
    void remove(const QString &path);

    // Writes the pending changes into the file as it is now on disk, or, with
    // nothing pending, rereads it. Afterwards status() tells whether it worked.
    void sync();
    Status status() const { return m_status; }
    QString errorString() const { return m_error; }
    // Whether the file can be written, or made (with its folders) where missing.
    bool isWritable() const;

    // The text of a value line's value for a text and for binary data, and back.
    static QString EncodeText(const QString &text);
    static QString EncodeBytes(const QByteArray &bytes);
    static Value DecodeValue(const QString &raw);

private:
    struct Line
    {
        enum class Kind { Other, Section, Entry };
        Kind kind = Kind::Other;
        QString text;
        std::optional<QByteArray> bytes; // as read, while unchanged
        QStringList path;                // Section: its group; Entry: group and key name
        qsizetype depth = 0;             // Entry: how many parts of path its section gives
        qsizetype valueAt = 0;           // Entry: where the value starts in text
    };
    enum class Op { Text, Bytes, Remove };
    struct Change
    {
        Op op;
        QStringList path;
        QString encoded; // Text, Bytes: the value as written in the file
    };

    static std::vector<Line> Parse(const QByteArray &content);
    static Line ParseLine(const QString &text, const QStringList &section);
    void load();
    void apply(const Change &change);
    void applySet(const QStringList &path, const QString &encoded);
    void applyRemove(const QStringList &path);
    QByteArray serialise() const;
    const Line *findEntry(const QStringList &path) const;

    QString m_fileName;
    std::vector<Line> m_lines;
    std::vector<Change> m_pending;
    Status m_status = Status::NoError;
    QString m_error;
};

} // namespace orvan
