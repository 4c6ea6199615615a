#pragma once
// What the program and its thumbnail helper say to each other over the helper's standard input, a local
// socket. Both are built from the same tree, so the records travel as they lie in memory. The helper first
// says it is ready; then, for each picture, the program sends a job with the format's name and the picture's
// bytes after it, and the helper answers with a reply and the thumbnail's pixels after it.
#include <QtGlobal>

struct ThumbnailJob
{
    static constexpr quint32 readyTag = 0x59445452; // "RTDY"
    static constexpr quint32 jobTag = 0x424f4a54; // "TJOB"
    static constexpr quint32 replyTag = 0x4c504552; // "REPL"
    // Far more than any format's name.
    static constexpr quint32 maxFormatLength = 64;

    quint32 tag = jobTag;
    // ImageProbe::Decoding.
    quint32 decoding = 0;
    // As the picture's headers declare it; 0 where only the reader can tell.
    qint32 width = 0;
    qint32 height = 0;
    quint32 formatLength = 0;
    quint32 dataLength = 0;
};

struct ThumbnailReply
{
    enum Status : qint32 { Made = 0, NoPicture = 1 };

    quint32 tag = ThumbnailJob::replyTag;
    qint32 status = NoPicture;
    // Of the pixels that follow: width x height, 32 bits each (QImage::Format_ARGB32, or Format_RGB32 without
    // alpha), rows without padding.
    qint32 width = 0;
    qint32 height = 0;
    qint32 hasAlpha = 0;
};
