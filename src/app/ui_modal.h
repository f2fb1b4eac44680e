#pragma once
#include <string>

// Shows a modal of the web page and pumps messages until the page answers (main thread only).
// Returns the answer the page's modal action set, or 0 when the program is quitting.
int RunUiModal(const std::string& name);
