#pragma once
#include "shell/settings.h"
#include <QString>
#include <QUrl>
#include <QWidget>

class Ui_ctrlString;

// Where the go-to button of a string field sends map coordinates and messenger names; the host names come
// from the program settings.
struct gotoHosts
{
    QString map = QLatin1String(Settings::defaultMapHost);
    QString messenger = QLatin1String(Settings::defaultMessengerHost);
};

// The read-only display of a string field. A value that is a web address, a file location, a pair of map
// coordinates, a messenger name or an e-mail address gets a go-to button that opens it.
class ctrlString : public QWidget
{
    Q_OBJECT
public:
    ctrlString(QWidget* parent, QString value, gotoHosts hosts = gotoHosts());
    ~ctrlString() override;

    void selectAll();
    void copy();
    bool hasSelectedText() const;

    // The picture of the go-to button for a value; empty when the value gets no button.
    static QString gotoIconOf(const QString& value);
    // Where the go-to button of a value leads; an invalid URL when nowhere. File values give a file URL.
    // Every part is set through QUrl's setters, so a value never adds a scheme, host or parameters.
    static QUrl gotoTargetOf(const QString& value, const gotoHosts& hosts);
    // Latitude from -90 to 90 and longitude from -180 to 180 in decimal degrees, separated by a comma.
    static bool isCoordinates(const QString& value);

    static constexpr char webIcon[] = ":/ctrl/img/ctrl/world.png";
    static constexpr char mapIcon[] = ":/ctrl/img/ctrl/map.jpg";
    static constexpr char messengerIcon[] = ":/ctrl/img/ctrl/messenger.png";
    static constexpr char mailIcon[] = ":/ctrl/img/ctrl/email.png";

public slots:
    void btnGotoClicked();

private:
    Ui_ctrlString* ui;
    QString value;
    gotoHosts hosts;
};
