#pragma once
#include <QString>

// The properties of a personal or network book, as its settings file holds them (the key in clear text);
// copied by value. A default-constructed one stands for a book of no known kind.
struct bookOwn
{
    QString name;
    int autoArchive = 0;
    // -1 when no kind is set.
    int type = -1;
    bool checkEvents = false;
    bool autoStart = false;
    QString key;
    // Minutes after which the host drops an idle client.
    quint16 inactivity = 60;
    // How clients learn of changes: 0 a message box, 1 an automatic update.
    int onChange = 0;
    // Where attached files are kept: 1 the local drive.
    int storage = 1;
    // The external file storage; shown, never filled.
    QString diskLogin;
    QString diskCatalog;
};

// The properties of a connection to another computer's network book (the password in clear text).
struct bookRemote
{
    QString name;
    QString login;
    QString password;
};

// Reads and writes the properties of a book's settings file. The folder name is the name of a book everywhere,
// so each reader takes the books folder and the name. The readers write nothing: a missing file reads as empty.
class BookProperties
{
public:
    static constexpr int minimumInactivity = 1;
    static constexpr int maximumInactivity = 720;
    // "Inactivity" when the key is missing, in the catalogue's list of books.
    static constexpr int listedInactivity = 30;

    // A book as the catalogue lists it: "Type" 1, "AutoStart" true and "Inactivity" 30 when missing, the
    // inactivity limited to 1..720.
    static bookOwn readBook(const QString& booksPath, const QString& name);
    // A book as its host is launched with it: the kind (0 when missing), key, "OnChange" and "Inactivity";
    // the other members keep their defaults.
    static bookOwn readHostedBook(const QString& booksPath, const QString& name);
    // A connection: "Login" and "Dw"; the name is the folder's, whatever "Name" holds.
    static bookRemote readConnection(const QString& booksPath, const QString& name);

    static QString settingsPath(const QString& booksPath, const QString& name);

    // Writes what the book dialog edits ("Type", "Key" protected, "CheckEvents", "AutoStart", "AutoArchive",
    // "OnChange", "Inactivity") into the settings file of `folder`; "Storage" is left as it is. False when the
    // file cannot be written.
    static bool writeBook(const QString& folder, const bookOwn& book);
    // Writes a connection's "Name", "Login" and "Dw" (protected); its "Type" stays as it is.
    static bool writeConnection(const QString& folder, const bookRemote& connection);

    // Whether a text can name a book or connection: one folder right inside the books folder that the catalogue
    // lists. Refused: an empty text, "." and "..", a path separator or another character that a folder name
    // cannot safely hold on any of the systems books are copied to, a control character, a leading dot (the
    // folder would be hidden and never listed), a work folder's name, and a name too long for the file system.
    static bool isUsableName(const QString& name);
    // Why isUsableName refuses a text, so that a dialog can say it.
    enum class NameProblem { None, Empty, LeadingDot, WorkFolder, TooLong, RefusedCharacter };
    static NameProblem nameProblem(const QString& name);
    // The characters a name cannot hold besides control characters.
    static QString refusedNameCharacters();
    // The longest folder name the file systems take, in bytes of its UTF-8 form.
    static constexpr int maximumNameBytes = 255;
};
