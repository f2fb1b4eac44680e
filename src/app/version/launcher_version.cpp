/*
 * Defines the launcher's version text from the QUORVEL_VERSION_TEXT macro.
 */
#include "app/version.h"

const char kLauncherVersion[] = QUORVEL_VERSION_TEXT;
