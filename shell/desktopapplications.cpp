/*
 * Finds the installed programs that can open a file and turns a chosen one into a program and its
 * arguments. foldersFromEnvironment gives the search folders, the constructor only stores them,
 * and the first query fills the shared tables through load(): entries from the .desktop files and
 * associationLists from the association files. Queries reduce a file to its MIME type, widen that
 * to the types it descends from and collect ids in order of preference. commandFor needs none of
 * these tables: it works on one DesktopApplication and starts nothing itself.
 */
#include "desktopapplications.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>
#include <algorithm>

namespace {
const QString desktopEntryGroup = QStringLiteral("Desktop Entry");
const QString desktopApplicationType = QStringLiteral("Application");
const QString desktopEntrySuffix = QStringLiteral(".desktop");
const QString desktopApplicationsFolder = QStringLiteral("applications");
const QString desktopAssociationFile = QStringLiteral("mimeapps.list");
// The older form of the defaults, still installed by some systems below every mimeapps.list.
const QString desktopLegacyDefaultsFile = QStringLiteral("defaults.list");
const QString desktopDefaultGroup = QStringLiteral("Default Applications");
const QString desktopAddedGroup = QStringLiteral("Added Associations");
const QString desktopRemovedGroup = QStringLiteral("Removed Associations");
// Compared exactly, so "True" or "1" leaves a flag unset.
const QString desktopTrue = QStringLiteral("true");
const QString desktopIconOption = QStringLiteral("--icon");
// The option by which shells and interpreters take their next argument as a command text.
const QString desktopCommandTextOption = QStringLiteral("-c");

// The string escapes of the entry format.
QString desktopUnescaped(const QString& value)
{
    // A backslash is read together with the character after it, so "\\n" gives a backslash and an
    // n, not a line break. A backslash at the very end has no partner and is kept.
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            // Not an escape of the string type: kept for the next reader (the Exec quoting, a list's "\;").
            out += QLatin1Char('\\');
            out += next;
            break;
        }
    }
    return out;
}

// A list value: items separated by ";" ("\;" stands for one in an item), empty items dropped.
QStringList desktopList(const QString& value)
{
    QStringList items;
    QString item;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // desktopUnescaped leaves "\;" untouched, so it still reaches this test: "a\;b;c" gives
        // "a;b" and "c".
        if (c == QLatin1Char('\\') && i + 1 < value.size() && value.at(i + 1) == QLatin1Char(';')) {
            item += QLatin1Char(';');
            ++i;
        } else if (c == QLatin1Char(';')) {
            if (!item.trimmed().isEmpty())
                items << item.trimmed();
            item.clear();
        } else {
            item += c;
        }
    }
    // The closing ";" is optional, so a last item without one is still taken.
    if (!item.trimmed().isEmpty())
        items << item.trimmed();
    return items;
}

// The groups of an INI-like file of the entry format, each a table of keys as written (locale keys such as
// "Name[ru]" included). Keys repeated in a group keep their first value.
QHash<QString, QHash<QString, QString>> desktopGroups(const QString& path)
{
    QHash<QString, QHash<QString, QString>> groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return groups;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString group;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        // The first "=" ends the key, so later ones stay in the value, as in "Exec=viewer
        // --file=%f". Lines before the first group header, without "=" or without a key are
        // skipped.
        const int equals = line.indexOf(QLatin1Char('='));
        if (group.isEmpty() || equals <= 0)
            continue;
        // A group header that comes again goes on filling the same table.
        QHash<QString, QString>& keys = groups[group];
        const QString key = line.left(equals).trimmed();
        if (!keys.contains(key))
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return groups;
}

// Gives the absolute folders of a ":"-separated variable in their order, or the fallback's when
// none is left; a variable with only relative folders therefore counts as unset.
QStringList desktopFoldersOf(const QByteArray& variable, const QString& fallback)
{
    QStringList folders;
    const QStringList listed = qEnvironmentVariable(variable.constData()).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& folder : listed) {
        // Relative folders are to be ignored, says the base-directory rule.
        if (QDir::isAbsolutePath(folder))
            folders << QDir::cleanPath(folder);
    }
    if (folders.isEmpty())
        folders = fallback.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return folders;
}

// An unset variable reads as an empty text, which is not absolute, so it ends like a relative
// value: at the home folder plus the fallback, which must begin with "/".
QString desktopHomeFolder(const QByteArray& variable, const QString& fallback)
{
    const QString folder = qEnvironmentVariable(variable.constData());
    return QDir::isAbsolutePath(folder) ? QDir::cleanPath(folder) : QDir::homePath() + fallback;
}

// The program of a word of an Exec line: itself when it names a path, else found on the search path.
QString desktopExecutable(const QString& word)
{
    if (word.isEmpty())
        return QString();
    if (word.contains(QLatin1Char('/'))) {
        const QFileInfo info(word);
        // A relative path such as "bin/viewer" gives nothing, since its meaning would depend on
        // the current folder.
        return info.isAbsolute() && info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(word);
}
} // namespace

// The home folder goes first in both lists; load() and forTypes() rely on that order to let the
// user's files win over the system's.
DesktopApplications::Folders DesktopApplications::foldersFromEnvironment(const QString& language)
{
    Folders folders;
    folders.dataFolders << desktopHomeFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"))
                        << desktopFoldersOf("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    folders.configFolders << desktopHomeFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"))
                          << desktopFoldersOf("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    folders.desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    folders.language = language;
    return folders;
}

DesktopApplications::DesktopApplications(const Folders& folders) : folders(folders) { }

// Tests first whether the entry may be used here and fills in most fields after that, so the
// application counts only when true is returned.
bool DesktopApplications::readEntry(const QString& path, const QString& id, DesktopApplication* application) const
{
    const QHash<QString, QString> keys = desktopGroups(path).value(desktopEntryGroup);
    // A missing key gives an empty text, so the tests below treat absent and empty alike.
    const auto value = [&](const QString& key) { return desktopUnescaped(keys.value(key)); };
    if (value(QStringLiteral("Type")) != desktopApplicationType || value(QStringLiteral("Hidden")) == desktopTrue)
        return false;
    const QStringList onlyShowIn = desktopList(value(QStringLiteral("OnlyShowIn")));
    const QStringList notShowIn = desktopList(value(QStringLiteral("NotShowIn")));
    bool isOnlyMet = onlyShowIn.isEmpty();
    // One excluded desktop is enough to reject the entry, and one match satisfies OnlyShowIn. With
    // the desktops "ubuntu" and "GNOME", "OnlyShowIn=GNOME;" passes; with no desktop known, an
    // entry that has OnlyShowIn is rejected.
    for (const QString& desktop : folders.desktops) {
        if (notShowIn.contains(desktop, Qt::CaseInsensitive))
            return false;
        isOnlyMet = isOnlyMet || onlyShowIn.contains(desktop, Qt::CaseInsensitive);
    }
    if (!isOnlyMet)
        return false;
    // TryExec only tests that the program is installed; the command to start comes from Exec.
    const QString tryExec = value(QStringLiteral("TryExec"));
    if (!tryExec.isEmpty() && desktopExecutable(tryExec).isEmpty())
        return false;
    application->exec = value(QStringLiteral("Exec"));
    if (application->exec.trimmed().isEmpty())
        return false;
    application->id = id;
    application->entryPath = path;
    // For the language "ru" the key is "Name[ru]"; when it is missing or empty the plain Name is
    // used, then the id.
    const QString localName
        = folders.language.isEmpty() ? QString() : value(QStringLiteral("Name[%1]").arg(folders.language));
    application->name = localName.isEmpty() ? value(QStringLiteral("Name")) : localName;
    if (application->name.isEmpty())
        application->name = id;
    application->iconName = value(QStringLiteral("Icon"));
    application->workingFolder = value(QStringLiteral("Path"));
    application->isTerminal = value(QStringLiteral("Terminal")) == desktopTrue;
    application->isShown = value(QStringLiteral("NoDisplay")) != desktopTrue;
    application->mimeTypes.clear();
    // Stored under the database's own names, because forTypes() compares them with the names from
    // typeChain().
    for (const QString& type : desktopList(value(QStringLiteral("MimeType"))))
        application->mimeTypes << canonicalType(type);
    return true;
}

// A type the MIME database does not know keeps its given name, as in typeChain(), so a list and a
// query that both use it still match.
QString DesktopApplications::canonicalType(const QString& mimeType)
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    return type.isValid() ? type.name() : mimeType;
}

// The order is the rank that forTypes() works by. With the desktop "GNOME", each folder gives
// gnome-mimeapps.list before mimeapps.list; config folders come before the "applications" folders
// of the data folders, and the defaults.list files come last. Paths are named whether or not the
// files exist; load() skips the missing ones.
QStringList DesktopApplications::associationFiles() const
{
    QStringList places;
    for (const QString& folder : folders.configFolders)
        places << folder;
    for (const QString& folder : folders.dataFolders)
        places << folder + QLatin1Char('/') + desktopApplicationsFolder;
    QStringList files;
    for (const QString& place : qAsConst(places)) {
        for (const QString& desktop : folders.desktops)
            files << place + QLatin1Char('/') + desktop.toLower() + QLatin1Char('-') + desktopAssociationFile;
        files << place + QLatin1Char('/') + desktopAssociationFile;
    }
    for (const QString& folder : folders.dataFolders)
        files << folder + QLatin1Char('/') + desktopApplicationsFolder + QLatin1Char('/') + desktopLegacyDefaultsFile;
    return files;
}

void DesktopApplications::readAssociationFile(const QString& path, Associations* associations)
{
    const QHash<QString, QHash<QString, QString>> groups = desktopGroups(path);
    const auto take = [&](const QString& group, QHash<QString, QStringList>* into) {
        const QHash<QString, QString> keys = groups.value(group);
        // Aliases of one type within a group add to the same list instead of replacing each other.
        for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
            (*into)[canonicalType(it.key())] << desktopList(desktopUnescaped(it.value()));
    };
    take(desktopDefaultGroup, &associations->defaults);
    take(desktopAddedGroup, &associations->added);
    take(desktopRemovedGroup, &associations->removed);
}

// Fills the mutable tables at the first query and returns at once afterwards, so programs
// installed later do not appear in the same object. It must run before entries or associationLists
// is read, which all() and forMimeType() see to.
void DesktopApplications::load() const
{
    if (isLoaded)
        return;
    isLoaded = true;
    QSet<QString> seen;
    for (const QString& folder : folders.dataFolders) {
        const QString root = QDir::cleanPath(folder + QLatin1Char('/') + desktopApplicationsFolder);
        QDirIterator it(root, { QLatin1Char('*') + desktopEntrySuffix }, QDir::Files,
            QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString path = it.next();
            // cleanPath leaves no slash at the end of root, so the relative path starts one
            // character after it: "/usr/share/applications/kde/viewer.desktop" becomes
            // "kde-viewer.desktop".
            const QString id = path.mid(root.size() + 1).replace(QLatin1Char('/'), QLatin1Char('-'));
            // An entry of a more important folder hides the one of the same id further down, also when it
            // is itself hidden: that is how a user takes a system entry away.
            if (seen.contains(id))
                continue;
            seen.insert(id);
            DesktopApplication application;
            if (readEntry(path, id, &application))
                entries.insert(id, application);
        }
    }
    for (const QString& path : associationFiles()) {
        if (!QFileInfo::exists(path))
            continue;
        Associations associations;
        readAssociationFile(path, &associations);
        // Each file keeps its own tables, because a removal must act on less important files
        // without touching more important ones.
        associationLists << associations;
    }
}

QList<DesktopApplication> DesktopApplications::all() const
{
    load();
    QList<DesktopApplication> shown;
    for (const DesktopApplication& application : qAsConst(entries)) {
        if (application.isShown)
            shown << application;
    }
    std::sort(shown.begin(), shown.end(), [](const DesktopApplication& a, const DesktopApplication& b) {
        return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
    });
    return shown;
}

// The exact type comes first and its ancestors follow, which makes the nearest match win in
// forTypes(). An unknown type is searched for by its own name alone.
QStringList DesktopApplications::typeChain(const QString& mimeType) const
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    if (!type.isValid())
        return { mimeType };
    return QStringList { type.name() } + type.allAncestors();
}

// A file the database cannot place gets application/octet-stream, so there is still a type to
// search for.
QList<DesktopApplication> DesktopApplications::forFile(const QString& path) const
{
    return forMimeType(QMimeDatabase().mimeTypeForFile(path).name());
}

QList<DesktopApplication> DesktopApplications::forMimeType(const QString& mimeType) const
{
    load();
    return forTypes(typeChain(mimeType));
}

// Builds the ids in two passes: at most one default, then everything associated, type by type. An
// id keeps the place where it was first added, so the default is not repeated further down.
QList<DesktopApplication> DesktopApplications::forTypes(const QStringList& types) const
{
    QStringList ids;
    const auto addId = [&](const QString& id) {
        // Lists may name programs that are not installed or that readEntry() rejected; these have
        // no entry and are passed over.
        if (entries.contains(id) && !ids.contains(id))
            ids << id;
    };
    // The default: the first installed one that the most important list names for the most exact type.
    for (const QString& type : types) {
        // Types form the outer loop, so a default for the exact type in a less important list wins
        // over a default for its ancestor in a more important one.
        for (const Associations& list : qAsConst(associationLists)) {
            for (const QString& id : list.defaults.value(type)) {
                if (ids.isEmpty())
                    addId(id);
            }
        }
        if (!ids.isEmpty())
            break;
    }
    for (const QString& type : types) {
        // A list's removals take the association away in that list and in every less important one, and in
        // the entries themselves.
        QSet<QString> removed;
        // The set starts empty for each type: a program removed from text/x-python can still be
        // offered through text/plain.
        for (const Associations& list : qAsConst(associationLists)) {
            for (const QString& id : list.added.value(type)) {
                if (!removed.contains(id))
                    addId(id);
            }
            // Read after this list's additions, so a removal blocks the additions of later lists
            // and the entries' own claims, but not an id that the same list adds.
            for (const QString& id : list.removed.value(type))
                removed.insert(id);
        }
        QList<DesktopApplication> claiming;
        for (const DesktopApplication& application : qAsConst(entries)) {
            if (application.mimeTypes.contains(type) && !removed.contains(application.id))
                claiming << application;
        }
        // entries is a hash without a useful order, so sorting by name keeps the offered order
        // steady.
        std::sort(claiming.begin(), claiming.end(), [](const DesktopApplication& a, const DesktopApplication& b) {
            return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
        });
        for (const DesktopApplication& application : qAsConst(claiming))
            addId(application.id);
    }
    QList<DesktopApplication> found;
    for (const QString& id : qAsConst(ids))
        found << entries.value(id);
    return found;
}

// Splits at blanks outside quotes. hasWord tells an empty quoted word from no word at all: ""
// gives an empty argument, while a run of blanks gives none. Quotes may also sit inside a word:
// a"b c"d e gives the words "ab cd" and "e".
bool DesktopApplications::splitExec(const QString& exec, QStringList* words)
{
    words->clear();
    QString word;
    bool isQuoted = false;
    bool hasWord = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        // The next character is taken as it stands, so \" neither opens nor closes a quote. This
        // is a second round of escapes after the one in readEntry(): four backslashes in the file
        // become two there and one here.
        if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
            word += exec.at(++i);
            hasWord = true;
        } else if (c == QLatin1Char('"')) {
            isQuoted = !isQuoted;
            hasWord = true;
        } else if (!isQuoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n'))) {
            if (hasWord)
                *words << word;
            word.clear();
            hasWord = false;
        } else {
            word += c;
            hasWord = true;
        }
    }
    // The words split so far stay in the list without the unfinished one, so callers must go by
    // the result.
    if (isQuoted)
        return false;
    if (hasWord)
        *words << word;
    return true;
}

// Splits the line first and fills in the field codes afterwards, so inserted text is not split or
// expanded again: blanks, quotes and "%" in a file name stay as they are. The results are written
// only on success. The entry's workingFolder is not part of them.
bool DesktopApplications::commandFor(
    const DesktopApplication& application, const QString& filePath, QString* program, QStringList* arguments)
{
    QStringList words;
    // The program word may hold no "%", so the file cannot decide what is started. This also
    // guarantees that the first word stays in filled, which takeFirst() below needs.
    if (!splitExec(application.exec, &words) || words.isEmpty() || words.first().contains(QLatin1Char('%')))
        return false;
    const QString url = QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded);
    bool isFilePlaced = false;
    QStringList filled;
    QString previous;
    for (const QString& word : qAsConst(words)) {
        // A file named inside a longer word that is itself a command text (quoted with blanks, as in
        // sh -c "viewer %f", or given to -c) would let the file's name be read as commands: such a line is
        // not started at all. Inside a plain word ("--file=%f") the name stays one argument.
        const bool isCommandText = word.contains(QLatin1Char(' ')) || word.contains(QLatin1Char('\t'))
            || word.contains(QLatin1Char('\n')) || previous == desktopCommandTextOption;
        // Set before the branches below, which leave by continue; the next word must still see
        // this one to notice "-c".
        previous = word;
        if (word == QLatin1String("%f") || word == QLatin1String("%F")) {
            filled << filePath;
            isFilePlaced = true;
            continue;
        }
        if (word == QLatin1String("%u") || word == QLatin1String("%U")) {
            filled << url;
            isFilePlaced = true;
            continue;
        }
        // As a word of its own this code becomes two arguments, or none when the entry has no
        // icon.
        if (word == QLatin1String("%i")) {
            if (!application.iconName.isEmpty())
                filled << desktopIconOption << application.iconName;
            continue;
        }
        QString expanded;
        // Codes are read from word and written to expanded. "--file=%f" with "/tmp/a b.txt" gives
        // the single argument "--file=/tmp/a b.txt", "100%%" gives "100%", and a "%" at the very
        // end is kept.
        for (int i = 0; i < word.size(); ++i) {
            if (word.at(i) != QLatin1Char('%') || i + 1 >= word.size()) {
                expanded += word.at(i);
                continue;
            }
            switch (word.at(++i).unicode()) {
            case '%':
                expanded += QLatin1Char('%');
                break;
            case 'f':
            case 'F':
                if (isCommandText)
                    return false;
                expanded += filePath;
                isFilePlaced = true;
                break;
            case 'u':
            case 'U':
                if (isCommandText)
                    return false;
                expanded += url;
                isFilePlaced = true;
                break;
            case 'c':
                expanded += application.name;
                break;
            case 'k':
                expanded += application.entryPath;
                break;
            default:
                // The deprecated codes (%d, %n, %m, ...) and unknown ones stand for nothing.
                break;
            }
        }
        // A word made only of codes without a value, such as "%d", disappears, while an argument
        // written as "" holds no "%" and stays as an empty one.
        if (!expanded.isEmpty() || !word.contains(QLatin1Char('%')))
            filled << expanded;
    }
    // Must come before takeFirst(): "viewer --new" then gets the file as its last argument.
    if (!isFilePlaced)
        filled << filePath;
    // Resolved before the terminal is looked for, so a missing program fails here and no terminal
    // opens in vain.
    QString executable = desktopExecutable(filled.takeFirst());
    if (executable.isEmpty())
        return false;
    if (application.isTerminal) {
        const QString terminal = QStandardPaths::findExecutable(QLatin1String(terminalProgram));
        if (terminal.isEmpty())
            return false;
        // Prepended in reverse order: an entry for vim gives the terminal the arguments "-e",
        // vim's full path, then vim's own arguments.
        filled.prepend(executable);
        filled.prepend(QLatin1String(terminalCommandOption));
        executable = terminal;
    }
    *program = executable;
    *arguments = filled;
    return true;
}
