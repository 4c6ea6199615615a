#pragma once
#include "latin1text.h"
#include <QLatin1String>
#include <QString>

// The book-folder format: the files and folders of the program folder and of a book's folder, the keys of a
// book's settings file and the book kinds. Stored books and every reader of them depend on these names.
namespace BookFolder {

// The folder of the program's settings, books and logs: the override when set (tests point it at a folder of
// their own), else the executable's folder when it is writable, else the program's folder in the user's data
// folder, so an installation in a read-only place still keeps its books.
inline constexpr char programFolderVariable[] = "PELVANOR_PROGRAM_DIR";
QString programFolder();

// In the program folder.
inline constexpr QLatin1String programSettingsFile = latin1Text("Pelvanor1_0.ini");
inline constexpr QLatin1String booksFolder = latin1Text("Books");
// The archives lie beside the books folder, not inside it.
inline constexpr QLatin1String backupFolder = latin1Text("Backup");

// Work folders in the books folder (import unpacks an archive into one, branch export prepares a book in the
// other); they are never books, whatever they hold. The names compare case-sensitively.
inline constexpr QLatin1String importFolder = latin1Text("_import");
inline constexpr QLatin1String exportFolder = latin1Text("_export");

// In a book's folder. A connection's folder holds only its settings file.
inline constexpr QLatin1String settingsFile = latin1Text("Pelvanor1_0.ini");
inline constexpr QLatin1String databaseFile = latin1Text("Pelvanor1_0.kdb");
// The activity log of a network book, written by its host.
inline constexpr QLatin1String activityLogFile = latin1Text("Pelvanor1_0.log");
// The attached files of a book without a password, one sub-folder per record.
inline constexpr QLatin1String filesFolder = latin1Text("_files");
// The thumbnails of the attached files, inside the files folder.
inline constexpr QLatin1String thumbnailsFile = latin1Text("thumbnails.db");

// Keys of a book's settings file, all in its group "Properties".
namespace PropertyKey {
inline constexpr QLatin1String Type = latin1Text("Properties/Type");
// The key of a network book, stored protected.
inline constexpr QLatin1String Key = latin1Text("Properties/Key");
inline constexpr QLatin1String CheckEvents = latin1Text("Properties/CheckEvents");
inline constexpr QLatin1String AutoStart = latin1Text("Properties/AutoStart");
inline constexpr QLatin1String AutoArchive = latin1Text("Properties/AutoArchive");
inline constexpr QLatin1String OnChange = latin1Text("Properties/OnChange");
inline constexpr QLatin1String Storage = latin1Text("Properties/Storage");
inline constexpr QLatin1String Inactivity = latin1Text("Properties/Inactivity");
// A connection's name as entered; the folder name is the name in use.
inline constexpr QLatin1String Name = latin1Text("Properties/Name");
inline constexpr QLatin1String Login = latin1Text("Properties/Login");
// The password of a connection, stored protected.
inline constexpr QLatin1String Dw = latin1Text("Properties/Dw");
// The host's index (from 1) of the relay that last answered its registration of the book.
inline constexpr QLatin1String LMI = latin1Text("Properties/LMI");
} // namespace PropertyKey

// The stored "Type" of a book folder.
enum class BookKind { Personal = 1, Network = 2, Connection = 3 };

QString settingsPath(const QString& folder);
QString databasePath(const QString& folder);
// Whether a folder of the books folder is a book or a connection: it holds the settings file or the database.
bool holdsEntry(const QString& folder);
bool isWorkFolder(const QString& name);
// The kind stored in a book folder's settings file, converted as any setting is (a text that is no number
// reads 0); Personal when the file or the key is missing.
int kind(const QString& folder);

} // namespace BookFolder
