/*
 * Builds the entry editor as a small fixed-size grid with rows for the file, via Internet, the
 * folder or parameters, and the window state, and shows only the rows that fit the kind given to
 * the constructor. The buttons open a file or folder chooser that writes into the edits, and the
 * via-Internet check turns the folder row off. OK goes through accept, which runs the caller's
 * Check; when Check gives a reason, accept shows it through Warn and keeps the dialog open.
 */
#include "fileprop_dialog.h"

#include "gui_tools.h"
#include "kickoff_texts.h"
#include "orvan_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>

namespace orvan {

namespace {

// A label that opens the file dialog when clicked, as the file button does.
class ClickLabel : public TOrvanLabel
{
public:
    using TOrvanLabel::TOrvanLabel;
    // Called on a left-button release while the label is enabled; when empty, clicks do nothing.
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A disabled label, as the via-Internet check makes it, ignores clicks.
        if (OnClick && isEnabled() && event->button() == Qt::LeftButton)
            OnClick();
    }
};

} // namespace

using namespace kickofftexts;

Tfileprop::Tfileprop(Kind kind, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fileprop"));
    setWindowTitle(QString::fromUtf8(EditorTitle));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                   Qt::WindowTitleHint);
    Warn = [this](const QString &text) {
        QMessageBox::warning(this, QString::fromUtf8(Title), text);
    };

    auto *label1 = new TOrvanLabel(QString::fromUtf8(FileName), this);
    fileedit = new TOrvanEdit(this);
    fileedit->setObjectName(QStringLiteral("fileedit"));
    selfilebtn = new TOrvanSpeedButton(this);
    selfilebtn->setText(QString::fromUtf8(ChooseFile));
    inetcheck = new QCheckBox(QString::fromUtf8(ViaInternet), this);
    auto *param = new ClickLabel(QString::fromUtf8(UpdateFolder), this);
    // A click on the update folder label opens the same file chooser as the file button.
    param->OnClick = [this] { BitBtn1Click(); };
    paramlabel = param;
    diredit = new TOrvanEdit(this);
    diredit->setObjectName(QStringLiteral("diredit"));
    seldirbtn = new TOrvanSpeedButton(this);
    seldirbtn->setText(QString::fromUtf8(ChooseFolder));
    anzeige = new TOrvanLabel(QString::fromUtf8(Show), this);
    showstate = new QComboBox(this);
    showstate->addItems(
        {QStringLiteral("normal"), QStringLiteral("minimiert"), QStringLiteral("maximiert")});
    showstate->setCurrentIndex(0);
    OK = new QPushButton(QStringLiteral("OK"), this);
    OK->setDefault(true);
    for (QLabel *l : {static_cast<QLabel *>(label1), static_cast<QLabel *>(paramlabel),
                      static_cast<QLabel *>(anzeige)})
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto *grid = new QGridLayout(this);
    grid->addWidget(label1, 0, 0);
    grid->addWidget(fileedit, 0, 1);
    grid->addWidget(selfilebtn, 0, 2);
    grid->addWidget(inetcheck, 1, 1);
    grid->addWidget(paramlabel, 2, 0);
    grid->addWidget(diredit, 2, 1);
    grid->addWidget(seldirbtn, 2, 2);
    grid->addWidget(anzeige, 3, 0);
    grid->addWidget(showstate, 3, 1, Qt::AlignLeft);
    grid->addWidget(OK, 4, 2);
    grid->setColumnStretch(1, 1);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setVerticalSpacing(2);
    // a small fixed dialog, not resizable and without a maximise button
    setFixedSize(554, 112);

    connect(selfilebtn, &QToolButton::clicked, this, &Tfileprop::BitBtn1Click);
    connect(seldirbtn, &QToolButton::clicked, this, &Tfileprop::seldirClick);
    // toggled also fires when the caller changes the check in code, so the folder row follows a
    // prefilled value.
    connect(inetcheck, &QCheckBox::toggled, this, &Tfileprop::inetcheckClick);
    connect(OK, &QPushButton::clicked, this, &Tfileprop::accept);

    // A start entry has no update folder: that row becomes the parameters field without a folder
    // button, and its label no longer opens the file chooser.
    if (kind == Kind::Start) {
        inetcheck->hide();
        seldirbtn->hide();
        paramlabel->setText(QString::fromUtf8(Parameters));
        param->OnClick = {};
    } else {
        // An update entry has no window state, so that row is hidden.
        anzeige->hide();
        showstate->hide();
    }
}

void Tfileprop::accept()
{
    // Without a Check every input is accepted; an empty reason also accepts.
    if (Check) {
        const QString why = Check();
        if (!why.isEmpty()) {
            Warn(why);
            return;
        }
    }
    QDialog::accept();
}

void Tfileprop::BitBtn1Click()
{
    QFileDialog dialog(this, QString::fromUtf8(FileDialogTitle));
    dialog.setNameFilter(QString::fromUtf8(FileDialogFilter));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    // The current name is preselected so the chooser opens at it; only an existing file can be
    // picked, and a cancelled chooser leaves the edit as it was.
    if (!fileedit->text().isEmpty())
        dialog.selectFile(fileedit->text());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        fileedit->setText(dialog.selectedFiles().constFirst());
}

void Tfileprop::seldirClick()
{
    const QString folder = BrowseForFolder(QString::fromUtf8(ChooseFolder));
    // An empty answer leaves the folder field as it is.
    if (!folder.isEmpty())
        diredit->setText(folder);
}

void Tfileprop::inetcheckClick()
{
    // While via Internet is checked, the folder label, edit and button are disabled; unchecking it
    // enables them again.
    const bool enabled = !inetcheck->isChecked();
    paramlabel->setEnabled(enabled);
    diredit->setEnabled(enabled);
    seldirbtn->setEnabled(enabled);
}

} // namespace orvan
