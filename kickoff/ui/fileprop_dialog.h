#pragma once

// The entry editor: one dialog for an update entry (installed file, update
// folder, "via Internet") and a start entry (program, parameters, window
// state). The caller fills it, shows it modally and reads the controls when
// it returns with Accepted. The OK button asks the caller's check first
// (Check), so that a field that does not fit its record is refused with the
// reason while the dialog stays open.

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace orvan {

class TOrvanEdit;
class TOrvanLabel;
class TOrvanSpeedButton;

class Tfileprop : public QDialog
{
    Q_OBJECT
public:
    enum class Kind { Update, Start };

    explicit Tfileprop(Kind kind, QWidget *parent = nullptr);

    TOrvanEdit *fileedit = nullptr;
    TOrvanSpeedButton *selfilebtn = nullptr;
    QCheckBox *inetcheck = nullptr;
    TOrvanLabel *paramlabel = nullptr;
    TOrvanEdit *diredit = nullptr;
    TOrvanSpeedButton *seldirbtn = nullptr;
    TOrvanLabel *anzeige = nullptr;
    QComboBox *showstate = nullptr;
    QPushButton *OK = nullptr;

    // Answers the reason why the values cannot be taken, or an empty text.
    std::function<QString()> Check;
    // Shows that reason; a message box unless replaced (tests).
    std::function<void(const QString &)> Warn;

    void accept() override;

private:
    void BitBtn1Click();
    void seldirClick();
    void inetcheckClick();
};

} // namespace orvan
