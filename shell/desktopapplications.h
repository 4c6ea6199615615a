#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One installed program as the desktop describes it in its application entry (a ".desktop" file).
struct DesktopApplication
{
    // The entry's id: its path below an "applications" folder, "/" made "-" ("org.gnome.gedit.desktop").
    QString id;
    QString name;
    QString iconName;
    // The Exec value with the entry format's escapes undone; its quoting and field codes are still in it.
    QString exec;
    QString workingFolder;
    QString entryPath;
    QStringList mimeTypes;
    bool isTerminal = false;
    // Menus leave an entry out with NoDisplay; it may still open the file types it names.
    bool isShown = true;
};

// The programs of the desktop that open a file, read from the freedesktop application entries and the
// association lists ("mimeapps.list") of the XDG folders, the user's before the system's. Reading only: the
// lists are never written.
class DesktopApplications
{
public:
    // Where the entries and lists are looked for, most important first.
    struct Folders
    {
        // $XDG_DATA_HOME, then $XDG_DATA_DIRS; each holds an "applications" folder.
        QStringList dataFolders;
        // $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS.
        QStringList configFolders;
        // $XDG_CURRENT_DESKTOP split at ":", as written ("GNOME", "KDE").
        QStringList desktops;
        // The interface language ("ru"): names are taken from its Name[...] key when an entry has one.
        QString language;
    };
    static Folders foldersFromEnvironment(const QString& language);

    explicit DesktopApplications(const Folders& folders);

    // Every usable entry that menus show, by name.
    QList<DesktopApplication> all() const;
    // The programs for a file: the desktop's default for its type first, then the other programs associated
    // with the type and then with the types it is a kind of (plain text for source code), each once.
    QList<DesktopApplication> forFile(const QString& path) const;
    QList<DesktopApplication> forMimeType(const QString& mimeType) const;

    // The program and arguments that open the file with an application: the Exec line is split by the entry
    // format's quoting rules and its field codes are filled in, the file always as an argument of its own (a
    // file name never becomes part of a command). The file is added at the end when the line names no place
    // for it. False when the line cannot be read, its program is not installed, or it would put the file into
    // a command text (a field code inside a quoted text with blanks, or in the word after "-c").
    static bool commandFor(
        const DesktopApplication& application, const QString& filePath, QString* program, QStringList* arguments);
    // The words of an Exec value by the entry format's quoting rules; false for an unterminated quote.
    static bool splitExec(const QString& exec, QStringList* words);
    // Reads one application entry; false when it is no usable application (hidden, of another desktop, its
    // TryExec program missing, no Exec line).
    bool readEntry(const QString& path, const QString& id, DesktopApplication* application) const;

    // The terminal that runs programs whose entry asks for one.
    static constexpr char terminalProgram[] = "x-terminal-emulator";
    static constexpr char terminalCommandOption[] = "-e";

private:
    struct Associations
    {
        QHash<QString, QStringList> defaults;
        QHash<QString, QStringList> added;
        QHash<QString, QStringList> removed;
    };
    void load() const;
    QStringList associationFiles() const;
    static void readAssociationFile(const QString& path, Associations* associations);
    // The type's own name, whatever alias a list or an entry gives it.
    static QString canonicalType(const QString& mimeType);
    QStringList typeChain(const QString& mimeType) const;
    QList<DesktopApplication> forTypes(const QStringList& types) const;

    Folders folders;
    mutable bool isLoaded = false;
    // By id; the first folder that has an id wins.
    mutable QHash<QString, DesktopApplication> entries;
    // One per association file, most important first.
    mutable QList<Associations> associationLists;
};
