#pragma once
#include <filesystem>

// A launcher that has just replaced itself starts the new program on trial: the data folder holds
// this marker until the new program's page says "ready". The old program waits for that; a marker
// still there later means the new program never became usable, and the previous one is put back.
[[nodiscard]] std::filesystem::path UpdateTrialMarker();

// The page is up: a trial start (if this is one) has succeeded.
void ConfirmHealthyStart();
