/*
 * Hands ownership to the QObject parent; the client starts with no backlog.
 */
#include "midclient.h"

MidClient::MidClient(QObject* parent) : QObject(parent) { }
