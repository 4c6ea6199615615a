#pragma once
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

// Text and image forms that book answers are made of. They need no widgets, so the executor of a host
// thread uses them directly; the shell's utility singleton hands the same functions on to the widgets.
namespace BookFormat {

// Stored forms of the date-time field table and of the event table; the filter reads them back.
inline constexpr char storedDateTimeFormat[] = "yyyyMMdd HHmm";
inline constexpr char storedDateFormat[] = "yyyyMMdd";
inline constexpr char storedTimeFormat[] = "HHmm";
// The stored date of a once-only event.
inline constexpr char eventDateFormat[] = "dd.MM.yyyy";
// A time of day as the editors take it and the record pane shows it.
inline constexpr char shownTimeFormat[] = "HH:mm";
// Local time of an activity log line.
inline constexpr char logTimeFormat[] = "HH:mm";
// Time stamp at the start of every trace log line (no year, milliseconds).
inline constexpr char traceStampFormat[] = "dd.MM HH:mm:ss:zzz";
// Appended to the user's date format to show a date with its time.
inline constexpr char timeOfDaySuffix[] = " hh:mm:ss";
// Used when the system's short format names no day or no month.
inline constexpr char fallbackDateFormat[] = "dd.MM.yyyy";

// Side of the square thumbnail of an attached image, in pixels.
inline constexpr int thumbnailSide = 96;
// What one thumbnail may take. Every picture is read ahead by the program itself (ImageProbe), which refuses
// what would exceed these before any reader sees it, and is then decoded by a helper process held to the same
// memory and to a CPU time (ThumbnailMaker), whatever the format and whichever reader decodes it.
// Images with more pixels than this are refused, even by the readers that decode scaled (JPEG, 8-bit colour
// PNG), which then hold little memory but still read every pixel.
inline constexpr qint64 maxThumbnailSourcePixels = 100'000'000;
// What decoding may allocate, beyond the file's own bytes (at most maxThumbnailContentBytes): one thumbnail
// stays under about 100 MB however large the picture claims to be.
inline constexpr qint64 maxThumbnailDecodeBytes = 64LL * 1024 * 1024;
// Attached files larger than this get no thumbnail: their bytes are held in memory while they are decoded.
inline constexpr qint64 maxThumbnailContentBytes = 32LL * 1024 * 1024;
// CPU time one decode may take, in milliseconds.
inline constexpr int maxThumbnailDecodeMsecs = 2000;
// A stored thumbnail of more bytes than this is no thumbnail this program made; it is not shown.
inline constexpr qint64 maxStoredThumbnailBytes = 1024 * 1024;
// Written instead of a format that Qt can read but not write.
inline constexpr char thumbnailFallbackFormat[] = "png";

// One compact JSON object whose members (sorted by name) are all JSON strings.
QString hashToJson(const QHash<QString, QString>& hash);
// Appends `text` as the body of a JSON string in the form Qt's JSON writer gives it. False, with `out`
// partly written, for a lone surrogate, whose form is left to Qt.
bool appendJsonString(QString* out, const QString& text);

// The user's date format: two-digit day and month, four-digit year (see normalizeDateFormat).
QString systemDateFormat();
// Normalises a locale's short date format: "yy" becomes "yyyy" unless a four-digit year is there, the day
// and month letters become "dd" and "MM"; a format without a day or month gives fallbackDateFormat.
QString normalizeDateFormat(const QString& localeFormat);
// dateFormat followed by timeOfDaySuffix.
QString dateTimeFormat(const QString& dateFormat);

// Lower-case names of every format the image reader can read, in the order Qt reports them.
QStringList readableImageFormats();
// True when a file with this suffix gets a thumbnail (compared ignoring case).
bool isThumbnailSuffix(const QString& suffix);

// The thumbnail of an image: the centred square cut out and scaled to thumbnailSide when the image is
// larger, the image as it is otherwise; encoded in format (a file suffix), or in PNG when Qt cannot write
// that format. Empty when the input is not a readable image or is too large to decode (the caps above), and
// when no decoder could be run (ThumbnailMaker tells that apart).
QByteArray thumbnailFromData(const QByteArray& data, const QString& format);
QByteArray thumbnailFromFile(const QString& path, const QString& format);
// A stored thumbnail decoded to be shown, for the file of `suffix`: a null image for anything larger than a
// thumbnail, or that is no picture.
QImage thumbnailPicture(const QByteArray& bytes, const QString& suffix);

} // namespace BookFormat
