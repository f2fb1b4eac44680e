#pragma once

namespace testing_support {

// Installs the program's real backends (libcurl, X11, GTK) the way main.cpp does. Every test
// binary's main calls it before the first test; a test that wants another HTTP client installs
// it over this one.
void InstallRealBackends();

}  // namespace testing_support
