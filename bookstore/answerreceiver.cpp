#include "answerreceiver.h"

AnswerReceiver::~AnswerReceiver() = default;
