/*
 * Defines the GermReceiver destructor out of line, with the default behaviour.
 */
#include "germreceiver.h"

GermReceiver::~GermReceiver() = default;
