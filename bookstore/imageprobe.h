#pragma once
// What a picture will take to decode, read from its own headers by the program before any image reader sees
// the bytes. Image readers report the size of one part of a file (an icon's directory entry, a GIF's first
// frame), parse whole documents to tell a size (SVG), and allocate for what they find further on (the
// picture inside an icon, a GIF's screen, every scan of a progressive JPEG); so the program decides the format
// itself, from signatures it checks, and counts what the reader it hands the bytes to will really allocate.
#include "bookformat.h"
#include <QByteArray>
#include <QSize>
#include <QString>
#include <algorithm>

class ImageProbe
{
public:
    // How the reader is asked for the thumbnail's picture.
    enum class Decoding {
        // At its full size; the program cuts and scales it afterwards.
        Whole,
        // Scaled by the reader to the thumbnail's side on the shorter edge, holding a few rows (8-bit colour PNG).
        Scaled,
        // Cut to the centred square and scaled by the reader in one pass (JPEG, SVG).
        ScaledClipped,
    };

    // `data` as a picture named with `suffix` (a file's suffix, any letter case). The content decides the
    // format where it carries a signature; formats without one (TGA, WBMP, XBM, XPM) and SVG are taken only
    // when the suffix names them, so that no other file reaches their readers, and gzip data only as SVG of a
    // file named so, inflated here within the budget before its reader parses it.
    static ImageProbe inspect(const QByteArray& data, const QString& suffix);

    // Whether the bytes are a picture that a reader of this program may be handed.
    bool isImage() const { return !format.isEmpty(); }
    // Whether decoding it for a thumbnail stays within the budgets of bookformat.h (pixels and decoded bytes);
    // what only the reader can tell is bounded where it decodes (ThumbnailMaker).
    bool fitsThumbnailBudget() const;
    // Whether a reader that can decode straight to a small size is asked to: the picture is larger than the
    // thumbnail, and not so thin that its scaled longer side would be a large picture itself.
    static bool scalesDown(qint64 width, qint64 height)
    {
        constexpr qint64 maxAspect = 64;
        const qint64 shorter = std::min(width, height);
        const qint64 longer = std::max(width, height);
        return longer > BookFormat::thumbnailSide && shorter >= BookFormat::thumbnailSide
            && longer <= shorter * maxAspect;
    }
    // The bytes to hand the reader: the inflated document of a gzip'd SVG, else `data` itself.
    const QByteArray& bytesOf(const QByteArray& data) const { return document.isEmpty() ? data : document; }

    // The reader's format; empty when the bytes are no picture this program hands on.
    QByteArray format;
    // As the headers declare it; invalid where only the reader can tell (SVG, the formats of other plugins).
    QSize size;
    // What decoding for a thumbnail allocates at most, in bytes; -1 where only the reader can tell.
    qint64 decodedBytes = -1;
    Decoding decoding = Decoding::Whole;
    // The inflated document of a gzip'd SVG.
    QByteArray document;
};
