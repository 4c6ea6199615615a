/*
 * Defaults for a receiver that overrides only the pure virtual methods: UTF-8 answers are decoded
 * and handed to takeAnswer, rows are declined, and both progress calls end in an empty function.
 */
#include "answerreceiver.h"
#include "filterhits.h"
#include "treerows.h"

namespace {
// An answer is read whole as text and as JSON wherever it arrives.
constexpr qint64 answerDefaultMaxBytes = 256LL * 1024 * 1024;
} // namespace

AnswerReceiver::~AnswerReceiver() = default;

void AnswerReceiver::takeAnswerUtf8(const QString& clientKey, quint8 clientPN, int code, const QByteArray& utf8)
{
    takeAnswer(clientKey, clientPN, code, QString::fromUtf8(utf8));
}

qint64 AnswerReceiver::maxAnswerBytes() const
{
    return answerDefaultMaxBytes;
}

void AnswerReceiver::stillWorking() { }

void AnswerReceiver::statementWorking()
{
    stillWorking();
}

bool AnswerReceiver::takesRows() const
{
    return false;
}

// Drops the rows, so a receiver whose takesRows returns true must override this and
// takeFilterHits, or those answers are lost silently.
void AnswerReceiver::takeTreeRows(int code, std::shared_ptr<TreeRows> rows)
{
    Q_UNUSED(code)
    Q_UNUSED(rows)
}

void AnswerReceiver::takeFilterHits(int code, std::shared_ptr<FilterHits> hits)
{
    Q_UNUSED(code)
    Q_UNUSED(hits)
}
