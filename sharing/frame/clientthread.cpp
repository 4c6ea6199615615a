/*
 * Ends the thread's event loop through QThread's quit by default.
 */
#include "clientthread.h"

void ClientThread::leaveLoop()
{
    quit();
}
