#pragma once
#include "logger.h"

// The trace log line of a book, for callers that have no Logger at hand; see Logger::writeTextLog.
inline void writeTextLog(const QString& name, const QString& text)
{
    Logger::writeTextLog(name, text);
}
