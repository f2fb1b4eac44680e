#pragma once

// Where start-up spends its time, in launcher.log: each stage writes one line
// "startup: <stage> after N ms", counted from the moment the program's own code began to run
// (the dynamic loader's work before that is not in it). A stage is written once per process, so
// a page loaded again later does not muddle the first start's figures. Cheap, and always on.
void LogStartupStage(const char* stage);

// Milliseconds since the program's own code began to run.
[[nodiscard]] long StartupElapsedMs();
