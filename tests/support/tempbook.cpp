/*
 * Creates the folder at construction, QTemporaryDir replacing the trailing XXXXXX to make its name
 * unique; isValid() tells whether that worked.
 */
#include "tempbook.h"

TempFolder::TempFolder() : dir(QDir::tempPath() + QStringLiteral("/pelvanor-test-XXXXXX")) { }
