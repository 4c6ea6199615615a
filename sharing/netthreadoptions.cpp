/*
 * One set of options, built with the defaults on the first call and shared by reference
 * afterwards.
 */
#include "netthreadoptions.h"

NetThreadOptions& NetThreadOptions::programDefaults()
{
    static NetThreadOptions options;
    return options;
}
