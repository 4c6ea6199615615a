/*
 * Fills the about box once, while it is being built: the form's own texts are translated in place,
 * the build date is put into words, and the site and rights notice are deciphered. setupUi has to
 * run first, because the texts it sets are the keys for the translation. A change of language
 * shows only in a box built afterwards.
 */
#include "modalabout.h"
#include "encipheredtexts.h"
#include "mainwindow.h"
#include "storage/textlookup.h"
#include "textfunc.h"
#include "translator.h"
#include "ui_modalabout.h"
#include "usefulfunctions.h"
#include <QDate>

namespace {
// The maker's site and rights notice, enciphered with the program's string cipher.
const QString aboutSiteAddress = QLatin1String(EncipheredTexts::aboutSiteAddress);
const QString aboutRightsNotice = QLatin1String(EncipheredTexts::aboutRightsNotice);
} // namespace

modalAbout::modalAbout(QWidget* parent) : QDialog(parent), ui(new Ui::modalAbout)
{
    ui->setupUi(this);
    // Closing deletes the dialog, so it has to be created with new, not on the stack.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);

    Translator* translator = Translator::instance();
    usefulFunctions* utility = usefulFunctions::instance();
    setWindowTitle(TextLookup::tr(windowTitle()));
    ui->ctrl_Close->setText(TextLookup::tr(ui->ctrl_Close->text()));

    TextFunc words;
    // dateInWords gets this text together with the format it was written in; the two have to
    // match.
    const QString buildDate = QDate(buildYear, buildMonth, buildDay).toString(utility->dateFormat);
    const QString nameTemplate = TextLookup::tr(QStringLiteral("Pelvanor")) + QStringLiteral(" %1");
    const QString nameAndVersion = nameTemplate.arg(QLatin1String(MainWindow::versionText));
    // One multi-argument fill, so that a "%" in a translated part is never taken for a marker.
    ui->labelVelkVersion->setText(
        QStringLiteral("%1 %2 %3")
            .arg(nameAndVersion, TextLookup::tr(QStringLiteral("from")),
                words.dateInWords(translator->currentLanguage, buildDate, utility->dateFormat)));
    ui->labelAttention->setText(TextLookup::tr(ui->labelAttention->text()));

    // Escaped after deciphering, since it goes into HTML twice, as the link's target and as its
    // text: a "&" becomes "&amp;".
    const QString site = utility->cipher.decryptText(aboutSiteAddress).toHtmlEscaped();
    ui->labelSiteVelk->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(site));
    ui->labelCopyright->setTextFormat(Qt::PlainText);
    // Deciphered first: the clear text is the key for the translation.
    ui->labelCopyright->setText(TextLookup::tr(utility->cipher.decryptText(aboutRightsNotice)));

    adjustSize();
    utility->styleLayout(ui->vl_Main);
    // The theme's label sheet replaces the form's font; the version line stays bold.
    ui->labelVelkVersion->setStyleSheet(
        ui->labelVelkVersion->styleSheet() + QStringLiteral("QLabel { font-weight: bold; }"));
    connect(ui->ctrl_Close, &QAbstractButton::clicked, this, &QDialog::accept);
}

modalAbout::~modalAbout()
{
    // The form object is no QObject child, so the dialog's parent mechanism would not delete it.
    delete ui;
}
