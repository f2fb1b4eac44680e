#pragma once

class UpdatePort;

// The daily update pass: the launcher, HermesProxy (with its path found again when it moved) and
// the addons, each through the step of `steps` (the update port that started it), on a thread of
// its own. It only claims the "Ready to Play" line when the installation was already found valid.
void PeriodicUpdatePass(UpdatePort& steps);
// Starts PeriodicUpdatePass on a detached thread (callers check WorkerBusy). `steps` must outlive
// the pass: a registered port does.
void StartUpdatePassThread(UpdatePort& steps);
