#pragma once
#include <cstdint>
#include <filesystem>

// Copying the player's UI layout, macros, addons and HermesProxy account data from an older
// installation into the configured one, offered after a fresh download.

// Main window command 106: asks for the old installation and starts TransferWorker.
void RunTransferCommand();

// The thread body. `source` is the folder of the old client's program (see ClientLayout). Empties the matching
// folders of the configured installation (and its cache), then copies WTF, Interface/AddOns and
// the proxy's AccountData over with progress; posts WM_APP_TRANSFER_DONE with the result.
void TransferWorker(const std::filesystem::path& source);

// Where the old installation's HermesProxy lives: beside the client root, one folder up, or in a
// direct subfolder of the root; empty when none is found.
[[nodiscard]] std::filesystem::path FindOldProxyFolder(const std::filesystem::path& client_root);

// Main window WM_APP_TRANSFER_DONE.
std::int64_t OnTransferDone(bool success);
