#include "ctrlstring.h"
#include "shell/contentopener.h"
#include "ui_ctrlstring.h"
#include <QIcon>
#include <QRegExp>
#include <QUrlQuery>

namespace {
const QString stringWebPrefixes[]
    = { QStringLiteral("http:"), QStringLiteral("https:"), QStringLiteral("www."), QStringLiteral("file:") };
const QString stringFilePrefix = QStringLiteral("file:");
const QString stringMessengerPrefix = QStringLiteral("@");
const QString stringWebScheme = QStringLiteral("http");
// Characters that may stand in one path segment as they are; "/", "?", "#" and "%" are encoded.
const QByteArray stringSegmentSafe = QByteArrayLiteral("!$&'()*+,;=:@");
const QString stringMailScheme = QStringLiteral("mailto");
// The map service's search page: the coordinates go under "text", the map layer under "l".
const QString stringMapPath = QStringLiteral("/");
const QString stringMapTextKey = QStringLiteral("text");
const QString stringMapLayerKey = QStringLiteral("l");
const QString stringMapLayer = QStringLiteral("map");

// A web address on a service host: invalid when the configured host is no host name.
QUrl stringServiceUrl(const QString& host)
{
    QUrl url;
    url.setScheme(stringWebScheme);
    url.setHost(host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QUrl();
    return url;
}

bool stringIsWebLike(const QString& value)
{
    for (const QString& prefix : stringWebPrefixes) {
        if (value.startsWith(prefix))
            return true;
    }
    return false;
}

// The local path a "file:" value names: the value read as a file URL, or, when it is none, the text after
// the scheme taken as a path.
QString stringFilePath(const QString& value)
{
    const QUrl url(value, QUrl::TolerantMode);
    if (url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty())
        return url.toLocalFile();
    return value.mid(stringFilePrefix.size());
}
} // namespace

ctrlString::ctrlString(QWidget* parent, QString value, gotoHosts hosts)
    : QWidget(parent), ui(new Ui_ctrlString), value(value), hosts(hosts)
{
    ui->setupUi(this);
    ui->obj_Goto->setIcon(QIcon(QLatin1String(webIcon)));
    ui->lineString->setText(value);
    ui->lineString->setCursorPosition(0);
    ui->obj_Goto->hide();
    const QString icon = gotoIconOf(value);
    if (!icon.isEmpty()) {
        ui->obj_Goto->setIcon(QIcon(icon));
        ui->obj_Goto->show();
    }
    connect(ui->obj_Goto, &QAbstractButton::clicked, this, &ctrlString::btnGotoClicked);
}

ctrlString::~ctrlString()
{
    delete ui;
}

void ctrlString::selectAll()
{
    ui->lineString->selectAll();
}

void ctrlString::copy()
{
    ui->lineString->copy();
}

bool ctrlString::hasSelectedText() const
{
    return ui->lineString->hasSelectedText();
}

bool ctrlString::isCoordinates(const QString& value)
{
    static const QRegExp pattern(
        QStringLiteral(R"(^[-+]?([1-8]?\d(\.\d+)?|90(\.0+)?),\s*[-+]?(180(\.0+)?|((1[0-7]\d)|([1-9]?\d))(\.\d+)?)$)"),
        Qt::CaseSensitive, QRegExp::RegExp);
    return pattern.exactMatch(value);
}

QString ctrlString::gotoIconOf(const QString& value)
{
    if (value.isEmpty())
        return QString();
    if (stringIsWebLike(value))
        return QLatin1String(webIcon);
    if (!value.contains(QLatin1Char('@')))
        return isCoordinates(value) ? QLatin1String(mapIcon) : QString();
    if (value.startsWith(stringMessengerPrefix))
        return QLatin1String(messengerIcon);
    return QLatin1String(mailIcon);
}

QUrl ctrlString::gotoTargetOf(const QString& value, const gotoHosts& hosts)
{
    // The click reads "http" where the display reads "http:" and "https:".
    if (value.startsWith(stringWebScheme) || value.startsWith(QLatin1String("www.")))
        return QUrl::fromUserInput(value);
    if (value.startsWith(stringFilePrefix))
        return QUrl::fromLocalFile(stringFilePath(value));
    if (!value.contains(QLatin1Char('@'))) {
        if (!isCoordinates(value))
            return QUrl();
        QUrl url = stringServiceUrl(hosts.map);
        if (url.isEmpty())
            return url;
        url.setPath(stringMapPath);
        QUrlQuery query;
        query.addQueryItem(stringMapTextKey, value);
        query.addQueryItem(stringMapLayerKey, stringMapLayer);
        url.setQuery(query);
        return url;
    }
    if (value.startsWith(stringMessengerPrefix)) {
        // The name is one path segment: "/", "?" and "#" in it are encoded, never read as URL syntax.
        const QString name = value.mid(stringMessengerPrefix.size()).trimmed();
        QUrl url = stringServiceUrl(hosts.messenger);
        if (url.isEmpty())
            return url;
        url.setPath(QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(name, stringSegmentSafe)),
            QUrl::TolerantMode);
        return url;
    }
    // The whole value is the address: "?" and "#" in it are encoded, so it adds no subject, body or copy.
    QUrl url;
    url.setScheme(stringMailScheme);
    url.setPath(value.trimmed(), QUrl::DecodedMode);
    return url;
}

void ctrlString::btnGotoClicked()
{
    const QUrl target = gotoTargetOf(value, hosts);
    if (target.isValid())
        ContentOpener::openUrl(target, this);
}
